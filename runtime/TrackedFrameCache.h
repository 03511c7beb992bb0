#pragma once
// The process-wide cache of the newest tracked frames.
//
// After each processed camera frame the tracking thread stores the frame with
// its merged result here. The cache keeps the MAX_FRAMES newest tracked frames,
// newest first, and once full refills the oldest one in place. One frame is the
// reserved frame: the one updateTrackingState last handed to the application.
//
// Ownership: frames are handed out only as held handles (std::shared_ptr). A
// frame stays valid and unchanged while any handle to it lives: the cache
// refills only a frame no handle holds; a full ring whose oldest frame is still
// held lets it go (its holders keep it) and stores a new frame instead. clear()
// drops the ring the same way. The cache itself holds a handle to the reserved
// frame, so the reserved frame is never refilled. Every tracked frame in turn
// holds its camera frame, so neither is recycled under a reader.
//
// Threading: every operation may run on any thread; m_lock guards the ring and
// the reserved handle. The tracking thread calls setNewData and clear, the
// application's thread reserveLastFrame and clear.
//
// Lifetime: the process-wide instance is created on the first getInstance()
// (thread-safe) and never destroyed, so it outlives its users at exit.

#include <memory>
#include <mutex>
#include <vector>

#include "runtime/CameraFrame.h"
#include "runtime/TrackedFrame.h"
#include "runtime/TrackingResult.h"

namespace orvexAR {

class TrackedFrameCache {
 public:
  /// Tracked frames the cache keeps at most.
  static constexpr int MAX_FRAMES = 15;

  /// The process-wide cache, created on the first call and never destroyed.
  static TrackedFrameCache& getInstance();

  /// A cache holding two empty tracked frames, the newer one reserved. The engine
  /// uses only getInstance(); separate instances serve tests.
  TrackedFrameCache();
  virtual ~TrackedFrameCache();

  TrackedFrameCache(const TrackedFrameCache&) = delete;
  TrackedFrameCache& operator=(const TrackedFrameCache&) = delete;

  /// Stores `frame` (held; may be null) with a copy of `result`, poses mirrored
  /// for the flips the process-wide projection matrix reports, as the newest
  /// tracked frame. `result` is left unchanged. Called by the tracking thread.
  void setNewData(std::shared_ptr<const CameraFrame> frame, const TrackingResult& result);
  /// The same with the flips given.
  void setNewData(std::shared_ptr<const CameraFrame> frame, const TrackingResult& result,
                  ViewFlip flip);

  /// Makes the newest tracked frame the reserved one and returns a handle to it;
  /// it stays unchanged while the handle lives. Never null: at worst an empty frame.
  std::shared_ptr<TrackedFrame> reserveLastFrame();

  /// A handle to the reserved frame.
  std::shared_ptr<TrackedFrame> getReservedFrame();

  /// Drops every tracked frame (holders keep theirs) and starts over with two
  /// empty ones, the newer one reserved.
  void clear();

  /// Number of tracked frames in the ring (2 to MAX_FRAMES).
  int getFrameCount();

 private:
  /// A handle to `frame` that keeps it alive and marks it held.
  static std::shared_ptr<TrackedFrame> hold(const std::shared_ptr<TrackedFrame>& frame);
  /// clear() without taking m_lock; m_lock must be held.
  void clearLocked();

  /// Guards m_frames and m_reserved.
  std::mutex m_lock;
  /// The tracked frames, newest first, 2 to MAX_FRAMES entries.
  std::vector<std::shared_ptr<TrackedFrame>> m_frames;
  /// Held handle to the reserved frame (never null after construction).
  std::shared_ptr<TrackedFrame> m_reserved;
};

}  // namespace orvexAR
