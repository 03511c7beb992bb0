/*
 * Recognises loaded maps in view, localises on one candidate per frame and follows the first one
 * that verifies. boot feeds the recogniser and the map list in the same order, so a candidate
 * number is also a map index. _process runs one state's step per frame, and _finalize publishes
 * the state and pose it left. When a target is lost, the candidates not yet tried come before a
 * new recognition.
 */
#include "imagetarget/RnTLogic.h"

#include "foundation/frame/Frame.h"
#include "foundation/util/Log.h"
#include "imagetarget/Bootstrapper.h"
#include "imagetarget/Map.h"
#include "imagetarget/Recognizer.h"
#include "imagetarget/Tracker.h"
#include "runtime/Statistics.h"

namespace orvexAR {

namespace {
/// Inliers the bootstrapper needs for a first pose.
constexpr int MIN_INLIER_COUNT = 12;
}  // namespace

RnTLogic::RnTLogic() = default;

RnTLogic::~RnTLogic() {
  std::lock_guard<std::mutex> guard(m_lock);
  // The recogniser goes before the base destructor deletes the maps, whose features its index
  // refers to.
  recognizer_.reset();
}

bool RnTLogic::_initialize() {
  if (!recognizer_) {
    auto recognizer = std::make_unique<Recognizer>();
    if (!recognizer->initialize()) return false;
    recognizer_ = std::move(recognizer);
  }
  if (!makeBootstrapperAndTracker()) return false;
  bootstrapper_->setPlanarMode(true);
  bootstrapper_->setMinInlierCount(MIN_INLIER_COUNT);
  tracker_->setLightMode(true);
  return true;
}

void RnTLogic::boot() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_state != 0 || !recognizer_ || !tracker_) return;
  if (!m_maps.empty()) {
    resetForLoading();
    recognizer_->clear();
    logLine("Start to load 2d maps");
    for (const FileInfo& entry : m_maps) {
      std::unique_ptr<Map> map = loadEntry(entry);
      if (!map) {
        logLine("fail to load %s", entry.getFileName().c_str());
        continue;
      }
      // Only loaded maps are fed and stored: if the second of three entries fails, the third
      // becomes target 1 and maps_[1].
      recognizer_->addFeatures(map->getFeatures());
      maps_.push_back(std::move(map));
    }
    m_maps.clear();
    if (!maps_.empty()) {
      recognizer_->build();
      m_state = 2;
    }
  } else if (!maps_.empty()) {
    // Maps of an earlier boot are reused with their built index. State 3 first tries the
    // candidates left over; with none it changes to 2 on the next frame.
    m_state = 3;
  }
}

void RnTLogic::unboot() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_state > 0) m_state = 0;
}

void RnTLogic::_process(Frame* frame) {
  if (maps_.empty() || !tracker_ || !bootstrapper_ || !recognizer_) return;
  switch (m_state) {
    case 2:
      candidateTargets_.clear();
      if (recognizer_->process(frame, candidateTargets_)) {
        candidateCursor_ = 0;
        m_state = 3;
      }
      break;
    case 3: {
      if (candidateCursor_ >= int(candidateTargets_.size())) {
        m_state = 2;
        break;
      }
      Statistics::StartTimer(Statistics::INITPOSE_TOTAL);
      // The cursor moves before the attempt, so a failing candidate is not repeated. With two
      // candidates that both fail, two frames try them, a third returns to state 2 and a fourth
      // recognises again.
      curMapIndex_ = candidateTargets_[size_t(candidateCursor_++)];
      bootstrapper_->setRoi(recognizer_->getRoi());
      if (localise(frame, curMapIndex_)) {
        preMapIndex_ = curMapIndex_;
        m_state = 8;
      }
      Statistics::StopTimer(Statistics::INITPOSE_TOTAL);
      break;
    }
    case 4: {
      Statistics::StartTimer(Statistics::RELOCALIZING_TOTAL);
      // A map that cannot be localised on counts no failure.
      if (localise(frame, preMapIndex_)) {
        failureCount_ = 0;
        m_state = 6;
      } else if (isLocalizable(preMapIndex_)) {
        ++failureCount_;
      }
      fallBackAfterFailures(2);
      Statistics::StopTimer(Statistics::RELOCALIZING_TOTAL);
      break;
    }
    case 6:
    case 7:
      // Mode 5 counts as tracked; the planar tracker never reports it.
      switch (int(tracker_->process(frame))) {
        case TRACKER_MODE_TRACKING:
        case 5:
          m_state = 6;
          break;
        case TRACKER_MODE_TOLERATING:
          m_state = 7;
          break;
        default:
          m_state = 3;
          break;
      }
      break;
    case 8:
      // The first tracked frame after localisation must track fully; a tolerated one already
      // counts as a failure here.
      m_state = tracker_->process(frame) == TRACKER_MODE_TRACKING ? 6 : 3;
      break;
    default:
      break;
  }
}

void RnTLogic::_finalize() {
  m_trackedObject->clear();
  m_trackedObject->setStatus(m_state);
  Map* map = getCurMap();
  if ((m_state == 6 || m_state == 7 || m_state == 8) && map != nullptr) {
    Eigen::Matrix4f pose = m_camera->getPose().getMatrix();
    // The pose is a copy, so the scale reaches only the published translation: a width of 0.2
    // turns a z of 3 into 0.6.
    pose.block<3, 1>(0, 3) *= map->getScale();
    publishMap(*map, false, TRACKED_IMAGE, pose.data());
  }
  publishGuide();
}

}  // namespace orvexAR
