#pragma once
// The replay as an application with a tracker of its own: an object
// tracker (not one of the tracker manager's) loaded with a stored object
// map and handed every frame on the replay's thread. The first frame
// initialises it for its size and format and loads the map (init, the map
// file as tracker data, the reload), later frames go to trackFrame.
//
// Threading: one thread (the replay's) uses an instance.

#include <orvexAR/ColorFormat.h>

#include <memory>
#include <string>

#include "runtime/TrackingResult.h"

namespace orvexAR {
class ObjectTracker;
}  // namespace orvexAR

namespace orvexAR::replay {

class ReloadTracking {
 public:
  explicit ReloadTracking(std::string mapPath);
  ~ReloadTracking();
  ReloadTracking(const ReloadTracking&) = delete;
  ReloadTracking& operator=(const ReloadTracking&) = delete;

  /// Tracks one frame of width x height pixels in `format` with its motion
  /// sample (null: none). False when the tracker cannot be initialised for
  /// the first frame (a diagnostic on standard error) or the frame's size
  /// or format differs from the first one's.
  bool track(unsigned char* pixels, const float* sample, int width, int height, ColorFormat format);
  /// The trackables the last frame tracked (the tracker's enabled ones, as
  /// the tracker manager merges them).
  ITrackingResult* result();
  /// Frames tracked so far (the index of the last one, from 1).
  int frameIndex() const { return m_frames; }

 private:
  std::string m_mapPath;
  std::unique_ptr<ObjectTracker> m_tracker;
  TrackingResult m_tracked;  ///< the enabled trackables of the last frame (the tracker's)
  int m_width = 0;
  int m_height = 0;
  ColorFormat m_format = COLOR_FORMAT_GRAY8;
  int m_frames = 0;
};

}  // namespace orvexAR::replay
