/*
 * Answers count and image questions about a map in two layers. The free functions take the map's
 * lock for one read, and the guarded class first takes its mode's frame and mode locks, then
 * forwards the raw map pointer to them. The resulting lock order is frame, mode, map. The mutexes
 * are not recursive, so a caller that already holds one of the locks a query takes must not make
 * that query.
 */
#include "slam/MapKeyframeQueries.h"

#include <mutex>
#include <vector>

#include "foundation/frame/Frame.h"
#include "foundation/image/GrayImage.h"
#include "slam/vxMap.h"

namespace orvexAR {
namespace mapqueries {

namespace {

/// Keyframe i's standard layer, or null outside the map. The map lock is held.
GrayImage* standardLayerOf(const vxMap& map, int i) {
  const std::vector<Frame*>& frames = map.getFrames();
  // The negative test has to come before the cast, since -1 as size_t would become a huge index.
  // With three keyframes, 2 passes while 3 and -1 give null.
  if (i < 0 || i >= static_cast<int>(frames.size())) return nullptr;
  Frame* keyframe = frames[static_cast<size_t>(i)];
  return keyframe != nullptr ? keyframe->getStandardLayer() : nullptr;
}

}  // namespace

int keyframeCount(vxMap* map) {
  if (map == nullptr) return 0;
  std::lock_guard<std::mutex> mapGuard(map->getMapLock());
  return static_cast<int>(map->getFrames().size());
}

int pointCount(vxMap* map) {
  if (map == nullptr) return 0;
  std::lock_guard<std::mutex> mapGuard(map->getMapLock());
  return static_cast<int>(map->getMappoints().size());
}

unsigned char* keyframePixels(vxMap* map, int i) {
  if (map == nullptr) return nullptr;
  std::lock_guard<std::mutex> mapGuard(map->getMapLock());
  GrayImage* layer = standardLayerOf(*map, i);
  return layer != nullptr ? layer->getData() : nullptr;
}

int keyframeLayerMeasure(vxMap* map, int i, LayerMeasure what) {
  if (map == nullptr) return 0;
  std::lock_guard<std::mutex> mapGuard(map->getMapLock());
  // Counted under the same lock as the lookup, so the answer fits the list being indexed. With a
  // single keyframe, index 0 gives 0 here although keyframePixels still returns its pixels.
  if (map->getFrames().size() < 2) return 0;
  const GrayImage* layer = standardLayerOf(*map, i);
  if (layer == nullptr) return 0;
  switch (what) {
    case LayerMeasure::SIZE: return layer->getSize();
    case LayerMeasure::WIDTH: return layer->getWidth();
    case LayerMeasure::HEIGHT: return layer->getHeight();
  }
  return 0;
}

namespace {

/// The frame lock, then the mode lock.
class BothLocks {
 public:
  BothLocks(std::mutex& frameLock, std::mutex& modeLock) : m_frame(frameLock), m_mode(modeLock) {}

 private:
  // Members are constructed in declaration order, whatever the initializer list says, and
  // destroyed in reverse. Swapping these two lines would therefore swap the lock order.
  std::lock_guard<std::mutex> m_frame;
  std::lock_guard<std::mutex> m_mode;
};

}  // namespace

int GuardedMapQueries::keyframeCount() const {
  BothLocks locks(m_frameLock, m_modeLock);
  // The namespace qualifier is needed because the member of the same name hides the free function.
  return mapqueries::keyframeCount(m_map.get());
}

int GuardedMapQueries::pointCount() const {
  BothLocks locks(m_frameLock, m_modeLock);
  return mapqueries::pointCount(m_map.get());
}

std::string GuardedMapQueries::uuid() const {
  BothLocks locks(m_frameLock, m_modeLock);
  if (!m_map) return std::string();
  return m_map->getUuid().substr(0, 32);
}

unsigned char* GuardedMapQueries::keyframePixels(int i) const {
  BothLocks locks(m_frameLock, m_modeLock);
  return mapqueries::keyframePixels(m_map.get(), i);
}

int GuardedMapQueries::keyframeLayerMeasure(int i, LayerMeasure what) const {
  BothLocks locks(m_frameLock, m_modeLock);
  return mapqueries::keyframeLayerMeasure(m_map.get(), i, what);
}

}  // namespace mapqueries
}  // namespace orvexAR
