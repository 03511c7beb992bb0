/*
 * Projects the corners of a planar target into the image and measures which share of the resulting
 * quadrilateral is visible. trackingAreaRatio refuses corners too near or behind the camera and
 * hands the pixels to clippedAreaRatio. That settles the plain cases first; otherwise it gathers
 * the vertices of the overlap unordered, sorts them by angle and divides the two areas. The
 * corners must come in outline order, since the area and the edge walk join neighbours.
 */
#include "foundation/camera/TrackingAreaRatio.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "foundation/camera/Camera.h"
#include "foundation/geometry/MathUtil.h"

namespace orvexAR {

namespace {

/// Minimum camera depth of a corner.
constexpr float kMinDepth = 0.001f;
/// Lines whose intersection has |w| below this are taken as parallel.
constexpr double kParallel = 1e-4;

double cross2(const Eigen::Vector2d& a, const Eigen::Vector2d& b) { return a.x() * b.y() - a.y() * b.x(); }

/// Whether p lies inside (or on) the convex quadrilateral q, in either
/// orientation of q.
bool insideQuad(const std::array<Eigen::Vector2d, 4>& q, const Eigen::Vector2d& p) {
  // From a point inside, the cross products with all edges share one sign, so meeting both signs
  // means outside. A zero sets neither flag, which keeps points on an edge inside.
  bool positive = false, negative = false;
  for (int i = 0; i < 4; ++i) {
    const double c = cross2(q[size_t((i + 1) % 4)] - q[size_t(i)], p - q[size_t(i)]);
    positive = positive || c > 0.0;
    negative = negative || c < 0.0;
  }
  return !(positive && negative);
}

float polygonArea(const std::vector<Eigen::Vector2d>& points) {
  std::vector<Eigen::Vector3f> v;
  v.reserve(points.size());
  for (const auto& p : points) v.emplace_back(float(p.x()), float(p.y()), 0.0f);
  return MathUtil::calculatePolygonArea(v);
}

}  // namespace

float clippedAreaRatio(const std::array<Eigen::Vector2f, 4>& projected, int width, int height) {
  std::array<Eigen::Vector2d, 4> q;
  for (size_t i = 0; i < 4; ++i) {
    if (!projected[i].allFinite()) return 0.0f;
    q[i] = projected[i].cast<double>();
  }
  const float area = polygonArea({q.begin(), q.end()});
  if (!(area > 0.0f)) return 0.0f;
  const double W = width, H = height;

  const auto strictlyInside = [&](const Eigen::Vector2d& p) {
    return p.x() > 0.0 && p.x() < W - 1 && p.y() > 0.0 && p.y() < H - 1;
  };
  if (std::all_of(q.begin(), q.end(), strictlyInside)) return 1.0f;
  const std::array<Eigen::Vector2d, 4> imageCorners = {
      Eigen::Vector2d(0, 0), Eigen::Vector2d(0, H - 1), Eigen::Vector2d(W - 1, H - 1), Eigen::Vector2d(W - 1, 0)};
  // An image lying wholly within the target counts as 1 although parts of the target are out of
  // view; by area alone, a target twice the image's size would score 0.5.
  if (std::all_of(imageCorners.begin(), imageCorners.end(), [&](const Eigen::Vector2d& c) { return insideQuad(q, c); }))
    return 1.0f;

  // The overlap of two convex shapes has three kinds of vertices: target corners in the image,
  // image corners in the target, and crossings of their edges.
  std::vector<Eigen::Vector2d> polygon;
  for (const auto& p : q)
    if (strictlyInside(p)) polygon.push_back(p);
  for (const auto& c : imageCorners)
    if (insideQuad(q, c)) polygon.push_back(c);

  // Border lines (a, b, c) with a x + b y + c = 0 and the open segment test
  // of each: left, bottom, right, top.
  struct Border {
    Eigen::Vector3d line;
    bool (*on)(const Eigen::Vector2d&, double, double);
  };
  const Border borders[4] = {
      {Eigen::Vector3d(1, 0, 0),
       [](const Eigen::Vector2d& p, double w, double h) { (void)w; return p.x() > -0.5 && p.x() < 0.5 && p.y() > 0 && p.y() < h - 1; }},
      {Eigen::Vector3d(0, 1, -(H - 1)),
       [](const Eigen::Vector2d& p, double w, double h) { return p.y() > h - 1.5 && p.y() < h - 0.5 && p.x() > 0 && p.x() < w - 1; }},
      {Eigen::Vector3d(1, 0, -(W - 1)),
       [](const Eigen::Vector2d& p, double w, double h) { return p.x() > w - 1.5 && p.x() < w - 0.5 && p.y() > 0 && p.y() < h - 1; }},
      {Eigen::Vector3d(0, 1, 0),
       [](const Eigen::Vector2d& p, double w, double h) { (void)h; return p.y() > -0.5 && p.y() < 0.5 && p.x() > 0 && p.x() < w - 1; }},
  };
  for (size_t i = 0; i < 4; ++i) {
    const Eigen::Vector2d& a = q[i];
    const Eigen::Vector2d& b = q[(i + 1) % 4];
    // The cross product of two homogeneous points is their line, that of two lines their meeting
    // point. The edge (-10, 50) to (30, 50) gives (0, 40, -2000); crossed with the left border (1,
    // 0, 0) it gives (0, -2000, -40), the pixel (0, 50).
    const Eigen::Vector3d edge = Eigen::Vector3d(a.x(), a.y(), 1).cross(Eigen::Vector3d(b.x(), b.y(), 1));
    // The edge's bounding box, widened to whole pixels and inclusive, so that
    // an edge along one pixel row or column keeps its border points.
    const double x0 = std::floor(std::min(a.x(), b.x())), x1 = std::ceil(std::max(a.x(), b.x()));
    const double y0 = std::floor(std::min(a.y(), b.y())), y1 = std::ceil(std::max(a.y(), b.y()));
    for (const Border& border : borders) {
      const Eigen::Vector3d p = edge.cross(border.line);
      if (std::abs(p.z()) < kParallel) continue;
      const Eigen::Vector2d point(p.x() / p.z(), p.y() / p.z());
      if (point.x() < x0 || point.x() > x1 || point.y() < y0 || point.y() > y1) continue;
      if (border.on(point, W, H)) polygon.push_back(point);
    }
  }
  if (polygon.size() < 3) return 0.0f;

  // Order around the centroid: the first point stays first, the others by
  // descending key cos(theta), or -2 - cos(theta) on the negative side.
  const Eigen::Vector2d centroid =
      std::accumulate(polygon.begin(), polygon.end(), Eigen::Vector2d(0, 0)) / double(polygon.size());
  // A cosine alone cannot tell the two sides apart, so the negative side is folded below -1: 90
  // degrees gives key 0, 180 gives -1 and 270 gives -2. Descending keys thus walk once around the
  // overlap.
  const Eigen::Vector2d first = polygon.front() - centroid;
  std::vector<std::pair<double, Eigen::Vector2d>> keyed;
  for (size_t i = 1; i < polygon.size(); ++i) {
    const Eigen::Vector2d d = polygon[i] - centroid;
    const double norms = first.norm() * d.norm();
    const double c = norms > 0.0 ? first.dot(d) / norms : 1.0;
    keyed.emplace_back(cross2(first, d) < 0.0 ? -2.0 - c : c, polygon[i]);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& l, const auto& r) { return l.first > r.first; });
  std::vector<Eigen::Vector2d> ordered{polygon.front()};
  for (const auto& k : keyed) ordered.push_back(k.second);
  const float clipped = polygonArea(ordered);
  if (!(clipped > 0.0f)) return 0.0f;
  return std::min(1.0f, clipped / area);
}

float trackingAreaRatio(const Camera& camera) {
  std::array<Eigen::Vector2f, 4> q;
  const SE3& pose = camera.getPose();
  for (size_t i = 0; i < 4; ++i) {
    const Eigen::Vector3f X(TARGET_AREA_CORNERS[i][0], TARGET_AREA_CORNERS[i][1], 0.0f);
    // Tested before projecting, because a corner behind the camera would divide by a negative
    // depth and could land on a plausible pixel. The depth uses the pose but project uses the
    // cached K R and K t, so both must be in step.
    if (!((pose * X).z() > kMinDepth)) return 0.0f;
    float u, v;
    camera.project(u, v, X);
    q[i] = Eigen::Vector2f(u, v);
  }
  return clippedAreaRatio(q, camera.getWidth(), camera.getHeight());
}

}  // namespace orvexAR
