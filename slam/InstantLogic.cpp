/*
 * Runs the instant mode as a state machine that _process() advances by one handler per frame.
 * Bootstrapping puts one frame's corners on the plane z = 0, saves a described copy of that map
 * and starts the mapper; tracking then follows the camera against the working map. A loss rebuilds
 * the working map from the copy and goes through localizing and verifying back to tracking. The
 * handlers and _finalize() share m_state and the pose held by m_camera, which _finalize()
 * publishes. _initialize() has to succeed before a frame is processed, since the handlers use its
 * objects without null checks.
 */
#include "slam/InstantLogic.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "features/extract/KeypointGridExtractor.h"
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
#include "slam/Localizer.h"
#include "slam/MemoryPool.h"
#include "slam/SensorNormalization.h"
#include "slam/VIOMapper.h"
#include "slam/VIOTracker.h"
#include "slam/vxMap.h"

namespace orvexAR {
namespace {

/// Cosine of the widest angle between the bootstrap's and the current
/// optical axis that checkTrackable accepts (60 degrees).
constexpr float TRACKABLE_AXIS_COSINE = 0.5f;

bool isFinite(const SE3& pose) {
  return pose.getRotation().getMatrix().allFinite() && pose.getTranslation().allFinite();
}

/// A pool keyframe allocated for the frame's layer 0 and filled from it
/// (pixels, ids, depths, pose; no measurements); null when the pool has none.
Keyframe* keyframeOf(const Frame* frame) {
  Keyframe* keyframe = MemoryPool::getInstance()->allocateKeyframe();
  if (keyframe == nullptr) return nullptr;
  const GrayImage* base = frame->getLayer(0);
  keyframe->allocate(base->getWidth(), base->getHeight());
  keyframe->clear();
  frame->copyTo(keyframe, false);
  return keyframe;
}

}  // namespace

InstantLogic::InstantLogic() = default;

// The maps go last because the mapper and the tracker were handed raw pointers to them. The mapper
// is stopped before anything it works on is released.
InstantLogic::~InstantLogic() {
  m_keypointExtractor.reset();
  m_localizer.reset();
  if (m_mapper) {
    m_mapper->stop();
    m_mapper->clear();
    m_mapper.reset();
  }
  if (m_tracker) {
    m_tracker->clear();
    m_tracker.reset();
  }
  m_map.reset();
  m_localizableMap.reset();
}

// Each object is created only when missing, so a repeated call keeps the existing ones. The mapper
// comes before the tracker, which is given a pointer to it.
bool InstantLogic::_initialize() {
  if (!m_keypointExtractor) m_keypointExtractor = std::make_unique<KeypointGridExtractor>();
  if (!m_localizer) {
    m_localizer = std::make_unique<Localizer>();
    if (!m_localizer->initialize("none")) return false;
    // This call also sets the inlier threshold for the role (5.0), which none of the setters below
    // does.
    m_localizer->setUp(m_camera.get(), Localizer::Role::InstantMode);
    m_localizer->setBorder(0);
    m_localizer->setCamera(m_camera.get());
    m_localizer->setMinInlierCount(Configuration::Object::object_min_ransac_inlier_count);
  }
  if (!m_mapper) {
    m_mapper = std::make_unique<VIOMapper>();
    m_mapper->initialize();
    m_mapper->setCamera(m_camera.get());
  }
  if (!m_tracker) {
    m_tracker = std::make_unique<VIOTracker>();
    m_tracker->setCamera(m_camera.get());
    m_tracker->setMapper(m_mapper.get());
    m_tracker->setPortraitDevice(m_portraitDevice);
    m_tracker->setRandomEngine(&randomEngine());
  }
  if (!m_map) m_map = std::make_unique<vxMap>();
  if (!m_localizableMap) m_localizableMap = std::make_unique<vxMap>();
  MemoryPool::getInstance()->setSize(Configuration::Global::global_max_mappoint_count,
                                     Configuration::Global::global_max_keyframe_count * 3,
                                     Configuration::Global::global_max_larva_count);
  return true;
}

bool InstantLogic::normalizeSensorData(Eigen::Matrix3f& out, const float* sample) const {
  return normalizeMotionSample(out, sample, m_portraitDevice);
}

// ---- life cycle -------------------------------------------------------------

void InstantLogic::clearAll() {
  // The null checks allow boot() and unboot() to run before _initialize(). The mapper stops first
  // because its thread extends the working map that is cleared below.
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

void InstantLogic::boot() {
  std::lock_guard<std::mutex> frameGuard(m_lock);
  std::lock_guard<std::mutex> guard(m_logicMutex);
  clearAll();
  m_state = 1;
}

void InstantLogic::unboot() {
  std::lock_guard<std::mutex> frameGuard(m_lock);
  std::lock_guard<std::mutex> guard(m_logicMutex);
  m_state = 0;
  clearAll();
}

void InstantLogic::_process(Frame* frame) {
  switch (m_state) {
    case 1: bootstrapping(frame); break;
    case 3: localizing(frame); break;
    case 6:
    case 7: tracking(frame); break;
    case 8: verifying(frame); break;
    // State 0 lands here, so after a failed bootstrap frames are ignored until the state is set
    // again, as boot() does.
    default: break;
  }
}

// ---- bootstrap --------------------------------------------------------------

bool InstantLogic::gravityPose(const Eigen::Matrix3f& S, SE3& pose) {
  // Column 2 of T is the optical axis in the gravity-aligned world and column 0 the camera's x
  // axis. Only the horizontal part of either is used below, to choose a heading about the plane's
  // normal.
  const Eigen::Matrix3f T = S.transpose();
  const float eps = MathUtil::float_epsilon;
  const Eigen::Vector2f axis(T(0, 2), T(1, 2));
  Eigen::Matrix3f G = Eigen::Matrix3f::Identity();
  // Looking along the plane's normal (down or up), the optical axis has no
  // heading: the camera's x axis gives it.
  if (std::fabs(1.0f - T(2, 2)) < eps || axis.norm() < eps) {
    // G sends the plane's x axis to the horizontal direction of the camera's x axis, with the y
    // axis a quarter turn further on.
    const Eigen::Vector2f a = Eigen::Vector2f(T(0, 0), T(1, 0)).normalized();
    G.col(0) << a.x(), a.y(), 0.0f;
    G.col(1) << -a.y(), a.x(), 0.0f;
  } else {
    // G is a rotation about z that makes the optical axis head towards -y of the plane. For b =
    // (1, 0) its first two columns are (0, 1) and (-1, 0), with determinant 1.
    const Eigen::Vector2f b = axis.normalized();
    G.col(0) << -b.y(), b.x(), 0.0f;
    G.col(1) << -b.x(), -b.y(), 0.0f;
  }
  // G leaves the z axis alone, so R0(2, 2) equals S(2, 2): the heading changes, the tilt does not.
  const Eigen::Matrix3f R0 = S * G;
  // An optical axis (within float_epsilon of) parallel to the plane never
  // meets it: no distance to put the camera at.
  if (!(std::fabs(R0(2, 2)) >= eps)) return false;
  // The plane's origin is put on the optical axis at the depth that leaves the camera one unit
  // from the plane. At 60 degrees from the normal |R0(2, 2)| is 0.5 and the depth 2. A NaN entry
  // has already failed the negated comparison above.
  pose = SE3(SO3(R0), Eigen::Vector3f(0.0f, 0.0f, 1.0f / std::fabs(R0(2, 2))));
  if (!isFinite(pose)) return false;
  const Eigen::Vector3f C = -(R0.transpose() * pose.getTranslation());
  // The centre's height is 1 in magnitude, so removing 1 from its squared length leaves the
  // squared horizontal distance; max() catches a slightly negative rounding result. A depth of 2
  // gives d = 1.73 and no shift, a depth of 4 gives d = 3.87.
  const float d = std::sqrt(std::max(0.0f, C.squaredNorm() - 1.0f));
  if (d > MAX_ORIGIN_DISTANCE) {
    const Eigen::Vector2f u = Eigen::Vector2f(C.x(), C.y()).normalized();
    const float shift = d - MAX_ORIGIN_DISTANCE;
    // Multiplying on the right moves plane points by the shift before the pose applies, which
    // brings the camera centre closer to the origin by the same amount. For d = 3.87 the shift is
    // 1.87 and the new distance 2; rotation and height stay as they were.
    pose = pose * SE3(SO3(), Eigen::Vector3f(u.x() * shift, u.y() * shift, 0.0f));
  }
  return isFinite(pose);
}

void InstantLogic::bootstrapping(Frame* frame) {
  // The state is 0 until everything below has succeeded, so the early return leaves the mode idle.
  // The mapper is stopped before the map is cleared, because its thread works on that map.
  m_state = 0;
  m_mapper->stop();
  m_mapper->clear();
  m_tracker->clear();
  m_tracker->setMode(VIO_MODE_IDLE);
  m_map->clear();
  Statistics::StartTimer();

  m_sensorRotation = SO3();
  m_initialPose = SE3();
  bool posed = true;
  Eigen::Matrix3f S;
  if (!frame->isSensorAvailable() || !normalizeSensorData(S, frame->getSensorData())) {
    // Without a usable motion sample the plane is taken parallel to the image at depth 1, which
    // puts the camera centre at (0, 0, -1).
    m_initialPose = SE3(SO3(), Eigen::Vector3f(0.0f, 0.0f, 1.0f));
  } else {
    m_sensorRotation = SO3(S);
    posed = gravityPose(S, m_initialPose);
  }
  if (posed) frame->setPose(m_initialPose);
  if (!posed || !prepareInstantMap(frame)) {
    logLine("fail to prepare instant map because of lack of features");
    return;
  }
  // The frame is handed over only now because prepareInstantMap() has given it the measurements of
  // the new map points.
  m_tracker->setPrevFrame(frame, m_sensorRotation);
  m_tracker->setMap(m_map.get());
  m_tracker->setLocalizableMap(m_localizableMap.get());
  m_tracker->setMode(VIO_MODE_TRACKING);
  m_state = 6;
  m_camera->setPose(m_initialPose);
  logLine("It's OK!!");
}

bool InstantLogic::prepareInstantMap(Frame* frame) {
  m_map->clear();
  const GrayImage* standard = frame->getStandardLayer();
  if (standard == nullptr) return false;
  const int w = standard->getWidth(), h = standard->getHeight();
  // Rounds up, so a partial cell at the edge still counts: 480 rows of pixels give 30 cells, 481
  // give 31. Rows are passed first, then columns.
  m_keypointExtractor->setGrid((h + BOOTSTRAP_CELL - 1) / BOOTSTRAP_CELL, (w + BOOTSTRAP_CELL - 1) / BOOTSTRAP_CELL);
  std::vector<Keypoint*> corners;
  m_keypointExtractor->extractByGridStrategy(frame, corners, false);
  // Checked before a keyframe is allocated, so a frame with too few corners takes nothing from the
  // pool.
  if (static_cast<int>(corners.size()) < MIN_BOOTSTRAP_CORNERS) return false;

  Keyframe* keyframe = keyframeOf(frame);
  if (keyframe == nullptr) return false;
  const int level = keyframe->getStandardLayerCount();
  m_camera->setPose(m_initialPose);
  const Eigen::Vector3f C = m_camera->getCenter();
  const SE3 inverse = m_initialPose.inverse();
  for (const Keypoint* corner : corners) {
    const float u = static_cast<float>(corner->x), v = static_cast<float>(corner->y);
    float x = 0.0f, y = 0.0f;
    m_camera->unproject(x, y, u, v);
    // The corner's ray at depth 1, in world coordinates; together with C it fixes the line that is
    // cut with the plane.
    const Eigen::Vector3f p = inverse * Eigen::Vector3f(x, y, 1.0f);
    // A ray that does not descend to the plane meets it behind the camera.
    if (!(p.z() - C.z() >= MathUtil::float_epsilon)) continue;
    // The factor along the ray at which z becomes 0. With C.z = -1 and p.z = -0.5 it is 2, so the
    // plane lies twice as far along the ray as p.
    const float s = std::fabs(C.z() / (p.z() - C.z()));
    Eigen::Vector3f X = C + s * (p - C);
    // Removes the rounding left by the intersection, so the points lie exactly on the plane.
    X.z() = 0.0f;
    Mappoint* point = MemoryPool::getInstance()->allocateMappoint();
    // An exhausted pool costs only this corner; the loop goes on with the others.
    if (point == nullptr) continue;
    point->sourcePixel = Eigen::Vector2f(u, v);
    point->sourceUnitPlane = Eigen::Vector2f(x, y);
    point->sourceFrame = keyframe;
    point->sourceKeyframeId = keyframe->getKeyframeId();
    point->optimised = false;
    point->initialised = true;
    point->position = X;
    m_camera->project(1.0f, point);
    point->pointLevel = 3;
    // The measurement stores the viewing ray as a unit vector next to the pixel. For x = 0 and y =
    // 0.75 the norm is 1.25 and the ray (0, 0.6, 0.8).
    const float norm = std::sqrt(x * x + y * y + 1.0f);
    const Measurement measurement(u, v, x / norm, y / norm, 1.0f / norm, level, point, keyframe);
    keyframe->addMeasurement(point, measurement);
    // The live frame needs the same measurements as the keyframe, since bootstrapping() makes it
    // the tracker's previous frame.
    frame->addMeasurement(point, measurement);
    m_map->addMappoint(point);
    m_map->relate(point, keyframe);
  }
  frame->setPose(m_initialPose);
  keyframe->setPose(m_initialPose);
  keyframe->setCorners();
  m_map->addFrame(keyframe);
  // The mapper is given both maps before its first keyframe is queued and before it is started.
  m_mapper->setMap(m_map.get());
  m_mapper->setLocalizableMap(m_localizableMap.get());

  // A second keyframe with the same pixels and pose but no measurements of its own; only this one
  // is queued for the mapper. If it cannot be allocated, the partly built map stays behind until
  // the next bootstrapping() clears it.
  Keyframe* second = keyframeOf(frame);
  if (second == nullptr) return false;
  second->setPose(m_initialPose);
  second->setCorners(keyframe->getCorners());
  m_map->addFrame(second);
  m_mapper->addKeyframe(second);

  m_localizableMap->clear();
  // The copy is taken and described before start(), so the mapping thread cannot change the
  // working map meanwhile.
  if (!m_map->copyTo(m_localizableMap.get())) return false;
  if (!m_mapper->describeKeyframes(m_localizableMap.get())) return false;
  m_mapper->start();
  return true;
}

// ---- relocalisation ---------------------------------------------------------

void InstantLogic::localizing(Frame* frame) {
  Statistics::StartTimer(Statistics::INITPOSE_TOTAL);
  // If the map is not localizable or no pose is found, the state stays 3 and the next frame tries
  // again. Both paths reach the StopTimer() at the end.
  if (!m_localizableMap->isLocalizable()) {
    logLine("Map is not localizable");
  } else {
    m_localizer->setData(m_localizableMap.get());
    if (m_localizer->process(frame)) {
      m_camera->setPose(m_localizer->getPose());
      frame->setPose(m_localizer->getPose());
      Eigen::Matrix3f S;
      if (frame->isSensorAvailable() && normalizeSensorData(S, frame->getSensorData())) m_sensorRotation = SO3(S);
      m_tracker->setPrevFrame(frame);
      m_tracker->setMode(VIO_MODE_TRACKING);
      // The pose is still provisional: the next frame goes to verifying(), and the mapper stays
      // stopped until that succeeds.
      m_state = 8;
    }
  }
  Statistics::StopTimer(Statistics::INITPOSE_TOTAL);
}

void InstantLogic::verifying(Frame* frame) {
  if (!m_tracker->verify(frame)) {
    m_state = 3;
    return;
  }
  Eigen::Matrix3f S;
  if (frame->isSensorAvailable() && normalizeSensorData(S, frame->getSensorData())) m_sensorRotation = SO3(S);
  m_tracker->setPrevFrame(frame, m_sensorRotation);
  m_state = 6;
  Keyframe* last = nullptr;
  {
    // The lock covers just the lookup and is released before the mapper is called.
    std::lock_guard<std::mutex> guard(m_map->getMapLock());
    if (!m_map->getFrames().empty()) last = static_cast<Keyframe*>(m_map->getFrames().back());
  }
  // The mapper was stopped and cleared at the loss, so it is started again and given the newest
  // keyframe of the rebuilt map.
  m_mapper->start();
  if (last != nullptr) m_mapper->addKeyframe(last);
}

void InstantLogic::tracking(Frame* frame) {
  switch (m_tracker->process(frame)) {
    case VIO_MODE_TRACKING:
    case VIO_MODE_SENSOR: m_state = 6; break;
    // State 7 still sends the next frame to tracking(), but _finalize() adds no trackable while it
    // lasts.
    case VIO_MODE_RESERVED: m_state = 7; break;
    case VIO_MODE_LOST: {
      m_mapper->stop();
      m_mapper->clear();
      m_tracker->clear();
      std::lock_guard<std::mutex> guard(m_logicMutex);
      // The frames still name points of the map about to go.
      frame->getMeasurements().clear();
      if (Frame* previous = m_tracker->getPrevFrame()) previous->getMeasurements().clear();
      m_map->clear();
      // Restores the map as it was at bootstrap; whatever mapping added since is dropped. The next
      // frame then goes to localizing().
      m_localizableMap->copyTo(m_map.get());
      m_state = 3;
      break;
    }
    default: break;
  }
}

// ---- publication ------------------------------------------------------------

void InstantLogic::_finalize() {
  m_trackedObject->clear();
  // A pending bootstrap is reported as 6 here, while setTrackingStatus() below passes the raw
  // state.
  m_trackedObject->setStatus(m_state == 1 ? 6 : m_state);
  std::lock_guard<std::mutex> guard(m_logicMutex);
  if (m_state == 1 || m_state == 6) {
    m_trackedObject->getLock().lock();
    // The pre-pose acts on world points before the camera pose does. The product is a local copy,
    // so jitter filtering cannot alter the pose in m_camera.
    SE3 pose = m_camera->getPose() * m_tracker->getCompensationPrePose();
    filterJitter(TRACKABLE_NAME, m_tracker->getSuccessivelyTrackedFrameCount(), pose);
    const Eigen::Matrix4f matrix = pose.getMatrix();
    m_trackedObject->addTrackable(TRACKED_INSTANT, TRACKABLE_NAME, TRACKABLE_ID, matrix.data());
    m_trackedObject->getLock().unlock();
  }
  // This is the camera's own pose, without pre-pose or filtering, and it is sent in every state.
  const Eigen::Matrix4f cameraPose = m_camera->getPose().getMatrix();
  TrackedInfo::getInstance().setFeatureInfo(cameraPose.data(), &m_trackedObject->featurePoints[0][0],
                                            m_trackedObject->featureCount);
  TrackedInfo::getInstance().setTrackingStatus(m_state);
}

// ---- queries ----------------------------------------------------------------

void* InstantLogic::getMap() { return m_map.get(); }

int InstantLogic::getMapCount() { return m_map ? 1 : 0; }

mapqueries::GuardedMapQueries InstantLogic::queries() { return {m_lock, m_logicMutex, m_map}; }

int InstantLogic::getKeyframeCount() { return queries().keyframeCount(); }

int InstantLogic::getFeatureCount() { return queries().pointCount(); }

std::string InstantLogic::getMapUuid(int) { return queries().uuid(); }

unsigned char* InstantLogic::getMapKeyframe(int i) { return queries().keyframePixels(i); }

int InstantLogic::layerMeasure(int i, mapqueries::LayerMeasure what) { return queries().keyframeLayerMeasure(i, what); }

// ---- uncalled helpers -------------------------------------------------------

bool InstantLogic::checkTrackable() {
  // Row 2 of a world-to-camera rotation is the optical axis in world coordinates. The absolute
  // value also accepts nearly opposite axes: 45 degrees gives 0.71 and passes, 70 gives 0.34 and
  // fails, 150 gives 0.87 and passes.
  const Eigen::Vector3f current = m_camera->getPose().getRotation().getMatrix().row(2).transpose();
  const Eigen::Vector3f initial = m_initialPose.getRotation().getMatrix().row(2).transpose();
  const float cosine = std::fabs(current.dot(initial));
  return cosine >= TRACKABLE_AXIS_COSINE;
}

std::unique_ptr<GrayImage> InstantLogic::cropN(const GrayImage* image, ROI from, ROI to) {
  if (image == nullptr || image->getData() == nullptr) return nullptr;
  // `to` is exclusive and may equal the image size: from (2, 3) to (10, 7) yields 8 x 4 pixels.
  if (from.x < 0 || from.y < 0 || to.x <= from.x || to.y <= from.y || to.x > image->getWidth() ||
      to.y > image->getHeight()) {
    return nullptr;
  }
  const int w = to.x - from.x, h = to.y - from.y;
  auto out = std::make_unique<GrayImage>(w, h, nullptr, false);
  for (int y = 0; y < h; ++y) {
    // Source and target rows advance by their own strides, which need not equal the crop's width.
    std::memcpy(out->getData() + static_cast<size_t>(y) * static_cast<size_t>(out->getStride()),
                image->getData() + static_cast<size_t>(from.y + y) * static_cast<size_t>(image->getStride()) +
                    static_cast<size_t>(from.x),
                static_cast<size_t>(w));
  }
  return out;
}

}  // namespace orvexAR
