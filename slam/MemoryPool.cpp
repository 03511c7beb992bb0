/*
 * Lends map points, keyframes and seeds from three preallocated arrays and takes them back, under
 * one mutex. Lending resets an object's per-use fields, so a borrower does not see its
 * predecessor's state. Releasing first asks the array what the pointer was, and fields are reset
 * only for an object of the current array. The arrays start empty, so setSize has to run before an
 * allocation can succeed.
 */
#include "slam/MemoryPool.h"

#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/util/Log.h"
#include "slam/records/Larva.h"

namespace orvexAR {

std::shared_ptr<MemoryPool> MemoryPool::m_instance;

std::shared_ptr<MemoryPool> MemoryPool::getInstance() {
  // Threads that arrive during the first call wait until the instance is assigned. The returned
  // shared_ptr is a copy, so a holder keeps the pool alive even after the static one is destroyed.
  static std::once_flag once;
  std::call_once(once, [] { m_instance = std::make_shared<MemoryPool>(); });
  return m_instance;
}

MemoryPool::MemoryPool() = default;

MemoryPool::~MemoryPool() = default;

void MemoryPool::setSize(int mappoints, int keyframes, int larvas) {
  std::lock_guard<std::mutex> guard(lock_);
  // Serials start again from 1 after a resize, so a point still lent from a retired array can
  // carry the same serial as a new one.
  allocationCount_ = 0;
  mappoints_.resize(mappoints);
  keyframes_.resize(keyframes);
  larvas_.resize(larvas);
  // Checked after the resizes, because they are what retires an array. The sum counts arrays, not
  // objects: five points lent from one array add 1, and arrays retired by an earlier resize still
  // count.
  if (mappoints_.retiredCount() + keyframes_.retiredCount() + larvas_.retiredCount() > 0) {
    logLine("MemoryPool resized while objects were lent; they stay valid until released");
  }
}

namespace {

// The per-use counters of a pooled map point.
void clearPointCounters(Mappoint* point) {
  point->sourceFrame = nullptr;
  point->lastUpdateFrameId = 0;
  point->validity = 0;
  point->failureCount = 0;
  point->lastCollectedFrameId = 0;
  point->sourceKeyframeId = 0;
  point->birthFrameId = 0;
}

}  // namespace

Mappoint* MemoryPool::allocateMappoint() {
  std::lock_guard<std::mutex> guard(lock_);
  Mappoint* point = mappoints_.lend();
  if (point == nullptr) return nullptr;
  ++allocationCount_;
  point->pointLevel = 2;
  clearPointCounters(point);
  // The count was raised beforehand, so the first point gets 1 and 0 remains the mark of a
  // released point. An exhausted pool returns earlier and uses up no serial.
  point->poolSerial = allocationCount_;
  point->isEdge = false;
  return point;
}

void MemoryPool::releaseMappoint(Mappoint* point) {
  std::lock_guard<std::mutex> guard(lock_);
  using Outcome = pool_detail::LendingArray<Mappoint>::Outcome;
  const Outcome outcome = mappoints_.release(point);
  if (outcome == Outcome::Foreign) {
    // Null is reported as Foreign too, but releasing it is accepted silently.
    if (point != nullptr) logLine("MemoryPool: released map point is not from the pool");
    return;
  }
  // If this was the last object out of a retired array, release() has just destroyed that array,
  // and writing to the point would touch freed memory. For a returned point the reset below still
  // runs under the lock, so no other thread can borrow it half cleared.
  if (outcome != Outcome::Returned) return;
  point->pointLevel = 0;
  clearPointCounters(point);
  point->poolSerial = 0;
}

int MemoryPool::getRemainMappointCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return mappoints_.remaining();
}

Keyframe* MemoryPool::allocateKeyframe() {
  std::lock_guard<std::mutex> guard(lock_);
  Keyframe* keyframe = keyframes_.lend();
  if (keyframe == nullptr) return nullptr;
  // A recycled keyframe keeps its address, so the fresh id is what tells one use from the next.
  keyframe->assignKeyframeId();
  keyframe->getMeasurements().clear();
  keyframe->setFixed(false);
  keyframe->setEmergency(false);
  return keyframe;
}

void MemoryPool::releaseKeyframe(Keyframe* keyframe) {
  std::lock_guard<std::mutex> guard(lock_);
  using Outcome = pool_detail::LendingArray<Keyframe>::Outcome;
  const Outcome outcome = keyframes_.release(keyframe);
  if (outcome == Outcome::Foreign) {
    if (keyframe != nullptr) logLine("MemoryPool: released keyframe is not from the pool");
    return;
  }
  // Emptied on return as well as on lending, so a free keyframe does not hold on to map-point
  // pointers.
  if (outcome == Outcome::Returned) keyframe->getMeasurements().clear();
}

int MemoryPool::getRemainKeyframeCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return keyframes_.remaining();
}

Larva* MemoryPool::allocateLarva() {
  std::lock_guard<std::mutex> guard(lock_);
  Larva* larva = larvas_.lend();
  if (larva == nullptr) return nullptr;
  larva->point = nullptr;
  larva->birthNumber = 0;
  larva->emergency = false;
  larva->searched = false;
  larva->alive = true;
  return larva;
}

void MemoryPool::releaseLarva(Larva* larva) {
  std::lock_guard<std::mutex> guard(lock_);
  using Outcome = pool_detail::LendingArray<Larva>::Outcome;
  const Outcome outcome = larvas_.release(larva);
  if (outcome == Outcome::Foreign) {
    if (larva != nullptr) logLine("MemoryPool: released seed is not from the pool");
    return;
  }
  if (outcome != Outcome::Returned) return;
  larva->point = nullptr;
  larva->birthNumber = 0;
  larva->emergency = false;
  larva->searched = false;
  // A seed that lies free reads as not alive until allocateLarva lends it again.
  larva->alive = false;
}

int MemoryPool::getRemainLarvaCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return larvas_.remaining();
}

}  // namespace orvexAR
