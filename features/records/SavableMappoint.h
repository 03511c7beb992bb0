#pragma once
// SavableMappoint: the 52-byte file record of a map point (13 float32): world
// position, the point one source pixel to the right, the point one source
// pixel down (3 floats each), source pixel u, v and unit-plane x, y.

namespace orvexAR {

class Mappoint;

class SavableMappoint {
 public:
  /// Floats 0-2: world position.
  float position[3] = {0, 0, 0};
  /// Floats 3-5: the point one source pixel to the right.
  float rightPoint[3] = {0, 0, 0};
  /// Floats 6-8: the point one source pixel down.
  float downPoint[3] = {0, 0, 0};
  /// Floats 9-10: source pixel in the source keyframe's standard layer.
  float sourcePixel[2] = {0, 0};
  /// Floats 11-12: the source pixel on the source camera's unit plane.
  float sourceUnitPlane[2] = {0, 0};

  /// Copies the five fields from the map point.
  void set(const Mappoint& point);
};

static_assert(sizeof(SavableMappoint) == 52, "SavableMappoint is a 52-byte file record");

}  // namespace orvexAR
