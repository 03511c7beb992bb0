#pragma once
// The replay tool's options and its command line. Every option is one row of
// a table (name, value, help, how its value is checked and stored), so the
// usage text and the parser never disagree; a new option is a new row.

#include <orvexAR/ColorFormat.h>

#include <string>
#include <utility>
#include <vector>

namespace orvexAR::replay {

struct ReplayOptions {
  /// Video file, image folder or recorded-frames file; empty: the built-in sequence.
  std::string input;
  /// Video file played as a camera; empty: frames are pushed instead.
  std::string capturePath;
  /// Format the frames are converted to before they are pushed.
  ColorFormat format = COLOR_FORMAT_YUV420SP_NV12;
  /// Tracker type started for the replay (one tracker-type bit).
  int trackerType = 2;
  /// Tracker data handed in before the first frame; empty with the built-in
  /// sequence: its photo as an image to train.
  std::vector<std::string> trackerData;
  /// Text drawn as a QR code on the built-in sequence's photo; empty for none.
  std::string qrText;
  /// Attitude file replayed through the sensor device at 100 Hz while the
  /// frames are pushed; empty for none.
  std::string attitudePath;
  /// Video with the trackables drawn on the frames; empty for none.
  std::string overlayPath;
  /// Frames replayed at most (0: all); also the length of the built-in sequence.
  int maxFrames = 0;
  /// Size of the built-in sequence.
  int width = 640;
  int height = 480;
  /// How long one frame may take before the replay gives up waiting for it.
  int frameTimeoutMs = 10000;
  /// Frames pushed a second at most (--fps N); 0: as fast as they are tracked.
  int fps = 0;
  /// Show progress on a terminal.
  bool progress = true;
  /// "NAME:PATH": a room scene rendered along a camera path instead of an
  /// input (tests/support/RoomScene.h, CameraPath.h); empty for none.
  std::string scene;
  /// With a scene: push its attitude samples.
  bool attitude = true;
  /// With a scene: where its ground-truth CSV goes; empty for nowhere.
  std::string truthPath;
  /// Ask for a surface before this input (1 for the first); 0 never.
  int findSurfaceFrame = 0;
  /// With a scene: the trackable (by name) whose poses are scored; empty:
  /// the first trackable of each frame.
  std::string scoreName;
  /// Tracker data handed in before an input (--data-at N TEXT): input
  /// number (1 for the first) and text, in command-line order.
  std::vector<std::pair<int, std::string>> dataAt;
  /// Tracking options set after the tracker starts, in order (--option).
  std::vector<int> trackingOptions;
  /// Where the surface data (the map) is saved after the last frame,
  /// before the tracker stops; empty for no save.
  std::string saveMapPath;
  /// A stored object map: the frames are tracked by the application's own
  /// object tracker on the replay's thread, loaded with this map, instead
  /// of through the tracker manager; empty for the manager.
  std::string reloadPath;
};

/// Frames of the built-in sequence when no count is given.
inline constexpr int DEFAULT_SEQUENCE_FRAMES = 90;

/// Exit code of a command line the tool does not accept.
inline constexpr int USAGE_EXIT_CODE = 2;

enum class ParseOutcome {
  RUN,    ///< options filled in: replay
  HELP,   ///< --help given: print usage() and stop
  ERROR,  ///< not accepted: `error` says which option and why
};

/// Parses the command line into `options` (which holds the defaults on
/// entry). On ERROR `error` is one line naming the option and the reason.
ParseOutcome parseArguments(int argc, const char* const* argv, ReplayOptions* options,
                            std::string* error);

/// The usage text, one entry per option.
std::string usage();

}  // namespace orvexAR::replay
