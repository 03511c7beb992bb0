#pragma once
// The frame sources of the replay tool and the conversion of a frame to the
// pixel format the engine is given.

#include <orvexAR/ColorFormat.h>

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvexAR::replay {

/// One input frame: 8-bit BGR or gray pixels, its capture time and, when the
/// input has one, its motion sample (9 floats, column by column).
struct SourceFrame {
  cv::Mat image;
  uint64_t timestamp = 0;
  bool hasSample = false;
  std::array<float, 9> sample{};
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  /// The next frame; false at the end.
  virtual bool next(SourceFrame* frame) = 0;
  /// Frames in the input when known, else 0.
  virtual int count() const = 0;
};

/// A source for a video file, an image folder or a recorded-frames file
/// (by content: a folder, a file the recorded-frames reader accepts, else a
/// video); null with a message on standard error when it cannot be read.
std::unique_ptr<FrameSource> openSource(const std::string& path);

/// The built-in sequence: `photo` on a plane, seen by a camera of
/// width x height moving along a fixed path; `frames` frames.
std::unique_ptr<FrameSource> makeDefaultSequence(const cv::Mat& photo, int width, int height,
                                                 int frames);

/// The built-in marker sequence: the 12-marker board (40 mm squares) on a
/// white card lying on `photo`, seen by a camera of width x height with
/// f = width (a fly-in, a pan, tilts up to 60 degrees); `frames` frames.
std::unique_ptr<FrameSource> makeMarkerBoardSequence(const cv::Mat& photo, int width, int height,
                                                     int frames);

/// The built-in QR-code sequence: `text` as a QR code with a white quiet
/// zone on `photo`, seen by a camera of width x height with f = width (a
/// fly-in, a pan, a tilt to 30 degrees, the code leaving the view and
/// coming back); `frames` frames.
std::unique_ptr<FrameSource> makeQrCodeSequence(const std::string& text, const cv::Mat& photo, int width,
                                                int height, int frames);

/// Text of the built-in QR-code sequence's code when --qr gives none.
inline constexpr const char* DEFAULT_QR_TEXT = "https://orvex.example/replay";

/// Marker scale of the built-in marker sequence (its squares' side in metres).
inline constexpr double MARKER_BOARD_SCALE = 0.04;

/// A copy of `photo` with `text` drawn as a QR code (black on white, its
/// quiet zone included) over the middle of it, its side 45% of the photo's
/// shorter side. False with `why` set when the text does not fit a QR code.
bool drawQrCode(const cv::Mat& photo, const std::string& text, cv::Mat* out, std::string* why);

/// Width of the built-in sequence's photo on its plane (world units).
inline constexpr double DEFAULT_PHOTO_WIDTH = 0.2;

/// The bytes of `image` (BGR or gray) in `format`; 4:2:0 formats need an even
/// width and height. Empty for an unknown format.
std::vector<unsigned char> convertFrame(const cv::Mat& image, ColorFormat format);

/// A format from its number (1 to 6) or name ("bgr", "nv12", "nv21", "i420",
/// "gray", "bgra"; "rgb" and "rgba" for 1 and 6 too); 0 when unknown.
int parseColorFormat(const std::string& text);

/// The name parseColorFormat() reads for `format` ("bgr", "nv12", ...).
std::string colorFormatName(ColorFormat format);

}  // namespace orvexAR::replay
