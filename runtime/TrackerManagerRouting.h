#pragma once
// Which tracker a tracker-data text is for, decided from the text alone, and
// which tracking option a bit set asks for.
//
// A text that cJSON_Parse turns into an object or an array with at least one
// member is a command (text after the first complete value is ignored, as
// the parser ignores it); it is searched, as plain text, for the quoted keys
// "image", "cloud", "zavor", "medium_scanner", "marker" and "object" in this
// order, and the first one found anywhere (as a key or as a value) decides.
// Any other text is a path, routed by ".2dmap" or ".3dmap" found anywhere
// in it.
//
// Threading: pure functions, callable from any thread.

namespace orvexAR {

/// Where addTrackerData sends one text.
enum class TrackerDataRoute {
  /// Neither a command with a known key nor a path with a map extension.
  IGNORED,
  /// A command with "image": an image to train, for the image tracker.
  IMAGE_COMMAND,
  /// A command with "cloud": a cloud-recognised image, for the image tracker.
  CLOUD_COMMAND,
  /// A command with "zavor": an anchor command for the anchor mode.
  ANCHOR_COMMAND,
  /// A command with "medium_scanner": for the first table scanner.
  MEDIUM_SCANNER_COMMAND,
  /// A command with "marker": marker scales, for the marker tracker.
  MARKER_COMMAND,
  /// A command with "object": an anchor command of the object tracker.
  OBJECT_COMMAND,
  /// A path containing ".2dmap": an image-target map.
  IMAGE_MAP,
  /// A path containing ".3dmap" (and not ".2dmap"): a scene or object map.
  SCENE_MAP,
};

/// Where removeTrackerData sends one text.
enum class TrackerDataRemoval {
  /// Nothing is removed.
  NONE,
  /// The empty text: every entry of the image and object trackers.
  ALL,
  /// A ".2dmap" path: the image tracker.
  IMAGE_MAP,
  /// A ".3dmap" path (and not ".2dmap"): the object tracker.
  SCENE_MAP,
};

/// Tracking-option bits, in the order a call tests them.
inline constexpr int TRACKING_OPTION_ORDER[] = {1, 2, 4, 128, 8, 16};

/// The route of `text`; null is IGNORED.
TrackerDataRoute routeTrackerData(const char* text);

/// The removal `text` asks for; null is NONE.
TrackerDataRemoval routeTrackerDataRemoval(const char* text);

/// True when `text` parses as a JSON object or array with at least one
/// member (trailing text after the value is ignored).
bool isTrackerDataCommand(const char* text);

/// The first bit of TRACKING_OPTION_ORDER that is set in `option`; 0 when none.
int selectTrackingOption(int option);

}  // namespace orvexAR
