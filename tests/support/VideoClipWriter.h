#pragma once
// Writes small test clips: lossless FFV1 video (or another encoder named on
// open), yuv420p, in a Matroska (or, by the file name, AVI) container, one
// frame per write, pts 0, 1, 2, ... in a time base of 1 / fps.

#include <opencv2/core.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace orvexAR::test {

class VideoClipWriter {
 public:
  VideoClipWriter();
  ~VideoClipWriter();
  VideoClipWriter(const VideoClipWriter&) = delete;
  VideoClipWriter& operator=(const VideoClipWriter&) = delete;

  /// Creates the file; false with `error` set on failure. `encoder` is an
  /// FFmpeg encoder name ("mpeg4" makes a compressed clip at 4 Mbit/s).
  bool open(const std::string& path, int width, int height, int fps, std::string* error,
            const char* encoder = "ffv1");
  /// One frame from its three planes (Y width x height, U and V half size,
  /// rows without padding).
  bool write(const uint8_t* y, const uint8_t* u, const uint8_t* v);
  /// One frame from an 8-bit BGR or gray image of the clip's size.
  bool write(const cv::Mat& image);
  /// The pts (in 1 / fps) of the next frame; later frames follow it by 1.
  void setNextPts(int64_t pts);
  /// Flushes the encoder and finishes the file; also done by the destructor.
  bool close();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

/// A clip of `frames` flat frames of width x height (even): frame i has
/// Y = 16 + (i * 7) % 200, U = 40 + (i * 3) % 150, V = 200 - (i * 5) % 150.
/// False with a test failure when it cannot be written.
bool writeFlatClip(const std::string& path, int width, int height, int frames, int fps = 30);
/// The flat values of frame i in writeFlatClip.
uint8_t flatY(int i);
uint8_t flatU(int i);
uint8_t flatV(int i);

}  // namespace orvexAR::test
