#pragma once
// The recorded-frames file: the gray layer and the motion sample of the
// frames a mode processes, for replaying a session offline.
//
// Layout, all integers and floats little-endian, no padding:
//   int32 N (frames), int32 W, int32 H, int32 9 (floats per sample),
//   then per frame, oldest first: W x H bytes of 8-bit gray (rows top to
//   bottom, no row padding) followed by 9 float32 of the motion sample.
//
// FrameRecorder streams frames into such a file as they come, so memory
// holds one frame at most; the count is written when the file is closed.
// FrameFileReader validates a file against its header before reading it.
//
// Threading contract: neither class is thread-safe; the owner serialises
// every call (the mode base calls its recorder under its base lock).

#include <cstdint>
#include <cstdio>
#include <string>

namespace orvexAR {

/// Bytes of the file header.
inline constexpr int RECORDED_FRAMES_HEADER_SIZE = 16;
/// Floats per motion sample.
inline constexpr int RECORDED_FRAMES_SAMPLE_FLOATS = 9;

class FrameRecorder {
 public:
  /// Not recording.
  FrameRecorder();
  /// Closes an open file (its count is written).
  ~FrameRecorder();
  FrameRecorder(const FrameRecorder&) = delete;
  FrameRecorder& operator=(const FrameRecorder&) = delete;

  /// Switches recording on into `directory` (an existing directory; empty
  /// means the default directory below the system's temporary directory,
  /// created when missing), keeping at most `maxFrames` frames per file.
  /// Returns false, changing nothing, while recording.
  bool start(const std::string& directory, int maxFrames);

  /// True from `start` until the file is closed or cannot be written.
  bool isRecording() const { return m_recording; }

  /// Appends one frame: `gray` holds height rows of width bytes, `stride`
  /// bytes apart; `sample` 9 floats. The first frame opens a new file named
  /// after the UTC time ("framesHHMMSS.dat"), whose size it fixes. A frame of
  /// another size closes the file and ends recording without being kept;
  /// the frame that reaches the limit is written, then the file is closed
  /// and recording ends. Failure to open or write ends recording with a
  /// diagnostic line and leaves no partial file. Returns true when kept.
  bool record(const uint8_t* gray, int width, int height, int stride, const float* sample);

  /// Writes the count, closes the file and ends recording.
  void stop();

  /// Frames written to the current (or last closed) file.
  int frameCount() const { return m_count; }
  /// Path of the current (or last closed) file; empty before the first.
  const std::string& path() const { return m_path; }

 private:
  bool openFile(int width, int height);
  void fail(const char* what);

  bool m_recording = false;  ///< recording is on
  std::string m_directory;   ///< where files go; resolved by start
  int m_maxFrames = 0;       ///< frames per file
  std::FILE* m_file = nullptr;  ///< the open file; owned
  std::string m_path;        ///< its path
  int m_width = 0;           ///< frame size fixed by the first frame
  int m_height = 0;
  int m_count = 0;           ///< frames written to the file
};

class FrameFileReader {
 public:
  FrameFileReader() = default;
  ~FrameFileReader();
  FrameFileReader(const FrameFileReader&) = delete;
  FrameFileReader& operator=(const FrameFileReader&) = delete;

  /// Opens a recorded-frames file and checks its header against its size:
  /// a negative count, a non-positive or oversized width or height, a
  /// sample length other than 9, or a body of another size than the count
  /// says is refused with a diagnostic line. Returns true when usable.
  bool open(const std::string& path);

  /// Number of frames, width and height of the open file.
  int count() const { return m_count; }
  int width() const { return m_width; }
  int height() const { return m_height; }

  /// Reads the next frame: width x height gray bytes into `gray`, 9 floats
  /// into `sample`. False after the last frame or when the file shrank.
  bool next(uint8_t* gray, float* sample);

  void close();

 private:
  std::FILE* m_file = nullptr;  ///< owned
  int m_count = 0;
  int m_width = 0;
  int m_height = 0;
  int m_read = 0;  ///< frames read so far
};

}  // namespace orvexAR
