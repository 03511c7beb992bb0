#pragma once
// Replays a camera sequence through the engine's public interface, as an
// application would: camera-device pushes, motion samples, a tracker type and
// tracker data. Writes one JSON line per tracked frame.
//
// Replay is deterministic: each frame is pushed only after the tracking state
// shows the previous one as processed (waiting at most a bound), so the same
// input gives the same lines on every run.

#include <orvexAR/ColorFormat.h>

#include <ostream>
#include <string>
#include <vector>

namespace orvexAR::replay {

struct ReplayOptions {
  /// Video file, image folder or recorded-frames file; empty: the built-in sequence.
  std::string input;
  /// Video file played as a camera; empty: frames are pushed instead.
  std::string capturePath;
  /// Format the frames are converted to before they are pushed.
  ColorFormat format = COLOR_FORMAT_YUV420SP_NV12;
  /// Tracker type started for the replay.
  int trackerType = 2;
  /// Tracker data handed in before the first frame; empty with the built-in
  /// sequence: its photo as an image to train.
  std::vector<std::string> trackerData;
  /// Video with the trackables drawn on the frames; empty for none.
  std::string overlayPath;
  /// Frames replayed at most (0: all); also the length of the built-in sequence.
  int maxFrames = 0;
  /// Size of the built-in sequence.
  int width = 640;
  int height = 480;
  /// How long one frame may take before the replay gives up waiting for it.
  int frameTimeoutMs = 10000;
  /// Show progress on a terminal.
  bool progress = true;
};

/// Frames of the built-in sequence when no count is given.
inline constexpr int DEFAULT_SEQUENCE_FRAMES = 90;

/// Runs one replay; lines go to `out`, diagnostics to standard error.
/// Returns 0 on success, else a non-zero exit code.
int runReplay(const ReplayOptions& options, std::ostream& out);

/// The replay through the capture layer: the video `options.capturePath`
/// becomes a camera device, the camera device starts on it at the preset
/// nearest its size and its frames reach the tracking thread as a camera's
/// do (paced by their timestamps; late ones dropped). One JSON line per
/// processed frame, its timestamp the frame's pts, until the video ends.
int runCaptureReplay(const ReplayOptions& options, std::ostream& out);

/// Parses the command line; false (with a message on standard error) on
/// bad arguments. `help` is set for --help.
bool parseArguments(int argc, char** argv, ReplayOptions* options, bool* help);

/// The usage text.
std::string usage();

/// Path of a sample photo: $ORVEX_TESTDATA_DIR, else ~/.cache/orvex-testdata.
std::string testDataPath(const std::string& name);

}  // namespace orvexAR::replay
