/*
 * Trains or loads planar image targets, recognises them in frames and follows one of them, several
 * at once, or one that is handed on to visual odometry. boot fills the map list and the recogniser
 * in the same order, so candidate numbers are map indices. _process then moves between recognising
 * (2), localising (3), verifying (8) and tracking (6), and _finalize publishes the outcome. m_lock
 * guards the state; m_extendedMapLock, taken after it where both are needed, covers what pause and
 * resume touch without m_lock.
 */
#include "imagetarget/SuperImageLogic.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "cloud/Base64Tool.h"
#include "cloud/CloudData.h"
#include "cloud/CloudTrackablePool.h"
#include "foundation/Configuration.h"
#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/geometry/MathUtil.h"
#include "foundation/image/GrayImage.h"
#include "foundation/util/Log.h"
#include "foundation/util/StringUtil.h"
#include "imagetarget/Bootstrapper.h"
#include "imagetarget/ImageTrainer.h"
#include "imagetarget/Map.h"
#include "imagetarget/MultiTracker.h"
#include "imagetarget/PlanarMapListLogic.h"
#include "imagetarget/Recognizer.h"
#include "imagetarget/Tracker.h"
#include "runtime/Statistics.h"
#include "slam/MemoryPool.h"
#include "slam/VOMapper.h"
#include "slam/VOTracker.h"
#include "slam/vxMap.h"

namespace orvexAR {

namespace {

using Json = nlohmann::json;

static_assert(SuperImageLogic::MAX_GUIDE_POINTS == planar::MAX_PUBLISHED_POINTS,
              "the guide points are the published map points");

/// The JSON object of an entry's text; a discarded value when it does not parse.
Json parseObject(const std::string& text) {
  // The last argument turns parse exceptions off, so bad text gives a discarded value. Valid JSON
  // that is no object, such as an array, is mapped to the same value, which leaves callers a
  // single failure to test.
  Json json = Json::parse(text, nullptr, false);
  if (!json.is_object()) return Json(Json::value_t::discarded);
  return json;
}

/// "image_width": a number, or false. Zero and negatives read as 1.0 (a
/// scale of 0 would publish zero translations).
bool readWidth(const Json& json, float* width) {
  auto it = json.find("image_width");
  if (it == json.end() || !it->is_number()) return false;
  const double value = it->get<double>();
  if (!std::isfinite(value)) return false;
  *width = value > 0.0 ? static_cast<float>(value) : 1.0f;
  return true;
}

/// An optional string member; empty when missing or not a string.
bool readString(const Json& json, const char* key, std::string* out) {
  auto it = json.find(key);
  // On failure the output keeps its value, so callers pass in a string that already holds their
  // default.
  if (it == json.end() || !it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

/// The rectangles of "inclusion" or "exclusion": elements missing one of
/// the four integer keys, or holding a value outside the int range, are
/// skipped.
std::vector<cv::Rect> readRects(const Json& json, const char* key) {
  std::vector<cv::Rect> rects;
  auto it = json.find(key);
  if (it == json.end() || !it->is_array()) return rects;
  for (const Json& element : *it) {
    if (!element.is_object()) continue;
    int values[4];
    bool ok = true;
    const char* names[4] = {"x", "y", "width", "height"};
    for (int k = 0; k < 4 && ok; ++k) {
      auto v = element.find(names[k]);
      // A coordinate written as 10.0 is stored as a floating-point number and drops its rectangle,
      // while 10 is accepted.
      if (v == element.end() || !v->is_number_integer()) {
        ok = false;
        break;
      }
      // The parser keeps non-negative integers as unsigned and negative ones as signed, hence two
      // range checks. Without them 5000000000 would be cut to some unrelated int.
      if (v->is_number_unsigned()) {
        const auto u = v->get<unsigned long long>();
        ok = u <= static_cast<unsigned long long>(INT_MAX);
        if (ok) values[k] = static_cast<int>(u);
      } else {
        const auto s = v->get<long long>();
        ok = s >= INT_MIN && s <= INT_MAX;
        if (ok) values[k] = static_cast<int>(s);
      }
    }
    if (ok) rects.emplace_back(values[0], values[1], values[2], values[3]);
  }
  return rects;
}

/// A trained map of the image file, or null.
std::unique_ptr<Map> trainImage(const std::string& path, bool isAsset, std::vector<cv::Rect>* inclusion,
                                std::vector<cv::Rect>* exclusion) {
  ImageTrainer trainer;
  Map* map = nullptr;
  // The two lists are either both null or both given, since only inclusion is tested for null. Two
  // empty lists take the same call as no lists.
  const bool ok = inclusion == nullptr || (inclusion->empty() && exclusion->empty())
                      ? trainer.trainDirectly(path, isAsset, &map)
                      : trainer.trainDirectly(path, isAsset, *inclusion, *exclusion, &map);
  // The trainer returns its map through a raw pointer; owning it at once means it is deleted even
  // when training reports a failure after creating one.
  std::unique_ptr<Map> owned(map);
  if (!ok) owned.reset();
  return owned;
}

}  // namespace

SuperImageLogic::SuperImageLogic() = default;

SuperImageLogic::~SuperImageLogic() {
  std::lock_guard<std::mutex> guard(m_lock);
  // The mapper is stopped first because its thread works on the extended map. The trackers, the
  // bootstrapper and the recogniser refer to the target maps or their features, so the maps go
  // last.
  dropExtended();
  m_multiTracker.reset();
  m_tracker.reset();
  m_bootstrapper.reset();
  m_recognizer.reset();
  m_targetMaps.clear();
}

std::string SuperImageLogic::fileStem(const std::string& path) { return StringUtil::fileStem(path); }

bool SuperImageLogic::_initialize() {
  // A part is created only when it is missing, and becomes a member only after its own initialize
  // succeeded. A call repeated after a failure therefore continues with the missing parts and
  // never meets a half-prepared one.
  if (!m_recognizer) {
    auto recognizer = std::make_unique<Recognizer>();
    if (!recognizer->initialize()) return false;
    m_recognizer = std::move(recognizer);
  }
  if (!m_bootstrapper) {
    auto bootstrapper = std::make_unique<Bootstrapper>();
    if (!bootstrapper->initialize("none")) return false;
    bootstrapper->setCamera(m_camera.get());
    bootstrapper->setPlanarMode(true);
    bootstrapper->setMinInlierCount(Configuration::Image::image_min_ransac_inlier_count);
    m_bootstrapper = std::move(bootstrapper);
  }
  if (!m_tracker) {
    m_tracker = std::make_unique<Tracker>();
    m_tracker->setCamera(m_camera.get());
    m_tracker->setLightMode(true);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Boot

void SuperImageLogic::boot() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_state != 0) return;
  // Without new entries, the maps and the built index of an earlier boot are used again. With
  // neither entries nor maps the state stays 0, and _process does nothing.
  if (m_maps.empty()) {
    if (!m_targetMaps.empty()) m_state = 2;
  } else {
    // New entries replace the whole target list. What refers to the old maps is cleared from here
    // on, before m_targetMaps.clear() deletes them, and the mapper is stopped before its data is
    // cleared because it runs on a thread of its own.
    if (m_multiTracker) m_multiTracker->clear();
    m_multiActive = false;
    if (m_voMapper) {
      std::lock_guard<std::mutex> extended(m_extendedMapLock);
      m_voMapper->stop();
      m_voMapper->clear();
      m_voTracker->clear();
      m_voTracker->setMode(VO_MODE_IDLE);
      m_extendedMap->clear();
    }
    m_transitionPrepared = false;
    m_handedOver = false;
    if (m_tracker) {
      m_tracker->clear();
      m_tracker->setMap(nullptr);
      m_tracker->setPrevFrame(nullptr);
      m_tracker->setMode(TRACKER_MODE_TRACKING);
    }
    if (m_bootstrapper) m_bootstrapper->clear();
    if (m_recognizer) m_recognizer->clear();
    m_targetMaps.clear();
    logLine("Start to load 2d maps");
    m_curMapIndex = -1;
    m_preMapIndex = -1;
    for (const FileInfo& entry : m_maps) {
      std::unique_ptr<Map> map = loadEntry(entry);
      if (!map) {
        logLine("fail to load %s", entry.getFileName().c_str());
        continue;
      }
      // A failed entry reaches neither the recogniser nor the list, so the two stay in step: if
      // entry 0 fails, entry 1 becomes target 0 in both.
      if (m_recognizer) m_recognizer->addFeatures(map->getFeatures());
      m_targetMaps.push_back(std::move(map));
    }
    // The entries are used up here, so the next boot reuses the loaded maps unless new entries
    // have been added.
    m_maps.clear();
    if (!m_targetMaps.empty() && m_recognizer) {
      m_recognizer->build();
      m_state = 2;
    }
  }
  m_candidateTargets.clear();
  m_candidateCursor = 0;
}

std::unique_ptr<Map> SuperImageLogic::loadEntry(const FileInfo& entry) {
  const std::string text = entry.getFileName();
  // An entry's file name may hold a JSON description instead of a path. The tests run in order, so
  // a text with both quoted words is read as an image, and a plain path must contain ".2dmap".
  if (text.find("\"image\"") != std::string::npos) return parseJsonString(text, entry.getIsAssetFile());
  if (text.find("\"cloud\"") != std::string::npos) return parseCloudJsonString(text, entry.getIsAssetFile());
  if (text.find(".2dmap") == std::string::npos) return nullptr;
  auto map = std::make_unique<Map>();
  FileInfo copy = entry;
  if (!map->load(copy)) return nullptr;
  map->setName(fileStem(text));
  return map;
}

std::unique_ptr<Map> SuperImageLogic::parseJsonString(const std::string& text, bool isAsset) {
  const Json json = parseObject(text);
  if (json.is_discarded()) return nullptr;
  std::string path;
  float width = 1.0f;
  // The path and the width are both required; the rectangle lists are optional and come back empty
  // when missing.
  if (!readString(json, "image_path", &path) || !readWidth(json, &width)) return nullptr;
  std::vector<cv::Rect> inclusion = readRects(json, "inclusion");
  std::vector<cv::Rect> exclusion = readRects(json, "exclusion");
  std::unique_ptr<Map> map = trainImage(path, isAsset, &inclusion, &exclusion);
  if (!map) return nullptr;
  const std::string stem = fileStem(path);
  map->setName(stem);
  // The scale is the target's physical width, by which publish multiplies the translation.
  map->setScale(width);
  logLine("success to load %s", stem.c_str());
  return map;
}

std::unique_ptr<Map> SuperImageLogic::parseCloudJsonString(const std::string& text, bool isAsset) {
  const Json json = parseObject(text);
  if (json.is_discarded()) return nullptr;
  float width = 1.0f;
  if (!readWidth(json, &width)) return nullptr;
  std::string cloudName, meta, imagePath, outputPath, mapPath;
  const bool named = readString(json, "cloud_name", &cloudName);
  // The metadata is optional and arrives as Base64 text; it is stored decoded, or empty when
  // missing.
  if (readString(json, "cloud_meta", &meta)) meta = Base64Tool::base64_decode(meta);
  std::unique_ptr<Map> map;
  std::string stem;
  // An image path counts only together with an output path. If either is missing, the ready-made
  // map path is tried, and without that the entry fails.
  if (readString(json, "cloud_image_path", &imagePath) && readString(json, "output_path", &outputPath)) {
    map = trainImage(imagePath, isAsset, nullptr, nullptr);
    if (!map) return nullptr;
    stem = fileStem(imagePath);
    map->setName(stem);
    map->setScale(width);
    logLine("save 2dmap %s", outputPath.c_str());
    if (!map->save(outputPath, std::string())) logLine("cannot save %s; the target is tracked all the same", outputPath.c_str());
  } else if (readString(json, "cloud_2dmap_path", &mapPath)) {
    map = std::make_unique<Map>();
    if (!map->load(mapPath)) return nullptr;
    stem = fileStem(mapPath);
    map->setName(stem);
  } else {
    return nullptr;
  }
  // The cloud data is filed under the stem that is also the map's name, so a published name leads
  // back to it. An entry without cloud_name still loads but adds nothing to the pool.
  if (named && !stem.empty()) {
    CloudTrackablePool::getInstance()->addCloudData(stem, std::make_unique<CloudData>(cloudName, width, meta));
  }
  return map;
}

void SuperImageLogic::unboot() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_state <= 0) return;
  // State 0 makes _process idle. The target maps and the recogniser's index are kept, so a boot
  // without new entries can go straight back to state 2; only tracking data and candidates are
  // dropped.
  m_state = 0;
  if (m_trackingMode == MULTI && m_multiTracker) m_multiTracker->clear();
  if (m_trackingMode == EXTENDED && m_voMapper) {
    std::lock_guard<std::mutex> extended(m_extendedMapLock);
    m_voMapper->stop();
    m_voMapper->clear();
    m_voTracker->clear();
    m_extendedMap->clear();
  }
  if (m_tracker) m_tracker->clear();
  m_candidateTargets.clear();
  m_candidateCursor = 0;
}

void SuperImageLogic::pause() {
  // Only the extended lock is taken, so the mapper can be stopped without waiting for m_lock,
  // which a frame holds while it is processed. This lock also keeps the mapper from being deleted
  // by a switch of the tracking kind in the meantime.
  std::lock_guard<std::mutex> guard(m_extendedMapLock);
  if (m_trackingMode == EXTENDED && m_voMapper) m_voMapper->stop();
}

void SuperImageLogic::resume() {
  std::lock_guard<std::mutex> guard(m_extendedMapLock);
  if (m_trackingMode == EXTENDED && m_voMapper) m_voMapper->start();
}

void* SuperImageLogic::getMap() {
  std::lock_guard<std::mutex> lock(m_lock);
  // The map stays owned by this object. The pointer ends with the extended kind, since
  // dropExtended deletes the map on a switch to another kind.
  return m_trackingMode == EXTENDED ? m_extendedMap.get() : nullptr;
}

bool SuperImageLogic::isTransitionPrepared() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_transitionPrepared;
}

bool SuperImageLogic::isHandedOver() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_handedOver;
}

// ---------------------------------------------------------------------------
// Queries

Map* SuperImageLogic::mapAt(int index) const {
  // An index of -1 means no map, so m_curMapIndex can be passed unchecked. No lock is taken
  // because callers already hold m_lock, a std::mutex that one thread must not lock twice.
  if (index < 0 || index >= static_cast<int>(m_targetMaps.size())) return nullptr;
  return m_targetMaps[static_cast<size_t>(index)].get();
}

Map* SuperImageLogic::getLoadedMap(int i) {
  std::lock_guard<std::mutex> lock(m_lock);
  return mapAt(i);
}

int SuperImageLogic::getCurrentMapIndex() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_curMapIndex;
}

int SuperImageLogic::getKeyframeCount() {
  std::lock_guard<std::mutex> lock(m_lock);
  Map* map = mapAt(m_curMapIndex);
  return map != nullptr ? static_cast<int>(map->getFrames().size()) : 0;
}

int SuperImageLogic::getFeatureCount() {
  std::lock_guard<std::mutex> lock(m_lock);
  Map* map = mapAt(m_curMapIndex);
  return map != nullptr ? static_cast<int>(map->getMappoints().size()) : 0;
}

bool SuperImageLogic::save(const char* path) {
  (void)path;
  return false;
}

int SuperImageLogic::getMapCount() {
  std::lock_guard<std::mutex> lock(m_lock);
  return static_cast<int>(m_targetMaps.size());
}

const char* SuperImageLogic::getMapUuidText(int map) {
  std::lock_guard<std::mutex> lock(m_lock);
  Map* target = mapAt(map);
  if (target == nullptr) return nullptr;
  // Zeroing the buffer first removes the tail of a longer identifier from an earlier call. The
  // copy stops at UUID_LENGTH characters, and a shorter identifier is followed by zeros.
  m_uuidBuffer.fill('\0');
  const std::string& uuid = target->getUuid();
  std::memcpy(m_uuidBuffer.data(), uuid.data(), std::min<size_t>(uuid.size(), UUID_LENGTH));
  return m_uuidBuffer.data();
}

std::string SuperImageLogic::getMapUuid(int map) {
  // m_lock is not taken here because getMapUuidText takes it itself.
  const char* text = getMapUuidText(map);
  return text != nullptr ? std::string(text) : std::string();
}

namespace {

/// The standard layer of keyframe i of the first map, or null.
GrayImage* keyframeLayer(Map* first, int i, size_t minKeyframes) {
  if (first == nullptr || i < 0) return nullptr;
  std::vector<Frame*>& frames = first->getFrames();
  // For a map with a single keyframe and i = 0, a minimum of 1 gives the layer and a minimum of 2
  // gives null.
  if (frames.size() < minKeyframes || i >= static_cast<int>(frames.size())) return nullptr;
  Frame* frame = frames[static_cast<size_t>(i)];
  return frame != nullptr ? frame->getStandardLayer() : nullptr;
}

}  // namespace

unsigned char* SuperImageLogic::getMapKeyframe(int i) {
  std::lock_guard<std::mutex> lock(m_lock);
  GrayImage* layer = keyframeLayer(mapAt(0), i, 1);
  return layer != nullptr ? layer->getData() : nullptr;
}

int SuperImageLogic::getMapKeyframeSize(int i) {
  std::lock_guard<std::mutex> lock(m_lock);
  GrayImage* layer = keyframeLayer(mapAt(0), i, 2);
  // Stride times height counts padding at the row ends too: a stride of 640 and a height of 480
  // give 307200 bytes, even if the width is smaller.
  return layer != nullptr ? layer->getStride() * layer->getHeight() : 0;
}

int SuperImageLogic::getMapKeyframeWidth(int i) {
  std::lock_guard<std::mutex> lock(m_lock);
  GrayImage* layer = keyframeLayer(mapAt(0), i, 2);
  return layer != nullptr ? layer->getWidth() : 0;
}

int SuperImageLogic::getMapKeyframeHeight(int i) {
  std::lock_guard<std::mutex> lock(m_lock);
  GrayImage* layer = keyframeLayer(mapAt(0), i, 2);
  return layer != nullptr ? layer->getHeight() : 0;
}

// ---------------------------------------------------------------------------
// Tracking switches

void SuperImageLogic::enableNormalTracking() {
  std::lock_guard<std::mutex> lock(m_lock);
  switchTracking(NORMAL);
}

void SuperImageLogic::enableExtendedTracking() {
  std::lock_guard<std::mutex> lock(m_lock);
  // Asking again for the active kind returns early, so a running extended map and its hand-over
  // state are not disturbed.
  if (m_trackingMode == EXTENDED) return;
  if (m_trackingMode == MULTI) {
    dropMulti();
  } else if (m_tracker) {
    m_tracker->clear();
  }
  {
    // pause and resume read the kind and the mapper under this lock.
    std::lock_guard<std::mutex> extended(m_extendedMapLock);
    if (!m_voMapper) {
      m_voMapper = std::make_unique<VOMapper>();
      m_voMapper->initialize();
      // The mapper's own copy of the intrinsics: the mode's camera is
      // written on every frame while the mapper thread reads.
      if (!m_mapperCamera) m_mapperCamera = std::make_unique<Camera>();
      m_voMapper->setCamera(m_mapperCamera.get());
    }
    if (!m_voTracker) {
      m_voTracker = std::make_unique<VOTracker>();
      m_voTracker->setCamera(m_camera.get());
      m_voTracker->setMapper(m_voMapper.get());
    }
    if (!m_extendedMap) m_extendedMap = std::make_unique<vxMap>();
    m_trackingMode = EXTENDED;
  }
  using Global = Configuration::Global;
  // The keyframe pool gets half as many again as the keyframe limit: a limit of 40 gives 60. The
  // product is formed before the division, so an odd limit loses only the final fraction: 41 gives
  // 61.
  MemoryPool::getInstance()->setSize(Global::global_max_mappoint_count, Global::global_max_keyframe_count * 3 / 2,
                                     Global::global_max_larva_count);
  m_transitionPrepared = false;
  m_handedOver = false;
  m_state = 2;
}

void SuperImageLogic::enableMultiTracking() {
  std::lock_guard<std::mutex> lock(m_lock);
  switchTracking(MULTI);
}

SuperImageLogic::TrackingKind SuperImageLogic::getTrackingKind() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_trackingMode;
}

void SuperImageLogic::dropExtended() {
  {
    // The caller holds m_lock but not m_extendedMapLock, which is taken here. The mapper is
    // stopped before anything is cleared, because its thread works on the map's keyframes.
    std::lock_guard<std::mutex> extended(m_extendedMapLock);
    if (m_voMapper) {
      m_voMapper->stop();
      m_voMapper->clear();
    }
    m_voMapper.reset();
    if (m_voTracker) m_voTracker->clear();
    m_voTracker.reset();
    if (m_extendedMap) m_extendedMap->clear();
    m_extendedMap.reset();
  }
  m_transitionPrepared = false;
  m_handedOver = false;
}

void SuperImageLogic::dropMulti() {
  if (m_multiTracker) m_multiTracker->clear();
  m_multiTracker.reset();
  m_multiActive = false;
}

void SuperImageLogic::switchTracking(TrackingKind kind) {
  // Serves the normal and multi kinds; enableExtendedTracking makes its own switch because it has
  // objects to create. Callers hold m_lock.
  if (m_trackingMode == kind) return;
  if (kind == MULTI) {
    if (m_tracker) m_tracker->clear();
    if (!m_multiTracker) m_multiTracker = std::make_unique<MultiTracker>();
    m_multiActive = false;
  } else {
    if (m_trackingMode == MULTI) dropMulti();
    if (m_tracker) m_tracker->clear();
  }
  // The old kind is taken down while m_trackingMode still names it; writing the new kind earlier
  // would make this test and the one for MULTI miss what has to be dropped.
  if (m_trackingMode == EXTENDED) dropExtended();
  {
    // The kind is written under both locks, since pause and resume read it holding only this one.
    std::lock_guard<std::mutex> extended(m_extendedMapLock);
    m_trackingMode = kind;
  }
  m_state = 2;
}

// ---------------------------------------------------------------------------
// Per frame

void SuperImageLogic::_process(Frame* frame) {
  if (m_targetMaps.empty() || frame == nullptr) return;
  const GrayImage* layer = frame->getStandardLayer();
  if (layer == nullptr) return;
  // The camera takes the size of the frame's standard layer before any step below projects or
  // unprojects with it.
  m_camera->setDirectImageSize(layer->getWidth(), layer->getHeight());
  switch (m_state) {
    case 2:
    case 3:
      recNLoc(frame);
      break;
    case 6:
    case 7:
      tracking(frame);
      break;
    case 8:
      if (m_tracker->verify(frame)) {
        // Back at 0, the cursor makes a later loss try the same candidates again, the tracked one
        // included, before a new recognition. A failed verification leaves the cursor where it is,
        // so the next candidate has its turn.
        m_candidateCursor = 0;
        m_state = 6;
      } else {
        m_state = 3;
      }
      break;
    default:
      break;
  }
}

void SuperImageLogic::recNLoc(Frame* frame) {
  // Remaining candidates, not the incoming state, decide between localising and recognising. A
  // lost track arrives here in state 2 and becomes 3 while the list still holds untried targets.
  const bool candidatesLeft = m_candidateCursor < static_cast<int>(m_candidateTargets.size());
  bool extracted = false;
  Statistics::StartTimer(Statistics::RECOGNITION_DETECTION);
  if (candidatesLeft) {
    m_state = 3;
    m_bootstrapper->setBorder(m_recognizer->getBorder());
    extracted = m_bootstrapper->extractFeatures2(m_features, frame);
  } else {
    m_state = 2;
    extracted = m_recognizer->extractFeatures2(m_features, frame);
  }
  Statistics::StopTimer(Statistics::RECOGNITION_DETECTION);
  // Too few features end the frame before the cursor moves, so no candidate is used up by a
  // blurred or empty view.
  if (!extracted ||
      static_cast<int>(m_features.size()) < Configuration::Image::image_min_extraction_keypoint_count) {
    return;
  }
  // Two passes let one frame recognise and localise on the same features: from state 2, the first
  // pass fills the list and the second tries its best target. From state 3, up to two candidates
  // are tried in one frame.
  for (int pass = 0; pass < 2; ++pass) {
    if (m_state == 2) {
      m_candidateTargets.clear();
      if (m_recognizer->process(m_features, m_candidateTargets)) {
        m_candidateCursor = 0;
        m_state = 3;
      }
    } else if (m_state == 3) {
      if (m_candidateCursor >= static_cast<int>(m_candidateTargets.size())) {
        m_state = 2;
        return;
      }
      m_curMapIndex = m_candidateTargets[static_cast<size_t>(m_candidateCursor++)];
      Map* map = mapAt(m_curMapIndex);
      if (map == nullptr || !map->isLocalizable()) {
        // The cursor has already moved past this target, so the next frame goes on with the
        // candidates behind it, if there are any, despite state 2.
        m_state = 2;
        return;
      }
      m_bootstrapper->setData(map);
      // The tracker gets the same map before the attempt, so that after a success the next frame
      // can be verified against it.
      m_tracker->setMap(map);
      Statistics::StartTimer(Statistics::INITPOSE_TOTAL);
      const bool found = m_bootstrapper->process(frame, m_features);
      Statistics::StopTimer(Statistics::INITPOSE_TOTAL);
      if (found) {
        // The pose, the previous frame and the mode form the tracker's starting point for the next
        // frame, which is verified in state 8 before it counts as tracked.
        m_camera->setPose(m_bootstrapper->getPose());
        m_tracker->setPrevFrame(frame);
        m_tracker->setMode(TRACKER_MODE_TRACKING);
        m_state = 8;
        m_preMapIndex = m_curMapIndex;
        return;
      }
    }
  }
}

void SuperImageLogic::tracking(Frame* frame) {
  if (m_trackingMode == MULTI) {
    trackingMulti(frame);
  } else if (m_trackingMode == EXTENDED && m_voTracker) {
    trackingExtended(frame);
  } else {
    trackingNormal(frame);
  }
}

void SuperImageLogic::trackingNormal(Frame* frame) {
  // Only full tracking is accepted: a merely tolerated frame also sends the logic back to state 2.
  if (m_tracker->process(frame) != TRACKER_MODE_TRACKING) {
    m_state = 2;
    return;
  }
  // A camera on the positive z side sees the target from behind.
  m_state = m_camera->getCenter().z() > MathUtil::float_epsilon ? 2 : 6;
}

// ---------------------------------------------------------------------------
// Extended tracking

void SuperImageLogic::trackingExtended(Frame* frame) {
  // The extended kind passes through three stages: the planar tracker alone, the planar tracker
  // while the mapper is fed with frames, and after the hand-over the odometry tracker alone. A
  // loss in one of them leads back to recognition through resetExtended.
  if (m_handedOver) {
    const VOTrackerMode result = m_voTracker->process(frame);
    if (result == VO_MODE_TRACKING) {
      m_state = 6;
    } else if (result == VO_MODE_TOLERATED_FAILURE || result == VO_MODE_LOST) {
      // The reset stops and clears the mapper and the odometry tracker; the
      // frame's measurements name points the cleared map gives back.
      frame->getMeasurements().clear();
      m_tracker->clear();
      resetExtended();
    }
    return;
  }
  if (m_tracker->process(frame) != TRACKER_MODE_TRACKING) {
    resetExtended();
    return;
  }
  m_state = 6;
  if (!m_transitionPrepared) {
    // The distance runs from the target's origin, in the map's own units before publish applies
    // the scale. A far camera or a small tracked area starts the preparation while the planar
    // tracker still delivers a pose to seed from.
    const float distance = m_camera->getCenter().norm();
    const float area = m_tracker->calculateTrackingAreaRatio();
    if (distance > Configuration::Image::image_extension_starting_distance ||
        area < Configuration::Image::image_extension_starting_area) {
      // A failed preparation leaves the flag false, so the next tracked frame that meets the
      // condition tries again.
      m_transitionPrepared = preparingTransition(frame);
    }
    return;
  }
  m_voMapper->addFrame(frame);
  size_t candidates = 0;
  {
    // The lock is held only for the count, because the mapper's thread works on the same map. A
    // count equal to the limit still waits; the hand-over needs at least one more.
    std::lock_guard<std::mutex> guard(m_extendedMap->getCandidateLock());
    candidates = m_extendedMap->getCandidates().size();
  }
  if (candidates <= static_cast<size_t>(Configuration::Global::global_candidate_count_for_transition)) return;
  m_handedOver = true;
  // The frame's measurements name the planar points: rebind them to the
  // seeded points of the same target position, so that the odometry
  // tracker aligns its first frame to this one.
  const std::map<Mappoint*, Measurement> planar = frame->getMeasurements();
  frame->getMeasurements().clear();
  {
    std::lock_guard<std::mutex> guard(m_extendedMap->getMapLock());
    for (const auto& entry : planar) {
      const Mappoint* p = entry.first;
      if (p == nullptr) continue;
      // Seeded points are copies with other addresses, so they are looked up by their position on
      // the target. A point first measured after the seeding has no counterpart and is left out.
      Mappoint* seeded = m_extendedMap->findMappoint(p->sourceUnitPlane.x(), p->sourceUnitPlane.y());
      if (seeded == nullptr) continue;
      const Measurement& m = entry.second;
      float bx = 0, by = 0, bz = 0;
      m_camera->unproject(bx, by, bz, m.u, m.v);
      frame->addMeasurement(seeded, Measurement(m.u, m.v, bx, by, bz, m.level, seeded, frame));
    }
  }
  // This frame keeps the planar tracker's pose; the odometry tracker takes over with the next
  // frame and uses this one as its predecessor.
  m_voTracker->setPrevFrame(frame);
}

namespace {

/// Median and least depth of points in a keyframe's camera; false for none.
bool seededDepths(const Keyframe* keyframe, const std::vector<Mappoint*>& points, float& median, float& minimum) {
  std::vector<float> depths;
  for (const Mappoint* p : points) {
    // Depth is the z in the keyframe's camera; points at or behind the camera, or without a finite
    // depth, are skipped.
    const float z = (keyframe->getPose() * p->position).z();
    if (z > MathUtil::float_epsilon && std::isfinite(z)) depths.push_back(z);
  }
  if (depths.empty()) return false;
  std::sort(depths.begin(), depths.end());
  // For an even count this is the upper of the two middle values: depths 1, 2, 3 and 4 give 3.
  median = depths[depths.size() / 2];
  minimum = depths.front();
  return true;
}

}  // namespace

bool SuperImageLogic::preparingTransition(Frame* frame) {
  Map* target = mapAt(m_curMapIndex);
  if (target == nullptr || target->getFrames().empty() || target->getFrame(0) == nullptr) return false;
  const Frame* targetKeyframe = target->getFrame(0);
  const GrayImage* targetBase = targetKeyframe->getBaseLayer();
  const GrayImage* frameBase = frame->getBaseLayer();
  if (targetBase == nullptr || frameBase == nullptr) return false;
  {
    std::lock_guard<std::mutex> extended(m_extendedMapLock);
    // The map is emptied first, so that a repeated preparation does not mix its points with those
    // of an earlier one.
    m_extendedMap->clear();
  }
  std::shared_ptr<MemoryPool> pool = MemoryPool::getInstance();
  Keyframe* a = pool->allocateKeyframe();
  Keyframe* b = pool->allocateKeyframe();
  if (a == nullptr || b == nullptr) {
    // Both keyframes are needed. When only one could be had, it goes back to the pool, since
    // otherwise each failed attempt would use one up.
    if (a != nullptr) pool->releaseKeyframe(a);
    if (b != nullptr) pool->releaseKeyframe(b);
    return false;
  }
  // Keyframe a takes the target's stored image and b the live frame with its tracked pose. Each
  // seeded point is then measured in both, which ties the new map to the target's coordinates.
  a->allocate(targetBase->getWidth(), targetBase->getHeight());
  a->clear();
  targetKeyframe->copyTo(a, false);
  b->allocate(frameBase->getWidth(), frameBase->getHeight());
  b->clear();
  frame->copyTo(b, false);
  b->setPose(m_camera->getPose());

  std::vector<Mappoint*> seeded;
  {
    std::lock_guard<std::mutex> guard(m_extendedMap->getMapLock());
    for (const auto& entry : frame->getMeasurements()) {
      const Mappoint* p = entry.first;
      if (p == nullptr) continue;
      Mappoint* q = pool->allocateMappoint();
      // An exhausted pool drops single points rather than the transition; the points already
      // seeded stay in the map.
      if (q == nullptr) continue;
      p->copyTo(q);
      // The source is set to a, so the copy refers to a keyframe of the extended map instead of
      // one that belongs to the target.
      q->sourceFrame = a;
      q->pointLevel = 4;
      q->sourceKeyframeId = a->getKeyframeId();
      float bx = 0, by = 0, bz = 0;
      m_camera->unproject(bx, by, bz, p->sourcePixel.x(), p->sourcePixel.y());
      a->addMeasurement(q, Measurement(p->sourcePixel.x(), p->sourcePixel.y(), bx, by, bz, entry.second.level, q, a));
      const Measurement& m = entry.second;
      m_camera->unproject(bx, by, bz, m.u, m.v);
      b->addMeasurement(q, Measurement(m.u, m.v, bx, by, bz, m.level, q, b));
      m_extendedMap->addMappoint(q);
      m_extendedMap->relate(q, a);
      m_extendedMap->relate(q, b);
      seeded.push_back(q);
    }
    // The seeds of the mapper start at the keyframes' depths.
    for (Keyframe* k : {a, b}) {
      float median = 0, minimum = 0;
      // When no seeded point lies in front of a keyframe, the depths it already has are kept.
      if (seededDepths(k, seeded, median, minimum)) {
        k->setMeanDepth(median);
        k->setMinDepth(minimum);
      }
    }
    a->setCorners();
    m_extendedMap->addFrame(a);
    b->setCorners();
    m_extendedMap->addFrame(b);
  }
  m_voTracker->setMap(m_extendedMap.get());
  m_voTracker->setMode(VO_MODE_TRACKING);
  {
    // resume starts the mapper from the application's thread; it is stopped
    // while its camera takes the frame's intrinsics.
    std::lock_guard<std::mutex> extended(m_extendedMapLock);
    m_voMapper->stop();
    m_mapperCamera->setParameter(m_camera.get());
    m_voMapper->setMap(m_extendedMap.get());
    m_voMapper->start();
  }
  // The mapper receives b after setMap and start, so it handles the keyframe together with the map
  // that b belongs to.
  m_voMapper->addKeyframe(b);
  return true;
}

void SuperImageLogic::resetExtended() {
  // The mapper, the odometry tracker and the map are emptied but stay allocated for the next
  // transition, unlike in dropExtended, which deletes them.
  m_curMapIndex = -1;
  m_preMapIndex = -1;
  {
    std::lock_guard<std::mutex> extended(m_extendedMapLock);
    // A seeded map's mapper works on keyframes the clear gives back.
    if (m_transitionPrepared || m_handedOver) {
      m_voMapper->stop();
      m_voMapper->clear();
      m_voTracker->clear();
    }
    m_extendedMap->clear();
  }
  m_state = 2;
  // With both flags down, the next target starts in the planar stage again and seeds a new map.
  m_transitionPrepared = false;
  m_handedOver = false;
}

void SuperImageLogic::resetMulti() {
  // The tracker object is kept for the next target; only dropMulti deletes it.
  if (m_multiTracker) m_multiTracker->clear();
  m_multiActive = false;
  m_state = 2;
}

void SuperImageLogic::trackingMulti(Frame* frame) {
  if (!m_multiTracker) m_multiTracker = std::make_unique<MultiTracker>();
  // The first target is followed by the planar tracker for one more frame. Its pose and
  // measurements become the first entry, and from then on the multi-target tracker handles known
  // targets while new ones are added below.
  if (!m_multiActive) {
    if (m_tracker->process(frame) != TRACKER_MODE_TRACKING) {
      resetMulti();
      return;
    }
    m_state = 6;
    auto entry = std::make_unique<SingleData>();
    entry->map = mapAt(m_curMapIndex);
    entry->camera.setParameter(m_camera.get());
    entry->camera.setPose(m_camera->getPose());
    // In the map's order (the frame's measurements are ordered by address).
    const auto& measured = frame->getMeasurements();
    if (entry->map != nullptr && !measured.empty()) {
      for (Mappoint* p : entry->map->getMappoints()) {
        auto it = measured.find(p);
        if (it != measured.end()) entry->measurements.push_back(it->second);
      }
    }
    entry->firstTime = true;
    // A count of 1 makes _finalize publish this entry with the initial filter flag on the same
    // frame.
    entry->successCount = 1;
    // release gives the entry up here; from now on it belongs to the multi-target tracker.
    m_multiTracker->addTrackingData(entry.release());
    m_multiTracker->setPrevFrame(frame);
    m_multiTracker->setMode(MT_TRACKER_MODE_TRACKING);
    m_multiActive = true;
    return;
  }
  if (m_multiTracker->process(frame) != MT_TRACKER_MODE_TRACKING) {
    resetMulti();
    return;
  }
  // With the set full, the return also saves the feature extraction and the matching for another
  // target.
  if (static_cast<int>(m_multiTracker->getTrackingSet().size()) >= MAX_MULTI_TARGETS) return;
  Map* found = recognizingSimultaneously(frame);
  if (found == nullptr) return;
  auto entry = std::make_unique<SingleData>();
  entry->map = found;
  entry->camera.setParameter(m_camera.get());
  // The pose comes from the bootstrapper, since m_camera does not hold the new target's pose. With
  // no measurements and a success count of 0, the entry starts behind the first target's.
  entry->camera.setPose(m_bootstrapper->getPose());
  entry->firstTime = false;
  entry->successCount = 0;
  m_multiTracker->addTrackingData(entry.release());
}

Map* SuperImageLogic::recognizingSimultaneously(Frame* frame) {
  std::vector<Mappoint*> trackedPoints;
  const std::set<SingleData*> set = m_multiTracker->getTrackingSet();
  for (SingleData* entry : set) {
    for (const Measurement& m : entry->measurements) {
      // Points already tracked are masked out of the extraction, which leaves the features for
      // targets not yet followed.
      if (m.mappoint != nullptr) trackedPoints.push_back(m.mappoint);
    }
  }
  if (!m_recognizer->extractFeatures3(m_features, frame, trackedPoints)) return nullptr;
  m_candidateTargets.clear();
  if (!m_recognizer->process(m_features, m_candidateTargets)) return nullptr;
  for (int candidate : m_candidateTargets) {
    Map* map = mapAt(candidate);
    if (map == nullptr) continue;
    const bool tracked =
        std::any_of(set.begin(), set.end(), [map](const SingleData* entry) { return entry->map == map; });
    if (tracked) continue;
    // Only the best voted target that is not yet tracked gets an attempt per frame. With
    // candidates 2, 0, 1 and target 2 tracked, target 0 is tried, and target 1 is not reached even
    // if that fails.
    if (!map->isLocalizable()) return nullptr;
    m_bootstrapper->setData(map);
    return m_bootstrapper->process(frame, m_features) ? map : nullptr;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Publishing

void SuperImageLogic::publish(Map* map, SE3 pose, bool filterInitial, bool filterUpdate) {
  // The pose is passed by value, so filtering touches only what is published; the camera and the
  // tracking entries keep their unfiltered pose. The map's name tells the filter which target it
  // handles.
  filterJitter(map->getName(), filterInitial, filterUpdate, pose);
  const Eigen::Matrix4f matrix = pose.getMatrix();
  float m[16];
  std::copy(matrix.data(), matrix.data() + 16, m);
  const float scale = map->getScale();
  // Eigen stores the matrix by columns, so elements 12 to 14 are the translation. With a width of
  // 0.2, a translation of (0.5, 0, 3) is published as (0.1, 0, 0.6).
  for (int k = 12; k < 15; ++k) m[k] *= scale;
  float height = scale;
  if (!map->getFrames().empty() && map->getFrame(0) != nullptr) {
    const GrayImage* layer = map->getFrame(0)->getStandardLayer();
    if (layer != nullptr && layer->getWidth() > 0) {
      // The height follows the aspect of the first keyframe: 640 x 480 at a width of 0.2 gives
      // 0.15. Without a usable layer the target is published as a square.
      height = scale * static_cast<float>(layer->getHeight()) / static_cast<float>(layer->getWidth());
    }
  }
  std::lock_guard<CriticalSection> guard(m_trackedObject->getLock());
  m_trackedObject->addTrackable(TRACKED_IMAGE, map->getName(), map->getUuid(), m, scale, height);
}

void SuperImageLogic::_finalize() {
  m_trackedObject->clear();
  m_trackedObject->setStatus(m_state);
  if (m_trackingMode == MULTI && m_multiTracker) {
    for (SingleData* entry : m_multiTracker->getTrackingSet()) {
      if (entry->map == nullptr) continue;
      // An entry with a success count of 0 or 1 uses the initial filter flag, and from 2 on the
      // update flag.
      const bool filterFirst = entry->successCount < 2;
      publish(entry->map, entry->camera.getPose(), filterFirst, !filterFirst);
    }
  } else {
    std::lock_guard<std::mutex> guard(m_extendedMapLock);
    Map* map = mapAt(m_curMapIndex);
    if (m_state > 5 && map != nullptr) {
      {
        // The object's lock is held only for the points, because publish takes the same lock
        // itself.
        std::lock_guard<CriticalSection> guard2(m_trackedObject->getLock());
        planar::publishMapPoints(*m_trackedObject, *map);
      }
      const int successive = m_tracker->getSuccessivelyTrackedFrameCount();
      // Exactly one tracked frame sets the initial filter flag and more than one the update flag;
      // with a count of 0 neither is set.
      publish(map, m_camera->getPose(), successive == 1, successive > 1);
    }
  }
  publishGuide();
}

}  // namespace orvexAR
