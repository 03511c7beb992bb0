/*
 * Runs a per-frame state machine that grows a map from camera frames, tracks against it and
 * localises again when tracking is lost. _initialize hands one map and one camera to the mapper,
 * the bootstrapper and the tracker; boot then starts the mapper and moves state 0 to 1. _process
 * advances m_state and the camera pose, and _finalize copies the outcome into the tracked object.
 * The keyframe and feature getters read the same map, so they take mapMutex_ and then the mapper's
 * map lock.
 */
#include "imagetarget/MappingLogic.h"

#include "foundation/frame/Frame.h"
#include "foundation/util/Log.h"
#include "imagetarget/Bootstrapper.h"
#include "imagetarget/Map.h"
#include "imagetarget/Mapper.h"
#include "imagetarget/PlanarMapListLogic.h"
#include "imagetarget/Tracker.h"
#include "runtime/TrackedInfo.h"

namespace orvexAR {

MappingLogic::MappingLogic() = default;

MappingLogic::~MappingLogic() {
  // The mapper stops before anything is reset, because its thread works on the map owned here. The
  // tracker and the bootstrapper hold raw pointers to the map, so map_ goes last.
  if (mapper_) mapper_->stop();
  std::lock_guard<std::mutex> guard(m_lock);
  tracker_.reset();
  bootstrapper_.reset();
  mapper_.reset();
  map_.reset();
}

// Can be called again: parts that exist are kept and only missing ones are built. A new part
// reaches its member only after its own initialize succeeds. The tracker is made last, so after a
// failed first call boot and _process find it null and do nothing.
bool MappingLogic::_initialize() {
  if (!map_) map_ = std::make_unique<Map>();
  if (!mapper_) {
    auto mapper = std::make_unique<Mapper>();
    if (!mapper->initialize()) return false;
    mapper_ = std::move(mapper);
  }
  // Set on every call, not only on creation, so that kept parts also get the current map and
  // camera.
  mapper_->setMap(map_.get());
  mapper_->setCamera(m_camera.get());
  if (!bootstrapper_) {
    auto bootstrapper = std::make_unique<Bootstrapper>();
    if (!bootstrapper->initialize("none")) return false;
    bootstrapper_ = std::move(bootstrapper);
  }
  bootstrapper_->setData(map_.get());
  bootstrapper_->setCamera(m_camera.get());
  if (!tracker_) tracker_ = std::make_unique<Tracker>();
  tracker_->setMap(map_.get());
  tracker_->setCamera(m_camera.get());
  tracker_->setMapper(mapper_.get());
  return true;
}

void MappingLogic::boot() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_state != 0 || !mapper_ || !tracker_) return;
  mapper_->start();
  tracker_->setMode(TRACKER_MODE_RECONSTRUCTING);
  // _process treats this flag like state 0, so if it stayed set the next frame would put m_state
  // back to 0.
  unbooted_ = false;
  m_state = 1;
}

void MappingLogic::unboot() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_state <= 0 || !mapper_ || !tracker_) return;
  // Waits for a getter or _finalize that is still reading the map before the mapper is cleared.
  std::lock_guard<std::mutex> guard(mapMutex_);
  m_state = 0;
  mapper_->stop();
  mapper_->clear();
  tracker_->clear();
  unbooted_ = true;
}

void MappingLogic::_process(Frame* frame) {
  if (!mapper_ || !tracker_ || !bootstrapper_ || !map_) return;
  std::lock_guard<std::mutex> mapGuard(mapper_->getMapLock());
  if (unbooted_ || m_state == 0) {
    // The preview before boot: a fresh single-frame map of every frame.
    m_state = 0;
    // The result is ignored: a failed build leaves state 0 as it is, and the next frame tries
    // again.
    if (!mapper_->isBusy()) mapper_->buildBootstrapMap(frame);
    return;
  }
  mapper_->synchronize();
  switch (m_state) {
    case 1:
      // Each attempt starts from an empty map. If the build fails, the state stays 1 and the next
      // frame starts over.
      map_->clear();
      if (mapper_->buildBootstrapMap(frame)) {
        // The new map's first keyframe gives the camera its pose, and this frame becomes the
        // tracker's previous one, so the next frame is tracked from here in state 5.
        m_camera->setPose(map_->getFrame(0)->getPose());
        tracker_->setPrevFrame(frame);
        tracker_->setMode(TRACKER_MODE_RECONSTRUCTING);
        m_state = 5;
      }
      break;
    case 5:
    case 6:
    case 7:
      // The returned mode alone picks the next state, whichever of 5, 6 and 7 was current; a mode
      // not listed leaves the state unchanged.
      switch (tracker_->process(frame)) {
        case TRACKER_MODE_RECONSTRUCTING:
          m_state = 5;
          break;
        case TRACKER_MODE_TRACKING:
          m_state = 6;
          break;
        case TRACKER_MODE_TOLERATING:
          m_state = 7;
          break;
        case TRACKER_MODE_LOST:
          m_state = 3;
          break;
        default:
          break;
      }
      break;
    case 3:
      // The tests run left to right, so the bootstrapper sees the frame only when the mapper is
      // idle and the map can be localised against. Until it succeeds the state stays 3.
      if (!mapper_->isBusy() && map_->isLocalizable() && bootstrapper_->process(frame)) {
        m_camera->setPose(bootstrapper_->getPose());
        tracker_->setPrevFrame(frame);
        tracker_->setMode(TRACKER_MODE_TRACKING);
        m_state = 8;
      }
      break;
    case 8:
      // A localised pose must be confirmed by the following frame. Tracking with a count of 2
      // gives state 6; a count of 1, or another mode, goes back to 3.
      m_state = tracker_->process(frame) == TRACKER_MODE_TRACKING && tracker_->getSuccessivelyTrackedFrameCount() >= 2
                    ? 6
                    : 3;
      break;
    default:
      break;
  }
}

// Rebuilds the tracked object from empty. The status is set even without a mapper or a map.
// Keyframes and points are left out in states 3, 7 and 8, and the trackable is added in state 6
// only.
void MappingLogic::_finalize() {
  m_trackedObject->clear();
  m_trackedObject->setStatus(m_state);
  if (m_state == 0) m_camera->clear();
  if (!mapper_ || !map_) return;
  std::lock_guard<std::mutex> guard(mapMutex_);
  std::lock_guard<std::mutex> mapGuard(mapper_->getMapLock());
  std::lock_guard<CriticalSection> objectGuard(m_trackedObject->getLock());
  if (m_state == 0 || m_state == 1 || m_state == 5 || m_state == 6) {
    planar::publishKeyframeCameras(*m_trackedObject, *map_);
    planar::publishMapPoints(*m_trackedObject, *map_);
  }
  if (m_state == 6) {
    const Eigen::Matrix4f pose = (m_camera->getPose() * map_->getConvertPose()).getMatrix();
    m_trackedObject->addTrackable(TRACKED_SLAM, TRACKABLE_NAME, TRACKABLE_NAME, pose.data());
  }
  publishGuide();
  TrackedInfo::getInstance().setInitializingProgress(mapper_->getFlyablePercentage());
}

int MappingLogic::getKeyframeCount() {
  std::lock_guard<std::mutex> guard(mapMutex_);
  if (!mapper_ || !map_) return 0;
  std::lock_guard<std::mutex> mapGuard(mapper_->getMapLock());
  return int(map_->getFrames().size());
}

int MappingLogic::getFeatureCount() {
  std::lock_guard<std::mutex> guard(mapMutex_);
  if (!mapper_ || !map_) return 0;
  std::lock_guard<std::mutex> mapGuard(mapper_->getMapLock());
  return int(map_->getMappoints().size());
}

bool MappingLogic::save(const char* path) {
  if (m_state == 0) {
    logLine("Not save status.");
    return false;
  }
  // A null mapper or path stops the chain before writeMap and ends in the failure message.
  const bool saved = mapper_ && path != nullptr && mapper_->writeMap(path);
  logLine(saved ? "Success to save map." : "Fail to save map.");
  return saved;
}

std::string MappingLogic::getMapUuid(int i) {
  (void)i;
  return std::string();
}

const char* MappingLogic::getMapUuidText(int i) {
  (void)i;
  return nullptr;
}

unsigned char* MappingLogic::getMapKeyframe(int i) {
  std::lock_guard<std::mutex> guard(mapMutex_);
  if (!mapper_) return nullptr;
  std::lock_guard<std::mutex> mapGuard(mapper_->getMapLock());
  GrayImage* layer = planar::keyframeLayer(map_.get(), i, 1);
  return layer != nullptr ? layer->getData() : nullptr;
}

int MappingLogic::getMapKeyframeSize(int i) {
  std::lock_guard<std::mutex> guard(mapMutex_);
  if (!mapper_) return 0;
  std::lock_guard<std::mutex> mapGuard(mapper_->getMapLock());
  GrayImage* layer = planar::keyframeLayer(map_.get(), i, 2);
  // Stride times height counts row padding too: a stride of 64 and a height of 48 give 3072.
  return layer != nullptr ? layer->getStride() * layer->getHeight() : 0;
}

int MappingLogic::getMapKeyframeWidth(int i) {
  std::lock_guard<std::mutex> guard(mapMutex_);
  if (!mapper_) return 0;
  std::lock_guard<std::mutex> mapGuard(mapper_->getMapLock());
  GrayImage* layer = planar::keyframeLayer(map_.get(), i, 2);
  return layer != nullptr ? layer->getWidth() : 0;
}

int MappingLogic::getMapKeyframeHeight(int i) {
  std::lock_guard<std::mutex> guard(mapMutex_);
  if (!mapper_) return 0;
  std::lock_guard<std::mutex> mapGuard(mapper_->getMapLock());
  GrayImage* layer = planar::keyframeLayer(map_.get(), i, 2);
  return layer != nullptr ? layer->getHeight() : 0;
}

}  // namespace orvexAR
