/*
 * Makes noisy corner and cell positions of a marker directly from known poses, without rendering
 * pixels. Both sequence builders choose distance, tilt, roll and image position, turn them into
 * (R, t) through poseOf and pass that to observeMarker, which projects the model points and
 * perturbs them. One random generator runs through a whole sequence, so a view depends on the
 * draws made for the views before it.
 */
#include "tests/support/MarkerViews.h"

#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>

#include "markers/Marker.h"

namespace orvexAR::test {

namespace {

constexpr double kDegree = M_PI / 180.0;
// The cell spacing of 10 in markerCellModel is written out separately, so a change here has to be
// matched there.
constexpr double kMarkerWidth = 40.0;

/// The pose of a marker at `distance` along the ray through image point
/// (u, v), its normal tilted by `tilt` towards in-plane direction `tiltAxis`
/// and rolled by `roll` (radians).
void poseOf(const MarkerViewOptions& o, double u, double v, double distance, double tilt, double tiltAxis,
            double roll, cv::Matx33d* R, cv::Vec3d* t) {
  // Facing the camera: model x to the right, model y up the image.
  const cv::Matx33d facing(1, 0, 0, 0, -1, 0, 0, 0, -1);
  cv::Matx33d tiltR, rollR;
  cv::Rodrigues(cv::Vec3d(std::cos(tiltAxis), std::sin(tiltAxis), 0) * tilt, tiltR);
  cv::Rodrigues(cv::Vec3d(0, 0, roll), rollR);
  *R = facing * tiltR * rollR;
  // Dividing by the ray's length makes `distance` the length of t, not its depth. With f = 640, cx
  // = 320, u = 480 and v = cy the ray is (0.25, 0, 1), so a distance of 400 gives t of about (97,
  // 0, 388).
  cv::Vec3d ray((u - o.cx) / o.f, (v - o.cy) / o.f, 1.0);
  *t = ray * (distance / cv::norm(ray));
}

}  // namespace

cv::Point3f markerCornerModel(int i) {
  const float h = static_cast<float>(kMarkerWidth / 2);
  const float xy[4][2] = {{-h, h}, {h, h}, {h, -h}, {-h, -h}};
  return {xy[i][0], xy[i][1], 0.0f};
}

// Rows run upwards because y points up: cell 0 is at (-10, -10), cell 5 at (10, 0).
cv::Point3f markerCellModel(int j) {
  return {10.0f * static_cast<float>(j % 3) - 10.0f, 10.0f * static_cast<float>(j / 3) - 10.0f, 0.0f};
}

cv::Point2f projectMarkerPoint(const MarkerViewOptions& o, const cv::Matx33d& R, const cv::Vec3d& t,
                               const cv::Point3f& X) {
  // The depth c[2] is not checked, so X must lie in front of the camera. The default minimum
  // distance of 80 units ensures this, as a corner is about 28 from the marker's centre.
  const cv::Vec3d c = R * cv::Vec3d(X.x, X.y, X.z) + t;
  return {static_cast<float>(o.f * c[0] / c[2] + o.cx), static_cast<float>(o.f * c[1] / c[2] + o.cy)};
}

MarkerView observeMarker(const MarkerViewOptions& o, const cv::Matx33d& R, const cv::Vec3d& t, cv::RNG& rng) {
  MarkerView view;
  view.R = R;
  view.t = t;
  auto noisy = [&](const cv::Point3f& X) {
    cv::Point2f p = projectMarkerPoint(o, R, t, X);
    p.x += static_cast<float>(rng.gaussian(o.noise));
    p.y += static_cast<float>(rng.gaussian(o.noise));
    return p;
  };
  for (int i = 0; i < 4; ++i) view.corners[static_cast<size_t>(i)] = noisy(markerCornerModel(i));
  for (int j = 0; j < 9; ++j) {
    view.cells[static_cast<size_t>(j)] = noisy(markerCellModel(j));
    // The draw happens whatever the rate, and the position above is stored even for a cell not
    // found, so changing cellRate leaves the noise of a seed unchanged. A rate of 1 finds every
    // cell, since the draw stays below 1.
    view.found[static_cast<size_t>(j)] = rng.uniform(0.0, 1.0) < o.cellRate;
  }
  return view;
}

std::vector<MarkerView> randomMarkerViews(const MarkerViewOptions& o, int count, uint64_t seed) {
  cv::RNG rng(seed);
  std::vector<MarkerView> views;
  for (int k = 0; k < count; ++k) {
    const double distance = kMarkerWidth * rng.uniform(o.minWidths, o.maxWidths);
    const double tilt = kDegree * rng.uniform(o.minTiltDeg, o.maxTiltDeg);
    const double u = o.cx + o.cx * rng.uniform(-0.5, 0.5), v = o.cy + o.cy * rng.uniform(-0.5, 0.5);
    cv::Matx33d R;
    cv::Vec3d t;
    poseOf(o, u, v, distance, tilt, rng.uniform(0.0, 2 * M_PI), rng.uniform(-M_PI, M_PI), &R, &t);
    views.push_back(observeMarker(o, R, t, rng));
  }
  return views;
}

std::vector<MarkerView> trackedMarkerPath(const MarkerViewOptions& o, int count, uint64_t seed) {
  cv::RNG rng(seed);
  const double phase = rng.uniform(0.0, 2 * M_PI), axis0 = rng.uniform(0.0, 2 * M_PI);
  std::vector<MarkerView> views;
  for (int k = 0; k < count; ++k) {
    const double s = count > 1 ? static_cast<double>(k) / (count - 1) : 0.0;  // 0 .. 1 along the path
    // One full cosine period, so the path ends at the distance it began with; `phase` sets where
    // in the range that is.
    const double widths = o.minWidths + (o.maxWidths - o.minWidths) * 0.5 * (1 + std::cos(2 * M_PI * s + phase));
    // One and a half periods: the tilt goes from minimum to maximum at s = 1/3, back to minimum at
    // 2/3 and ends at maximum.
    const double tilt = kDegree * (o.minTiltDeg + (o.maxTiltDeg - o.minTiltDeg) * 0.5 * (1 - std::cos(3 * M_PI * s)));
    const double u = o.cx + 0.3 * o.cx * std::sin(2 * M_PI * s), v = o.cy + 0.3 * o.cy * std::cos(2 * M_PI * s);
    cv::Matx33d R;
    cv::Vec3d t;
    poseOf(o, u, v, kMarkerWidth * widths, tilt, axis0 + M_PI * s, 0.5 * std::sin(M_PI * s), &R, &t);
    views.push_back(observeMarker(o, R, t, rng));
  }
  return views;
}

void fillMarker(Marker& marker, const MarkerView& view) {
  for (int i = 0; i < 4; ++i) {
    const cv::Point2f& p = view.corners[static_cast<size_t>(i)];
    marker.setVertex(orvexAR::Point2f{p.x, p.y}, i);
  }
  for (size_t j = 0; j < 9; ++j) {
    marker.cellFound[j] = view.found[j];
    marker.cellPoints[j] = orvexAR::Point2f{view.cells[j].x, view.cells[j].y};
  }
  marker.setVisible(true);
}

double rotationErrorDeg(const cv::Matx33d& a, const cv::Matx33d& b) {
  const cv::Matx33d d = a.t() * b;
  // The trace of a rotation by angle a is 1 + 2 cos a, so a quarter turn has trace 1 and gives c =
  // 0. Rounding can push c just past 1 for equal rotations, where acos would return NaN; hence the
  // clamp.
  const double c = std::clamp((d(0, 0) + d(1, 1) + d(2, 2) - 1.0) / 2.0, -1.0, 1.0);
  return std::acos(c) / kDegree;
}

}  // namespace orvexAR::test
