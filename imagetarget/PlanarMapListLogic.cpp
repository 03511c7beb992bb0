/*
 * Keeps a list of loaded maps and points one bootstrapper and one tracker at whichever map is
 * being tried. localise picks a map by index and, on success, passes the camera pose and the frame
 * on to the tracker; publishMap copies a map into the tracked object through the planar helpers,
 * which MappingLogic also uses. The count, uuid and keyframe queries take m_lock themselves, while
 * mapAt, localise and the reset methods take no lock.
 */
#include "imagetarget/PlanarMapListLogic.h"

#include <algorithm>
#include <cstring>

#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/image/GrayImage.h"
#include "imagetarget/Bootstrapper.h"
#include "imagetarget/Map.h"
#include "imagetarget/SuperImageLogic.h"
#include "imagetarget/Tracker.h"
#include "runtime/TrackedInfo.h"
#include "runtime/TrackedObject.h"

namespace orvexAR {

namespace planar {

// Appends one camera per keyframe, so the object has to be cleared beforehand or cameras of
// earlier frames pile up.
void publishKeyframeCameras(TrackedObject& object, Map& map) {
  for (Frame* keyframe : map.getFrames()) {
    RenderCamera camera;
    const GrayImage* base = keyframe->getBaseLayer();
    // The width test prevents a division by zero; without a usable base layer the aspect keeps its
    // default. A 640 by 480 layer gives 0.5 * 480 / 640 = 0.375.
    if (base != nullptr && base->getWidth() > 0)
      camera.aspect = 0.5f * float(base->getHeight()) / float(base->getWidth());
    const Eigen::Matrix4f cameraToWorld = keyframe->getPose().inverse().getMatrix();
    std::memcpy(camera.cameraToWorld, cameraToWorld.data(), sizeof(camera.cameraToWorld));
    object.keyframeCameras.push_back(camera);
  }
}

void publishMapPoints(TrackedObject& object, Map& map) {
  const std::vector<Mappoint*>& points = map.getMappoints();
  // The object's arrays have a fixed capacity, so points beyond it are dropped and the first ones
  // in map order are kept.
  const int count = int(std::min<size_t>(points.size(), size_t(MAX_PUBLISHED_POINTS)));
  for (int i = 0; i < count; ++i) {
    const Mappoint* p = points[size_t(i)];
    for (int c = 0; c < 3; ++c) object.featurePoints[i][c] = p->position[c];
    // The id is just the position in this list, so it follows the order of the map's points.
    object.featureIds[i] = static_cast<int16_t>(i);
    // Keeps the low 16 bits and reads them as signed: 0x12345 becomes 0x2345, and 0xffff becomes
    // -1.
    object.featureStates[i] = static_cast<int16_t>(static_cast<uint16_t>(p->validity & 0xffff));
  }
  object.featureCount = count;
  object.featureIdCount = count;
}

// minKeyframes lets a caller ask for a larger map. With one keyframe and i = 0, a minimum of 1
// returns the layer and a minimum of 2 returns null.
GrayImage* keyframeLayer(Map* map, int i, size_t minKeyframes) {
  if (map == nullptr || i < 0) return nullptr;
  std::vector<Frame*>& frames = map->getFrames();
  if (frames.size() < minKeyframes || i >= int(frames.size())) return nullptr;
  Frame* frame = frames[size_t(i)];
  return frame != nullptr ? frame->getStandardLayer() : nullptr;
}

}  // namespace planar

PlanarMapListLogic::PlanarMapListLogic() = default;

PlanarMapListLogic::~PlanarMapListLogic() {
  std::lock_guard<std::mutex> guard(m_lock);
  // The tracker and the bootstrapper may still point at a map in maps_, so they go first.
  tracker_.reset();
  bootstrapper_.reset();
  maps_.clear();
}

bool PlanarMapListLogic::makeBootstrapperAndTracker() {
  if (!bootstrapper_) {
    auto bootstrapper = std::make_unique<Bootstrapper>();
    if (!bootstrapper->initialize("none")) return false;
    bootstrapper_ = std::move(bootstrapper);
  }
  bootstrapper_->setCamera(m_camera.get());
  if (!tracker_) tracker_ = std::make_unique<Tracker>();
  tracker_->setCamera(m_camera.get());
  return true;
}

bool PlanarMapListLogic::isLocalizable(int i) const {
  const Map* map = mapAt(i);
  return map != nullptr && map->isLocalizable();
}

void PlanarMapListLogic::fallBackAfterFailures(IOStatus fallback) {
  // A count equal to the limit still returns; only the next failure switches the state. Clearing
  // the count then gives later attempts a full allowance again.
  if (failureCount_ <= MAX_RELOCALIZATION_FAILURES) return;
  failureCount_ = 0;
  m_state = fallback;
}

void PlanarMapListLogic::resetForLoading() {
  if (tracker_) {
    // The raw map pointers are dropped here and in the bootstrapper before resetMaps destroys the
    // maps behind them.
    tracker_->clear();
    tracker_->setMap(nullptr);
    tracker_->setMode(TRACKER_MODE_TRACKING);
  }
  if (bootstrapper_) bootstrapper_->setData(nullptr);
  resetMaps();
}

// Needs makeBootstrapperAndTracker to have succeeded, as neither part is checked for null. Both
// are pointed at map i before the tests, so they keep it after a failed attempt, or null if i is
// out of range. The camera pose and the tracker's previous frame change only on success.
bool PlanarMapListLogic::localise(Frame* frame, int i) {
  Map* map = mapAt(i);
  bootstrapper_->setData(map);
  tracker_->setMap(map);
  if (map == nullptr || !map->isLocalizable() || !bootstrapper_->process(frame)) return false;
  m_camera->setPose(bootstrapper_->getPose());
  tracker_->setPrevFrame(frame);
  tracker_->setMode(TRACKER_MODE_TRACKING);
  return true;
}

Map* PlanarMapListLogic::mapAt(int i) const {
  if (i < 0 || i >= int(maps_.size())) return nullptr;
  return maps_[size_t(i)].get();
}

void PlanarMapListLogic::resetMaps() {
  maps_.clear();
  // Minus one selects no map; an old index could otherwise pick a wrong entry in the next list.
  curMapIndex_ = -1;
  preMapIndex_ = -1;
  failureCount_ = 0;
}

std::unique_ptr<Map> PlanarMapListLogic::loadEntry(const FileInfo& entry) {
  auto map = std::make_unique<Map>();
  // The entry is const, so load is given a local copy to work on.
  FileInfo copy = entry;
  if (!map->load(copy)) return nullptr;
  map->setName(SuperImageLogic::fileStem(entry.getFileName()));
  return map;
}

void PlanarMapListLogic::publishMap(Map& map, bool cameras, TrackerType type, const float* pose) {
  // One lock covers cameras, points and trackable, so a reader holding it sees them together.
  std::lock_guard<CriticalSection> guard(m_trackedObject->getLock());
  if (cameras) planar::publishKeyframeCameras(*m_trackedObject, map);
  planar::publishMapPoints(*m_trackedObject, map);
  m_trackedObject->addTrackable(type, map.getName(), map.getUuid(), pose);
}

int PlanarMapListLogic::getKeyframeCount() {
  std::lock_guard<std::mutex> lock(m_lock);
  Map* map = getCurMap();
  return map != nullptr ? int(map->getFrames().size()) : 0;
}

int PlanarMapListLogic::getFeatureCount() {
  std::lock_guard<std::mutex> lock(m_lock);
  Map* map = getCurMap();
  return map != nullptr ? int(map->getMappoints().size()) : 0;
}

bool PlanarMapListLogic::save(const char* path) {
  (void)path;
  return false;
}

int PlanarMapListLogic::getMapCount() {
  std::lock_guard<std::mutex> lock(m_lock);
  return int(maps_.size());
}

const char* PlanarMapListLogic::getMapUuidText(int i) {
  std::lock_guard<std::mutex> lock(m_lock);
  Map* map = mapAt(i);
  if (map == nullptr) return nullptr;
  // The buffer is shared by all calls, so a result holds only until the next one. Zeroing it first
  // removes the tail of an earlier text, and a longer uuid is cut at UUID_LENGTH.
  uuidBuffer_.fill('\0');
  const std::string& uuid = map->getUuid();
  std::memcpy(uuidBuffer_.data(), uuid.data(), std::min<size_t>(uuid.size(), UUID_LENGTH));
  return uuidBuffer_.data();
}

std::string PlanarMapListLogic::getMapUuid(int i) {
  // m_lock is not taken here because getMapUuidText takes it, and a std::mutex must not be locked
  // twice by one thread.
  const char* text = getMapUuidText(i);
  return text != nullptr ? std::string(text) : std::string();
}

unsigned char* PlanarMapListLogic::getMapKeyframe(int i) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Here i counts keyframes of the first map, unlike in getMapUuidText, where it selects the map.
  GrayImage* layer = planar::keyframeLayer(mapAt(0), i, 1);
  return layer != nullptr ? layer->getData() : nullptr;
}

int PlanarMapListLogic::getMapKeyframeSize(int i) {
  std::lock_guard<std::mutex> lock(m_lock);
  GrayImage* layer = planar::keyframeLayer(mapAt(0), i, 2);
  return layer != nullptr ? layer->getStride() * layer->getHeight() : 0;
}

int PlanarMapListLogic::getMapKeyframeWidth(int i) {
  std::lock_guard<std::mutex> lock(m_lock);
  GrayImage* layer = planar::keyframeLayer(mapAt(0), i, 2);
  return layer != nullptr ? layer->getWidth() : 0;
}

int PlanarMapListLogic::getMapKeyframeHeight(int i) {
  std::lock_guard<std::mutex> lock(m_lock);
  GrayImage* layer = planar::keyframeLayer(mapAt(0), i, 2);
  return layer != nullptr ? layer->getHeight() : 0;
}

}  // namespace orvexAR
