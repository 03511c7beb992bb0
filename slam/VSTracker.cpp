// VSTracker: the per-frame step, the homography start and the gravity
// convert pose.

#include "slam/VSTracker.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "features/patch/PatchTracker.h"
#include "features/patch/PlaneSearch.h"
#include "foundation/Configuration.h"
#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/frame/MappointComparators.h"
#include "foundation/geometry/Homography.h"
#include "foundation/geometry/MathUtil.h"
#include "foundation/image/GrayImage.h"
#include "foundation/motion/RotationESMTracker.h"
#include "foundation/motion/RotationPrediction.h"
#include "runtime/Statistics.h"
#include "slam/MemoryPool.h"
#include "slam/SensorNormalization.h"
#include "slam/VIOTracker.h"
#include "slam/VSMapper.h"
#include "slam/vxMap.h"

namespace orvexAR {
namespace {

using Global = Configuration::Global;

/// Points the homography phase searches per frame, and the found points
/// and inliers it needs.
constexpr int PLANE_MAX_POINTS = 70;
// Applied twice in trackPlane: to the patches found, before refining, and to the inliers left
// afterwards.
constexpr int PLANE_MIN_POINTS = 10;
/// Keyframe rule near an overlapped keyframe: frames after the newest
/// keyframe and the inliers below which one is due.
constexpr int MIN_KEYFRAME_INTERVAL = 5;
constexpr int MIN_KEYFRAME_INLIERS = 25;

}  // namespace

// The tracker's own generator starts from a fixed seed, so the point choice in trackPlane is
// repeatable as long as no other generator is set.
VSTracker::VSTracker()
    : m_homography(std::make_unique<Homography>()),
      m_rotationTracker(std::make_unique<RotationESMTracker>()),
      m_core(std::make_unique<VIOTracker>()),
      m_ownRandom(Global::RANDOM_SEED) {
  m_core->setMinFrameToFramePoints(MIN_F2F_POINTS);
  m_core->setOldestSearchView(true);
}

// Defined here because destroying the unique_ptr members needs their complete types, which this
// file includes.
VSTracker::~VSTracker() = default;

// The result is a reference, so each use advances the chosen generator's state.
std::mt19937& VSTracker::random() { return m_random != nullptr ? *m_random : m_ownRandom; }

void VSTracker::clear() {
  // In the idle mode process() runs neither phase and ends as lost, so a new start has to set the
  // mode first. The map, camera and previous frame stay as they are.
  m_mode = VS_MODE_IDLE;
  m_successiveCount = 0;
  m_failureCount = 0;
  m_homography->setIdentity();
  m_planePoints.clear();
  m_planeInliers = 0;
  m_inlierCount = 0;
  // The tracked points and overlapping keyframes go with the core's.
  m_core->clear();
}

void VSTracker::setMap(vxMap* map) {
  m_map = map;
  m_core->setMap(map);
}

void VSTracker::setMapper(VSMapper* mapper) { m_mapper = mapper; }

void VSTracker::setCamera(Camera* camera) {
  m_camera = camera;
  m_core->setCamera(camera);
}

void VSTracker::setPrevFrame(Frame* frame) {
  m_prevFrame = frame;
  setDrawableFrame(frame);
  Eigen::Matrix3f N;
  // The null test comes first, so a null frame is never asked for its sensor data. A usable sample
  // becomes the reference for the first rotation change in integrateSensorInfo.
  m_sensorAvailable = frame != nullptr && normalizeSensorData(N, frame->getSensorData());
  if (m_sensorAvailable) m_sensorRotation = SO3(N);
}

void VSTracker::setDrawableFrame(Frame* frame) {
  // The lock guards the pointer only, not the contents of the frame it names.
  std::lock_guard<std::mutex> guard(m_drawableLock);
  m_drawableFrame = frame;
}

Frame* VSTracker::getDrawableFrame() {
  std::lock_guard<std::mutex> guard(m_drawableLock);
  return m_drawableFrame;
}

// ---- per frame ---------------------------------------------------------------

VSTrackerMode VSTracker::process(Frame* frame) {
  // This return comes before the timer starts, so no timer is left running.
  if (m_camera == nullptr || frame == nullptr || m_map == nullptr) {
    m_mode = VS_MODE_LOST;
    return m_mode;
  }
  Statistics::StartTimer(Statistics::TRACKING_TOTAL);
  // needNewkeyframe reads this list, so overlaps from an earlier frame must not remain in it.
  m_core->getOverlappedKeyframes().clear();
  bool tracked = false;
  float quality = 0.0f;
  if (m_mode == VS_MODE_RECONSTRUCTING) {
    tracked = reconstructing(frame);
  } else if (m_mode == VS_MODE_TRACKING) {
    tracked = tracking(frame, quality);
  }
  if (tracked) {
    // The frame that completes the start already has the tracking mode here and counts as the
    // first success. The test for two successes below therefore keeps it from becoming another
    // keyframe right after processSecondKeyframe made one of it.
    if (m_mode == VS_MODE_TRACKING) ++m_successiveCount;
    m_failureCount = 0;
    // The phases leave their result in the camera's pose, and the frame takes it from there before
    // the mapper sees the frame.
    frame->setPose(m_camera->getPose());
  } else {
    ++m_failureCount;
    m_successiveCount = 0;
    m_mode = VS_MODE_LOST;
  }
  if (m_mapper != nullptr && m_mode == VS_MODE_TRACKING) {
    if (m_successiveCount >= 2 && needNewkeyframe(frame)) {
      insertKeyframe(frame);
    } else {
      m_mapper->addFrame(frame);
    }
  }
  // Done after a failure as well, so the next call compares with the newest frame.
  m_prevFrame = frame;
  setDrawableFrame(frame);
  Statistics::StopTimer(Statistics::TRACKING_TOTAL);
  return m_mode;
}

// ---- the homography start ------------------------------------------------------

bool VSTracker::reconstructing(Frame* frame) {
  // The predicted rotation goes into the homography first, so that trackPlane projects its points
  // close to where they now appear.
  predictPose(frame);
  if (!trackPlane(frame)) return false;
  if (m_mapper != nullptr && m_mapper->processSecondKeyframe(frame, m_homography.get(), false)) {
    // A ground plane found by the mapper takes precedence; gravity is used only if the start left
    // the pose unconverted.
    if (!m_map->isPoseConverted()) setReasonableInitialPose(frame);
    m_mode = VS_MODE_TRACKING;
  } else {
    // A refused start is not a tracking failure. The camera returns to the homography's first
    // pose, the mode stays, and the next frame tries again. Only a lost plane makes this method
    // return false.
    m_camera->setPose(m_homography->getFirstPose());
  }
  return true;
}

void VSTracker::predictPose(Frame* frame) {
  Statistics::StartTimer(Statistics::TRACKING_PREDICTION);
  SO3 rotation;
  // Without a prediction the homography keeps the model of the previous frame.
  if (predictRotation(*m_rotationTracker, m_prevFrame, frame, rotation)) {
    m_homography->updateModel(rotation.getMatrix());
  }
  Statistics::StopTimer(Statistics::TRACKING_PREDICTION);
}

bool VSTracker::trackPlane(Frame* frame) {
  // Cleared before the checks, so an early return leaves no points or inlier count from the
  // previous frame.
  m_planePoints.clear();
  m_planeInliers = 0;
  if (m_map == nullptr || m_camera == nullptr || frame->getStandardLayer() == nullptr) return false;
  Statistics::StartTimer(Statistics::TRACKING_PREPARING);
  m_map->resetMappoints();
  std::vector<Mappoint*> visible = projectPlanePoints(*m_homography, *m_camera, frame, m_map->getMappoints());
  // Only the first PLANE_MAX_POINTS usable points are searched, so the shuffle makes them a random
  // sample instead of the same head of the map's list each time.
  std::shuffle(visible.begin(), visible.end(), random());
  Statistics::StopTimer(Statistics::TRACKING_PREPARING);

  Statistics::StartTimer(Statistics::TRACKING_COARSE_MATCHING);
  const int frameLayers = frame->getLayerCount();
  for (Mappoint* p : visible) {
    if (static_cast<int>(m_planePoints.size()) >= PLANE_MAX_POINTS) break;
    const Frame* source = p->sourceFrame;
    if (source == nullptr) continue;
    const int last = source->getLayerCount() - 1;
    // The first search runs one level coarser, so that level must exist in the source and in this
    // frame. With 4 source layers and 3 frame layers, `last` is 3 and the highest search level
    // accepted is 1.
    if (p->searchLevel >= last || p->sourceLevel >= last || p->searchLevel + 1 >= frameLayers)
      continue;
    p->searched = true;
    m_planePoints.push_back(p);
  }
  // The coarse pass comes first so that the fine search, with its limited radius, starts near the
  // match.
  searchOneLevelCoarser(frame, m_planePoints);
  const int found = PatchTracker::searchMappoints(frame, m_planePoints, PLANE_SEARCH_RADIUS,
                                                  PLANE_SEARCH_ITERATIONS, false);
  Statistics::StopTimer(Statistics::TRACKING_COARSE_MATCHING);
  if (found < PLANE_MIN_POINTS) return false;

  Statistics::StartTimer(Statistics::TRACKING_COARSE_POSING);
  m_planeInliers = refineHomography(*m_homography, frame, m_planePoints, HOMOGRAPHY_STEPS);
  Statistics::StopTimer(Statistics::TRACKING_COARSE_POSING);
  return m_planeInliers >= PLANE_MIN_POINTS;
}

bool VSTracker::normalizeSensorData(Eigen::Matrix3f& out, const float* sample) {
  return normalizeMotionSample(out, sample, true);
}

void VSTracker::setReasonableInitialPose(Frame* frame) {
  if (frame == nullptr || m_map == nullptr || m_camera == nullptr || !frame->isSensorAvailable())
    return;
  Eigen::Matrix3f N;
  if (!normalizeSensorData(N, frame->getSensorData())) return;
  // This angle turns N about its own z axis until R(0, 1) is zero; the third column stays that of
  // N. A first row of (0, 1, 0) gives 90 degrees, and R then has the first row (1, 0, 0).
  const float theta = std::atan2(N(0, 1), N(0, 0));
  Eigen::Matrix3f Rz;
  Rz << std::cos(theta), -std::sin(theta), 0, std::sin(theta), std::cos(theta), 0, 0, 0, 1;
  const Eigen::Matrix3f R = N * Rz;

  std::vector<Mappoint*> points;
  for (Mappoint* p : m_map->getMappoints()) {
    // Only points in front of the camera that are still in use may set the height; those retired
    // by processSecondKeyframe fail the validity and level tests.
    if (p != nullptr && p->cameraPosition.z() > 0.0f && p->validity >= 0 && p->pointLevel > 0)
      points.push_back(p);
  }
  // No point, or a median at height 0, gives no scale: nothing changes.
  if (points.empty()) return;
  std::stable_sort(points.begin(), points.end(), MappointDepthComparator());
  // For an even count this takes the upper of the two middle points: index 2 of 4. The stable sort
  // keeps equal points in map order, so the choice is repeatable.
  const float z = points[points.size() / 2]->position.z();
  if (!(std::fabs(z) >= MathUtil::float_epsilon) || !std::isfinite(z)) return;
  const SE3 G(SO3(R), Eigen::Vector3f(0.0f, 0.0f, z));
  // G is expressed in the camera, so the inverse camera pose carries it into the map. This relies
  // on the camera pose that processSecondKeyframe has just set.
  m_map->setConvertPose(m_camera->getPose().inverse() * G);
  // The sign of the height does not matter here: a z of -2.5 gives the scale 0.4.
  m_map->setScale(1.0f / std::fabs(z));
}

// ---- tracking ------------------------------------------------------------------

void VSTracker::integrateSensorInfo(Frame* frame) {
  Eigen::Matrix3f N;
  m_sensorAvailable = normalizeSensorData(N, frame->getSensorData());
  // The last good rotation is kept when a sample is missing, so the next change spans the whole
  // gap.
  if (!m_sensorAvailable) return;
  const SO3 rotation(N);
  // Must come before the next line, which overwrites the old rotation this change is measured
  // from.
  m_sensorRotationChange = rotation * m_sensorRotation.inverse();
  m_sensorRotation = rotation;
}

bool VSTracker::tracking(Frame* frame, float& quality) {
  integrateSensorInfo(frame);
  // The core erases points it drops from the previous frame's measurements;
  // it is fed no motion sample, so its alignment has no sensor prior.
  m_core->setPrevFrame(m_prevFrame);
  bool tracked = m_prevFrame != nullptr;
  if (tracked) {
    Statistics::StartTimer(Statistics::TRACKING_F2F);
    tracked = m_core->trackFrameToFrame(m_prevFrame, frame);
    Statistics::StopTimer(Statistics::TRACKING_F2F);
  }
  if (tracked) {
    Statistics::StartTimer(Statistics::TRACKING_KEYFRAME_BASED);
    // Map tracking builds on the frame-to-frame result and is skipped when that step fails.
    tracked = m_core->trackMap(frame);
    Statistics::StopTimer(Statistics::TRACKING_KEYFRAME_BASED);
  }
  m_inlierCount = countInliers();
  if (tracked) {
    Statistics::StartTimer(Statistics::TRACKING_STRUCTING);
    m_core->optimizeStructure(frame);
    Statistics::StopTimer(Statistics::TRACKING_STRUCTING);
    m_mode = VS_MODE_TRACKING;
    quality = m_core->evaluateTrackingQuality().first;
    return true;
  }
  m_mode = m_failureCount + 1 < FAILURE_TOLERANCE ? VS_MODE_TOLERATED_FAILURE : VS_MODE_LOST;
  return m_mode == VS_MODE_TOLERATED_FAILURE;
}

float VSTracker::calculateTrackingAreaRatio() const { return m_core->calculateTrackingAreaRatio(); }

int VSTracker::countInliers() const {
  int n = 0;
  for (const Mappoint* p : m_core->getTrackedPoints()) {
    if (p->found && p->inlier) ++n;
  }
  return n;
}

bool VSTracker::needNewkeyframe(Frame* frame) {
  // Dividing by the mean depth makes the keyframe distance relative to the scene, which has no
  // absolute size.
  const float d = 1.0f / frame->getMeanDepth();
  for (const VIOTracker::Overlap& o : m_core->getOverlappedKeyframes()) {
    if (isWithinKeyframeBox(frame->getPose(), o.first->getCenter(), d)) {
      const std::vector<Frame*>& keyframes = m_map->getFrames();
      const int newest =
          keyframes.empty() || keyframes.back() == nullptr ? 0 : keyframes.back()->getFrameId();
      // The first overlapped keyframe inside the box decides alone. If the newest keyframe is
      // frame 100, a new one is due from frame 106 on, and only with 24 inliers or fewer. With no
      // keyframe that close, the answer is yes at once.
      return frame->getFrameId() - newest > MIN_KEYFRAME_INTERVAL &&
             countInliers() < MIN_KEYFRAME_INLIERS;
    }
  }
  return true;
}

bool VSTracker::isWithinKeyframeBox(const SE3& pose, const Eigen::Vector3f& centre, float inverseDepth) {
  const float near = Global::global_min_keyframe_distance;
  // The pose brings the centre into camera axes, so the box turns with the camera. At mean depth 4
  // an offset of 0.4 counts as 0.1. The box is narrower in y and longer in z.
  const Eigen::Vector3f p = (pose * centre) * inverseDepth;
  return std::fabs(p.x()) < near && std::fabs(p.y()) < near * 0.8f && std::fabs(p.z()) < near * 1.2f;
}

void VSTracker::insertKeyframe(Frame* frame) {
  Keyframe* keyframe = MemoryPool::getInstance()->allocateKeyframe();
  if (keyframe == nullptr) {
    // With the pool empty the frame still reaches the mapper, as an ordinary one.
    m_mapper->addFrame(frame);
    return;
  }
  const GrayImage* base = frame->getBaseLayer();
  if (base != nullptr) keyframe->allocate(base->getWidth(), base->getHeight());
  frame->copyTo(keyframe, true);
  {
    // The lock spans the clean-up, the relations and the insertion, so another holder of it never
    // sees a half-entered keyframe. It is released before the mapper is called.
    std::lock_guard<std::mutex> guard(m_map->getMapLock());
    // The list has to be copied before cleanUp(), since the removed pointers can only be found by
    // comparison. If A, B and C become A and C, then B is gone.
    const std::set<Mappoint*> before(m_map->getMappoints().begin(), m_map->getMappoints().end());
    m_map->cleanUp();
    // Points the clean-up returned to the pool leave the frames that still
    // measure them: the pool lends them again.
    std::set<Mappoint*> gone = before;
    for (Mappoint* p : m_map->getMappoints()) gone.erase(p);
    // This is a reference to the core's own list, so the removal below takes effect there and the
    // next frame does not track returned points.
    std::vector<Mappoint*>& tracked = m_core->getTrackedPoints();
    for (Mappoint* p : gone) {
      frame->getMeasurements().erase(p);
      keyframe->getMeasurements().erase(p);
    }
    tracked.erase(std::remove_if(tracked.begin(), tracked.end(),
                                 [&](Mappoint* p) { return gone.count(p) != 0; }),
                  tracked.end());
    // Only points the keyframe measures: a relation stands for an
    // observation, which the view choice of the patch search reads.
    for (Mappoint* p : tracked) {
      if (p->pointLevel >= 3 && keyframe->getMeasurements().count(p) != 0)
        m_map->relate(p, keyframe);
    }
    m_map->addFrame(keyframe);
    keyframe->setCorners();
    keyframe->setForwardSearch(true);
  }
  m_mapper->addKeyframe(keyframe);
}

// Fills median and minimum only on success; on false both keep the caller's values.
// processSecondKeyframe uses the result as a condition for accepting the start.
bool VSTracker::calculateDepthStatistics(float& median, float& minimum,
                                         const std::vector<Mappoint*>& points) {
  std::vector<float> depths;
  depths.reserve(points.size());
  for (const Mappoint* p : points) {
    if (p == nullptr || !p->inlier) continue;
    const float z = p->cameraPosition.z();
    // Written so that a depth that is not a number does not qualify.
    if (z > MathUtil::float_epsilon && std::isfinite(z)) depths.push_back(z);
  }
  if (depths.empty()) return false;
  std::sort(depths.begin(), depths.end());
  // An even count gives the upper middle value: depths 1, 2, 3 and 4 have the median 3 and the
  // minimum 1.
  median = depths[depths.size() / 2];
  minimum = depths.front();
  return true;
}

}  // namespace orvexAR
