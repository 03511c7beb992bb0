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
  /// "NAME:PATH": a room scene rendered along a camera path instead of an
  /// input (tests/support/RoomScene.h, CameraPath.h); empty for none.
  std::string scene;
  /// With a scene: push its attitude samples.
  bool attitude = true;
  /// With a scene: where its ground-truth CSV goes; empty for nowhere.
  std::string truthPath;
  /// Ask for a surface before this frame (1 for the first); 0 never.
  int findSurfaceFrame = 0;
  /// With a scene: the trackable (by name) whose poses are scored; empty:
  /// the first trackable of each frame.
  std::string scoreName;
};

/// Frames of the built-in sequence when no count is given.
inline constexpr int DEFAULT_SEQUENCE_FRAMES = 90;

/// Runs one replay; lines go to `out`, diagnostics to standard error. With a
/// scene a closing line follows the frames' lines:
///   {"tracked_fraction":...,"ate":...,"scale_drift":...,"median_ms":...,"p95_ms":...}
/// (ATE and scale drift of the scored trackable's camera centres after a
/// similarity fit to the truth, null when they cannot be fitted; times from
/// push to processed).
/// Returns 0 on success, else a non-zero exit code.
int runReplay(const ReplayOptions& options, std::ostream& out);

/// Parses the command line; false (with a message on standard error) on
/// bad arguments. `help` is set for --help.
bool parseArguments(int argc, char** argv, ReplayOptions* options, bool* help);

/// The usage text.
std::string usage();

/// Folder of the sample photos: $ORVEX_TESTDATA_DIR, else ~/.cache/orvex-testdata.
std::string testDataDir();

/// Path of a sample photo in testDataDir().
std::string testDataPath(const std::string& name);

}  // namespace orvexAR::replay
