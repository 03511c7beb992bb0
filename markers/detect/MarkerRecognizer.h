#pragma once
// Square-marker recogniser. This part identifies candidate quadrilaterals:
// a candidate is rectified onto the 39 x 39 model square, 36 points are
// sampled and split into a dark and a bright class, the orientation, the six
// base-4 digits and the two check cells are read, and the mouth apex of
// every cell is located by template correlation.
//
// Threading: no internal locking; the tracking thread owns the recogniser.

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/mesh/Delaunay.h"  // Point2f
#include "markers/detect/ApproxPolyDouglasPeucker.h"
#include "markers/detect/FindContour.h"

namespace orvexAR {

class GrayImage;
class Marker;

/// One sample of the two-class split: its index and value.
struct SortData {
  int32_t index;
  float value;
};

class MarkerRecognizer {
 public:
  /// Side of the mouth templates.
  static constexpr int32_t KERNEL_SIZE = 5;
  /// Side of a cell's mouth search square, in search steps.
  static constexpr int32_t MOUTH_SEARCH_SIZE = 12;
  /// Lowest correlation at which a mouth counts as found.
  static constexpr float MIN_MOUTH_SCORE = 0.8f;

  MarkerRecognizer();
  ~MarkerRecognizer();

  /// The image every sampling step reads, and the binarisation threshold in
  /// grey levels. Frame processing sets both; tests set them here.
  void setImage(std::shared_ptr<GrayImage> image) { m_image = std::move(image); }
  void setThreshold(int32_t threshold) { m_threshold = threshold; }
  int32_t getThreshold() const { return m_threshold; }

  /// True, with a new marker in `marker`, when the four-vertex candidate
  /// (pixels of the image, in border order) reads as a marker.
  bool isSquareBasic(const std::vector<Point2f>& quad, std::shared_ptr<Marker>& marker);
  /// Labels 1 (bright) and 0 (dark) per sample split at the largest gap
  /// near `threshold`; 0 when split, -1 (every label 1) without a crossing.
  int32_t clustering(const std::vector<float>& samples, std::vector<int32_t>* labels, float threshold);
  /// Locates the mouth apex of every cell of `marker` (upright vertices and
  /// cellTemplates set); fills cellFound and cellPoints row-flipped and
  /// returns the number of cells searched.
  int32_t calcPacmanMouse(Marker& marker);

  /// Template search of one cell: corners TL, TR, BL, BR of the projected
  /// search square (at least three), `rectSize` steps wide, `kernel` a
  /// normalised kernelSize^2 template, `inverted` for dark mouths. On true
  /// `out` is the apex; a score below 0.8 gives (-1, -1) and false; bad
  /// sizes or a search square reaching outside the image leave `out`.
  bool ncc(Point2f* out, const GrayImage& image, const std::vector<Point2f>& corners, int32_t rectSize,
           const float* kernel, int32_t kernelSize, bool inverted);
  /// The same search with a square, odd gray image as kernel, not inverted.
  bool ncc(Point2f* out, const GrayImage& image, const std::vector<Point2f>& corners, int32_t rectSize,
           const GrayImage& kernel);
  /// Axis-aligned search of raw pixels in the rectSize square at `origin`;
  /// no score limit; `out` is the centre of the best window plus one.
  bool ncc(Point2f* out, const GrayImage& image, const Point2f& origin, int32_t rectSize,
           const GrayImage& kernel);

  /// dst = (src - mean) / L2 norm over n x n values; false, dst zero-mean
  /// and unscaled, for a uniform block.
  static bool normalize(float* dst, const float* src, int32_t n);
  /// Homography H, dst ~ H src, of n correspondences by the normalised DLT;
  /// a zero matrix when a point set has no extent on an axis (its
  /// projections are then not finite).
  static Eigen::Matrix3f getPerspectiveTransform(const Point2f* src, const Point2f* dst, int32_t n);
  /// Homography of the first four columns of two 2 x N point matrices; a
  /// zero matrix with fewer than four columns.
  static Eigen::Matrix3f calcHomography(const Eigen::MatrixXf& a, const Eigen::MatrixXf& b);
  /// Shoelace area of a quadrilateral, positive for clockwise on the screen.
  static float calcSquareArea(const std::vector<Point2f>& quad);
  /// H applied to (p, 1), divided by the third component.
  static Point2f multiply_Mat3x3_Vector2f(const Eigen::Matrix3f& H, const Point2f& p);
  static float norm(const Point2f& p);
  static float cross(const Point2f& p, const Point2f& q);
  /// Writes height lines of width values, each right-aligned in 5
  /// characters, to "text.txt" in the working directory; false on failure.
  static bool fileWrite(const uint16_t* values, int32_t width, int32_t height);

  /// Model square corners (0, 0), (39, 0), (39, 39), (0, 39), y down.
  static const std::array<Point2f, 4>& modelCorners();
  /// The 36 sample points: four per cell at distance 2 towards up, right,
  /// down, left of the cell centre.
  static const std::array<Point2f, 36>& basicPattern();
  /// The four cyclic vertex orders.
  static const std::array<std::array<int32_t, 4>, 4>& orderCorrection();
  /// The normalised mouth template of direction d (0 up .. 3 left).
  const float* normalizedTemplate(int32_t d) const { return m_normalizedTemplates[static_cast<size_t>(d)].data(); }

 private:
  std::shared_ptr<GrayImage> m_image;               ///< the layer every sample reads
  std::array<std::array<uint8_t, 25>, 4> m_templates;          ///< 5 x 5 mouth templates per direction
  std::array<std::array<float, 25>, 4> m_normalizedTemplates;  ///< the same, normalised
  int32_t m_threshold = 100;                        ///< binarisation threshold
  ApproxPolyDouglasPeucker m_approx;                ///< four-corner approximation of contours
  [[maybe_unused]] FindContour m_contourFollower;   ///< border follower for 0/1 images (detection traces with OpenCV)
  std::array<std::array<Point2f, 4>, 9> m_cellCorners;  ///< mouth search square per cell
};

}  // namespace orvexAR
