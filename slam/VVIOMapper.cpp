// VVIOMapper: what the anchor mode's mapping thread adds to the instant
// mapper (stop flag, late keyframes, temporaries of emergency keyframes,
// the stricter drift check, the working-to-localizable copy and the
// description that always installs its matcher).

#include "slam/VVIOMapper.h"

#include <mutex>

#include "foundation/Configuration.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "runtime/thread/CriticalSection.h"
#include "slam/DriftVerification.h"
#include "slam/Localizer.h"
#include "slam/VVIOTracker.h"
#include "slam/records/Larva.h"
#include "slam/vxMap.h"

namespace orvexAR {

namespace {

using VO = Configuration::VisualOdometry;

/// Grid cells the localiser of the anchor mapper leaves out at each side.
constexpr int LOCALIZER_BORDER = 1;

}  // namespace

VVIOMapper::VVIOMapper() {
  m_driftLimit = DRIFT_TESTS;
  m_driftDistance = DRIFT_DISTANCE;
}

VVIOMapper::~VVIOMapper() {
  // The thread calls the overrides: it ends before this part goes.
  m_stop.store(true, std::memory_order_release);
  VIOMapper::stop();
}

bool VVIOMapper::initialize() {
  const bool ready = VIOMapper::initialize();
  if (getLocalizer() != nullptr) getLocalizer()->setBorder(LOCALIZER_BORDER);
  m_stop.store(false, std::memory_order_release);
  return ready;
}

void VVIOMapper::start() {
  if (m_map == nullptr) return;
  m_stop.store(false, std::memory_order_release);
  VIOMapper::start();
}

void VVIOMapper::stop() {
  m_stop.store(true, std::memory_order_release);
  if (m_queueLock) {
    CriticalSectionGuard queue(*m_queueLock);
    for (Frame* f : m_waitingFrames) recycleLocked(f);
    m_waitingFrames.clear();
  }
  VIOMapper::stop();
}

void VVIOMapper::clear() {
  VIOMapper::clear();
  m_stop.store(false, std::memory_order_release);
}

bool VVIOMapper::addLateKeyframe(Keyframe* keyframe) {
  {
    // A pool keyframe lent again is a new keyframe.
    CriticalSectionGuard seeds(*m_larvaLock);
    m_removed.erase(keyframe);
  }
  CriticalSectionGuard queue(*m_queueLock);
  m_waitingFrames.push_back(keyframe);
  return true;
}

bool VVIOMapper::holdsKeyframe(const Keyframe* keyframe) {
  if (keyframe == nullptr || !m_larvaLock) return false;
  CriticalSectionGuard seeds(*m_larvaLock);
  CriticalSectionGuard queue(*m_queueLock);
  if (m_stepFrame == keyframe) return true;
  for (const Frame* f : m_waitingFrames) {
    if (f == keyframe) return true;
  }
  return false;
}

void VVIOMapper::addNewLarvas(Keyframe* keyframe) {
  m_newKeyframe.store(false, std::memory_order_release);
  bool emergency = false;
  {
    // A keyframe the tracker removed meanwhile may be lent again and
    // rewritten: its flag is read only while it is known to be ours.
    CriticalSectionGuard seeds(*m_larvaLock);
    if (isRemoved(keyframe)) return;
    emergency = keyframe->isEmergency();
  }
  if (!emergency) tryToFlyLarvas(keyframe);
  if (isStopping()) return;
  plantLarvas(keyframe, VO::vo_cell_width, VO::vo_cell_height, false, true, emergency);
}

void VVIOMapper::adoptEmergencySeed(Larva* larva) {
  Mappoint* point = becomePupa(larva);
  point->pointLevel = 1;
  if (m_map == nullptr) return;
  std::lock_guard<std::mutex> candidates(m_map->getCandidateLock());
  m_map->addTemporary(point);
}

bool VVIOMapper::verifyDrift(Frame* kept, Frame* frame) {
  // The anchor tracker verifies the map's points in their order: no engine.
  return verifyFromKeptFrame<VVIOTracker>(m_camera, m_localizableMap, kept, frame, DRIFT_VERIFICATION_INLIERS,
                                          nullptr);
}

bool VVIOMapper::reproduce() {
  if (m_map == nullptr || m_localizableMap == nullptr) return true;
  m_localizableMap->clear();
  m_map->copyTo(m_localizableMap);
  return true;
}

bool VVIOMapper::describeKeyframes(vxMap* map) {
  describeMap(map, true, true);
  return true;
}

}  // namespace orvexAR
