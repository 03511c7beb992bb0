/*
 * Works in stages: measure the module size, derive the dimension, place the fourth corner, fit a
 * perspective transform and read the grid through it. A failed stage ends the attempt, and the
 * caller's candidate is written only when all succeed.
 */
#include "markers/qr/QrCandidate.h"

#include <cmath>

#include "markers/qr/QrGridSampler.h"

namespace orvexAR {

QrSampleResult sampleCandidate(const BitMatrix& image, const QrFinderTriple& triple, QrCandidate* out) {
  const QrFinderPattern& tl = triple.topLeft;
  const QrFinderPattern& tr = triple.topRight;
  const QrFinderPattern& bl = triple.bottomLeft;
  QrCandidate c;
  c.moduleSize = calculateModuleSize(image, triple);
  // Negated so that a NaN size fails here too.
  if (!(c.moduleSize >= 1.0f)) return QrSampleResult::BadModuleSize;
  c.dimension = computeDimension(triple, c.moduleSize);
  if (c.dimension < 0) return QrSampleResult::Skipped;
  // Finder centres lie 3.5 modules in from the edges, so a 25-module code has 18 modules between
  // two of them.
  const int modulesBetween = c.dimension - 7;

  // The fourth corner of the parallelogram, replaced by the alignment
  // pattern where one is found.
  float brX = tr.x - tl.x + bl.x;
  float brY = tr.y - tl.y + bl.y;
  c.alignmentSearched = hasAlignmentPatterns(versionForDimension(c.dimension));
  if (c.alignmentSearched) {
    // The alignment centre is 3 modules nearer the top-left on both axes than the fourth corner.
    // For dimension 25 the factor is 1 - 3/18 = 0.833, and the guess falls at module 3.5 + 18 *
    // 0.833 = 18.5.
    const float correction = 1.0f - 3.0f / static_cast<float>(modulesBetween);
    const float estX = tl.x + correction * (brX - tl.x);
    const float estY = tl.y + correction * (brY - tl.y);
    // Casting a float outside int's range is undefined, so huge or non-finite guesses skip the
    // search.
    if (std::isfinite(estX) && std::isfinite(estY) && std::fabs(estX) < 1e6f && std::fabs(estY) < 1e6f) {
      const float between = static_cast<float>(modulesBetween);
      const Point2f axisX{(tr.x - tl.x) / between, (tr.y - tl.y) / between};
      const Point2f axisY{(bl.x - tl.x) / between, (bl.y - tl.y) / between};
      for (float allowance : QR_ALIGNMENT_ALLOWANCES) {
        Point2f found;
        if (findAlignmentInRegion(image, c.moduleSize, axisX, axisY, static_cast<int>(estX), static_cast<int>(estY), allowance,
                                  &found)) {
          c.alignmentFound = true;
          brX = found.x;
          brY = found.y;
          break;
        }
      }
    }
  }

  const float d = static_cast<float>(c.dimension) - 3.5f;
  const float s = c.alignmentFound ? d - 3.0f : d;
  const Point2f modulePoints[4] = {{3.5f, 3.5f}, {d, 3.5f}, {s, s}, {3.5f, d}};
  const Point2f imagePoints[4] = {{tl.x, tl.y}, {tr.x, tr.y}, {brX, brY}, {bl.x, bl.y}};
  const QrPerspectiveTransform transform =
      QrPerspectiveTransform::quadrilateralToQuadrilateral(modulePoints, imagePoints);
  if (!transform.valid()) return QrSampleResult::Skipped;
  if (!sampleGrid(image, c.dimension, transform, &c.bits)) return QrSampleResult::Skipped;

  // Mapped afresh because brX and brY may hold the alignment centre instead of this corner.
  const Point2f fourth = transform.transform(d, d);
  if (!std::isfinite(fourth.x) || !std::isfinite(fourth.y)) return QrSampleResult::Skipped;
  // Edge coordinates to pixel coordinates (integers at pixel centres).
  constexpr float HALF = 0.5f;
  c.corners = {Point2f{tl.x - HALF, tl.y - HALF}, Point2f{tr.x - HALF, tr.y - HALF},
               Point2f{fourth.x - HALF, fourth.y - HALF}, Point2f{bl.x - HALF, bl.y - HALF}};
  if (out != nullptr) *out = std::move(c);
  return QrSampleResult::Sampled;
}

}  // namespace orvexAR
