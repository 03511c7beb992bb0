#pragma once
// The video-file reading loop: demuxes a local video file with libavformat,
// decodes its first video stream with libavcodec and converts every frame with
// libswscale straight into an NV12 image of a chosen output size (luma plane,
// then interleaved Cb Cr rows, no row padding).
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
// Outside input: only plain local files are opened (the protocol whitelist
// holds "file" alone). A video side of 0 or above MAX_SIDE, a file without a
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

/// One decoded frame.
struct Nv12Frame {
  /// width x height luma bytes, then height / 2 rows of width interleaved
  /// Cb Cr bytes.
  std::vector<uint8_t> data;
  int width = 0;
  int height = 0;
  /// Presentation time in the stream's time base (VideoFileReader::timeBase).
  int64_t pts = 0;
};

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

  /// Output size of readFrame(): even, positive and at most MAX_SIDE; false
  /// (unchanged) otherwise.
  bool setOutputSize(int width, int height);
  int outputWidth() const;
  int outputHeight() const;

  /// Decodes the next frame into `frame` (its buffer is reused). False at the
  /// end of the stream; a read or decode failure also ends it, with `error`
  /// set when given (left empty at a clean end).
  bool readFrame(Nv12Frame* frame, std::string* error = nullptr);
  /// The same into `target`, which holds outputWidth() x outputHeight() x
  /// 3 / 2 bytes (false, nothing written, when `capacity` is smaller); the
  /// frame's pts goes to `pts`.
  bool readFrameInto(uint8_t* target, size_t capacity, int64_t* pts, std::string* error = nullptr);

 private:
  /// Decodes the next frame of the stream into the state's frame; false at
  /// the end (with `error` set on a read failure).
  bool decodeNext(std::string* error);

  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace orvexAR::media
