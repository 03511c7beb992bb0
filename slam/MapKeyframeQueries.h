#pragma once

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

}  // namespace mapqueries
}  // namespace orvexAR
