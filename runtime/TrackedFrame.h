#pragma once
// One processed camera frame together with its own copy of what was tracked in it.
//
// A tracked frame holds its camera frame by shared ownership, so the pixels it
// refers to are neither refilled nor freed by the camera-frame cache while the
// tracked frame exists. Its trackables are copies owned by the frame, with the
// poses already mirrored for a flipped view.
//
// Threading: no lock of its own. The tracked-frame cache fills a frame on the
// tracking thread only while no handle to it is held (see TrackedFrameCache.h);
// holders of a handle read it without locks.

#include <atomic>
#include <memory>
#include <vector>

#include "runtime/CameraFrame.h"
#include "runtime/Trackable.h"
#include "runtime/TrackingResult.h"

namespace orvexAR {

class ProjectionMatrix;
class TrackedFrameCache;

/// How the video is shown, which decides how tracked poses are mirrored.
struct ViewFlip {
  /// Shown flipped vertically: pose elements 0, 4, 8 and 12 (the first row) are negated.
  bool vertical = false;
  /// Shown flipped horizontally: pose elements 1, 5, 9 and 13 (the second row) are negated.
  bool horizontal = false;

  /// The flips `projection` reports now.
  static ViewFlip of(ProjectionMatrix& projection);
};

class TrackedFrame {
 public:
  /// An empty tracked frame: no camera frame, no trackables.
  TrackedFrame() = default;
  /// A tracked frame filled as setNewData(frame, result, flip) fills it.
  TrackedFrame(std::shared_ptr<const CameraFrame> frame, const TrackingResult& result,
               ViewFlip flip);
  ~TrackedFrame();

  TrackedFrame(const TrackedFrame&) = delete;
  TrackedFrame& operator=(const TrackedFrame&) = delete;

  /// Refills the frame: one trackable per entry of `result`, in order. An enabled
  /// entry is cloned (then mirrored as `flip` says); a disabled entry leaves a
  /// default, disabled trackable in its place. `result` and its entries are left
  /// unchanged. Keeps `frame` (may be null) as the camera frame.
  void setNewData(std::shared_ptr<const CameraFrame> frame, const TrackingResult& result,
                  ViewFlip flip);

  /// The camera frame the trackables were found in; null for an empty tracked frame.
  const CameraFrame* getCameraFrame() const { return m_cameraFrame.get(); }
  /// A shared handle to that camera frame, which keeps it intact while held.
  const std::shared_ptr<const CameraFrame>& getCameraFrameHandle() const { return m_cameraFrame; }
  /// The frame's own result (no copy); its entries are owned by this frame.
  TrackingResult* getTrackingResult() { return &m_result; }
  const TrackingResult* getTrackingResult() const { return &m_result; }

 private:
  friend class TrackedFrameCache;

  /// The camera frame, held so the camera-frame cache cannot refill it.
  std::shared_ptr<const CameraFrame> m_cameraFrame;
  /// Lists the first m_result.getCount() entries of m_trackables.
  TrackingResult m_result;
  /// Owned trackable copies; kept across refills so steady tracking reuses them.
  std::vector<std::unique_ptr<Trackable>> m_trackables;
  /// Handles the cache has given out that are still alive. Incremented by the
  /// cache under its lock, decremented (release) when a handle dies; the cache
  /// refills the frame only when it reads 0 (acquire) under its lock.
  mutable std::atomic<int> m_holds{0};
};

}  // namespace orvexAR
