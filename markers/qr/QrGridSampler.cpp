#include "markers/qr/QrGridSampler.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace orvexAR {

namespace {

constexpr float NOT_FOUND = std::numeric_limits<float>::quiet_NaN();

/// Distance from `from` to where the dark-light-dark sequence starting on
/// it ends, walking the pixel line towards `to`; NaN when the line ends
/// first.
float runToEdge(const BitMatrix& image, int fromX, int fromY, int toX, int toY) {
  // A line walk in integer steps along the major axis.
  const int dx = std::abs(toX - fromX), dy = std::abs(toY - fromY);
  const int sx = toX >= fromX ? 1 : -1, sy = toY >= fromY ? 1 : -1;
  const bool steep = dy > dx;
  const int major = steep ? dy : dx, minor = steep ? dx : dy;
  int error = major / 2;
  int x = fromX, y = fromY;
  int state = 0;  // 0 the centre's dark, 1 the light ring, 2 the dark ring
  for (int i = 0; i <= major; ++i) {
    if (!image.contains(x, y)) break;
    const bool dark = image.get(x, y);
    if (state == 0 && !dark) state = 1;
    else if (state == 1 && dark) state = 2;
    else if (state == 2 && !dark) return std::hypot(static_cast<float>(x - fromX), static_cast<float>(y - fromY));
    if (steep) y += sy; else x += sx;
    error -= minor;
    if (error < 0) {
      if (steep) x += sx; else y += sy;
      error += major;
    }
  }
  return NOT_FOUND;
}

/// The finder's full width along the line from `a` towards `b`: the run to
/// its edge both ways (the way back clipped to the image).
float finderWidthAlong(const BitMatrix& image, const QrFinderPattern& a, const QrFinderPattern& b) {
  const int ax = static_cast<int>(a.x), ay = static_cast<int>(a.y);
  const float forward = runToEdge(image, ax, ay, static_cast<int>(b.x), static_cast<int>(b.y));
  // The way back, scaled so that it ends inside the image.
  float vx = a.x - b.x, vy = a.y - b.y;
  float scale = 1.0f;
  const float w = static_cast<float>(image.width() - 1), h = static_cast<float>(image.height() - 1);
  if (a.x + vx < 0.0f) scale = std::min(scale, a.x / -vx);
  if (a.x + vx > w) scale = std::min(scale, (w - a.x) / vx);
  if (a.y + vy < 0.0f) scale = std::min(scale, a.y / -vy);
  if (a.y + vy > h) scale = std::min(scale, (h - a.y) / vy);
  vx *= std::max(scale, 0.0f);
  vy *= std::max(scale, 0.0f);
  const float back = runToEdge(image, ax, ay, static_cast<int>(a.x + vx), static_cast<int>(a.y + vy));
  if (std::isfinite(forward) && std::isfinite(back)) return forward + back - 1.0f;
  if (std::isfinite(forward)) return 2.0f * forward;
  if (std::isfinite(back)) return 2.0f * back;
  return NOT_FOUND;
}

/// Module size along the line between two patterns, NaN when unmeasured.
float moduleSizeBetween(const BitMatrix& image, const QrFinderPattern& a, const QrFinderPattern& b) {
  const float one = finderWidthAlong(image, a, b);
  const float other = finderWidthAlong(image, b, a);
  if (std::isfinite(one) && std::isfinite(other)) return (one + other) / 14.0f;
  if (std::isfinite(one)) return one / 7.0f;
  if (std::isfinite(other)) return other / 7.0f;
  return NOT_FOUND;
}

/// Runs through an alignment pattern's centre may be shorter or longer than
/// a module: the code may be turned (up to 1.41 modules at 45 degrees),
/// seen at a slant and blurred. The 5 x 5 check decides.
constexpr float ALIGNMENT_RUN_MIN = 0.4f;
constexpr float ALIGNMENT_RUN_MAX = 1.9f;

bool alignmentRunFits(int run, float moduleSize) {
  const float r = static_cast<float>(run);
  return r > ALIGNMENT_RUN_MIN * moduleSize && r < ALIGNMENT_RUN_MAX * moduleSize;
}

/// Vertical check through (x, y) for a light-dark-light sequence of about a
/// module each; the centre row (edge coordinates) or NaN.
float alignmentCheckVertical(const BitMatrix& image, int x, int y, float moduleSize, int expectedTotal) {
  const int maxRun = static_cast<int>(2.0f * moduleSize) + 1;
  int dark = 0, light0 = 0, light1 = 0;
  int k = y;
  while (image.contains(x, k) && image.get(x, k) && dark <= maxRun) { ++dark; --k; }
  if (!image.contains(x, k) || dark > maxRun) return NOT_FOUND;
  while (image.contains(x, k) && !image.get(x, k) && light0 <= maxRun) { ++light0; --k; }
  if (light0 > maxRun) return NOT_FOUND;
  k = y + 1;
  while (image.contains(x, k) && image.get(x, k) && dark <= maxRun) { ++dark; ++k; }
  if (!image.contains(x, k) || dark > maxRun) return NOT_FOUND;
  const int darkEnd = k;
  while (image.contains(x, k) && !image.get(x, k) && light1 <= maxRun) { ++light1; ++k; }
  if (light1 > maxRun) return NOT_FOUND;
  const int total = light0 + dark + light1;
  if (5 * std::abs(total - expectedTotal) >= 2 * expectedTotal) return NOT_FOUND;
  if (!alignmentRunFits(dark, moduleSize) || !alignmentRunFits(light0, moduleSize) ||
      !alignmentRunFits(light1, moduleSize)) {
    return NOT_FOUND;
  }
  return static_cast<float>(darkEnd) - 0.5f * static_cast<float>(dark);
}

/// Modules of the 5 x 5 alignment pattern centred at (cx, cy) (edge
/// coordinates) that differ from it, read at module centres along the
/// code's module axes: the centre and the outer ring dark, the ring between
/// light. Modules outside the image count as errors.
int alignmentErrors(const BitMatrix& image, float cx, float cy, const Point2f& axisX, const Point2f& axisY) {
  int errors = 0;
  for (int v = -2; v <= 2; ++v) {
    for (int u = -2; u <= 2; ++u) {
      const bool wantDark = std::max(std::abs(u), std::abs(v)) != 1;
      const int x = static_cast<int>(std::floor(cx + static_cast<float>(u) * axisX.x + static_cast<float>(v) * axisY.x));
      const int y = static_cast<int>(std::floor(cy + static_cast<float>(u) * axisX.y + static_cast<float>(v) * axisY.y));
      if (!image.contains(x, y) || image.get(x, y) != wantDark) ++errors;
    }
  }
  return errors;
}

/// Most module errors of an accepted alignment pattern.
constexpr int MAX_ALIGNMENT_ERRORS = 2;

}  // namespace

float calculateModuleSize(const BitMatrix& image, const QrFinderTriple& triple) {
  const float across = moduleSizeBetween(image, triple.topLeft, triple.topRight);
  const float down = moduleSizeBetween(image, triple.topLeft, triple.bottomLeft);
  if (std::isfinite(across) && std::isfinite(down)) return 0.5f * (across + down);
  if (std::isfinite(across)) return across;
  if (std::isfinite(down)) return down;
  return (triple.topLeft.moduleSize + triple.topRight.moduleSize + triple.bottomLeft.moduleSize) / 3.0f;
}

int computeDimension(const QrFinderTriple& triple, float moduleSize) {
  if (!(moduleSize > 0.0f)) return -1;
  const float across = std::hypot(triple.topRight.x - triple.topLeft.x, triple.topRight.y - triple.topLeft.y);
  const float down = std::hypot(triple.bottomLeft.x - triple.topLeft.x, triple.bottomLeft.y - triple.topLeft.y);
  const float modules = 0.5f * (across + down) / moduleSize + 7.0f;
  if (!(modules < 1000.0f)) return -1;
  int dimension = static_cast<int>(std::lround(modules));
  switch (dimension & 3) {
    case 0: ++dimension; break;
    case 2: --dimension; break;
    case 3: return -1;  // two steps from either neighbour
    default: break;
  }
  if (dimension < QR_MIN_DIMENSION || dimension > QR_MAX_DIMENSION) return -1;
  return dimension;
}

bool findAlignmentInRegion(const BitMatrix& image, float moduleSize, const Point2f& axisX, const Point2f& axisY,
                           int estX, int estY, float allowance, Point2f* centre) {
  if (!(moduleSize > 0.0f) || centre == nullptr) return false;
  const int reach = static_cast<int>(allowance * moduleSize);
  const int left = std::max(0, estX - reach);
  const int right = std::min(image.width() - 1, estX + reach);
  const int top = std::max(0, estY - reach);
  const int bottom = std::min(image.height() - 1, estY + reach);
  if (static_cast<float>(right - left) < 3.0f * moduleSize || static_cast<float>(bottom - top) < 3.0f * moduleSize) {
    return false;
  }
  const auto fits = [&](int run) { return alignmentRunFits(run, moduleSize); };
  int bestErrors = -1;
  float bestAway = 0.0f;
  Point2f best;
  const int middle = (top + bottom) / 2;
  const int rows = bottom - top + 1;
  for (int n = 0; n < rows; ++n) {
    // From the middle row outwards: below, above, below, ...
    const int y = middle + ((n & 1) == 0 ? (n + 1) / 2 : -((n + 1) / 2));
    if (y < top || y > bottom) continue;
    const uint8_t* row = image.row(y);
    int x = left;
    while (x <= right && row[x] == 0) ++x;  // the runs start at a dark one
    int previousLight = x - left;  // may be cut by the region's edge
    while (x <= right) {
      const int darkStart = x;
      while (x <= right && row[x] == 1) ++x;
      const int darkRun = x - darkStart;
      const int lightStart = x;
      while (x <= right && row[x] == 0) ++x;
      const int lightRun = x > right ? 0 : x - lightStart;  // cut by the edge: no ring
      if (previousLight > 0 && lightRun > 0 && fits(previousLight) && fits(darkRun) && fits(lightRun)) {
        const float cx = static_cast<float>(darkStart) + 0.5f * static_cast<float>(darkRun);
        const int total = previousLight + darkRun + lightRun;
        const float cy = alignmentCheckVertical(image, static_cast<int>(cx), y, moduleSize, total);
        if (std::isfinite(cy)) {
          const int errors = alignmentErrors(image, cx, cy, axisX, axisY);
          const float away = std::hypot(cx - static_cast<float>(estX), cy - static_cast<float>(estY));
          if (errors <= MAX_ALIGNMENT_ERRORS &&
              (bestErrors < 0 || errors < bestErrors || (errors == bestErrors && away < bestAway))) {
            bestErrors = errors;
            bestAway = away;
            best = Point2f{cx, cy};
          }
        }
      }
      previousLight = lightRun;
    }
  }
  if (bestErrors < 0) return false;
  *centre = best;
  return true;
}

QrPerspectiveTransform QrPerspectiveTransform::quadrilateralToQuadrilateral(const Point2f from[4],
                                                                              const Point2f to[4]) {
  // h33 = 1 and eight unknowns: two equations per correspondence.
  Eigen::Matrix<double, 8, 8> a;
  Eigen::Matrix<double, 8, 1> b;
  for (int i = 0; i < 4; ++i) {
    const double x = from[i].x, y = from[i].y, u = to[i].x, v = to[i].y;
    a.row(2 * i) << x, y, 1, 0, 0, 0, -u * x, -u * y;
    a.row(2 * i + 1) << 0, 0, 0, x, y, 1, -v * x, -v * y;
    b(2 * i) = u;
    b(2 * i + 1) = v;
  }
  QrPerspectiveTransform t;
  const Eigen::FullPivLU<Eigen::Matrix<double, 8, 8>> lu(a);
  if (!lu.isInvertible()) return t;
  const Eigen::Matrix<double, 8, 1> h = lu.solve(b);
  if (!h.allFinite()) return t;
  t.m_h << h(0), h(1), h(2), h(3), h(4), h(5), h(6), h(7), 1.0;
  t.m_valid = true;
  return t;
}

Point2f QrPerspectiveTransform::transform(float x, float y) const {
  const Eigen::Vector3d p = m_h * Eigen::Vector3d(x, y, 1.0);
  Point2f out;
  if (!(std::fabs(p.z()) > 1e-12)) {
    out.x = out.y = NOT_FOUND;
    return out;
  }
  out.x = static_cast<float>(p.x() / p.z());
  out.y = static_cast<float>(p.y() / p.z());
  return out;
}

bool sampleGrid(const BitMatrix& image, int dimension, const QrPerspectiveTransform& moduleToImage, BitMatrix* bits) {
  if (bits == nullptr || dimension <= 0 || !moduleToImage.valid() || image.empty()) return false;
  const float w = static_cast<float>(image.width()), h = static_cast<float>(image.height());
  BitMatrix grid(dimension, dimension);
  for (int y = 0; y < dimension; ++y) {
    for (int x = 0; x < dimension; ++x) {
      Point2f p = moduleToImage.transform(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
      if (p.x < -1.0f || p.y < -1.0f || p.x >= w + 1.0f || p.y >= h + 1.0f) return false;
      // Up to a pixel outside: read at the edge.
      const int px = std::clamp(static_cast<int>(std::floor(p.x)), 0, image.width() - 1);
      const int py = std::clamp(static_cast<int>(std::floor(p.y)), 0, image.height() - 1);
      grid.set(x, y, image.get(px, py));
    }
  }
  *bits = std::move(grid);
  return true;
}

}  // namespace orvexAR
