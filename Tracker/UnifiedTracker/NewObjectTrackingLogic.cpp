/*
 * Tracks an object from maps saved earlier: it loads the map files, searches camera frames for one
 * of them, then follows the match and publishes its pose, box and anchors. Booting moves m_state
 * from 0 to 4; states 3 and 4 search, a verified hit leads to 8, a frame tracked there to 6, and a
 * loss back to 4. m_loadedMaps owns the maps and m_currentMap indexes the matched one, while
 * mapper, tracker and relocalizer hold plain pointers into them. Booting, saving and the queries
 * run under m_lock.
 */
#include "Tracker/UnifiedTracker/NewObjectTrackingLogic.h"

#include "Tracker/UnifiedTracker/BoxCoverage.h"
#include "Tracker/UnifiedTracker/DistortedCamera.h"
#include "Tracker/UnifiedTracker/Relocalizer.h"
#include "Tracker/UnifiedTracker/ScanCommand.h"
#include "Tracker/UnifiedTracker/TSMapper.h"
#include "Tracker/UnifiedTracker/TSTracker.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "foundation/util/Log.h"
#include "foundation/util/StringUtil.h"
#include "runtime/Statistics.h"
#include "runtime/TrackedInfo.h"

#include <algorithm>
#include <array>

namespace orvexAR {

namespace {

/// Position of the first published point while a map is tracked.
constexpr float HIDDEN_POINT_Y = 2000000000.0f;

}  // namespace

std::string NewObjectTrackingLogic::mapNameFromPath(const std::string& path) { return StringUtil::fileStem(path); }

NewObjectTrackingLogic::NewObjectTrackingLogic() = default;

NewObjectTrackingLogic::~NewObjectTrackingLogic() {
  // Threads stop before the maps go, because the mapper and tracker work on plain pointers to maps
  // that m_loadedMaps owns.
  stopScanThreads();
  m_loadedMaps.clear();
}

bool NewObjectTrackingLogic::_initialize() {
  // Has to come first, since the lines below dereference the relocalizer, mapper and tracker.
  createScanCollaborators();
  m_relocalizer->enableBoundingBox(true);
  m_mapper->enableBoundingBox(false);
  m_extended.store(true);
  m_tracker->enableBoundingBox(false);
  m_tracker->enableExtendedTracking(true);
  return true;
}

// --- lifecycle ---------------------------------------------------------------

void NewObjectTrackingLogic::boot() {
  std::lock_guard<std::mutex> processing(m_lock);
  bootLocked();
}

void NewObjectTrackingLogic::bootLocked() {
  // Booting is refused before initialisation, in any state but 0 and without map files, so a
  // second call after a successful boot does not reload anything.
  if (!m_relocalizer || m_state != 0 || m_maps.empty()) return;
  m_mapper->stop();
  m_mapper->clear();
  // Nothing may keep pointing into the maps deleted below.
  m_mapper->setMap(nullptr);
  m_mapper->start();
  m_tracker->clear();
  m_tracker->setPrevFrame(nullptr);
  m_tracker->setMap(nullptr);
  m_tracker->enableExtendedTracking(m_extended.load());
  m_relocalizer->clear();
  m_loadedMaps.clear();
  resetBox();
  TrackedInfo::getInstance().setFeatureType(0);
  m_cameraChosen = false;
  m_calibrationReported = false;
  m_currentMap = -1;
  Statistics::StartTimer();

  for (const FileInfo& entry : m_maps) {
    const std::string path = entry.getFileName();
    auto map = std::make_unique<kvMap>();
    map->setDatabase(m_relocalizer->getDatabase());
    // A file that fails is skipped and its map freed on continue. Indices therefore count loaded
    // maps, not entries of m_maps: if the second of three files fails, the third gets index 1.
    if (!map->load(path.c_str(), entry.getIsAssetFile(), true)) {
      logLine("fail to load %s", path.c_str());
      continue;
    }
    map->setName(mapNameFromPath(path));
    // The relocalizer keeps a plain pointer. It stays valid through the move below and later
    // growth of the vector, because only the unique_ptr moves, not the map.
    m_relocalizer->addMap(map.get());
    m_loadedMaps.push_back(std::move(map));
  }
  // The state is still 0 here, so a later boot can try the same files again.
  if (m_loadedMaps.empty()) return;
  // A single map is current at once. With several, the index stays -1 until takeMap learns which
  // one was recognised, and the queries on the current map find none until then.
  if (m_loadedMaps.size() == 1) m_currentMap = 0;
  m_tracker->setLoaded();
  m_state = 4;
}

void NewObjectTrackingLogic::unboot() {
  std::lock_guard<std::mutex> processing(m_lock);
  unbootLocked();
}

void NewObjectTrackingLogic::clearForUnboot() {
  if (m_mapper) {
    m_mapper->stop();
    m_mapper->clear();
    m_tracker->clear();
    m_relocalizer->clear();
  }
  resetBox();
  // Empties the list of files, not m_loadedMaps. With the list empty, bootLocked returns early
  // until entries are added again.
  m_maps.clear();
}

void NewObjectTrackingLogic::resetBox() {
  m_boxSize = Eigen::Vector3f::Ones();
  m_boxCentre = Eigen::Vector3f::Zero();
}

// --- frames ------------------------------------------------------------------

bool NewObjectTrackingLogic::chooseCamera(int imageWidth, int imageHeight, int layerWidth, int) {
  if (applyStoredScanCalibration(imageWidth, imageHeight, layerWidth, *m_scanCamera)) return true;
  // The size is kept only for the message that relocaliseInto logs when no calibration fits.
  m_uncalibratedWidth = imageWidth;
  m_uncalibratedHeight = imageHeight;
  return false;
}

void NewObjectTrackingLogic::_process(Frame* pyramid) {
  if (!m_relocalizer || pyramid == nullptr) return;
  // Preprocessing runs in every state, including those in which the switch then ignores the frame.
  kvFrame* frame = preprocess(pyramid);
  switch (m_state) {
    case 3:
    case 4:
      relocalising(frame);
      break;
    case 6:
      tracking(frame);
      break;
    case 8:
      verifying(frame);
      break;
    default:
      break;
  }
}

void NewObjectTrackingLogic::relocalising(kvFrame* frame) {
  // A hit goes to 8, so one more frame must pass verifying before tracking starts; localizing goes
  // straight to 6.
  relocaliseInto(frame, Search::Object, 8);
}

void NewObjectTrackingLogic::localizing(kvFrame* frame) {
  if (!m_relocalizer || frame == nullptr) return;
  relocaliseInto(frame, Search::Localize, 6);
}

// Runs one search attempt that ends in `found` or in state 4. The relocalizer proposes a map,
// keyframe and pose, and the tracker's verify on the same frame decides whether they hold.
void NewObjectTrackingLogic::relocaliseInto(kvFrame* frame, Search search, IOStatus found) {
  // Without intrinsics every unprojection would divide by zero.
  if (!(m_scanCamera->getFx() > 0.0)) {
    // Logged once per boot, not per frame; bootLocked resets the flag.
    if (!m_calibrationReported) {
      logLine("no camera calibration fits the frame size %dx%d: not relocalising", m_uncalibratedWidth,
              m_uncalibratedHeight);
      m_calibrationReported = true;
    }
    m_state = 4;
    return;
  }
  Statistics::StartTimer(Statistics::RECOGNITION_TOTAL);
  const bool located = search == Search::Object ? m_relocalizer->relocalizeByORBForObject(frame)
                                                : m_relocalizer->localize(frame);
  Statistics::StopTimer(Statistics::RECOGNITION_TOTAL);
  kvMap* map = located ? m_relocalizer->getMap() : nullptr;
  kvFrame* keyframe = located ? m_relocalizer->getKeyframe() : nullptr;
  // A keyframe without a map record cannot be tracked: a failed attempt.
  bool verified = false;
  if (map != nullptr && keyframe != nullptr) {
    // verify receives only the frame, so the proposed pose, keyframe, mode and map must all be in
    // place before it is called.
    frame->setPose(m_relocalizer->getPose());
    m_tracker->setPrevFrame(keyframe);
    m_tracker->setMode(TSTracker::MODE_TRACKING);
    m_tracker->setMap(map);
    Statistics::StartTimer(Statistics::RECOGNITION_VERIFYING);
    verified = m_tracker->verify(frame);
    Statistics::StopTimer(Statistics::RECOGNITION_VERIFYING);
  }
  if (verified) {
    // Taken over only after verification. A failed attempt leaves m_currentMap, the mapper and the
    // box as they were, although the tracker already holds the proposed map.
    takeMap(map);
    m_state = found;
  } else {
    m_state = 4;
  }
  Statistics::Print(Statistics::RECOGNITION_TOTAL, true);
  Statistics::Print(Statistics::RECOGNITION_VERIFYING, true);
}

void NewObjectTrackingLogic::takeMap(kvMap* map) {
  // The mapper is stopped and emptied before it is given another map, so that work queued for the
  // former one is not carried into it.
  m_mapper->stop();
  m_mapper->clear();
  for (size_t i = 0; i < m_loadedMaps.size(); ++i) {
    if (m_loadedMaps[i].get() == map) m_currentMap = static_cast<int>(i);
  }
  m_mapper->setMap(map);
  m_mapper->start();
  // The box array holds the centre in elements 0 to 2 and the size in 3 to 5; _finalize packs it
  // in the same order.
  const float* box = map->getBoundingBox();
  m_boxCentre = Eigen::Vector3f(box[0], box[1], box[2]);
  m_boxSize = Eigen::Vector3f(box[3], box[4], box[5]);
}

void NewObjectTrackingLogic::verifying(kvFrame* frame) {
  if (!m_tracker || frame == nullptr) return;
  // A single frame decides: any result other than MODE_TRACKING returns to the search.
  m_state = m_tracker->process(frame) == TSTracker::MODE_TRACKING ? 6 : 4;
}

void NewObjectTrackingLogic::identifying(kvFrame* frame) {
  if (!m_relocalizer || frame == nullptr) return;
  // Both outcomes lead to relocalising on the next frame, as _process treats 3 and 4 alike.
  m_state = m_relocalizer->identify(frame) ? 3 : 4;
}

void NewObjectTrackingLogic::tracking(kvFrame* frame) {
  // Handed over again on each tracked frame, so a switch made through the atomic flag takes effect
  // at the next frame without taking m_lock.
  m_tracker->enableExtendedTracking(m_extended.load());
  const TSTrackerMode result = m_tracker->process(frame);
  if (result == TSTracker::MODE_TRACKING) {
    m_state = 6;
  } else if (result == TSTracker::MODE_FAILING || result == TSTracker::MODE_LOST) {
    m_state = 4;
  }
}

// --- publishing --------------------------------------------------------------

void NewObjectTrackingLogic::_finalize() {
  TrackedObject& out = startPublishing();
  std::lock_guard<std::mutex> publication(m_publishLock);
  TrackedInfo& guide = TrackedInfo::getInstance();
  // Outside state 6 the map is null, which skips the object, box and anchors and leaves only the
  // guide to publish.
  kvMap* map = m_state == 6 ? currentMapLocked() : nullptr;
  SE3d camFromWorld;
  const kvFrame* tracked = map != nullptr ? trackedFrame(camFromWorld) : nullptr;
  if (tracked != nullptr) {
    {
      // The inner block ends this lock before the box and anchors are published; m_publishLock
      // stays held to the end.
      std::lock_guard<CriticalSection> guard(out.getLock());
      if (!m_extended.load()) {
        publishMatchedPoints(*tracked, camFromWorld, out);
      } else {
        out.featureCount = 1;
        out.featureIdCount = 1;
      }
      // Runs after publishMatchedPoints, so slot 0 holds the placeholder in both modes. In
      // extended mode it is the only point, hence the counts of 1.
      out.featurePoints[0][0] = 0.0f;
      out.featurePoints[0][1] = HIDDEN_POINT_Y;
      out.featurePoints[0][2] = 0.0f;
      out.featureIds[0] = 0;
      out.featureStates[0] = 3;
      m_camera->setPose(toFloatPose(camFromWorld));
      const Eigen::Matrix4f pose = objectToCameraMatrix(camFromWorld, map->getConvertPose());
      // Eigen matrices are column-major by default, so the 16 floats passed on are the pose column
      // by column.
      out.addTrackable(TRACKED_OBJECT, map->getName(), map->getName(), pose.data());
    }
    std::array<float, coverage::BOX_ARRAY_FLOATS> box{};
    for (int i = 0; i < 3; ++i) {
      box[size_t(i)] = m_boxCentre[i];
      box[size_t(i) + 3] = m_boxSize[i];
    }
    guide.setBoundingBox(box.data());
    publishChangedAnchors(*map, false);
  }
  publishGuide();
}

void NewObjectTrackingLogic::getNearestPoint(float* screen, float* world) {
  if (!startNearestPoint(screen, world)) return;
  std::lock_guard<std::mutex> processing(m_lock);
  nearestPointLocked(currentMapLocked(), screen, world);
}

// --- saving ------------------------------------------------------------------

bool NewObjectTrackingLogic::save(const char* path) {
  (void)path;
  std::lock_guard<std::mutex> processing(m_lock);
  kvMap* map = currentMapLocked();
  // Saving is refused while extended tracking is on, which is how _initialize sets it, so
  // enableNormalTracking has to come first. The path is ignored: resave takes none.
  if (m_extended.load() || map == nullptr || map->getFrames().empty()) return false;
  return map->resave();
}

void NewObjectTrackingLogic::setVocabulary(const char* path, bool isAssetFile) {
  std::lock_guard<std::mutex> processing(m_lock);
  replaceVocabulary(path, isAssetFile, nullptr);
}

void NewObjectTrackingLogic::enableNormalTracking() { m_extended.store(false); }

void NewObjectTrackingLogic::enableExtendedTracking() { m_extended.store(true); }

// --- queries -----------------------------------------------------------------

kvMap* NewObjectTrackingLogic::currentMapLocked() const {
  // Covers the index -1 used while no map is chosen; callers must test for null.
  if (m_currentMap < 0 || m_currentMap >= static_cast<int>(m_loadedMaps.size())) return nullptr;
  return m_loadedMaps[size_t(m_currentMap)].get();
}

int NewObjectTrackingLogic::getKeyframeCount() {
  std::lock_guard<std::mutex> processing(m_lock);
  kvMap* map = currentMapLocked();
  return map ? static_cast<int>(map->getFrames().size()) : 0;
}

int NewObjectTrackingLogic::getFeatureCount() {
  std::lock_guard<std::mutex> processing(m_lock);
  // Points are counted only once a map is current; otherwise the answer is 0.
  return currentMapLocked() ? matchedPointCount() : 0;
}

int NewObjectTrackingLogic::getMapCount() {
  std::lock_guard<std::mutex> processing(m_lock);
  return static_cast<int>(m_loadedMaps.size());
}

kvFrame* NewObjectTrackingLogic::firstKeyframeOf(int index) const {
  if (index < 0 || index >= static_cast<int>(m_loadedMaps.size())) return nullptr;
  return m_loadedMaps[size_t(index)]->getFrame(0);
}

int NewObjectTrackingLogic::measureKeyframe(int index, LayerMeasure what) {
  std::lock_guard<std::mutex> processing(m_lock);
  // The map's first keyframe stands for the whole map in the byte, width and height queries.
  return measureLayer(firstKeyframeOf(index), what);
}

int NewObjectTrackingLogic::getMapKeyframeSize(int index) { return measureKeyframe(index, LayerMeasure::Bytes); }

int NewObjectTrackingLogic::getMapKeyframeWidth(int index) { return measureKeyframe(index, LayerMeasure::Width); }

int NewObjectTrackingLogic::getMapKeyframeHeight(int index) { return measureKeyframe(index, LayerMeasure::Height); }

kvMap* NewObjectTrackingLogic::getSlamMap() {
  std::lock_guard<std::mutex> processing(m_lock);
  // The pointer is borrowed and outlives the lock taken here, but not the map: the next boot that
  // passes its checks clears m_loadedMaps.
  return currentMapLocked();
}

int NewObjectTrackingLogic::getCurrentMapIndex() {
  std::lock_guard<std::mutex> processing(m_lock);
  return m_currentMap;
}

kvMap* NewObjectTrackingLogic::getLoadedMap(int index) {
  std::lock_guard<std::mutex> processing(m_lock);
  if (index < 0 || index >= static_cast<int>(m_loadedMaps.size())) return nullptr;
  return m_loadedMaps[size_t(index)].get();
}

void NewObjectTrackingLogic::setMode(IOStatus state) { m_state = state; }

// --- commands ----------------------------------------------------------------

void NewObjectTrackingLogic::analysisJsonCommand(const std::string& text) {
  std::lock_guard<std::mutex> processing(m_lock);
  // Anchors are edited only while the object is tracked; in other states the command is dropped
  // silently.
  if (m_state != 6) return;
  std::string name;
  const scancommand::Command command = scancommand::parse(text, "object", name);
  kvMap* map = currentMapLocked();
  // Text that yields no command, or a missing current map, ends here, so the calls below can
  // dereference both.
  if (!command || map == nullptr) return;
  // This mode has no box commands.
  if (name == "add_anchor") {
    scancommand::addAnchor(command.get(), *map);
  } else if (name == "remove_anchor") {
    scancommand::removeAnchor(command.get(), *map);
  }
}

}  // namespace orvexAR
