/*
 * Builds an upright box frame from a device attitude and fits a robust box to points expressed in
 * that frame. gravityBoxFrame gets its rotation from deviceRotation and places the origin along
 * the camera's z axis; the caller is expected to bring map points into that frame before passing
 * them to fitSceneBox. Outputs are written only once the inputs have passed their checks, so a
 * failed call leaves the previous box or pose in place.
 */
#include "Tracker/UnifiedTracker/SceneBox.h"

#include <algorithm>
#include <cmath>

namespace orvexAR {

namespace {

/// Depth of the box origin in front of the camera, per median depth.
constexpr float kBoxDepthShare = 0.8f;
/// Box edges per spread: x and y, z.
constexpr float kHorizontalSpreads = 4.0f;
constexpr float kVerticalSpreads = 2.5f;

/// Median (element h) and spread of sorted values.
void medianAndSpread(const std::vector<float>& sorted, float& median, float& spread) {
  // Needs at least one value. With n = 8, h = 4 and q = 1: the median is sorted[4] and the spread
  // is the larger distance from it to sorted[1] and sorted[6]. For even n this is the upper of the
  // two middle values.
  const size_t n = sorted.size();
  const size_t h = n / 2;
  const size_t q = h / 4;
  median = sorted[h];
  spread = std::max(std::fabs(sorted[q] - median), std::fabs(sorted[n - 1 - q] - median));
}

}  // namespace

bool fitSceneBox(const std::vector<Eigen::Vector3f>& points, bool lifted, SceneBox& box) {
  std::vector<Eigen::Vector3f> finite;
  finite.reserve(points.size());
  for (const Eigen::Vector3f& p : points) {
    if (p.allFinite()) finite.push_back(p);
  }
  if (finite.empty()) return false;

  std::vector<float> z;
  float yMax = finite.front().y();
  for (const Eigen::Vector3f& p : finite) {
    z.push_back(p.z());
    yMax = std::max(yMax, p.y());
  }
  std::sort(z.begin(), z.end());
  float zMedian = 0.0f;
  float zSpread = 0.0f;
  medianAndSpread(z, zMedian, zSpread);

  std::vector<float> distances;
  for (const Eigen::Vector3f& p : finite) distances.push_back(std::fabs(yMax - p.y()));
  std::vector<float> sortedDistances = distances;
  std::sort(sortedDistances.begin(), sortedDistances.end());
  // For y = 0, 1, 2, 3 the distances to yMax = 3 are 3, 2, 1, 0 and the threshold is 2, so the
  // strict test below keeps y = 2 and 3.
  const float threshold = sortedDistances[sortedDistances.size() / 2];
  std::vector<float> x;
  std::vector<float> y;
  for (size_t i = 0; i < finite.size(); ++i) {
    if (distances[i] < threshold) {
      x.push_back(finite[i].x());
      y.push_back(finite[i].y());
    }
  }
  // The point at yMax has distance 0, so this happens only when the median distance is 0 too, as
  // with a single point.
  if (x.empty()) {  // no distance below the median: every point counts
    for (const Eigen::Vector3f& p : finite) {
      x.push_back(p.x());
      y.push_back(p.y());
    }
  }
  std::sort(x.begin(), x.end());
  std::sort(y.begin(), y.end());
  float xMedian = 0.0f;
  float xSpread = 0.0f;
  medianAndSpread(x, xMedian, xSpread);
  // The y edge reuses the x spread, because y was cut to one side above and its own spread would
  // be biased.
  const float width = kHorizontalSpreads * xSpread;
  box.size = Eigen::Vector3f(width, width, kVerticalSpreads * zSpread);
  box.centre = Eigen::Vector3f(xMedian, y[y.size() / 2] + (lifted ? SCENE_BOX_LIFT * width : 0.0f), zMedian);
  return true;
}

bool deviceRotation(const float* attitude, Eigen::Matrix3f& Q) {
  if (attitude == nullptr) return false;
  Eigen::Matrix3f A;
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) {
      A(i, j) = attitude[3 * j + i];
    }
  }
  // Tested before Q is written, so a refused attitude leaves Q unchanged.
  if (!A.allFinite()) return false;
  Eigen::Matrix3f P1;
  P1 << 0, -1, 0, -1, 0, 0, 0, 0, -1;
  Eigen::Matrix3f P2;
  P2 << 0, 1, 0, 1, 0, 0, 0, 0, -1;
  Q = P1 * A * P2;
  return true;
}

bool gravityBoxFrame(const float* attitude, float medianDepth, SE3& Tg) {
  Eigen::Matrix3f Q;
  if (!deviceRotation(attitude, Q) || !std::isfinite(medianDepth)) return false;
  const float a = Q(1, 1);
  const float b = Q(1, 0);
  const float s = std::sqrt(a * a + b * b);
  Eigen::Matrix3f Rz = Eigen::Matrix3f::Identity();
  // Example with b = 0.6 and a = 0.8: s = 1, and the second row of Q * Rz starts with b * b / s +
  // a * a / s = 1, followed by -b * a / s + a * b / s = 0. The guard avoids dividing by a zero s.
  if (s > 0.0f) {
    Rz << b / s, -a / s, 0, a / s, b / s, 0, 0, 0, 1;
  }
  const Eigen::Matrix3f G = Q * Rz;
  Tg = SE3(SO3(G), Eigen::Vector3f(0.0f, 0.0f, kBoxDepthShare * medianDepth));
  return true;
}

}  // namespace orvexAR
