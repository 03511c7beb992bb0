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

}  // namespace mapqueries
}  // namespace orvexAR
