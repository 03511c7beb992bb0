/*
 * Runs a per-frame state machine over one map, one mapper with its own thread, and one tracker,
 * then publishes the outcome. A frame goes through _process, which picks the step for the current
 * state and may change that state; _finalize then turns the state, camera pose and map points into
 * the published object, the guide data and the list getNearestPoint searches. boot requests a
 * fresh map, which the next processed frame builds, and unboot drops the map. Where both are
 * taken, m_lock comes before m_stateLock; m_pointListLock guards the projected points and the
 * transform stored with them.
 */
#include "slam/SlamLogic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "foundation/Configuration.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/image/GrayImage.h"
#include "foundation/util/Log.h"
#include "runtime/ProjectionMatrix.h"
#include "runtime/TrackedInfo.h"
#include "slam/MapKeyframeQueries.h"
#include "slam/MemoryPool.h"
#include "slam/VSMapper.h"
#include "slam/VSTracker.h"
#include "slam/vxMap.h"

namespace orvexAR {

namespace {

using Global = Configuration::Global;

/// Feature types of the guide data: the map's points, and the points of a
/// lost map.
constexpr FeatureType FEATURE_MAP = 0;
constexpr FeatureType FEATURE_LOST = 1;
/// State of an established map point, the only ones published while tracking.
constexpr int32_t ESTABLISHED = 4;
/// Pyramid level the projected-point records carry.
constexpr int PROJECTED_LEVEL = 1;

}  // namespace

SlamLogic::SlamLogic() = default;

// The mapper is stopped before anything is freed, and the map goes last because mapper and tracker
// both hold raw pointers to it.
SlamLogic::~SlamLogic() {
  stopMapper();
  m_mapper.reset();
  if (m_tracker) m_tracker->clear();
  m_tracker.reset();
  m_map.reset();
}

// Stopping comes before clearing so the mapper's thread does not work on data that is being
// emptied. Does nothing while there is no mapper, so boot and unboot may call it before
// _initialize.
void SlamLogic::stopMapper() {
  if (!m_mapper) return;
  m_mapper->stop();
  m_mapper->clear();
}

// Borrowed pointer, null until _initialize has made the map; ownership stays here.
void* SlamLogic::getMap() { return m_map.get(); }

// Makes only the parts that are missing, so a repeated call keeps the existing map, mapper and
// tracker. The order matters: the mapper is handed the map, and the tracker is handed both.
bool SlamLogic::_initialize() {
  if (!m_map) m_map = std::make_unique<vxMap>();
  if (!m_mapper) {
    m_mapper = std::make_unique<VSMapper>();
    m_mapper->initialize();
    m_mapper->setMap(m_map.get());
    m_mapper->setCamera(m_camera.get());
  }
  if (!m_tracker) {
    m_tracker = std::make_unique<VSTracker>();
    m_tracker->setMap(m_map.get());
    m_tracker->setCamera(m_camera.get());
    m_tracker->setMapper(m_mapper.get());
  }
  // The keyframe pool gets half as many entries again as the configured maximum, in integer
  // arithmetic: a maximum of 5 gives 15 / 2 = 7.
  MemoryPool::getInstance()->setSize(Global::global_max_mappoint_count,
                                     Global::global_max_keyframe_count_for_slam * 3 / 2,
                                     Global::global_max_larva_count);
  TrackedInfo::getInstance().setFeatureType(FEATURE_MAP);
  return true;
}

// Empties everything and only marks the state; the first keyframe needs an image, so bootstrapping
// makes it when the next frame arrives. The mapper is stopped before the map it works on is
// cleared.
void SlamLogic::boot() {
  std::lock_guard<std::mutex> frameGuard(m_lock);
  std::lock_guard<std::mutex> stateGuard(m_stateLock);
  stopMapper();
  if (m_tracker) {
    m_tracker->clear();
    m_tracker->setMode(VS_MODE_IDLE);
  }
  if (m_map) m_map->clear();
  TrackedInfo::getInstance().setFeatureType(FEATURE_MAP);
  m_state = STATE_BOOTSTRAPPING;
}

void SlamLogic::unboot() {
  std::lock_guard<std::mutex> frameGuard(m_lock);
  std::lock_guard<std::mutex> stateGuard(m_stateLock);
  m_state = STATE_EXTRACTING;
  stopMapper();
  if (m_tracker) m_tracker->clear();
  if (m_map) m_map->clear();
  TrackedInfo::getInstance().setFeatureType(FEATURE_MAP);
  TrackedInfo::getInstance().clear();
}

// ---- per frame ---------------------------------------------------------------

void SlamLogic::_process(Frame* frame) {
  // Frames are ignored until _initialize has made all three parts.
  if (!m_map || !m_mapper || !m_tracker) return;
  if (m_state == STATE_EXTRACTING) {
    extracting(frame);
    return;
  }
  m_mapper->synchronize();
  if (m_state == STATE_BOOTSTRAPPING) {
    bootstrapping(frame);
  } else if (m_state == STATE_RECONSTRUCTING || m_state == STATE_TRACKING) {
    reconstructing(frame);
  }
}

// A frame offered while the mapper is busy is skipped, not queued. The mapper's result is not
// looked at, and the state stays as it is.
void SlamLogic::extracting(Frame* frame) {
  if (!m_mapper->isBusy()) m_mapper->processFirstKeyframe(frame);
}

void SlamLogic::bootstrapping(Frame* frame) {
  // Set first so that a failed first keyframe leaves this state behind: the next frame then goes
  // to extracting instead of repeating the reset here.
  m_state = STATE_EXTRACTING;
  stopMapper();
  m_tracker->clear();
  m_tracker->setMode(VS_MODE_IDLE);
  m_map->clear();
  // The thread starts once the first keyframe is made, so it never runs
  // while the map is rebuilt, and stays stopped when no keyframe is made.
  if (m_map->empty() && m_mapper->processFirstKeyframe(frame)) {
    m_mapper->start();
    // The camera starts from the first keyframe's own pose, and this frame becomes the tracker's
    // previous one, so the next frame is followed from the view the map was built on. Both must
    // come after the tracker's clear above.
    m_camera->setPose(m_map->getFrame(0)->getPose());
    m_tracker->setPrevFrame(frame);
    m_tracker->setMode(VS_MODE_RECONSTRUCTING);
    m_state = STATE_RECONSTRUCTING;
  }
}

// Translates the mode the tracker answers into the state of this class. A mode without a case,
// such as idle, leaves the state unchanged.
void SlamLogic::reconstructing(Frame* frame) {
  switch (m_tracker->process(frame)) {
    case VS_MODE_LOST:
      m_state = STATE_EXTRACTING;
      // The lost marking outlives this frame: it stays until boot, unboot or _initialize sets the
      // map type again.
      TrackedInfo::getInstance().setFeatureType(FEATURE_LOST);
      // State 0 rebuilds the map from every frame while the mapper is idle:
      // the mapper must hold no seed of the lost map and pass no queued
      // frame over it from here on (bootstrapping starts it again).
      stopMapper();
      break;
    case VS_MODE_TRACKING:
      m_state = STATE_TRACKING;
      break;
    case VS_MODE_RECONSTRUCTING:
      m_state = STATE_RECONSTRUCTING;
      break;
    default:
      break;
  }
}

// Publishes the state _process left behind. Points are copied under the published object's lock,
// with the map lock and list lock nested inside it; the plane transform is read under its own lock
// after those two are released.
void SlamLogic::_finalize() {
  TrackedObject& published = *m_trackedObject;
  published.clear();
  published.setStatus(m_state);
  if (m_state == STATE_EXTRACTING) m_camera->clear();

  std::lock_guard<std::mutex> stateGuard(m_stateLock);
  // One copy serves the point filter, the trackable and the guide status, so they agree with each
  // other.
  const IOStatus state = m_state;
  int count = 0;
  if (m_map && (state == STATE_EXTRACTING || state == STATE_BOOTSTRAPPING ||
                state == STATE_RECONSTRUCTING || state == STATE_TRACKING)) {
    CriticalSectionGuard publishing(published.getLock());
    {
      std::lock_guard<std::mutex> mapGuard(m_map->getMapLock());
      std::lock_guard<std::mutex> listGuard(m_pointListLock);
      // Emptied in each of the accepted states but refilled only while tracking, so
      // getNearestPoint has no candidates during extraction or reconstruction.
      m_projectedPoints.clear();
      for (const Mappoint* p : m_map->getMappoints()) {
        if (p == nullptr) continue;
        int16_t type = 0;
        if (state == STATE_TRACKING) {
          // Tracking publishes established points with validity of at least 1. The other states,
          // below, also let through points at other levels and with validity 0, and report the
          // level itself as the feature state.
          if (p->pointLevel != ESTABLISHED || p->validity < 1) continue;
          type = static_cast<int16_t>(ESTABLISHED);
          const Eigen::Vector3f pixel = m_camera->project(p->position);
          // The record is used as a pair of positions: the projected pixel goes in first and the
          // world position takes the place of the bearing. getNearestPoint reads them back as u, v
          // and bearingX to bearingZ, so the argument order must match.
          m_projectedPoints.emplace_back(pixel.x(), pixel.y(), p->position.x(), p->position.y(),
                                         p->position.z(), PROJECTED_LEVEL, nullptr, nullptr);
        } else {
          if (p->validity < 0) continue;
          type = static_cast<int16_t>(std::clamp<int32_t>(p->pointLevel, INT16_MIN, INT16_MAX));
        }
        // The limit protects the fixed arrays only. The projected list above takes every accepted
        // point, and count runs on past the limit until it is clamped after the loop: with room
        // for 3 and 5 accepted points it reaches 5 and is published as 3.
        if (count < TrackedObject::MAX_FEATURES) {
          published.featurePoints[count][0] = p->position.x();
          published.featurePoints[count][1] = p->position.y();
          published.featurePoints[count][2] = p->position.z();
          // The id is just the slot in this frame's array, so the same map point can carry another
          // id in the next frame.
          published.featureIds[count] = static_cast<int16_t>(count);
          published.featureStates[count] = type;
        }
        ++count;
      }
    }
    count = std::min(count, TrackedObject::MAX_FEATURES);
    published.featureCount = count;
    published.featureIdCount = count;
    SE3 convert;
    float scale = 1.0f;
    {
      std::lock_guard<std::mutex> planeGuard(m_map->getPlaneLock());
      convert = m_map->getConvertPose();
      scale = m_map->getScale();
    }
    if (state == STATE_TRACKING) {
      const SE3 planeToCamera = m_camera->getPose() * convert;
      Eigen::Matrix4f pose = planeToCamera.getMatrix();
      // Only the translation is scaled, which matches plane coordinates that are themselves
      // multiplied by scale, as getNearestPoint returns them. With scale 3, a translation of (0,
      // 0, 2) becomes (0, 0, 6) and the rotation is unchanged.
      pose.block<3, 1>(0, 3) *= scale;
      published.addTrackable(TRACKED_SLAM, "__slam__", "plane", pose.data());
    }
    // The published frame of this frame's points, for getNearestPoint.
    std::lock_guard<std::mutex> listGuard(m_pointListLock);
    m_publishedFromWorld = convert.inverse();
    m_publishedScale = scale;
  }

  TrackedInfo& guide = TrackedInfo::getInstance();
  const Eigen::Matrix4f cameraPose = m_camera->getPose().getMatrix();
  // Without a map count is still 0, so the guide receives no points, but it receives the camera
  // pose either way.
  guide.setFeatureInfo(cameraPose.data(), &published.featurePoints[0][0], count);
  int keyframes = 0;
  if (m_map) {
    std::lock_guard<std::mutex> mapGuard(m_map->getMapLock());
    keyframes = static_cast<int>(m_map->getFrames().size());
  }
  guide.setKeyframeCount(keyframes);
  guide.setInitializingProgress(m_mapper ? m_mapper->getFlyablePercentage() : 0.0f);
  guide.setTrackingStatus(state);
}

// ---- application calls ---------------------------------------------------------

bool SlamLogic::save(const char* path) {
  // Both locks are held for the whole write, so boot and unboot cannot clear the map or change the
  // state halfway through.
  std::lock_guard<std::mutex> frameGuard(m_lock);
  std::lock_guard<std::mutex> stateGuard(m_stateLock);
  if (m_state == STATE_EXTRACTING) return false;
  const bool written = m_mapper && path != nullptr && m_mapper->writeMap(path);
  if (written) {
    // The writer draws a new identifier for the file: the map takes it over.
    if (FILE* file = std::fopen(path, "rb")) {
      if (vxMap::getMapVersion(file) > 0) {
        const std::string uuid = vxMap::getMapUuid(file);
        // An identifier of any other length is ignored and the map keeps its own; the save still
        // counts as successful.
        if (uuid.size() == static_cast<size_t>(MapIdentifier::LENGTH)) m_map->setUuid(uuid);
      }
      std::fclose(file);
    }
  }
  logLine(written ? "Success to save map." : "Fail to save map.");
  return written;
}

int SlamLogic::getKeyframeCount() {
  // Holding m_lock keeps boot and unboot from clearing the map during the query; the getters below
  // take it for the same reason.
  std::lock_guard<std::mutex> frameGuard(m_lock);
  return mapqueries::keyframeCount(m_map.get());
}

int SlamLogic::getFeatureCount() {
  std::lock_guard<std::mutex> frameGuard(m_lock);
  return mapqueries::pointCount(m_map.get());
}

int SlamLogic::getMapCount() {
  std::lock_guard<std::mutex> frameGuard(m_lock);
  // Counts the map object, not its content: the answer is 1 from _initialize on, even while the
  // map is empty.
  return m_map ? 1 : 0;
}

// The index is ignored, as there is a single map. The answer is an empty string before that map
// exists.
std::string SlamLogic::getMapUuid(int) {
  std::lock_guard<std::mutex> frameGuard(m_lock);
  return m_map ? m_map->getUuid() : std::string();
}

unsigned char* SlamLogic::getMapKeyframe(int i) {
  std::lock_guard<std::mutex> frameGuard(m_lock);
  return mapqueries::keyframePixels(m_map.get(), i);
}

int SlamLogic::getMapKeyframeSize(int i) {
  std::lock_guard<std::mutex> frameGuard(m_lock);
  return mapqueries::keyframeLayerMeasure(m_map.get(), i, mapqueries::LayerMeasure::SIZE);
}

int SlamLogic::getMapKeyframeWidth(int i) {
  std::lock_guard<std::mutex> frameGuard(m_lock);
  return mapqueries::keyframeLayerMeasure(m_map.get(), i, mapqueries::LayerMeasure::WIDTH);
}

int SlamLogic::getMapKeyframeHeight(int i) {
  std::lock_guard<std::mutex> frameGuard(m_lock);
  return mapqueries::keyframeLayerMeasure(m_map.get(), i, mapqueries::LayerMeasure::HEIGHT);
}

std::vector<Measurement> SlamLogic::getProjectedPoints() {
  // The copy is made under the lock, so the caller can walk it while _finalize refills the list.
  std::lock_guard<std::mutex> listGuard(m_pointListLock);
  return m_projectedPoints;
}

// Finds the projected point closest to a screen position and writes its position in scaled plane
// coordinates. The early returns leave world untouched.
void SlamLogic::getNearestPoint(float* screen, float* world) {
  if (!m_tracker || !m_map || screen == nullptr || world == nullptr) return;
  Frame* frame = m_tracker->getDrawableFrame();
  if (frame == nullptr) return;
  const GrayImage* layer = frame->getStandardLayer();
  if (layer == nullptr) return;
  ProjectionMatrix& projection = ProjectionMatrix::getInstance();
  const float W = static_cast<float>(projection.getScreenWidth());
  const float H = static_cast<float>(projection.getScreenHeight());
  const float w = static_cast<float>(layer->getWidth());
  const float h = static_cast<float>(layer->getHeight());
  if (W <= 0.0f || H <= 0.0f) return;
  const float x = screen[0], y = screen[1];
  Eigen::Vector2f image;
  if (W > H) {
    image = Eigen::Vector2f(x * w / W, y * h / H);
  } else {
    // On an upright or square screen the image lies a quarter turn from the screen, so the axes
    // swap and one is mirrored. With a 1000 x 2000 screen and a 640 x 480 layer, (250, 500) gives
    // x = 500 * 640 / 2000 = 160 and y = 750 * 480 / 1000 = 360.
    image = Eigen::Vector2f(y * w / H, (W - x) * h / W);
  }

  std::vector<std::pair<float, Eigen::Vector3f>> near;
  {
    std::lock_guard<std::mutex> listGuard(m_pointListLock);
    for (const Measurement& m : m_projectedPoints) {
      const float distance = (Eigen::Vector2f(m.u, m.v) - image).norm();
      // The radius is measured in layer pixels, not screen pixels, and a point exactly at the
      // radius is left out.
      if (distance < NEAREST_POINT_RADIUS) near.emplace_back(distance, Eigen::Vector3f(m.bearingX, m.bearingY, m.bearingZ));
    }
  }
  // Being stable, the sort keeps list order between points at equal distance.
  std::stable_sort(near.begin(), near.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Eigen::Vector3f out = Eigen::Vector3f::Zero();
  for (const auto& candidate : near) {
    // The closest candidate whose world coordinates all lie within the range wins; a closer one
    // with a larger coordinate is passed over. The test uses map units, before the scale is
    // applied.
    if (candidate.second.cwiseAbs().maxCoeff() <= NEAREST_POINT_RANGE) {
      out = candidate.second;
      break;
    }
  }
  SE3 planeFromWorld;
  float scale = 1.0f;
  {
    std::lock_guard<std::mutex> listGuard(m_pointListLock);
    planeFromWorld = m_publishedFromWorld;
    scale = m_publishedScale;
  }
  // With no accepted candidate, out is still the world origin and goes through the same transform,
  // so world receives that origin in scaled plane coordinates, which need not be zero.
  out = (planeFromWorld * out) * scale;
  world[0] = out.x();
  world[1] = out.y();
  world[2] = out.z();
}

}  // namespace orvexAR
