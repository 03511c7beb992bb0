#pragma once
// Replays a camera sequence through the engine's public interface, as an
// application would: camera-device pushes, motion samples, a tracker type and
// tracker data. Writes one JSON line per tracked frame.
//
// Replay is deterministic: each frame is pushed only after the tracking state
// shows the previous one as processed (waiting at most a bound), so the same
// input gives the same lines on every run.

#include <ostream>
#include <string>

#include "tools/replay/Options.h"

namespace orvexAR::replay {

/// Runs one replay; lines go to `out`, diagnostics to standard error. With a
/// scene a closing line follows the frames' lines:
///   {"tracked_fraction":...,"ate":...,"scale_drift":...,"median_ms":...,"p95_ms":...}
/// (ATE and scale drift of the scored trackable's camera centres after a
/// similarity fit to the truth, null when they cannot be fitted; times from
/// push to processed).
/// Returns 0 when at least one frame was replayed, else a non-zero exit code.
int runReplay(const ReplayOptions& options, std::ostream& out);

/// The replay through the capture layer: the video `options.capturePath`
/// becomes a camera device, the camera device starts on it at the preset
/// nearest its size and its frames reach the tracking thread as a camera's
/// do (paced by their timestamps; late ones dropped). One JSON line per
/// processed frame, its timestamp the frame's pts, until the video ends.
int runCaptureReplay(const ReplayOptions& options, std::ostream& out);

/// Folder of the sample photos: $ORVEX_TESTDATA_DIR, else ~/.cache/orvex-testdata.
std::string testDataDir();

/// Path of a sample photo in testDataDir().
std::string testDataPath(const std::string& name);

}  // namespace orvexAR::replay
