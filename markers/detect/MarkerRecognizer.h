#pragma once
// Square-marker recogniser. Per frame it sharpens the layer, binarises it at
// one global threshold, traces the bright regions' borders, keeps the
// contours that reduce to plausible quadrilaterals (corners refined by line
// fits), identifies them, re-finds markers of the previous frame among the
// leftovers by shape, picks the next threshold and updates the found-marker
// set (visibility and shape-only countdowns).
//
// Identification: a candidate is rectified onto the 39 x 39 model square, 36
// points are sampled and split into a dark and a bright class, the
// orientation, the six base-4 digits and the two check cells are read, and
// the mouth apex of every cell is located by template correlation.
//
// Threading: no internal locking; the tracking thread owns the recogniser
// and the found-marker entries, which the marker mode and the pose
// estimator use on that thread between frames.

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/mesh/Delaunay.h"  // Point2f
#include "markers/detect/ApproxPolyDouglasPeucker.h"
#include "markers/detect/FindContour.h"

namespace orvexAR {

class Frame;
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

  /// Threshold of the first frame and after the first frame without markers.
  static constexpr int32_t DEFAULT_THRESHOLD = 100;
  /// Search thresholds are SEARCH_BASE + (r mod SEARCH_SPAN): 50 .. 159.
  static constexpr int32_t SEARCH_BASE = 50;
  static constexpr int32_t SEARCH_SPAN = 110;
  /// Highest threshold taken from found markers.
  static constexpr int32_t MAX_THRESHOLD = 250;
  /// Samples of the threshold from found markers: those of cells 0 to 4.
  static constexpr int32_t THRESHOLD_SAMPLES = 20;
  /// Side-ratio limits of a candidate: opposite and adjacent sides.
  static constexpr float MIN_OPPOSITE_RATIO = 0.6f;
  static constexpr float MIN_ADJACENT_RATIO = 0.2f;
  /// Re-finding by shape: area tolerance and centroid distance, relative.
  static constexpr float SHAPE_AREA_TOLERANCE = 0.2f;
  static constexpr float SHAPE_DISTANCE_FACTOR = 0.2f;
  /// Contour points left out of a side fit next to each corner.
  static constexpr int32_t SIDE_FIT_CORNER_GAP = 2;
  /// Seed of the generator of search thresholds and clustering starts.
  static constexpr uint32_t RANDOM_SEED = 5489u;

  /// How calcThreshold picks the threshold.
  enum ThresholdType : int32_t { THRESHOLD_SEARCH = 1, THRESHOLD_FROM_MARKERS = 2 };

  MarkerRecognizer();
  ~MarkerRecognizer();

  /// Finds the markers of one gray layer (any size, 1 x 1 up; null gives
  /// 0 and changes nothing): returns the number found in it, identified plus
  /// re-found by shape (the latter skipped with skipShapeRefinding), and
  /// updates foundMarkers() and the next frame's threshold.
  int32_t recognize(GrayImage* layer, bool skipShapeRefinding);
  /// The same on the frame's standard layer.
  int32_t recognize(Frame* frame, bool skipShapeRefinding);

  /// One entry per identifier ever identified, in order of first
  /// identification; `visible` tells whether it was found in the last frame.
  std::vector<std::shared_ptr<Marker>>& foundMarkers() { return m_foundMarkers; }
  const std::vector<std::shared_ptr<Marker>>& foundMarkers() const { return m_foundMarkers; }
  /// Consecutive frames without a marker; 1 at construction.
  int32_t getMissCount() const { return m_missCount; }
  /// Restarts the generator of search thresholds and clustering starts.
  void seed(uint32_t value) { m_rng.seed(value); }
  /// The sharpened layer of the last frame, and its two binarisations.
  const std::shared_ptr<GrayImage>& getImage() const { return m_image; }
  const std::shared_ptr<GrayImage>& getBrightImage() const { return m_brightImage; }
  const std::shared_ptr<GrayImage>& getDarkImage() const { return m_darkImage; }

  /// Sets the threshold: THRESHOLD_SEARCH gives 100 right after the first
  /// miss (missCount 1), else 50 .. 159 drawn; THRESHOLD_FROM_MARKERS splits
  /// 20 samples of the largest marker in two clusters (at most 250; 100 when
  /// a sample's block leaves the image; unchanged without a marker of
  /// positive area); any other type gives 100.
  void calcThreshold(int32_t type, const std::vector<std::shared_ptr<Marker>>& markers);
  /// Two-centre clustering of the samples (at least two), started from two
  /// drawn samples, or from -50 and 50 when start is 0; labels 0 / 1 per
  /// sample; returns the midpoint of the two centres. An empty group keeps
  /// its centre. Fewer than two samples return start.
  float kmeans(const std::vector<float>& samples, std::vector<int32_t>* labels, float start);
  /// bright = 255 where source > threshold else 0; dark = 1 where source <=
  /// threshold else 0. All three the same size.
  void binarize(const GrayImage& source, GrayImage* bright, GrayImage* dark) const;
  /// Binarises the image and appends the refined vertices of every bright
  /// region border that reduces to a plausible quadrilateral.
  void extractSquareFromBinary(std::vector<std::vector<Point2f>>* candidates);
  /// Four points whose opposite sides have a length ratio of at least 0.6 and
  /// adjacent sides of at least 0.2.
  bool isCorrectSqare(const std::vector<Point2f>& quad) const;
  /// Refines the four contour corners by line fits of the sides between
  /// them; vertex k is side k met with side k + 1. Parallel neighbours leave
  /// their vertex out; false, nothing in `vertices`, when a corner is not on
  /// the contour or two corners are 4 or fewer contour points apart.
  bool calcFourVertices(const std::vector<Point2i>& contour, const std::vector<Point2f>& corners,
                        std::vector<Point2f>* vertices) const;
  /// Identifies every four-vertex candidate: markers to `found`, the
  /// others to `leftovers`; candidates with fewer vertices are dropped.
  void recognizePattern(const std::vector<std::vector<Point2f>>* candidates,
                        std::vector<std::shared_ptr<Marker>>* found,
                        std::vector<std::vector<Point2f>>* leftovers);
  /// Re-finds visible entries not identified in this frame among the
  /// leftovers by area and centroid; each winner is appended to `found` as a
  /// shape-only marker (lostCountdown -1). Leftovers are reordered in place.
  void compareSquare(std::vector<std::vector<Point2f>>* leftovers, std::vector<std::shared_ptr<Marker>>* found);
  /// Centroid distance of two quadrilaterals after Q is put into P's vertex
  /// order; -999 unless both have four points.
  float calcRectDistance(const std::vector<Point2f>& P, std::vector<Point2f>& Q) const;
  /// Puts Q into the cyclic order nearest to P (fixed tournament of the four
  /// shifts) and returns its cost; -1, Q unchanged, unless both have four.
  float sortRectOrder(const std::vector<Point2f>& P, std::vector<Point2f>& Q) const;
  /// Merges the frame's found markers into foundMarkers() with the
  /// visibility and countdown rules.
  void updateFoundMarkerSet(std::vector<std::shared_ptr<Marker>>* found);
  /// Index in foundMarkers() of the entry named `name`, searched from the
  /// last; -1 when none.
  int32_t findMarkerInPreviousList(const std::string& name) const;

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
  std::shared_ptr<GrayImage> m_brightImage;         ///< 255 above the threshold, else 0
  std::shared_ptr<GrayImage> m_darkImage;           ///< 1 at or below the threshold, else 0
  std::vector<std::shared_ptr<Marker>> m_foundMarkers;  ///< every identifier seen, first seen first
  std::array<std::array<uint8_t, 25>, 4> m_templates;          ///< 5 x 5 mouth templates per direction
  std::array<std::array<float, 25>, 4> m_normalizedTemplates;  ///< the same, normalised
  int32_t m_missCount = 1;                          ///< consecutive frames without a marker
  int32_t m_threshold = DEFAULT_THRESHOLD;          ///< binarisation threshold
  ApproxPolyDouglasPeucker m_approx;                ///< four-corner approximation of contours
  [[maybe_unused]] FindContour m_contourFollower;   ///< border follower for 0/1 images (detection traces with OpenCV)
  std::array<std::array<Point2f, 4>, 9> m_cellCorners;  ///< mouth search square per cell
  std::mt19937 m_rng{RANDOM_SEED};                  ///< search thresholds and clustering starts
};

}  // namespace orvexAR
