/*
 * Runs the mapping thread's steps for the SLAM mode and carries bundle adjustment results,
 * descriptions and the saved map between that thread and the tracking thread. Each thread step
 * does one thing: it idles while an adjustment result is pending, otherwise serves a description
 * request, otherwise works on the frame queue. synchronize, called from the tracking thread,
 * writes a pending result into the map and removes points that lost too many observations.
 * Whatever changes or describes the map here holds the map lock, while atomics carry the requests
 * between the threads. A description request also interrupts a running seed pass and keeps new
 * keyframes from being seeded.
 */
#include "slam/VSMapper.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <set>

#include "features/descriptor/DescriptorExtractor.h"
#include "features/extract/KeypointGridExtractor.h"
#include "features/records/Keypoint.h"
#include "foundation/Configuration.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/geometry/MathUtil.h"
#include "foundation/image/GrayImage.h"
#include "runtime/thread/CriticalSection.h"
#include "runtime/thread/ThreadControl.h"
#include "slam/MemoryPool.h"
#include "slam/records/Bundle.h"
#include "slam/records/Larva.h"
#include "slam/vxMap.h"

namespace orvexAR {

namespace {

using Global = Configuration::Global;

/// Search counter of a point taken out of use.
constexpr int32_t REMOVED = -9999;

}  // namespace

VSMapper::VSMapper() = default;

VSMapper::~VSMapper() {
  // The thread runs this class's step: end it while the members still live.
  if (m_threadControl) m_threadControl->stop();
}

void VSMapper::start() {
  if (m_map == nullptr || !m_threadControl) return;
  m_threadControl->start(&VSMapper::process, this, true);
}

void VSMapper::clear() {
  m_stepState.store(STEP_IDLE, std::memory_order_release);
  if (m_queueLock && m_larvaLock) VIOMapper::clear();
  m_describeRequest.store(false, std::memory_order_release);
  m_newKeyframe.store(false, std::memory_order_release);
  // Forgotten without erasing anything from it, so a later synchronize does not touch a frame of
  // the previous start.
  m_keptFrame = nullptr;
  setFlyable(0.0f);
}

void VSMapper::setFlyable(float percentage) {
  m_flyable.store(percentage, std::memory_order_release);
  if (m_map != nullptr) m_map->setInitializingProgress(percentage);
}

bool VSMapper::addFrame(Frame* frame) {
  queueFrameCopy(frame);
  return true;
}

void VSMapper::removeLarvasFromKeyframe(Keyframe* keyframe) { removeLarvasAtOnce(keyframe); }

void* VSMapper::process(void* argument) {
  VSMapper* self = static_cast<VSMapper*>(argument);
  // Tested ahead of the description request, so a request made while a result is pending waits
  // until synchronize has dealt with the result.
  if (self->m_bundle && self->m_bundle->resultPending.load(std::memory_order_acquire)) return nullptr;
  if (self->m_describeRequest.load(std::memory_order_acquire)) {
    self->m_stepState.store(STEP_DESCRIBING, std::memory_order_release);
    if (self->m_map != nullptr) {
      // The lock is taken here and not in describeKeyframes because writeMap calls that method
      // with the lock already held, and a std::mutex can't be locked twice by one thread.
      std::lock_guard<std::mutex> mapGuard(self->m_map->getMapLock());
      self->describeKeyframes();
    } else {
      // Without a map there is nothing to describe, but the request must still be cleared: left
      // set, it would lead every later step into this branch and the queue would never be worked
      // on.
      self->m_describeRequest.store(false, std::memory_order_release);
    }
    self->m_stepState.store(STEP_IDLE, std::memory_order_release);
    return nullptr;
  }
  self->stepQueue();
  return nullptr;
}

// ---- seeding ---------------------------------------------------------------

void VSMapper::addNewLarvas(Keyframe* keyframe) {
  if (m_describeRequest.load(std::memory_order_acquire)) return;
  // Must come before eatFrame: isPassInterrupted answers true while this flag is set, so the pass
  // over this very keyframe would be cut short.
  m_newKeyframe.store(false, std::memory_order_release);
  // The older seeds are measured in the keyframe before it receives seeds of its own, which keeps
  // the new seeds out of the pass over the frame they are born in.
  eatFrame(keyframe);
  plantLarvas(keyframe, Global::global_cell_width, Global::global_cell_height, true, false, false);
}

int VSMapper::extractKeypoints(Keyframe* keyframe, std::vector<Mappoint*>& points) {
  return extractKeypointsWith(keyframe, points, true, false);
}

bool VSMapper::measureInFrame(Larva* larva, const SE3& T_ref_cur, Frame* source, Frame* frame, float& depth,
                              bool& inFront) {
  // Seeds come from keyframes only (plantLarvas).
  return measureLarva(larva, T_ref_cur, static_cast<Keyframe*>(source), frame, depth, inFront);
}

// ---- synchronisation -------------------------------------------------------

void VSMapper::synchronize() {
  if (m_map == nullptr || !m_bundle) return;
  std::lock_guard<std::mutex> mapGuard(m_map->getMapLock());
  Bundle& bundle = *m_bundle;
  // Read under the map lock, so a call that finds no result leaves the map and the kept frame
  // unchanged.
  if (!bundle.resultPending.load(std::memory_order_acquire)) return;

  writeBackBundlePoses(false);

  // Outlier observations. A point left with too few goes out of use; on a
  // two-keyframe map it has no relations: its measurements leave the
  // keyframes here, and the frame the second keyframe was copied from
  // below, before the pool takes it back.
  std::set<Mappoint*> released;
  for (auto it = bundle.measurements.begin(); it != bundle.measurements.end();) {
    if (!it->outlier) {
      ++it;
      continue;
    }
    const size_t pi = static_cast<size_t>(it->pointIndex);
    const size_t ci = static_cast<size_t>(it->cameraIndex);
    if (pi < bundle.measurementTable.size() && ci < bundle.measurementTable[pi].size()) {
      // The slot of this point and camera pair is emptied before the measurement is erased below,
      // so the table does not keep a pointer for an observation that is gone.
      bundle.measurementTable[pi][ci] = nullptr;
    }
    if (pi < bundle.points.size()) {
      BundlePoint& bp = bundle.points[pi];
      // The test uses the count before the decrease. A point with 4 observations survives its
      // first outlier with 3 left; the second finds 3, leaves 2 and releases the point. A point
      // seen by just two keyframes goes with its first outlier.
      const int32_t before = bp.observationCount--;
      if (before <= 3) {
        Mappoint* p = bundle.mappoints[pi];
        p->pointLevel = 0;
        p->optimised = false;
        p->initialised = false;
        p->validity = REMOVED;
        released.insert(p);
      }
    }
    it = bundle.measurements.erase(it);
  }
  for (Frame* f : m_map->getFrames()) {
    if (f == nullptr) continue;
    for (Mappoint* p : released) f->getMeasurements().erase(p);
  }

  const bool twoKeyframes = m_map->getFrames().size() == 2;
  for (size_t i = 0; i < bundle.mappoints.size() && i < bundle.points.size(); ++i) {
    Mappoint* p = bundle.mappoints[i];
    // Released points carry REMOVED, which is negative. Without this test they would get a
    // position and, on a two-keyframe map, be raised to level 4 and related to both keyframes
    // again.
    if (p->validity < 0) continue;
    writeBackBundlePoint(p, bundle.points[i].position);
    if (twoKeyframes) {
      p->pointLevel = 4;
      m_map->relate(p, static_cast<Keyframe*>(m_map->getFrame(0)));
      m_map->relate(p, static_cast<Keyframe*>(m_map->getFrame(1)));
    }
  }
  // The clean-up returns points to the pool (those just taken out of use,
  // and any other it culls): none may stay in the kept frame.
  const std::set<Mappoint*> before(m_map->getMappoints().begin(), m_map->getMappoints().end());
  m_map->cleanUp();
  if (m_keptFrame != nullptr) {
    const std::set<Mappoint*> after(m_map->getMappoints().begin(), m_map->getMappoints().end());
    for (Mappoint* p : before) {
      if (after.count(p) == 0) m_keptFrame->getMeasurements().erase(p);
    }
  }
  // Done last because the loops above read the bundle's points and measurements.
  bundle.clear();
  m_keptFrame = nullptr;
}

// ---- description and the map file ------------------------------------------

void VSMapper::describe() {
  {
    // The waiting frames are recycled under the queue lock and before the request is published, so
    // the frames queued up to then are not processed after the description.
    CriticalSectionGuard queue(*m_queueLock);
    for (Frame* f : m_waitingFrames) recycleLocked(f);
    m_waitingFrames.clear();
  }
  m_newKeyframe.store(false, std::memory_order_release);
  m_describeRequest.store(true, std::memory_order_release);
}

bool VSMapper::describeKeyframes() {
  // A map without keyframes is left as it is.
  if (m_map != nullptr) describeMap(m_map, false, true);
  // Cleared on every path, also when writeMap made the call, so a request still open at that time
  // is met by that description and the thread does not repeat it.
  m_describeRequest.store(false, std::memory_order_release);
  return true;
}

bool VSMapper::writeMap(const std::string& path) {
  if (m_map == nullptr) return false;
  std::lock_guard<std::mutex> mapGuard(m_map->getMapLock());
  if (m_map->getFrames().empty()) return false;
  describeKeyframes();
  // Asked after the description, so the answer reflects the matcher just installed. When it is
  // false no file is written, but the map stays described.
  if (!m_map->isLocalizable()) return false;
  return m_map->save(path.c_str(), "");
}

Eigen::Vector3i VSMapper::convertWorldToViewCoordinate(int width, int height, const Eigen::Vector3f& p) {
  // The last argument is a quarter of the height in whole pixels, rounded down: 480 gives 120 and
  // 270 gives 67.
  return sideViewCoordinate(width, height, p, 5.0f, height >> 2);
}

}  // namespace orvexAR
