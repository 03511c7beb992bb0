/*
 * Turns a camera's viewing direction into the numbered cell of a cup-shaped shell around the box,
 * and packs cell results into a flat float array. A frame's pose becomes a two-point ray in box
 * coordinates, which is tested against the placed triangles in table order. Placed vertices and
 * covered cells belong to the caller; the only state here is two constant tables, built on first
 * use.
 */
#include "Tracker/UnifiedTracker/BoxCoverage.h"

#include "Tracker/UnifiedTracker/SE3d.h"
#include "Tracker/UnifiedTracker/kvFrame.h"

#include <cmath>

namespace orvexAR {
namespace coverage {

namespace {

std::array<Eigen::Vector3f, VERTEX_COUNT> makeUnitVertices() {
  static const float outer[8][2] = {{0.2f, 0.5f},   {0.5f, 0.2f},   {0.5f, -0.2f}, {0.2f, -0.5f},
                                    {-0.2f, -0.5f}, {-0.5f, -0.2f}, {-0.5f, 0.2f}, {-0.2f, 0.5f}};
  static const float inner[8][2] = {{0.1f, 0.25f},   {0.25f, 0.1f},   {0.25f, -0.1f}, {0.1f, -0.25f},
                                    {-0.1f, -0.25f}, {-0.25f, -0.1f}, {-0.25f, 0.1f}, {-0.1f, 0.25f}};
  std::array<Eigen::Vector3f, VERTEX_COUNT> v;
  for (int j = 0; j < 8; ++j) {
    v[j] = Eigen::Vector3f(outer[j][0], outer[j][1], 0.5f);
    v[8 + j] = Eigen::Vector3f(outer[j][0], outer[j][1], -0.2f);
    v[16 + j] = Eigen::Vector3f(inner[j][0], inner[j][1], -0.5f);
  }
  return v;
}

// Index order carries meaning: cellOf halves a band index, so the two triangles of a quad must
// stay adjacent. At j = 7, n wraps to 0 and closes the ring: t[14] = {7, 0, 15}, t[15] = {0, 8,
// 15}. Swapping two corners would turn a normal inward and make hitTest reject views from outside.
std::array<std::array<int, 3>, TRIANGLE_COUNT> makeTriangles() {
  std::array<std::array<int, 3>, TRIANGLE_COUNT> t{};
  for (int j = 0; j < 8; ++j) {
    const int n = (j + 1) % 8;
    t[2 * j] = {j, n, 8 + j};
    t[2 * j + 1] = {n, 8 + n, 8 + j};
    t[16 + 2 * j] = {8 + j, 8 + n, 16 + j};
    t[17 + 2 * j] = {8 + n, 16 + n, 16 + j};
  }
  const int cap[6][3] = {{18, 19, 20}, {18, 20, 21}, {18, 21, 22}, {18, 22, 23}, {18, 23, 16}, {18, 16, 17}};
  for (int k = 0; k < 6; ++k) t[BAND_TRIANGLE_COUNT + k] = {cap[k][0], cap[k][1], cap[k][2]};
  return t;
}

}  // namespace

const std::array<Eigen::Vector3f, VERTEX_COUNT>& unitVertices() {
  static const std::array<Eigen::Vector3f, VERTEX_COUNT> table = makeUnitVertices();
  return table;
}

const std::array<std::array<int, 3>, TRIANGLE_COUNT>& triangles() {
  static const std::array<std::array<int, 3>, TRIANGLE_COUNT> table = makeTriangles();
  return table;
}

int hitTest(Eigen::Vector3f& point, const Eigen::Vector3f ray[2], const Eigen::Vector3f triangle[3]) {
  const Eigen::Vector3f u = triangle[1] - triangle[0];
  const Eigen::Vector3f v = triangle[2] - triangle[0];
  const Eigen::Vector3f n = u.cross(v);
  const float length = n.norm();
  if (length < DEGENERATE_LIMIT) return HIT_DEGENERATE;
  const Eigen::Vector3f dir = ray[1] - ray[0];
  // n points outward, so an incoming ray has a negative dot product and the minus makes it
  // positive. A head-on ray gives 1 and passes; one at 45 degrees gives about 0.707 and fails.
  if (-(n / length).dot(dir) < FACING_COSINE) return HIT_NONE;
  const Eigen::Vector3f w0 = ray[0] - triangle[0];
  const float a = -n.dot(w0);
  const float b = n.dot(dir);
  if (std::fabs(b) < DEGENERATE_LIMIT) return a == 0.0f ? HIT_IN_PLANE : HIT_NONE;
  const float r = a / b;
  // Drops hits behind the origin only. r may exceed 1: P1 gives the direction, not the end of the
  // ray.
  if (r < 0.0f) return HIT_NONE;
  point = ray[0] + r * dir;
  const float uu = u.dot(u);
  const float uv = u.dot(v);
  const float vv = v.dot(v);
  const Eigen::Vector3f w = point - triangle[0];
  const float wu = w.dot(u);
  const float wv = w.dot(v);
  // Solves w = s u + t v. d equals -|n|^2, so the degenerate check above keeps it from being zero.
  // By now point is written, so it can change on a miss too.
  const float d = uv * uv - uu * vv;
  const float s = (uv * wv - vv * wu) / d;
  if (s < 0.0f || s > 1.0f) return HIT_NONE;
  const float t = (uv * wu - uu * wv) / d;
  return (t >= 0.0f && s + t <= 1.0f) ? HIT : HIT_NONE;
}

std::array<Eigen::Vector3f, VERTEX_COUNT> placeVertices(const Eigen::Vector3f& centre, const Eigen::Vector3f& size) {
  std::array<Eigen::Vector3f, VERTEX_COUNT> placed;
  const auto& unit = unitVertices();
  for (int i = 0; i < VERTEX_COUNT; ++i) placed[i] = centre + size.cwiseProduct(unit[i]);
  return placed;
}

int cellOf(const std::array<Eigen::Vector3f, VERTEX_COUNT>& vertices, const Eigen::Vector3f& p0,
           const Eigen::Vector3f& p1) {
  const Eigen::Vector3f ray[2] = {p0, p1};
  const auto& table = triangles();
  Eigen::Vector3f point;
  for (int k = 0; k < TRIANGLE_COUNT; ++k) {
    const Eigen::Vector3f corners[3] = {vertices[table[k][0]], vertices[table[k][1]], vertices[table[k][2]]};
    // The lowest index wins, not the nearest hit. Triangle 5 gives cell 2, triangle 17 gives cell
    // 8; degenerate triangles are passed over.
    if (hitTest(point, ray, corners) == HIT) return k < BAND_TRIANGLE_COUNT ? k / 2 : CAP_CELL;
  }
  return -1;
}

void viewRay(const Eigen::Matrix3d& rotation, const Eigen::Vector3d& translation, const SE3& objectFromWorld,
             Eigen::Vector3f& p0, Eigen::Vector3f& p1) {
  const Eigen::Vector3d centre = -rotation.transpose() * translation;
  const Eigen::Vector3d direction = rotation.row(2).transpose();
  // A rigid transform keeps p1 - p0 at unit length up to rounding, which the facing test in
  // hitTest relies on.
  p0 = objectFromWorld * Eigen::Vector3f(centre.cast<float>());
  p1 = objectFromWorld * Eigen::Vector3f((centre + direction).cast<float>());
}

int cellOfFrame(const kvFrame& frame, const std::array<Eigen::Vector3f, VERTEX_COUNT>& vertices,
                const SE3& objectFromWorld) {
  SE3d camFromWorld;
  if (!frame.getPose(camFromWorld)) return -1;
  Eigen::Vector3f p0;
  Eigen::Vector3f p1;
  viewRay(camFromWorld.rotationMatrix(), camFromWorld.translation(), objectFromWorld, p0, p1);
  return cellOf(vertices, p0, p1);
}

std::array<float, BOX_ARRAY_FLOATS> boxArray(const Eigen::Vector3f& centre, const Eigen::Vector3f& size,
                                             int currentCell, const std::set<int>& coveredCells) {
  std::array<float, BOX_ARRAY_FLOATS> out{};
  for (int i = 0; i < 3; ++i) {
    out[i] = centre[i];
    out[3 + i] = size[i];
  }
  // Padding is zero and cell 0 is valid, so a reader needs this count to find the end. Covered {2,
  // 8, 32} with current cell 8 gives 4, 8, then 2, 8, 32; an empty set gives 1.
  out[6] = static_cast<float>(coveredCells.size() + 1);
  out[7] = static_cast<float>(currentCell);
  size_t index = 8;
  for (int cell : coveredCells) {
    if (index >= out.size()) break;  // at most 17 cells exist; kept as a bound
    out[index++] = static_cast<float>(cell);
  }
  return out;
}

}  // namespace coverage
}  // namespace orvexAR
