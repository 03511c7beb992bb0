#pragma once
// Conversions between the library's 16-float matrices (column-major, as poses
// and projection matrices are handed out) and OvxFloat4x4, and the
// elementary transforms an application places content with. Angles in
// radians; sine and cosine in single precision.
//
// Stateless; any thread.

#include <array>

#include "platform/facade/OvxFloat4x4.h"

namespace orvexAR::MatrixUtil {

/// c0 = floats 0-3, c1 = 4-7, c2 = 8-11, c3 = 12-15 of `floats` (16 floats).
OvxFloat4x4 makeMatrix(const float* floats);
/// The 16 floats of `m`, column by column (the inverse of makeMatrix).
std::array<float, 16> floatArray(const OvxFloat4x4& m);

/// The identity with c3 = (x, y, z, 1).
OvxFloat4x4 translation(float x, float y, float z);
/// The diagonal matrix (x, y, z, 1).
OvxFloat4x4 scale(float x, float y, float z);
/// Rotations by `angle` about one axis (right-handed: x turns y towards z).
OvxFloat4x4 rotationAroundX(float angle);
OvxFloat4x4 rotationAroundY(float angle);
OvxFloat4x4 rotationAroundZ(float angle);
/// Rx(x) Ry(y) Rz(z): a vector is turned about z first, then y, then x.
OvxFloat4x4 rotation(float x, float y, float z);

/// a x b.
OvxFloat4x4 multiply(const OvxFloat4x4& a, const OvxFloat4x4& b);
/// m x translation(x, y, z): `m` followed by a move in its own frame.
OvxFloat4x4 translate(float x, float y, float z, const OvxFloat4x4& m);
/// m x rotation(x, y, z): `m` followed by a turn in its own frame.
OvxFloat4x4 rotate(float x, float y, float z, const OvxFloat4x4& m);

}  // namespace orvexAR::MatrixUtil
