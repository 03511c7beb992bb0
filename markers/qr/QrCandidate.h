#pragma once
// One candidate code from a finder-pattern triple: the module size and
// dimension, the bottom-right alignment pattern searched at growing
// allowances, the module-to-image transform through the three finder
// centres and the fourth corner, and the module grid sampled through it.
//
// Threading: free function over a caller-owned image.

#include <array>

#include "foundation/mesh/Delaunay.h"  // Point2f
#include "markers/qr/BitMatrix.h"
#include "markers/qr/QrFinderSearch.h"

namespace orvexAR {

/// How sampling a triple ended.
enum class QrSampleResult {
  Sampled,        ///< a grid was sampled
  BadModuleSize,  ///< the module size is below one pixel: the region's triples end
  Skipped,        ///< no QR size, or a module centre outside the image: the next triple
};

/// Allowances, in modules, of the alignment-pattern search, tried in order.
constexpr float QR_ALIGNMENT_ALLOWANCES[] = {4.0f, 8.0f, 16.0f};

struct QrCandidate {
  BitMatrix bits;                 ///< the sampled grid, dark = set
  int dimension = 0;              ///< modules a side
  float moduleSize = 0.0f;        ///< pixels
  bool alignmentSearched = false; ///< the version has alignment patterns
  bool alignmentFound = false;    ///< the bottom-right one was found
  /// p0 .. p3: the top-left, top-right and bottom-left finder centres and
  /// the image of module point (d, d), d = dimension - 3.5 (where a fourth
  /// finder's centre would be), in pixel coordinates of the binarised
  /// image whose integer values name pixel centres.
  std::array<Point2f, 4> corners{};
};

/// Samples the code that `triple` may be into `out`.
QrSampleResult sampleCandidate(const BitMatrix& image, const QrFinderTriple& triple, QrCandidate* out);

}  // namespace orvexAR
