/*
 * Runs a per-frame state machine that finds one of the loaded planar maps, verifies the pose with
 * the tracker and then follows it. boot turns registered entries into maps and sets the starting
 * state, _process moves the state on for each frame, and _finalize publishes the map while the
 * state is 6 or 7. Nothing is processed until maps, tracker and bootstrapper exist. boot, unboot
 * and getNearestPoint take m_lock themselves; the other methods here do not.
 */
#include "imagetarget/TrackingLogic.h"

#include <cmath>

#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/image/GrayImage.h"
#include "foundation/util/Log.h"
#include "imagetarget/Map.h"
#include "imagetarget/Tracker.h"
#include "runtime/ProjectionMatrix.h"
#include "runtime/Statistics.h"

namespace orvexAR {

namespace {
/// Best distance the nearest-point walk starts from, and the box in which
/// an answer must lie.
constexpr float NEAREST_START_DISTANCE = 999.0f;
constexpr float NEAREST_BOX = 50.0f;
}  // namespace

TrackingLogic::TrackingLogic() = default;

TrackingLogic::~TrackingLogic() = default;

bool TrackingLogic::_initialize() {
  if (!makeBootstrapperAndTracker()) return false;
  m_bootPending = true;
  return true;
}

void TrackingLogic::boot() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_bootPending) return;
  if (!m_maps.empty()) {
    Statistics::StartTimer(Statistics::MAP_LOADING_TOTAL);
    resetForLoading();
    logLine("Start to load 3d maps");
    bool all = true;
    for (const FileInfo& entry : m_maps) {
      // The first failure ends the loading. Maps loaded before it stay in maps_, but state 3 is
      // not set.
      std::unique_ptr<Map> map = loadEntry(entry);
      if (!map) {
        all = false;
        break;
      }
      maps_.push_back(std::move(map));
    }
    // The entries are used up after a failure too, so a later boot does not load them again unless
    // they are registered anew.
    m_maps.clear();
    if (all) m_state = 3;
    Statistics::StopTimer(Statistics::MAP_LOADING_TOTAL);
  } else if (!maps_.empty()) {
    m_state = 3;
  }
  m_bootPending = false;
}

void TrackingLogic::unboot() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_bootPending = true;
}

void TrackingLogic::_process(Frame* frame) {
  if (maps_.empty() || !tracker_ || !bootstrapper_) return;
  switch (m_state) {
    case 3: {
      Statistics::StartTimer(Statistics::INITPOSE_TOTAL);
      // One map is tried per frame, in a ring: with three maps, index 2 is followed by index 0.
      curMapIndex_ = (curMapIndex_ + 1) % int(maps_.size());
      if (localise(frame, curMapIndex_)) {
        // Remembered so that a failed verification in state 8 returns to searching all maps, not
        // to relocalising.
        m_prevState = 3;
        preMapIndex_ = curMapIndex_;
        m_state = 8;
      }
      Statistics::StopTimer(Statistics::INITPOSE_TOTAL);
      break;
    }
    case 4: {
      Statistics::StartTimer(Statistics::RELOCALIZING_TOTAL);
      if (isLocalizable(preMapIndex_)) {
        if (localise(frame, preMapIndex_)) {
          m_prevState = 4;
          m_state = 8;
        } else {
          ++failureCount_;
        }
      }
      fallBackAfterFailures(3);
      Statistics::StopTimer(Statistics::RELOCALIZING_TOTAL);
      break;
    }
    case 6:
    case 7: {
      const TrackerMode mode = tracker_->process(frame);
      // Any mode other than tracking or tolerating means the pose is lost, and the next frame
      // relocalises against preMapIndex_.
      m_state = mode == TRACKER_MODE_TRACKING ? 6 : mode == TRACKER_MODE_TOLERATING ? 7 : 4;
      break;
    }
    case 8:
      if (tracker_->process(frame) == TRACKER_MODE_TRACKING) {
        m_state = 6;
        // Only a verified pose clears the count, which failed relocalisations and failed
        // verifications both raise.
        failureCount_ = 0;
      } else {
        m_state = m_prevState;
        ++failureCount_;
      }
      break;
    default:
      break;
  }
}

void TrackingLogic::_finalize() {
  m_trackedObject->clear();
  m_trackedObject->setStatus(m_state);
  Map* map = getCurMap();
  const Eigen::Matrix4f pose = m_camera->getPose().getMatrix();
  if ((m_state == 6 || m_state == 7) && map != nullptr) publishMap(*map, true, TRACKED_OBJECT, pose.data());
  publishGuide();
}

void TrackingLogic::getNearestPoint(float* screen, float* world) {
  if (screen == nullptr || world == nullptr) return;
  std::lock_guard<std::mutex> lock(m_lock);
  Frame* frame = tracker_ ? tracker_->getDrawableFrame() : nullptr;
  if (frame == nullptr || frame->getStandardLayer() == nullptr) return;
  ProjectionMatrix& projection = ProjectionMatrix::getInstance();
  const float sw = float(projection.getScreenWidth()), sh = float(projection.getScreenHeight());
  // Both sizes are divisors below; the negated test also stops on NaN.
  if (!(sw > 0.0f) || !(sh > 0.0f)) return;
  const float W = float(frame->getStandardLayer()->getWidth()), H = float(frame->getStandardLayer()->getHeight());
  const float first = sw > sh ? screen[0] : screen[1];
  const float second = sw > sh ? screen[1] : sw - screen[0];
  const Eigen::Vector2f target(W / sw * first, H / sh * second);

  std::vector<const Mappoint*> closer;
  float best = NEAREST_START_DISTANCE;
  for (const auto& entry : frame->getMeasurements()) {
    const Mappoint* p = entry.first;
    if (p == nullptr || p->pointLevel <= 2 || p->validity < 0) continue;
    const float distance = (p->projection - target).norm();
    if (!(distance < best)) continue;
    best = distance;
    // Each point added is nearer than all before it, so the list ends with the nearest.
    closer.push_back(p);
  }
  // Goes from the nearest back to farther candidates until one lies in the box. If distances 40,
  // 60 and 25 are met in turn, 25 is tried first, then 40; 60 was never added.
  for (auto it = closer.rbegin(); it != closer.rend(); ++it) {
    const Eigen::Vector3f& X = (*it)->position;
    if (std::abs(X.x()) <= NEAREST_BOX && std::abs(X.y()) <= NEAREST_BOX && std::abs(X.z()) <= NEAREST_BOX) {
      world[0] = X.x();
      world[1] = X.y();
      world[2] = X.z();
      return;
    }
  }
}

}  // namespace orvexAR
