#pragma once
// The process-wide cache of the newest camera frames and of the latest
// device-motion sample.
//
// Every camera image entering the engine is copied into a CameraFrame here,
// together with a copy of the latest motion sample. The cache keeps the
// MAX_FRAMES newest frames, newest first; once full it refills the oldest
// frame in place, so steady capture allocates no pixel buffers.
//
// Ownership: readers receive frames as std::shared_ptr<const CameraFrame>.
// A frame stays valid and unchanged for as long as any such handle lives: the
// cache refills only a frame that no handle holds; a frame still held
// leaves the ring (its holders keep it) for a short list of retired frames,
// and a retired frame that nobody holds any more takes the place of a new
// one, so capture stays free of allocations while trackers hold recent
// frames too. clear() drops the ring and the retired frames the same way.
//
// Threading: every operation may run on any thread. m_frameLock guards the
// frame ring and the frame counter; m_sensorLock guards the latest motion
// sample. Whoever needs both takes m_frameLock first, then m_sensorLock.
//
// Lifetime: the instance is created on the first getInstance() (thread-safe)
// and never destroyed, so static objects may still use it while the process
// exits.

#include <orvexAR/ColorFormat.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/CameraFrame.h"

namespace orvexAR {

class CameraFrameCache {
 public:
  /// Frames the cache keeps.
  static constexpr int MAX_FRAMES = 15;

  /// The process-wide cache, created on the first call and never destroyed.
  static CameraFrameCache& getInstance();

  /// An empty cache. The engine uses only getInstance(); separate instances
  /// serve tests.
  CameraFrameCache();
  virtual ~CameraFrameCache();

  CameraFrameCache(const CameraFrameCache&) = delete;
  CameraFrameCache& operator=(const CameraFrameCache&) = delete;

  /// Stores a copy of one image as the newest frame, with the next frame
  /// index and a copy of the latest motion sample. An image whose byte length
  /// differs from the frames held empties the cache first. Refuses (false, a
  /// diagnostic line, nothing stored) null pixels, a width or height that is
  /// not positive, a format outside 1 to 6, and a length shorter than the
  /// format's byte size for width x height.
  bool setNewFrame(const unsigned char* pixels, int length, int width, int height,
                   ColorFormat format, uint64_t timestamp = 0);

  /// The newest frame, or null when the cache is empty. The frame stays valid
  /// and unchanged while the returned handle (or a copy of it) lives.
  std::shared_ptr<const CameraFrame> getLastFrame();

  /// The same as getLastFrame().
  std::shared_ptr<const CameraFrame> getNewestFrame() { return getLastFrame(); }

  /// Copies CameraFrame::SENSOR_DATA_SIZE floats into the latest motion
  /// sample; frames stored afterwards carry a copy of it. Null is ignored.
  void setNewSensorData(const float* sample);

  /// Drops every frame and sets the frame counter to 0; the next stored
  /// frame has index 1. Frames still held elsewhere stay valid for their
  /// holders. The latest motion sample is kept.
  void clear();

  /// Number of frames the ring holds (0 to MAX_FRAMES).
  int getFrameCount();
  /// Frames allocated since construction (a measure of steady-state reuse).
  int getAllocationCount();

 private:
  /// A handle to `frame` that keeps it alive and marks it held.
  static std::shared_ptr<const CameraFrame> hold(const std::shared_ptr<CameraFrame>& frame);
  /// Drops every frame and resets the counter; m_frameLock must be held.
  void clearLocked();
  /// A retired frame of `length` bytes that no handle holds, taken out of
  /// the retired list, or null; m_frameLock must be held.
  std::shared_ptr<CameraFrame> takeRetiredLocked(int length);

  /// The frames, newest first, at most MAX_FRAMES, all of one byte length.
  /// Guarded by m_frameLock.
  std::vector<std::shared_ptr<CameraFrame>> m_frames;
  /// Frames that left the ring while held, oldest first, at most MAX_FRAMES;
  /// reused once nobody holds them. Guarded by m_frameLock.
  std::vector<std::shared_ptr<CameraFrame>> m_retired;
  /// Frames allocated so far. Guarded by m_frameLock.
  int m_allocations = 0;
  /// Guards m_frames, m_retired, m_allocations and m_frameCounter. Taken
  /// before m_sensorLock.
  std::mutex m_frameLock;
  /// Guards m_sensorData. Taken after m_frameLock.
  std::mutex m_sensorLock;
  /// Index of the newest stored frame; 0 initially and after a clear.
  /// Guarded by m_frameLock.
  int m_frameCounter = 0;
  /// The latest motion sample; first float CameraFrame::NO_SENSOR_DATA until
  /// the first sample arrives. Guarded by m_sensorLock.
  std::array<float, CameraFrame::SENSOR_DATA_SIZE> m_sensorData{};
};

}  // namespace orvexAR
