#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace orvexAR {

class vxMap;

/// The answers the map-building modes give about their working map's
/// keyframes and points (keyframe count, point count, a keyframe's standard
/// layer and its size).
///
/// Threading: each function takes the map's lock itself, so the caller holds
/// its mode's own locks but never the map lock. A null map answers 0 or null.
namespace mapqueries {

/// Number of keyframes.
int keyframeCount(vxMap* map);
/// Number of map points.
int pointCount(vxMap* map);
/// Pixels of keyframe i's standard layer, null outside the map or without one.
unsigned char* keyframePixels(vxMap* map, int i);

enum class LayerMeasure { SIZE, WIDTH, HEIGHT };
/// Size, width or height of keyframe i's standard layer; 0 outside the map,
/// without a layer, and on a map of fewer than two keyframes (a single
/// keyframe is the start's, not yet a map).
int keyframeLayerMeasure(vxMap* map, int i, LayerMeasure what);

/// The same answers for a mode with one working map that takes its frame
/// lock and then its mode lock around every query (the order its steps take
/// them in), so the map pointer is read under both. Made on the spot from
/// the mode's members; it holds no lock between calls.
class GuardedMapQueries {
 public:
  GuardedMapQueries(std::mutex& frameLock, std::mutex& modeLock, const std::unique_ptr<vxMap>& map)
      : m_frameLock(frameLock), m_modeLock(modeLock), m_map(map) {}

  int keyframeCount() const;
  int pointCount() const;
  /// The map's identifier as text (at most 32 characters); empty without a
  /// map.
  std::string uuid() const;
  unsigned char* keyframePixels(int i) const;
  int keyframeLayerMeasure(int i, LayerMeasure what) const;

 private:
  std::mutex& m_frameLock;
  std::mutex& m_modeLock;
  const std::unique_ptr<vxMap>& m_map;
};

}  // namespace mapqueries
}  // namespace orvexAR
