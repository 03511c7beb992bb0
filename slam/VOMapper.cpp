/*
 * Grows map points from depth seeds and writes a finished bundle result back into the map. A new
 * keyframe comes through addNewLarvas, which makes seeds and tries them at once in the other
 * keyframes; a seed still open is taken up again by flyLarva for later frames. Both paths measure
 * against pose copies in m_passPoses, so the map lock is not held while searching. The candidate
 * lock is taken inside the seed lock, an order that other code must keep.
 */
#include "slam/VOMapper.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "foundation/Configuration.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "runtime/thread/CriticalSection.h"
#include "runtime/thread/ThreadControl.h"
#include "slam/MemoryPool.h"
#include "slam/records/Bundle.h"
#include "slam/records/Larva.h"
#include "slam/vxMap.h"

namespace orvexAR {

namespace {

using Global = Configuration::Global;
using VO = Configuration::VisualOdometry;

/// Search counter of a point the adjustment took out of use.
constexpr int32_t REMOVED = -9999;

}  // namespace

VOMapper::VOMapper() = default;

VOMapper::~VOMapper() {
  // The thread runs this class's step: end it while the members still live.
  if (m_threadControl) m_threadControl->stop();
}

void VOMapper::start() {
  if (m_map == nullptr || !m_threadControl) return;
  m_threadControl->start(&VOMapper::process, this, true);
}

void VOMapper::clear() {
  m_stepState.store(STEP_IDLE, std::memory_order_release);
  if (m_queueLock && m_larvaLock) VIOMapper::clear();
  m_newKeyframe.store(false, std::memory_order_release);
}

bool VOMapper::addFrame(Frame* frame) {
  queueFrameCopy(frame);
  return true;
}

void VOMapper::removeLarvasFromKeyframe(Keyframe* keyframe) { removeLarvasAtOnce(keyframe); }

void* VOMapper::process(void* argument) {
  VOMapper* self = static_cast<VOMapper*>(argument);
  // While a bundle result waits to be written back, the step ends before it touches the queue, so
  // waiting frames stay there.
  if (self->m_bundle && self->m_bundle->resultPending.load(std::memory_order_acquire)) return nullptr;
  self->stepQueue();
  return nullptr;
}

// ---- seeding ---------------------------------------------------------------

int VOMapper::extractKeypoints(Keyframe* keyframe, std::vector<Mappoint*>& points) {
  return extractKeypointsWith(keyframe, points, true, false);
}

void VOMapper::addNewLarvas(Keyframe* keyframe) {
  // Cleared before any search, so that only a keyframe arriving from here on can interrupt the
  // work on this one.
  m_newKeyframe.store(false, std::memory_order_release);
  if (!keyframe->isEmergency()) tryToFlyLarvas(keyframe);

  // The keyframes and poses of this seeding, as the map holds them now.
  std::vector<Keyframe*> others;
  m_passPoses.clear();
  if (m_map != nullptr) {
    std::lock_guard<std::mutex> mapGuard(m_map->getMapLock());
    for (Frame* f : m_map->getFrames()) {
      if (f == nullptr || !f->isKeyframe()) continue;
      m_passPoses[f] = f->getPose();
      // The keyframe itself is left out, since its own image gives a seed no second view. Its pose
      // is still recorded below, because searchImmediately needs it as the source pose.
      if (f != keyframe) others.push_back(static_cast<Keyframe*>(f));
    }
    m_passPoses[keyframe] = keyframe->getPose();
  } else {
    m_passPoses[keyframe] = keyframe->getPose();
  }

  std::vector<Mappoint*> points;
  {
    CriticalSectionGuard seeds(*m_larvaLock);
    if (!isRemoved(keyframe) && m_camera != nullptr) {
      extractGridPoints(keyframe, VO::vo_cell_width, VO::vo_cell_height, true, false, points);
    }
  }
  std::shared_ptr<MemoryPool> pool = MemoryPool::getInstance();
  const bool emergency = keyframe->isEmergency();
  for (Mappoint* point : points) {
    // The lock is taken anew for each seed, so the tracking thread can remove the keyframe between
    // two of them. That is why the removal test is repeated; the points left over go back to the
    // pool, as no seed holds them yet.
    CriticalSectionGuard seeds(*m_larvaLock);
    if (isRemoved(keyframe)) {
      pool->releaseMappoint(point);
      continue;
    }
    Larva* larva = pool->allocateLarva();
    if (larva == nullptr) {
      pool->releaseMappoint(point);
      continue;
    }
    initLarva(larva, keyframe, point, emergency);
    // The search also runs for an emergency keyframe, but there its answer does not matter: the
    // seed becomes a temporary point either way.
    const bool converged = searchImmediately(larva, keyframe, others);
    if (emergency) {
      Mappoint* p = becomePupa(larva);
      p->pointLevel = 1;
      if (m_map != nullptr) {
        std::lock_guard<std::mutex> candidates(m_map->getCandidateLock());
        m_map->addTemporary(p);
      }
    } else if (converged) {
      Mappoint* p = becomePupa(larva);
      connect(p);
      if (m_map != nullptr) {
        std::lock_guard<std::mutex> candidates(m_map->getCandidateLock());
        m_map->addCandidate(p);
      }
    } else {
      m_larvas.push_back(larva);
    }
  }
  m_passPoses.clear();
}

// Each keyframe works on the filter state left by those before it. For example, the first sees no
// match and raises b by 1, the second is measured without converging, and the third converges and
// ends the search.
bool VOMapper::searchImmediately(Larva* larva, Keyframe* keyframe, const std::vector<Keyframe*>& others) {
  const SE3 sourcePose = keyframePose(keyframe);
  for (Keyframe* k : others) {
    if (isPassInterrupted()) return false;
    if (isRemoved(k) || k->getStandardLayer() == nullptr) continue;
    // Takes points from the axes of the searched keyframe to those of the seed's own keyframe.
    const SE3 T_ref_cur = sourcePose * keyframePose(k).inverse();
    float depth = 0;
    bool inFront = false;
    if (measureLarva(larva, T_ref_cur, keyframe, k, depth, inFront)) {
      if (applyMeasurement(larva, T_ref_cur, depth)) return true;
    } else if (inFront) {
      // A miss counts against the seed only when the point lay in front of the camera; otherwise
      // the view says nothing about it.
      larva->b += 1.0f;
    }
  }
  return false;
}

// ---- larva pass ------------------------------------------------------------

bool VOMapper::flyLarva(Larva* larva, Frame* frame, const std::vector<EpipolarData>&) {
  Mappoint* p = larva->point;
  // The null tests must come first, as the later terms read through the point. Age counts as dead
  // only beyond the limit: with a limit of 5, a seed born at keyframe 10 lives at 15 and dies at
  // 16. True means the seed was released or converted, false that it lives on.
  const bool dead = p == nullptr || p->sourceFrame == nullptr || isRemoved(p->sourceFrame) ||
                    m_keyframeCounter - larva->birthNumber > Global::global_endurable_keyframe_count ||
                    frame->getFrameId() - p->birthFrameId > Global::global_endurable_frame_count;
  if (dead) {
    releaseLarva(larva);
    return true;
  }
  if (frame->getStandardLayer() == nullptr || !p->sourceFrame->isKeyframe()) return false;
  Keyframe* source = static_cast<Keyframe*>(p->sourceFrame);
  const SE3 T_ref_cur = keyframePose(source) * m_passPoses[frame].inverse();
  float depth = 0;
  bool inFront = false;
  if (!measureLarva(larva, T_ref_cur, source, frame, depth, inFront)) {
    if (inFront) larva->b += 1.0f;
    return false;
  }
  if (!applyMeasurement(larva, T_ref_cur, depth)) return false;
  Mappoint* point = becomePupa(larva);
  connect(point);
  if (m_map != nullptr) {
    std::lock_guard<std::mutex> candidates(m_map->getCandidateLock());
    m_map->addCandidate(point);
  }
  return true;
}

// ---- uncalled by the modes ---------------------------------------------------

void VOMapper::synchronize() {
  if (m_map == nullptr || !m_bundle) return;
  // The map lock: the tracker reads the poses and points written here.
  std::lock_guard<std::mutex> mapGuard(m_map->getMapLock());
  Bundle& bundle = *m_bundle;
  if (!bundle.resultPending.load(std::memory_order_acquire)) return;
  writeBackBundlePoses(true);

  for (auto it = bundle.measurements.begin(); it != bundle.measurements.end();) {
    if (!it->outlier) {
      ++it;
      continue;
    }
    const size_t pi = static_cast<size_t>(it->pointIndex);
    const size_t ci = static_cast<size_t>(it->cameraIndex);
    if (pi < bundle.measurementTable.size() && ci < bundle.measurementTable[pi].size()) {
      // Cleared before the measurement is erased, so the table keeps no entry for it.
      bundle.measurementTable[pi][ci] = nullptr;
    }
    if (pi < bundle.points.size() && pi < bundle.mappoints.size()) {
      // The count is taken before the decrement, so a point falls when two or fewer observations
      // remain: 4 becomes 3 and it stays, 3 becomes 2 and it goes. A point from keyframe 0 goes at
      // its first outlier.
      const int32_t before = bundle.points[pi].observationCount--;
      Mappoint* p = bundle.mappoints[pi];
      const Frame* source = p->sourceFrame;
      const bool firstKeyframe =
          source != nullptr && source->isKeyframe() && static_cast<const Keyframe*>(source)->getKeyframeId() == 0;
      if (before <= 3 || firstKeyframe) {
        p->optimised = false;
        p->initialised = false;
        p->validity = REMOVED;
      }
    }
    it = bundle.measurements.erase(it);
  }

  for (size_t i = 0; i < bundle.mappoints.size() && i < bundle.points.size(); ++i) {
    Mappoint* p = bundle.mappoints[i];
    // REMOVED is negative, so points dropped in the loop above keep their old position. The
    // outliers must therefore be handled first.
    if (p->validity >= 0) writeBackBundlePoint(p, bundle.points[i].position);
  }
  const size_t keyframes = m_map->getFrames().size();
  if (keyframes < 3) {
    for (Mappoint* p : m_map->getMappoints()) p->pointLevel = 4;
  }
  if (keyframes == 2) {
    Keyframe* k0 = static_cast<Keyframe*>(m_map->getFrame(0));
    Keyframe* k1 = static_cast<Keyframe*>(m_map->getFrame(1));
    for (Mappoint* p : m_map->getMappoints()) {
      if (p->validity < 0 || p->pointLevel != 4) continue;
      m_map->relate(p, k0);
      m_map->relate(p, k1);
    }
  }
  // Comes last, because the loops above still read the bundle's points and measurements.
  bundle.clear();
}

Eigen::Vector3i VOMapper::convertWorldToViewCoordinate(int width, int height, const Eigen::Vector3f& p) {
  // The last argument is a quarter of the height, rounded down: 120 for a height of 480.
  return sideViewCoordinate(width, height, p, 3.0f, height >> 2);
}

}  // namespace orvexAR
