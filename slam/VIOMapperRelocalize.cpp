// The instant mapper's relocalisation side of VIOMapper: the relocalisation
// test on marked frames, the drift check of the tracking thread and the
// description that makes a map localizable.

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "features/match/Matcher.h"
#include "features/match/MatcherFactory.h"
#include "features/descriptor/DescriptorExtractor.h"
#include "features/records/Keypoint.h"
#include "foundation/Configuration.h"
#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/geometry/MathUtil.h"
#include "runtime/Statistics.h"
#include "runtime/thread/CriticalSection.h"
#include "slam/DriftVerification.h"
#include "slam/Localizer.h"
#include "slam/VIOMapper.h"
#include "slam/VIOTracker.h"
#include "slam/vxMap.h"

namespace orvexAR {

namespace {

using Slam = Configuration::Slam;

/// Distance between the relocalised and the tracked camera above which a
/// test counts as drift.
constexpr float DRIFT_DISTANCE = 0.1f;
/// Inliers the drift check's verification needs.
constexpr int DRIFT_VERIFICATION_INLIERS = 35;
/// The randomised-forest matcher of the description.
constexpr int SPILL_MATCHER_TYPE = 1;
/// Largest feature room a description asks for.
constexpr size_t MAX_FEATURE_ROOM = static_cast<size_t>(1) << 30;

}  // namespace

// ---- relocalisation test (mapping thread) ---------------------------------

void VIOMapper::tryLocalizingTest(Frame* frame) {
  if (frame == nullptr || !m_localizer) return;
  Statistics::StartTimer(Statistics::MAPPING_SECOND);
  const bool localized = m_localizer->process(frame);
  Statistics::StopTimer(Statistics::MAPPING_SECOND);
  if (!localized) return;
  const SE3 relocalized = m_localizer->getPose();
  const bool drift = isDrift(relocalized, frame->getPose(), m_driftDistance);
  std::unique_ptr<Frame> kept;
  bool keep = false;
  {
    CriticalSectionGuard queue(*m_queueLock);
    m_driftCount = drift ? m_driftCount + 1 : 0;
    keep = m_driftCount >= m_driftLimit;
  }
  if (!keep) return;
  kept.reset(frame->clone());
  kept->setPose(relocalized);
  // The older kept frame is deleted outside the lock, when `kept` goes.
  CriticalSectionGuard queue(*m_queueLock);
  std::swap(kept, m_keptFrame);
}

bool VIOMapper::isDrift(const SE3& relocalized, const SE3& tracked) {
  return isDrift(relocalized, tracked, DRIFT_DISTANCE);
}

bool VIOMapper::isDrift(const SE3& relocalized, const SE3& tracked, float distance) {
  return (relocalized.getTranslation() - tracked.getTranslation()).norm() > distance;
}

// ---- drift check (tracking thread) ------------------------------------------

bool VIOMapper::synchronize(Frame* frame) {
  std::unique_ptr<Frame> kept;
  {
    CriticalSectionGuard queue(*m_queueLock);
    if (m_driftCount < m_driftLimit || !m_keptFrame) return false;
    kept = std::move(m_keptFrame);
  }
  if (frame == nullptr || m_camera == nullptr || m_localizableMap == nullptr) return false;
  if (!verifyDrift(kept.get(), frame)) return false;
  CriticalSectionGuard queue(*m_queueLock);
  m_driftCount = 0;
  return true;
}

bool VIOMapper::verifyDrift(Frame* kept, Frame* frame) {
  return verifyFromKeptFrame<VIOTracker>(m_camera, m_localizableMap, kept, frame, DRIFT_VERIFICATION_INLIERS,
                                         &m_driftRandom);
}

int VIOMapper::getDriftCount() {
  CriticalSectionGuard queue(*m_queueLock);
  return m_driftCount;
}

bool VIOMapper::hasKeptFrame() {
  CriticalSectionGuard queue(*m_queueLock);
  return m_keptFrame != nullptr;
}

// ---- description --------------------------------------------------------------

bool VIOMapper::describeKeyframes(vxMap* map) { return describeMap(map, true, false); }

bool VIOMapper::describeKeyframes() { return describeMap(m_map, false, true); }

bool VIOMapper::describeMap(vxMap* map, bool everyLevel, bool installRejected) {
  if (map == nullptr || !m_descriptorExtractor) return false;
  Frame* first = nullptr;
  for (Frame* f : map->getFrames()) {
    if (f != nullptr && f->isKeyframe()) {
      first = f;
      break;
    }
  }
  if (first == nullptr) return false;

  std::set<const Mappoint*> describable;
  for (const Mappoint* p : map->getMappoints()) {
    if (p != nullptr && p->pointLevel != 0 && p->validity >= 0) describable.insert(p);
  }
  // Keyframes in ascending address order, each with its own measurements
  // of describable points.
  std::map<Keyframe*, std::vector<const Measurement*>> collected;
  size_t n = 0;
  for (Frame* f : map->getFrames()) {
    if (f == nullptr || !f->isKeyframe()) continue;
    Keyframe* keyframe = static_cast<Keyframe*>(f);
    if (keyframe->isEmergency()) continue;
    std::vector<const Measurement*> own;
    for (const auto& entry : f->getMeasurements()) {
      const Measurement& m = entry.second;
      if (m.mappoint != entry.first || m.frame != f || describable.count(m.mappoint) == 0) continue;
      own.push_back(&m);
    }
    n += own.size();
    if (!own.empty()) collected[keyframe] = std::move(own);
  }

  const int S = first->getStandardLayerCount();
  const int lowest = everyLevel ? 0 : std::max(0, S - 1);
  const int highest = S + 1;
  const size_t levels = static_cast<size_t>(highest - lowest + 1);
  const size_t room =
      std::min(n * levels * static_cast<size_t>(Slam::slam_feature_expectation_multiplier), MAX_FEATURE_ROOM);
  map->resetFeatures(static_cast<int>(room));
  std::vector<Keypoint> records;
  std::vector<Keypoint*> keypoints;
  std::vector<Feature*> features;
  for (const auto& [keyframe, measurements] : collected) {
    // A keypoint only on a level the keyframe has (a small base image has
    // no level below its standard one).
    const int layers = keyframe->getLayerCount();
    records.clear();
    records.reserve(levels * measurements.size());
    for (const Measurement* m : measurements) {
      for (int j = lowest; j <= highest; ++j) {
        if (j >= layers) continue;
        // u 2^(S - j): exact in floating point, so the same on every machine.
        Keypoint keypoint(MathUtil::round(std::ldexp(m->u, S - j)), MathUtil::round(std::ldexp(m->v, S - j)), 0,
                          0);
        keypoint.level = j;
        keypoint.mappoint = m->mappoint;
        records.push_back(keypoint);
      }
    }
    keypoints.clear();
    for (Keypoint& k : records) keypoints.push_back(&k);
    m_descriptorExtractor->extract(features, keyframe, keypoints, true);
    map->addFeatures(features);
  }

  std::unique_ptr<Matcher> matcher(MatcherFactory::createN(SPILL_MATCHER_TYPE));
  if (!matcher) return false;
  const bool accepted = matcher->setFeatures(&map->getFeatures());
  if (!accepted && !installRejected) return false;  // the rejected matcher goes with `matcher`
  map->setMatcher(matcher.release());
  map->doneAddFeatures();
  return true;
}

}  // namespace orvexAR
