/*
 * Measures how far points lie from a plane; setDenom() must run again after any coefficient
 * changes, before distances are used.
 */
#include "foundation/geometry/Plane.h"

#include <cmath>

namespace orvexAR {

void Plane::setDenom() { invNorm = 1.0f / std::sqrt(a * a + b * b + c * c); }

float Plane::distance(float x, float y, float z) const { return invNorm * std::fabs(a * x + b * y + c * z + d); }

bool Plane::isOnPlane(float x, float y, float z, float tolerance) const { return distance(x, y, z) < tolerance; }

}  // namespace orvexAR
