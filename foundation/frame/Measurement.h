#pragma once
// Measurement: where one map point was seen in one frame. A 40-byte value
// copied into the frames' measurement maps; it owns nothing.

#include <cstdint>

namespace orvexAR {

class Mappoint;
class Frame;

class Measurement {
 public:
  /// Pixel column in the observing frame's standard layer.
  float u = 0.0f;
  /// Pixel row in the observing frame's standard layer.
  float v = 0.0f;
  /// The point observed; not owned.
  Mappoint* mappoint = nullptr;
  /// The observing frame or keyframe; not owned.
  Frame* frame = nullptr;
  /// Unit viewing direction of (u, v) in the observing camera.
  float bearingX = 0.0f;
  float bearingY = 0.0f;
  float bearingZ = 0.0f;
  /// Pyramid level of the observation (the trackers store the standard one).
  int32_t level = 0;

  /// u, v 0, no map point, no frame.
  Measurement() = default;
  /// Position and references; bearing (0, 0, 0) and level 0.
  Measurement(float u, float v, Mappoint* mappoint, Frame* frame);
  /// Every field, in this argument order.
  Measurement(float u, float v, float bearingX, float bearingY, float bearingZ, int level,
              Mappoint* mappoint, Frame* frame);
};

}  // namespace orvexAR
