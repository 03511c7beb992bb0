#pragma once
// Scan coverage of the bounding box: which parts of the box surface the
// keyframes of a scan have looked at, and which part the camera looks at
// now.
//
// The box surface is a fixed cup of 38 triangles over 24 unit vertices
// (three octagonal rings at z = 0.5, -0.2 and -0.5), open at the top ring.
// Triangles 2c and 2c + 1 form cell c (0 to 7 the side band, 8 to 15 the
// slanted band); the six cap triangles form cell 32. Every triangle's
// normal (V1 - V0) x (V2 - V0) points out of the cup. A unit vertex
// (a, b, c) stands at centre + size * (a, b, c) in box (object)
// coordinates.
//
// A view is a camera with a world-to-camera pose (R, t): its ray runs from
// the camera centre -R^T t along the viewing direction R^T (0, 0, 1),
// carried into box coordinates by the inverse of the map's convert pose.
//
// Threading: plain values and free functions.

#include "foundation/geometry/SE3.h"

#include <Eigen/Core>

#include <array>
#include <set>
#include <vector>

namespace orvexAR {

class kvFrame;

namespace coverage {

/// Unit vertices of the shell.
constexpr int VERTEX_COUNT = 24;
/// Triangles of the shell: 32 band triangles, then 6 cap triangles.
constexpr int TRIANGLE_COUNT = 38;
constexpr int BAND_TRIANGLE_COUNT = 32;
/// The cell of the cap triangles.
constexpr int CAP_CELL = 32;
/// Floats of the guide data's box array.
constexpr int BOX_ARRAY_FLOATS = 27;
/// Smallest |normal| (and |n . dir|) that counts as non-zero.
constexpr float DEGENERATE_LIMIT = 1e-6f;
/// cos(30 degrees): the ray must meet a face within 30 degrees of its normal.
constexpr float FACING_COSINE = 0.8660254f;

/// Results of hitTest.
enum HitResult : int { HIT_DEGENERATE = -1, HIT_NONE = 0, HIT = 1, HIT_IN_PLANE = 2 };

/// The unit vertex table.
const std::array<Eigen::Vector3f, VERTEX_COUNT>& unitVertices();
/// The vertex indices of triangle k (0 <= k < TRIANGLE_COUNT).
const std::array<std::array<int, 3>, TRIANGLE_COUNT>& triangles();

/// The ray P0 -> P1 against triangle (V0, V1, V2), float32 throughout: -1
/// for a degenerate triangle, 0 for no hit (also when the ray meets the face
/// from inside or beyond 30 degrees of its normal), 1 for a hit with the
/// point written to `point`, 2 for a ray in the triangle's plane. The
/// facing test takes P1 - P0 as a unit vector.
int hitTest(Eigen::Vector3f& point, const Eigen::Vector3f ray[2], const Eigen::Vector3f triangle[3]);

/// The 24 vertices placed in the box.
std::array<Eigen::Vector3f, VERTEX_COUNT> placeVertices(const Eigen::Vector3f& centre, const Eigen::Vector3f& size);

/// The cell that the ray from P0 to P1 (box coordinates) hits first: band
/// triangles in index order, then the cap; -1 when it hits none.
int cellOf(const std::array<Eigen::Vector3f, VERTEX_COUNT>& vertices, const Eigen::Vector3f& p0,
           const Eigen::Vector3f& p1);

/// The ray of a view in box coordinates: camFromWorld is the view's pose,
/// objectFromWorld the inverse convert pose. The centre and centre + d are
/// rounded to float before the transform.
void viewRay(const Eigen::Matrix3d& rotation, const Eigen::Vector3d& translation, const SE3& objectFromWorld,
             Eigen::Vector3f& p0, Eigen::Vector3f& p1);

/// The cell of a scanning frame, -1 for none or a broken pose.
int cellOfFrame(const kvFrame& frame, const std::array<Eigen::Vector3f, VERTEX_COUNT>& vertices,
                const SE3& objectFromWorld);

/// The box array: centre, size, covered count + 1, current cell, the
/// covered cells ascending, zeros after.
std::array<float, BOX_ARRAY_FLOATS> boxArray(const Eigen::Vector3f& centre, const Eigen::Vector3f& size,
                                             int currentCell, const std::set<int>& coveredCells);

}  // namespace coverage
}  // namespace orvexAR
