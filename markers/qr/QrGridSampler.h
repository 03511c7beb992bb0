#pragma once
// The geometry between three finder patterns and a code's module grid: the
// module size, the grid's dimension, the search for the bottom-right
// alignment pattern, the module-to-image transform and the sampling of the
// grid at module centres.
//
// Coordinates: image positions are edge coordinates (pixel (i, j) spans
// i .. i + 1, j .. j + 1), as the finder search gives its centres; module
// coordinates likewise (module (x, y) spans x .. x + 1, y .. y + 1, so the
// finder centres lie at 3.5 modules from the code's edges).
//
// Threading: free functions and values over caller-owned images.

#include <Eigen/Core>

#include "foundation/mesh/Delaunay.h"  // Point2f
#include "markers/qr/BitMatrix.h"
#include "markers/qr/QrFinderSearch.h"

namespace orvexAR {

/// The QR sizes: 17 + 4 v modules for versions v = 1 .. 40.
constexpr int QR_MIN_DIMENSION = 21;
constexpr int QR_MAX_DIMENSION = 177;

/// Module size in pixels from the dark-light-dark runs of the three
/// patterns along the lines between them (their own estimates when no run
/// can be measured).
float calculateModuleSize(const BitMatrix& image, const QrFinderTriple& triple);
/// Modules a side: the centre distances in modules plus 7, brought to the
/// nearest 17 + 4 v when one step off it. -1 when it is no QR size.
int computeDimension(const QrFinderTriple& triple, float moduleSize);
/// The version of a QR size, (dimension - 17) / 4.
inline int versionForDimension(int dimension) { return (dimension - 17) / 4; }
/// Versions from 2 on carry alignment patterns.
inline bool hasAlignmentPatterns(int version) { return version >= 2; }

/// Searches for an alignment pattern within `allowance` modules of
/// (estX, estY): rows are scanned for light-dark-light runs of 0.4 to 1.9
/// modules each, cross-checked along the column, and the 5 x 5 modules
/// around each hit are read along the module axes `axisX`, `axisY` (one
/// module each, in pixels). False when the region is smaller than three
/// modules or no hit has at most two wrong modules; otherwise `centre` is
/// the hit with the fewest, the nearest the estimate among equals.
bool findAlignmentInRegion(const BitMatrix& image, float moduleSize, const Point2f& axisX, const Point2f& axisY,
                           int estX, int estY, float allowance, Point2f* centre);

/// A plane projective transform (3 x 3, acting on column vectors).
class QrPerspectiveTransform {
 public:
  /// The transform taking the four `from` points onto the four `to` points
  /// in order (identity when they are degenerate: check valid()).
  static QrPerspectiveTransform quadrilateralToQuadrilateral(const Point2f from[4], const Point2f to[4]);

  bool valid() const { return m_valid; }
  /// The image of (x, y); NaN when it maps to infinity.
  Point2f transform(float x, float y) const;

 private:
  Eigen::Matrix3d m_h = Eigen::Matrix3d::Identity();
  bool m_valid = false;
};

/// The dimension x dimension grid sampled at module centres through
/// `moduleToImage` (dark = set). False, with `bits` untouched, when a centre
/// is not finite or lies more than a pixel outside the image (centres up to
/// a pixel outside are read at the edge).
bool sampleGrid(const BitMatrix& image, int dimension, const QrPerspectiveTransform& moduleToImage, BitMatrix* bits);

}  // namespace orvexAR
