#pragma once
// The video-file reading loop: demuxes a video file with libavformat, decodes
// its first video stream with libavcodec and converts every frame with
// libswscale straight into an image of a chosen output size: NV12 (luma
// plane, then interleaved Cb Cr rows, no row padding) or 32-bit BGRA.
//
// Frames come at the stream's nominal rate: where the timeline skips frames
// (an unchanged picture stored as an empty frame), the last picture is
// repeated with the skipped timestamps (at most MAX_FILLED_FRAMES per gap,
// so that broken timestamps cannot make a file endless).
//
// The output is the source scaled uniformly until it covers the output size
// and then cropped around its centre, as a camera sensor's smaller modes are
// read out; with the output size equal to the video size the frame is only
// converted.
//
// Outside input: by default only plain local files are opened (the protocol
// whitelist holds "file" alone); OpenOptions names other protocols for URLs,
// nested opens (playlists) included, with TLS peers verified and a stall
// limit on every blocking open or read. A video side of 0 or above MAX_SIDE, a file without a
// video stream or one that no decoder reads fails open() with a reason. A cut
// or corrupt file yields the frames that decode, then ends.
//
// Threading: one reader is used by one thread at a time. Distinct readers are
// independent.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvexAR::media {

/// Pixel layout of the frames readFrame() gives.
enum class OutputFormat {
  /// Luma plane, then half-height interleaved Cb Cr rows: width x height x 3 / 2 bytes.
  NV12,
  /// Blue, green, red, alpha per pixel: width x height x 4 bytes.
  BGRA,
};

/// How open() reaches its source.
struct OpenOptions {
  /// libavformat protocols the source and any nested open may use,
  /// comma-separated ("file"; "https,tls,tcp"; "http,tcp").
  std::string protocolWhitelist = "file";
  /// A blocking open or read that makes no progress for this long fails like
  /// a bad file; 0 waits without limit.
  int stallTimeoutMs = 0;
};

/// Why the last open() failed.
enum class OpenFailure {
  None,
  /// The source could not be opened or read as a media file.
  Source,
  /// The source has no video stream.
  NoVideo,
  /// A video stream exists but no decoder reads it, or its size is unusable.
  NotPlayable,
};

/// One decoded frame.
struct VideoFrame {
  /// NV12: width x height luma bytes, then height / 2 rows of width
  /// interleaved Cb Cr bytes. BGRA: width x height x 4 bytes.
  std::vector<uint8_t> data;
  int width = 0;
  int height = 0;
  /// Presentation time in the stream's time base (VideoFileReader::timeBase).
  int64_t pts = 0;
};
/// The name the camera capture knows frames by (they are NV12 there).
using Nv12Frame = VideoFrame;

class VideoFileReader {
 public:
  /// Largest video width or height that is opened.
  static constexpr int MAX_SIDE = 8192;
  /// Most repeated frames in one gap of the timeline.
  static constexpr int MAX_FILLED_FRAMES = 300;

  VideoFileReader();
  ~VideoFileReader();
  VideoFileReader(const VideoFileReader&) = delete;
  VideoFileReader& operator=(const VideoFileReader&) = delete;

  /// Opens the file and its first video stream's decoder; the output size
  /// starts as the video size (rounded down to even). False with `error` set
  /// when the file cannot be read as a video; the reader is then closed.
  bool open(const std::string& path, std::string* error);
  /// The same for a URL or path reached as `options` allow. TLS peers are
  /// verified against the system's trusted certificates.
  bool open(const std::string& url, const OpenOptions& options, std::string* error);
  /// Why the last open() failed; None after a successful one.
  OpenFailure lastOpenFailure() const { return m_failure; }
  /// Releases the file; open() may be called again.
  void close();
  bool isOpen() const;

  /// Coded size of the video stream; 0 when closed.
  int videoWidth() const;
  int videoHeight() const;
  /// Time base of pts: numerator and denominator (seconds per tick).
  int timeBaseNum() const;
  int timeBaseDen() const;
  /// Nominal frames per second of the stream; 0 when the file gives none.
  double frameRate() const;
  /// Duration of the stream in seconds; 0 when the file gives none.
  double duration() const;

  /// Output size of readFrame(): even, positive and at most MAX_SIDE; false
  /// (unchanged) otherwise.
  bool setOutputSize(int width, int height);
  int outputWidth() const;
  int outputHeight() const;
  /// Layout of the frames to come (NV12 until set); false when closed.
  bool setOutputFormat(OutputFormat format);
  OutputFormat outputFormat() const;
  /// Bytes of one output frame in the current size and format; 0 when closed.
  size_t outputBytes() const;

  /// Decodes the next frame into `frame` (its buffer is reused). False at the
  /// end of the stream; a read or decode failure also ends it, with `error`
  /// set when given (left empty at a clean end).
  bool readFrame(VideoFrame* frame, std::string* error = nullptr);
  /// Goes back to the first frame (the end of the stream undone). False when
  /// the source cannot seek; the reader is then as before the call.
  bool rewind();
  /// The same into `target`, which holds outputBytes() bytes (false,
  /// nothing written, when `capacity` is smaller); the frame's pts goes to
  /// `pts`.
  bool readFrameInto(uint8_t* target, size_t capacity, int64_t* pts, std::string* error = nullptr);

 private:
  /// Decodes the next frame of the stream into the state's frame; false at
  /// the end (with `error` set on a read failure).
  bool decodeNext(std::string* error);

  struct State;
  std::unique_ptr<State> m_state;
  OpenFailure m_failure = OpenFailure::None;
};

}  // namespace orvexAR::media
