/*
 * Runs a state machine, one step per frame, that builds a planar map from a single view, tracks
 * the camera against it and recovers after a loss. Once boot has set state 1, _process hands a
 * frame to at most one handler chosen by m_state, and _finalize publishes the state that handler
 * leaves. The mapper extends the working map, while the described copy made at bootstrap is what a
 * lost map is rebuilt from. The mapper has its own thread, so it is stopped before the working map
 * is cleared and started only once that map is filled.
 */
#include "slam/ZavorLogic.h"

#include <cmath>
#include <vector>

#include "features/extract/KeypointExtractor.h"
#include "features/records/Keypoint.h"
#include "foundation/Configuration.h"
#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/geometry/MathUtil.h"
#include "foundation/image/GrayImage.h"
#include "foundation/util/Log.h"
#include "runtime/Statistics.h"
#include "runtime/TrackedInfo.h"
#include "runtime/TrackedObject.h"
#include "slam/Localizer.h"
#include "slam/MemoryPool.h"
#include "slam/SensorNormalization.h"
#include "slam/VVIOMapper.h"
#include "slam/VVIOTracker.h"

namespace orvexAR {
namespace {

/// A pool keyframe allocated for the frame's layer 0 and filled from it
/// (pixels, ids, depths, pose; no measurements); null when the pool has none.
Keyframe* keyframeOf(const Frame* frame) {
  Keyframe* keyframe = MemoryPool::getInstance()->allocateKeyframe();
  if (keyframe == nullptr) return nullptr;
  const GrayImage* base = frame->getLayer(0);
  // The size comes from layer 0, so the frame must have one; the buffers have to exist before
  // copyTo writes the pixels into them.
  keyframe->allocate(base->getWidth(), base->getHeight());
  keyframe->clear();
  frame->copyTo(keyframe, false);
  return keyframe;
}

}  // namespace

// The working map exists from construction, so getMap and getMapCount answer before _initialize
// has run; the localizable map is made only there.
ZavorLogic::ZavorLogic() : m_map(std::make_unique<vxMap>()) {
  m_initialPose.setTranslation(Eigen::Vector3f(0.0f, 0.0f, 1.0f));
}

ZavorLogic::~ZavorLogic() {
  // The mapping thread works on the maps through raw pointers, so it is stopped first and the maps
  // are released last.
  if (m_mapper) {
    m_mapper->stop();
    m_mapper->clear();
    m_mapper.reset();
  }
  if (m_tracker) {
    m_tracker->clear();
    m_tracker.reset();
  }
  m_keypointExtractor.reset();
  m_localizer.reset();
  m_map.reset();
  m_localizableMap.reset();
}

SE3 ZavorLogic::compensationPrePose() const { return m_tracker ? m_tracker->getCompensationPrePose() : SE3(); }

bool ZavorLogic::_initialize() {
  // Each part is made only when missing, so a repeated call keeps existing ones. The mapper comes
  // before the tracker because the tracker borrows a raw pointer to it.
  if (!m_keypointExtractor) m_keypointExtractor = std::make_unique<KeypointExtractor>();
  if (!m_localizer) {
    m_localizer = std::make_unique<Localizer>();
    if (!m_localizer->initialize("none")) return false;
    m_localizer->setUp(m_camera.get(), Localizer::Role::AnchorMode);
  }
  if (!m_mapper) {
    m_mapper = std::make_unique<VVIOMapper>();
    m_mapper->initialize();
    m_mapper->setCamera(m_camera.get());
  }
  if (!m_tracker) {
    m_tracker = std::make_unique<VVIOTracker>();
    m_tracker->setCamera(m_camera.get());
    m_tracker->setMapper(m_mapper.get());
    m_tracker->setPortraitDevice(m_portraitDevice);
    m_tracker->setRandomEngine(&randomEngine());
  }
  if (!m_map) m_map = std::make_unique<vxMap>();
  if (!m_localizableMap) m_localizableMap = std::make_unique<vxMap>();
  m_readyAnchors.clear();
  MemoryPool::getInstance()->setSize(Configuration::Global::global_max_mappoint_count,
                                     Configuration::AnchorMode::zavor_max_keyframe_count * 5,
                                     Configuration::Global::global_max_larva_count);
  return true;
}

bool ZavorLogic::normalizeSensorData(Eigen::Matrix3f& out, const float* sample) const {
  return normalizeMotionSample(out, sample, m_portraitDevice);
}

// ---- life cycle -------------------------------------------------------------

void ZavorLogic::clearAll() {
  // Takes no lock itself: boot and unboot call it holding both mutexes. The null checks let it run
  // before _initialize has made the parts.
  if (m_mapper) {
    m_mapper->stop();
    m_mapper->clear();
  }
  if (m_tracker) {
    m_tracker->clear();
    m_tracker->setMode(VIO_MODE_IDLE);
  }
  if (m_map) m_map->clear();
  if (m_localizableMap) m_localizableMap->clear();
}

void ZavorLogic::boot() {
  // Waits for the frame in progress. The mutexes are not recursive, so this must not be called
  // from _process or _finalize, which already run under m_lock.
  std::lock_guard<std::mutex> frameGuard(m_lock);
  std::lock_guard<std::mutex> guard(m_logicMutex);
  clearAll();
  m_readyAnchors.clear();
  // Only arms the bootstrap: the map is built when the next frame reaches _process.
  m_state = 1;
}

void ZavorLogic::unboot() {
  std::lock_guard<std::mutex> frameGuard(m_lock);
  std::lock_guard<std::mutex> guard(m_logicMutex);
  // The waiting anchors are left alone here, since this may run on another thread and the lists
  // belong to the tracking thread.
  m_state = 0;
  clearAll();
}

void ZavorLogic::_process(Frame* frame) {
  if (!m_tracker) return;
  // A state set by a handler takes effect on the next frame. For example, a frame localised in
  // state 3 sets state 8, and the following frame is the one verified.
  switch (m_state) {
    case 1: bootstrapping(frame); break;
    case 3: localizing(frame); break;
    case 6:
    case 7: tracking(frame); break;
    case 8: verifying(frame); break;
    default: break;
  }
}

// ---- bootstrap --------------------------------------------------------------

void ZavorLogic::bootstrapping(Frame* frame) {
  // Idle until the map is complete, so a failed attempt is not repeated on the next frame; boot
  // has to set state 1 again.
  m_state = 0;
  m_anchors.clear();
  m_mapper->stop();
  m_mapper->clear();
  m_tracker->clear();
  m_tracker->setMode(VIO_MODE_IDLE);
  m_map->clear();

  // Without a usable motion sample the reference stays the identity rotation.
  m_sensorRotation = SO3();
  Eigen::Matrix3f S;
  if (frame->isSensorAvailable() && normalizeSensorData(S, frame->getSensorData())) m_sensorRotation = SO3(S);
  // The plane faces the camera whatever the device's attitude says: only
  // the tracker's sensor reference follows it.
  m_initialPose = SE3(SO3(), Eigen::Vector3f(0.0f, 0.0f, 1.0f));
  frame->setPose(m_initialPose);
  if (!prepareInstantMap(frame)) {
    logLine("fail to prepare instant map because of lack of features");
    return;
  }
  m_tracker->setPrevFrame(frame, m_sensorRotation);
  m_tracker->setMap(m_map.get());
  m_tracker->setLocalizableMap(m_localizableMap.get());
  m_tracker->setMode(VIO_MODE_TRACKING);
  m_state = 6;
  m_camera->setPose(m_initialPose);
}

bool ZavorLogic::prepareInstantMap(Frame* frame) {
  m_map->clear();
  if (frame->getStandardLayer() == nullptr) return false;
  // Corners first: a view too plain for a map takes nothing from the pool.
  m_keypointExtractor->setGrid(BOOTSTRAP_ROWS, BOOTSTRAP_COLS);
  std::vector<Keypoint*> corners;
  m_keypointExtractor->extractWithBorder(frame, frame->getStandardLayerCount(), 0, BOOTSTRAP_MAX_CORNERS, corners);
  // 250 corners at a share of 0.2 give 50: a view with 49 corners is refused, one with 50 goes on.
  const int needed = static_cast<int>(static_cast<float>(BOOTSTRAP_MAX_CORNERS) * BOOTSTRAP_CORNER_RATE);
  if (static_cast<int>(corners.size()) < needed) return false;

  Keyframe* keyframe = keyframeOf(frame);
  if (keyframe == nullptr) return false;
  const int level = keyframe->getStandardLayerCount();
  // The centre is read from the camera, so the pose must be set first. With identity rotation and
  // t (0, 0, 1), the centre C is (0, 0, -1) in world coordinates.
  m_camera->setPose(m_initialPose);
  const Eigen::Vector3f C = m_camera->getCenter();
  const SE3 inverse = m_initialPose.inverse();
  for (const Keypoint* corner : corners) {
    const float u = static_cast<float>(corner->x), v = static_cast<float>(corner->y);
    float x = 0.0f, y = 0.0f;
    m_camera->unproject(x, y, u, v);
    const Eigen::Vector3f p = inverse * Eigen::Vector3f(x, y, 1.0f);
    // Keeps the division below away from zero; written as a negated comparison, it also drops a
    // corner whose depth is NaN.
    if (!(p.z() - C.z() >= MathUtil::float_epsilon)) continue;
    // Factor that stretches the ray from C to p until it meets z = 0. A corner unprojected to
    // (0.2, -0.1) gives p = (0.2, -0.1, 0), so s = |-1 / (0 + 1)| = 1 and the map point is p
    // itself, at camera depth 1.
    const float s = std::fabs(C.z() / (p.z() - C.z()));
    // The corner and its two companions one pixel right and one below, on
    // the plane along their rays (the companions give the patch warp).
    auto onPlane = [&](float pu, float pv) {
      float px = 0.0f, py = 0.0f;
      m_camera->unproject(px, py, pu, pv);
      Eigen::Vector3f P = C + s * (inverse * Eigen::Vector3f(px, py, 1.0f) - C);
      // Removes the rounding residue so that the point lies exactly on the plane.
      P.z() = 0.0f;
      return P;
    };
    const Eigen::Vector3f X = onPlane(u, v);
    Mappoint* point = MemoryPool::getInstance()->allocateMappoint();
    // An exhausted pool only thins the map: the remaining corners are skipped and the bootstrap
    // goes on, as the minimum was checked on corners, not on points.
    if (point == nullptr) continue;
    point->sourcePixel = Eigen::Vector2f(u, v);
    point->sourceUnitPlane = Eigen::Vector2f(x, y);
    point->sourceFrame = keyframe;
    point->sourceKeyframeId = keyframe->getKeyframeId();
    point->optimised = false;
    point->initialised = true;
    point->position = X;
    point->rightPoint = onPlane(u + 1.0f, v);
    point->downPoint = onPlane(u, v + 1.0f);
    m_camera->project(1.0f, point);
    point->pointLevel = 3;
    // Scales the viewing ray to unit length for the measurement: (0.75, 0, 1) has norm 1.25 and
    // becomes (0.6, 0, 0.8).
    const float norm = std::sqrt(x * x + y * y + 1.0f);
    const Measurement measurement(u, v, x / norm, y / norm, 1.0f / norm, level, point, keyframe);
    keyframe->addMeasurement(point, measurement);
    // The live frame gets the same links as the keyframe, because it becomes the tracker's
    // previous frame. They must be cleared before the map's points go.
    frame->addMeasurement(point, measurement);
    m_map->addMappoint(point);
    m_map->relate(point, keyframe);
  }
  frame->setPose(m_initialPose);
  keyframe->setPose(m_initialPose);
  keyframe->setCorners();
  m_map->addFrame(keyframe);

  // A second keyframe of the same view, without measurements but with the first one's corners. It
  // is the one queued for the mapper, while the points keep the first as their source.
  Keyframe* second = keyframeOf(frame);
  if (second == nullptr) {
    // The map gives its keyframe and points back to the pool.
    frame->getMeasurements().clear();
    m_map->clear();
    return false;
  }
  second->setPose(m_initialPose);
  second->setCorners(keyframe->getCorners());
  m_map->addFrame(second);

  // The copy runs before the mapping thread starts: no other thread on the
  // map while it is read.
  m_mapper->setMap(m_map.get());
  m_mapper->setLocalizableMap(m_localizableMap.get());
  m_mapper->reproduce();
  m_mapper->describeKeyframes(m_localizableMap.get());
  m_localizableMap->setDescriptionCount(1);
  m_mapper->start();
  m_mapper->addKeyframe(second);
  return true;
}

// ---- relocalisation ---------------------------------------------------------

void ZavorLogic::localizing(Frame* frame) {
  Statistics::StartTimer(Statistics::INITPOSE_TOTAL);
  // When the map is not localizable or the search fails, state 3 stays and the next frame tries
  // again.
  if (m_localizableMap->isLocalizable()) {
    m_localizer->setData(m_localizableMap.get());
    if (m_localizer->process(frame)) {
      m_camera->setPose(m_localizer->getPose());
      frame->setPose(m_localizer->getPose());
      // The tracker needs this frame as its reference before the next one arrives for
      // verification.
      m_tracker->setPrevFrame(frame);
      m_tracker->setMode(VIO_MODE_TRACKING);
      m_state = 8;
    }
  }
  Statistics::StopTimer(Statistics::INITPOSE_TOTAL);
}

void ZavorLogic::verifying(Frame* frame) {
  if (!m_tracker->verify(frame)) {
    // The mapper has not been restarted since the loss, so a rejected pose adds nothing to the
    // working map.
    m_state = 3;
    return;
  }
  m_state = 6;
  Keyframe* last = nullptr;
  {
    // The lock covers only the lookup and is released before the mapper is called. With an empty
    // map, last stays null and the mapper starts with nothing queued.
    std::lock_guard<std::mutex> guard(m_map->getMapLock());
    if (!m_map->getFrames().empty()) last = static_cast<Keyframe*>(m_map->getFrames().back());
  }
  m_mapper->start();
  if (last != nullptr) m_mapper->addKeyframe(last);
}

void ZavorLogic::tracking(Frame* frame) { followTrackerAnswer(frame, m_tracker->process(frame)); }

void ZavorLogic::followTrackerAnswer(Frame* frame, VIOTrackerMode answer) {
  const IOStatus before = m_state;
  switch (answer) {
    case VIO_MODE_TRACKING:
    case VIO_MODE_SENSOR:
      m_state = 6;
      placeReadyAnchors();
      break;
    case VIO_MODE_RESERVED:
      m_state = 7;
      placeEarlierViewAnchors();
      break;
    case VIO_MODE_LOST: {
      // Mapping stops before the map is replaced, and verifying starts it again. A quick recovery
      // takes two more frames: lost in frame n, localised in n + 1, verified in n + 2, tracked
      // normally from n + 3.
      m_mapper->stop();
      m_mapper->clear();
      m_tracker->clear();
      {
        std::lock_guard<std::mutex> guard(m_logicMutex);
        // The frames still name points of the map about to go.
        frame->getMeasurements().clear();
        if (Frame* previous = m_tracker->getPrevFrame()) previous->getMeasurements().clear();
        m_map->clear();
        // The working map falls back to its bootstrap content, so whatever the mapper added since
        // then is lost.
        m_localizableMap->copyTo(m_map.get());
        m_state = 3;
      }
      placeEarlierViewAnchors();
      break;
    }
    default:
      // An answer without a case of its own leaves m_state as it was, so placement follows the
      // state the frame came in with.
      if (before == 6) {
        placeReadyAnchors();
      } else {
        placeEarlierViewAnchors();
      }
      break;
  }
}

// ---- publication ------------------------------------------------------------

void ZavorLogic::_finalize() {
  m_trackedObject->clear();
  m_trackedObject->setStatus(m_state);
  std::lock_guard<std::mutex> guard(m_logicMutex);
  // State 7 keeps this text too: a degraded frame publishes neither the camera pose nor the
  // anchors, although tracking continues.
  const char* status = "not_working";
  if (m_state == 3 || m_state == 8) status = "relocalizing";
  if (m_state == 6) status = "tracking";
  const Eigen::Matrix4f identity = Eigen::Matrix4f::Identity();
  {
    // This lock is released at the end of the block, so it is not held while publishedAnchors
    // renews the anchor poses.
    std::lock_guard<CriticalSection> objectGuard(m_trackedObject->getLock());
    m_trackedObject->addTrackable(TRACKED_ZAVOR, "status", status, identity.data());
  }
  if (m_state == 6) {
    const std::vector<PublishedAnchor> anchors = publishedAnchors();
    const Eigen::Matrix4f pose = (cameraPose() * compensationPrePose()).getMatrix();
    std::lock_guard<CriticalSection> objectGuard(m_trackedObject->getLock());
    m_trackedObject->addTrackable(TRACKED_ZAVOR, "default", "nothing", pose.data());
    for (const PublishedAnchor& anchor : anchors) {
      m_trackedObject->addTrackable(TRACKED_ZAVOR, anchor.name, "nothing", anchor.pose.data());
    }
  }
  // Handed over in every state and without the compensation pre-pose, unlike the "default" entry.
  const Eigen::Matrix4f cameraMatrix = cameraPose().getMatrix();
  TrackedInfo::getInstance().setFeatureInfo(cameraMatrix.data(), &m_trackedObject->featurePoints[0][0],
                                            m_trackedObject->featureCount);
  TrackedInfo::getInstance().setTrackingStatus(m_state);
}

// ---- queries ----------------------------------------------------------------

mapqueries::GuardedMapQueries ZavorLogic::queries() { return {m_lock, m_logicMutex, m_map}; }

// These queries take m_lock and then m_logicMutex, so a caller must hold neither: a thread locking
// the same std::mutex twice is undefined behaviour.
int ZavorLogic::getKeyframeCount() { return queries().keyframeCount(); }

int ZavorLogic::getFeatureCount() { return queries().pointCount(); }

std::string ZavorLogic::getMapUuid(int) { return queries().uuid(); }

unsigned char* ZavorLogic::getMapKeyframe(int i) { return queries().keyframePixels(i); }

int ZavorLogic::layerMeasure(int i, mapqueries::LayerMeasure what) { return queries().keyframeLayerMeasure(i, what); }

}  // namespace orvexAR
