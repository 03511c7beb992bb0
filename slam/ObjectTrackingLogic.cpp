// The stored-object mode: loading, the localise-verify-track cycle, the
// publication and the screen-point query.

#include "slam/ObjectTrackingLogic.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "foundation/Configuration.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/image/GrayImage.h"
#include "foundation/util/Log.h"
#include "foundation/util/StringUtil.h"
#include "runtime/ProjectionMatrix.h"
#include "runtime/Statistics.h"
#include "runtime/TrackedInfo.h"
#include "runtime/thread/CriticalSection.h"
#include "slam/Localizer.h"
#include "slam/MapKeyframeQueries.h"
#include "slam/MemoryPool.h"
#include "slam/ObjTracker.h"
#include "slam/vxMap.h"

namespace orvexAR {
namespace {

using Global = Configuration::Global;
using Obj = Configuration::Object;

/// A 16-bit copy of a count, clamped.
int16_t shortOf(int value) { return static_cast<int16_t>(std::clamp<int>(value, INT16_MIN, INT16_MAX)); }

}  // namespace

ObjectTrackingLogic::ObjectTrackingLogic() = default;

ObjectTrackingLogic::~ObjectTrackingLogic() {
  // The tracker and the localiser borrow the maps: they go first.
  m_tracker.reset();
  m_localizer.reset();
  m_loadedMaps.clear();
}

std::string ObjectTrackingLogic::mapNameOf(const std::string& path) { return StringUtil::fileStem(path); }

// ---- set-up and loading -----------------------------------------------------------

bool ObjectTrackingLogic::_initialize() {
  // The localiser is set up in a local pointer and moved into the member last, so a failed
  // initialize leaves m_localizer null and a later call starts afresh. A repeated call keeps the
  // localiser and tracker that exist.
  if (!m_localizer) {
    auto localizer = std::make_unique<Localizer>();
    if (!localizer->initialize("none")) return false;
    localizer->setCamera(m_camera.get());
    localizer->setMinInlierCount(Obj::object_min_ransac_inlier_count);
    m_localizer = std::move(localizer);
  }
  if (!m_tracker) {
    m_tracker = std::make_unique<ObjTracker>();
    m_tracker->setCamera(m_camera.get());
  }
  // The product is formed before the halving: with three maps the second size is one and a half
  // times the SLAM keyframe limit.
  MemoryPool::getInstance()->setSize(Global::global_max_mappoint_count,
                                     Global::global_max_keyframe_count_for_slam * Obj::object_max_map_count / 2,
                                     Global::global_max_larva_count);
  return true;
}

// Detaches the borrowers before the maps are deleted, since the localiser and the tracker hold
// plain pointers into m_loadedMaps. m_currentMapIndex is not reset here; currentMap still answers
// null because its range check fails on the empty list.
void ObjectTrackingLogic::clear() {
  if (m_localizer) m_localizer->clear();
  if (m_tracker) {
    m_tracker->clear();
    m_tracker->setMap(nullptr);
  }
  m_loadedMaps.clear();
  if (m_trackedObject) m_trackedObject->clear();
}

void ObjectTrackingLogic::boot() {
  std::lock_guard<std::mutex> guard(m_lock);
  // Without registered files the loaded maps are kept and the mode just falls back to localising,
  // even out of tracking. The rotation counter is not reset on this path.
  if (m_maps.empty()) {
    if (!m_loadedMaps.empty()) m_state = STATE_LOCALIZING;
    return;
  }
  Statistics::StartTimer(Statistics::MAP_LOADING_TOTAL);
  clear();
  if (m_tracker) m_tracker->setMode(OBJ_MODE_TRACKING);
  logLine("Start to load 3d maps");
  m_currentMapIndex = -1;
  m_localizationCounter = 0;
  // The limit counts files, not successful loads. With five files and a limit of three, files 0 to
  // 2 are tried; if file 1 fails, files 0 and 2 become maps 0 and 1, and file 3 does not take the
  // free place.
  const size_t count = std::min(m_maps.size(), static_cast<size_t>(Obj::object_max_map_count));
  for (size_t i = 0; i < count; ++i) {
    // The local pointer owns the map until it has loaded, so a file that fails to load frees its
    // map at the continue.
    auto map = std::make_unique<vxMap>();
    if (!map->load(m_maps[i])) continue;
    map->setName(mapNameOf(m_maps[i].getFileName()));
    m_loadedMaps.push_back(std::move(map));
  }
  m_maps.clear();
  // Nothing loaded: the maps of before are gone too, so nothing is tracked.
  m_state = m_loadedMaps.empty() ? STATE_INITIAL : STATE_LOCALIZING;
  Statistics::StopTimer(Statistics::MAP_LOADING_TOTAL);
}

void ObjectTrackingLogic::unboot() {
  std::lock_guard<std::mutex> guard(m_lock);
  // State 0 means there is nothing to release, so a second unboot does nothing. Holding m_lock
  // keeps the queries from reading a map while clear deletes it.
  if (m_state <= STATE_INITIAL) return;
  m_state = STATE_INITIAL;
  clear();
}

// ---- per frame ----------------------------------------------------------------------

void ObjectTrackingLogic::_process(Frame* frame) {
  if (m_loadedMaps.empty() || !m_tracker || !m_localizer) return;
  switch (m_state) {
    case STATE_LOCALIZING:
      localizing(frame);
      break;
    case STATE_TRACKING:
    case STATE_TRACKING_TOLERATED:
      tracking(frame);
      break;
    case STATE_VERIFYING:
      verifying(frame);
      break;
    default:
      break;
  }
}

void ObjectTrackingLogic::localizing(Frame* frame) {
  if (m_loadedMaps.empty()) return;
  Statistics::StartTimer(Statistics::INITPOSE_TOTAL);
  // One attempt is spent per frame, so three maps are tried as 0, 1, 2, 0 and so on. The counter
  // advances before the outcome is known, which means an unlocalisable or unrecognised map uses up
  // its turn too.
  const int index = m_localizationCounter % static_cast<int>(m_loadedMaps.size());
  ++m_localizationCounter;
  m_currentMapIndex = index;
  vxMap* map = m_loadedMaps[static_cast<size_t>(index)].get();
  if (map->isLocalizable()) {
    // Localiser and tracker must be given the same map: the pose found here is checked by the
    // tracker on the next frame, without the map being set again.
    m_localizer->setData(map);
    m_tracker->setMap(map);
    if (m_localizer->process(frame)) {
      // The localised pose and this frame together form the starting point of verify, which
      // predicts the next frame's rotation from them.
      m_camera->setPose(m_localizer->getPose());
      m_tracker->setPrevFrame(frame);
      m_tracker->setMode(OBJ_MODE_TRACKING);
      m_state = STATE_VERIFYING;
    }
  }
  Statistics::StopTimer(Statistics::INITPOSE_TOTAL);
}

void ObjectTrackingLogic::verifying(Frame* frame) {
  if (m_tracker->verify(frame)) {
    // The reset affects the next search, not the current one: m_currentMapIndex still names the
    // confirmed map, which _finalize publishes. After a failed verification the counter stands, so
    // a wrong match on map 0 is followed by an attempt on map 1.
    m_localizationCounter = 0;
    m_state = STATE_TRACKING;
  } else {
    m_state = STATE_LOCALIZING;
  }
}

void ObjectTrackingLogic::tracking(Frame* frame) {
  switch (m_tracker->process(frame)) {
    case OBJ_MODE_TRACKING:
      m_state = STATE_TRACKING;
      break;
    case OBJ_MODE_TOLERATED_FAILURE:
      m_state = STATE_TRACKING_TOLERATED;
      break;
    default:
      m_state = STATE_LOCALIZING;
      break;
  }
}

void ObjectTrackingLogic::_finalize() {
  TrackedObject& published = *m_trackedObject;
  // The result is emptied on every frame, so outside the tracking states it carries the status but
  // no trackable and no points of an earlier frame.
  published.clear();
  published.setStatus(m_state);
  const vxMap* map = currentMap();
  int count = 0;
  if ((m_state == STATE_TRACKING || m_state == STATE_TRACKING_TOLERATED) && map != nullptr) {
    CriticalSectionGuard publishing(published.getLock());
    const std::vector<Mappoint*>& points = map->getMappoints();
    // The size is limited while still a size_t and narrowed afterwards, so a huge list cannot wrap
    // to a negative count. The second limit keeps the writes inside the published arrays.
    count = static_cast<int>(std::min(points.size(), static_cast<size_t>(MAX_GUIDE_FEATURES)));
    count = std::min(count, static_cast<int>(TrackedObject::MAX_FEATURES));
    for (int i = 0; i < count; ++i) {
      const Mappoint* p = points[static_cast<size_t>(i)];
      // A null point keeps its slot, with the origin as position and state 0, so that entry i
      // stays map point i.
      const Eigen::Vector3f X = p != nullptr ? p->position : Eigen::Vector3f::Zero();
      published.featurePoints[i][0] = X.x();
      published.featurePoints[i][1] = X.y();
      published.featurePoints[i][2] = X.z();
      published.featureIds[i] = shortOf(i);
      published.featureStates[i] = shortOf(p != nullptr ? p->validity : 0);
    }
    published.featureCount = count;
    published.featureIdCount = count;
    // Smoothing and scaling work on a local copy. The camera keeps the unfiltered pose in map
    // units, which the next alignment continues from.
    SE3 pose = m_camera->getPose();
    filterJitter(map->getName(), m_tracker->getSuccessivelyTrackedFrameCount(), pose);
    Eigen::Matrix4f matrix = pose.getMatrix();
    // Scales the translation column and leaves the rotation alone: (0.1, 0, 0.5) with scale 2
    // becomes (0.2, 0, 1).
    matrix.block<3, 1>(0, 3) *= map->getScale();
    published.addTrackable(TRACKED_OBJECT, map->getName(), map->getUuid(), matrix.data());
  }
  // The guide gets the pose unsmoothed and unscaled, in the same map units as the feature points
  // beside it. Outside tracking the count is 0.
  const Eigen::Matrix4f cameraPose = m_camera->getPose().getMatrix();
  TrackedInfo& guide = TrackedInfo::getInstance();
  guide.setFeatureInfo(cameraPose.data(), &published.featurePoints[0][0], count);
  guide.setTrackingStatus(m_state);
}

// ---- application calls ----------------------------------------------------------------

void ObjectTrackingLogic::getNearestPoint(float* screen, float* world) {
  if (screen == nullptr || world == nullptr) return;
  std::lock_guard<std::mutex> guard(m_lock);
  Frame* drawn = m_tracker ? m_tracker->getDrawableFrame() : nullptr;
  const vxMap* map = currentMap();
  if (drawn == nullptr || map == nullptr || !m_camera) return;
  const GrayImage* layer = drawn->getStandardLayer();
  ProjectionMatrix& screenSize = ProjectionMatrix::getInstance();
  const float W = static_cast<float>(screenSize.getScreenWidth());
  const float H = static_cast<float>(screenSize.getScreenHeight());
  if (layer == nullptr || !(W > 0.0f) || !(H > 0.0f)) return;
  const float w = static_cast<float>(layer->getWidth());
  const float h = static_cast<float>(layer->getHeight());
  const float sx = screen[0], sy = screen[1];
  float u = 0, v = 0;
  // Maps the touch to image pixels. A 1280 x 720 screen over a 640 x 480 layer takes (640, 360) to
  // (320, 240). Otherwise the image is shown turned by a quarter: on a 720 x 1280 screen (180,
  // 640) gives u = 640 * 640 / 1280 = 320 and v = 540 * 480 / 720 = 360. A square screen takes the
  // second branch.
  if (W > H) {
    u = sx * w / W;
    v = sy * h / H;
  } else {
    u = sy * w / H;
    v = (W - sx) * h / W;
  }
  // A separate camera at the drawn frame's pose projects the points where that image shows them,
  // without disturbing the tracking camera.
  Camera view;
  view.setParameter(m_camera.get());
  view.setPose(drawn->getPose());
  struct Candidate {
    float distance;
    Eigen::Vector3f position;
  };
  std::vector<Candidate> candidates;
  for (const Mappoint* p : map->getMappoints()) {
    if (p == nullptr) continue;
    float pu = 0, pv = 0;
    view.project(pu, pv, p->position);
    const float d = std::hypot(pu - u, pv - v);
    if (d <= NEAREST_RADIUS) candidates.push_back({d, p->position});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
  Eigen::Vector3f p = Eigen::Vector3f::Zero();
  // The nearest candidate wins unless a coordinate is out of bounds: a point 4 pixels away with x
  // = 60 is passed over for one 9 pixels away at (1, 2, 3). Equal distances keep map order. With
  // no match p stays the origin, which is still converted and written below.
  for (const Candidate& c : candidates) {
    if ((c.position.array().abs() < NEAREST_WORLD_BOUND).all()) {
      p = c.position;
      break;
    }
  }
  const Eigen::Vector3f stored = map->getScale() * (map->getConvertPose().inverse() * p);
  world[0] = stored.x();
  world[1] = stored.y();
  world[2] = stored.z();
}

int ObjectTrackingLogic::getMapCount() {
  std::lock_guard<std::mutex> guard(m_lock);
  return static_cast<int>(m_loadedMaps.size());
}

std::string ObjectTrackingLogic::getMapUuid(int map) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (map < 0 || static_cast<size_t>(map) >= m_loadedMaps.size()) return std::string();
  return m_loadedMaps[static_cast<size_t>(map)]->getUuid().substr(0, UUID_LENGTH);
}

int ObjectTrackingLogic::getKeyframeCount() {
  std::lock_guard<std::mutex> guard(m_lock);
  return mapqueries::keyframeCount(currentMap());
}

int ObjectTrackingLogic::getFeatureCount() {
  std::lock_guard<std::mutex> guard(m_lock);
  return mapqueries::pointCount(currentMap());
}

unsigned char* ObjectTrackingLogic::getMapKeyframe(int keyframe) {
  std::lock_guard<std::mutex> guard(m_lock);
  // Reads loaded map 0, whichever map is being tracked. getLoadedMap takes no lock itself, which
  // lets it be called here with the non-recursive m_lock held.
  return mapqueries::keyframePixels(getLoadedMap(0), keyframe);
}

int ObjectTrackingLogic::getMapKeyframeSize(int keyframe) {
  std::lock_guard<std::mutex> guard(m_lock);
  return mapqueries::keyframeLayerMeasure(getLoadedMap(0), keyframe, mapqueries::LayerMeasure::SIZE);
}

int ObjectTrackingLogic::getMapKeyframeWidth(int keyframe) {
  std::lock_guard<std::mutex> guard(m_lock);
  return mapqueries::keyframeLayerMeasure(getLoadedMap(0), keyframe, mapqueries::LayerMeasure::WIDTH);
}

int ObjectTrackingLogic::getMapKeyframeHeight(int keyframe) {
  std::lock_guard<std::mutex> guard(m_lock);
  return mapqueries::keyframeLayerMeasure(getLoadedMap(0), keyframe, mapqueries::LayerMeasure::HEIGHT);
}

// ---- views ----------------------------------------------------------------------------

vxMap* ObjectTrackingLogic::currentMap() const {
  // The range check also covers an index left over from maps that clear has deleted.
  if (m_currentMapIndex < 0 || static_cast<size_t>(m_currentMapIndex) >= m_loadedMaps.size()) return nullptr;
  return m_loadedMaps[static_cast<size_t>(m_currentMapIndex)].get();
}

vxMap* ObjectTrackingLogic::getCurMap() { return currentMap(); }

vxMap* ObjectTrackingLogic::getLoadedMap(int i) {
  if (i < 0 || static_cast<size_t>(i) >= m_loadedMaps.size()) return nullptr;
  return m_loadedMaps[static_cast<size_t>(i)].get();
}

}  // namespace orvexAR
