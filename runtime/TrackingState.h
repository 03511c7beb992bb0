#pragma once
// The one tracking state the tracker manager owns and updateTrackingState binds.
//
// Threading: used on the application's thread only, without locks. The bound
// tracked frame is held by a handle of the tracked-frame cache, so the tracking
// thread never refills it while it is bound; the camera frame the image is
// copied from is held for the copy, so the capture thread never refills it
// meanwhile.

#include <orvexAR/TrackingState.h>

#include <memory>

#include "runtime/TrackedFrame.h"
#include "runtime/TrackedImage.h"
#include "runtime/TrackingResult.h"

namespace orvexAR {

class CameraFrameCache;

class TrackingStateImpl final : public TrackingState {
 public:
  /// A state bound to nothing whose image falls back on the process-wide
  /// camera-frame cache.
  TrackingStateImpl();
  /// The same with another camera-frame cache to fall back on (for tests).
  explicit TrackingStateImpl(CameraFrameCache& cameraFrames);
  ~TrackingStateImpl() override = default;

  TrackingStateImpl(const TrackingStateImpl&) = delete;
  TrackingStateImpl& operator=(const TrackingStateImpl&) = delete;

  /// Binds a tracked frame (a handle from TrackedFrameCache::reserveLastFrame),
  /// releasing the previous one.
  void setTrackedFrame(std::shared_ptr<TrackedFrame> frame) { m_trackedFrame = std::move(frame); }
  /// The bound tracked frame; null before the first binding.
  TrackedFrame* getTrackedFrame() const { return m_trackedFrame.get(); }

  /// The bound frame's own result (no copy); null while nothing is bound.
  TrackingResult* getTrackingResult() override;
  /// "" when the bound result is empty, else the id of entry 0, taken through
  /// the public access (so its cloud fields are filled too).
  const char* getCodeScanResult() override;
  /// Copies into the state's one image the bound frame's camera frame when its
  /// result has entries, else the newest camera frame; null when there is no
  /// such frame (or the copy cannot be allocated).
  TrackedImageImpl* getImage() override;

 private:
  /// Camera frames to fall back on when nothing was tracked.
  CameraFrameCache& m_cameraFrames;
  /// The bound tracked frame, held so it is not refilled while bound.
  std::shared_ptr<TrackedFrame> m_trackedFrame;
  /// The one image handed out by getImage.
  TrackedImageImpl m_image;
};

}  // namespace orvexAR
