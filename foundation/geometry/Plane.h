#pragma once
// Plane: one scene plane of a SLAM map: a x + b y + c z + d = 0 with a
// cached inverse normal length, the map points on it and a coordinate frame
// placed on it.
//
// The mapper fits (a, b, c, d) (MathUtil::plane), calls setDenom(), then
// collects the points for which isOnPlane() holds and sets planeFrame.
//
// Ownership: the map that holds the plane owns it; memberPoints only refers
// to map points, it never owns or touches them.
// Threading: none inside; guarded by the lock of the map that holds it.

#include "foundation/geometry/SE3.h"

#include <cstdint>
#include <set>

namespace orvexAR {

class Mappoint;

class Plane {
 public:
  /// Id -1, zero coefficients, invNorm 0, no points, identity frame, not
  /// confirmed.
  Plane() = default;

  /// invNorm <- 1 / sqrt(a^2 + b^2 + c^2).
  void setDenom();
  /// Euclidean distance of (x, y, z) to the plane once setDenom() has run
  /// (invNorm |a x + b y + c z + d|); 0 for every point before.
  float distance(float x, float y, float z) const;
  /// distance(x, y, z) < tolerance, strictly.
  bool isOnPlane(float x, float y, float z, float tolerance) const;

  int32_t planeId = -1;  ///< Identity of the plane; copied into its map points.
  float a = 0.0f;        ///< Coefficients; (a, b, c) need not be unit length.
  float b = 0.0f;
  float c = 0.0f;
  float d = 0.0f;
  float invNorm = 0.0f;               ///< 1 / |(a, b, c)| as of the last setDenom().
  std::set<Mappoint*> memberPoints;   ///< Map points on the plane, not owned.
  SE3 planeFrame;                     ///< Coordinate frame on the plane.
  bool confirmed = false;             ///< Set by the mapper once enough points lie on it.
};

}  // namespace orvexAR
