#pragma once
// ORB keypoints (oriented FAST corners) and their 32-byte binary descriptors,
// compared by Hamming distance, in two steps: `detect` builds the bordered
// image pyramid, finds the keypoints and hands the pyramid, its level
// rectangles and level scales to the caller, who keeps them with the frame;
// `compute` later describes any keypoints on such a stored pyramid, with or
// without recomputing their orientation. A keyframe thus keeps one pyramid
// and can describe further points of itself later. Beside the two steps:
// `detectWithGrid` (at most one keypoint per grid cell) and the undivided
// `detectAndCompute`.
//
// Keypoints are cv::KeyPoints in level-0 pixels: octave = level, size =
// patch size x level scale, angle in degrees (intensity centroid), response
// = FAST score (Harris response with score type HARRIS_SCORE and in
// detectWithGrid). Keypoints and descriptors equal those of OpenCV's ORB with
// the same parameters on images whose levels OpenCV resizes the same way.
//
// The pyramid is one 8-bit matrix: every level sits in its rectangle with a
// reflected border of getBorder() pixels on all four sides, wide enough for
// the rotated patch, so description needs no bounds checks.
//
// Errors are OpenCV exceptions (cv::Exception): WTA_K other than 2, 3 or 4
// ("wta_k == 2 || wta_k == 3 || wta_k == 4"), a negative octave among the
// keypoints given to detectAndCompute ("level >= 0"), a mask of another size
// or type than the image.
//
// Threading: no lock. detect, compute and detectAndCompute do not change the
// extractor and may run on one extractor from several threads; compute blurs
// the pyramid it is given, so one pyramid must not be described from two
// threads at once. detectWithGrid writes the cell size and cell keypoints:
// it needs the extractor to itself.

#include <opencv2/core.hpp>
#include <vector>

namespace orvexAR {

class ORBExtractor {
 public:
  /// Score types, as OpenCV's ORB numbers them.
  static constexpr int HARRIS_SCORE = 0;
  static constexpr int FAST_SCORE = 1;

  /// Parameters in OpenCV's ORB order; the defaults are the scanning family's
  /// keyframe extractor (queries use 300 features). Grid 1 x 1. Raises an
  /// OpenCV error for fewer than one level, a patch size below 2 or, with
  /// several levels, a scale factor of 1 or less.
  explicit ORBExtractor(int nfeatures = 500, double scaleFactor = 2.0, int nlevels = 2, int edgeThreshold = 31,
                        int firstLevel = 0, int wtaK = 2, int scoreType = FAST_SCORE, int patchSize = 31,
                        int fastThreshold = 12);

  /// Cells across and down for detectWithGrid; nothing else.
  void setGrid(int columns, int rows);

  /// 32 bytes, CV_8U, NORM_HAMMING.
  int descriptorSize() const { return 32; }
  int descriptorType() const { return CV_8U; }
  int defaultNorm() const { return cv::NORM_HAMMING; }

  /// Border around every level: max(edge threshold, ceil(half sqrt 2), 4) + 1
  /// with half = patch size / 2 (32 with the defaults).
  int getBorder() const;
  /// Keypoints wanted on each of the levels (333 and 167 for 500 features).
  std::vector<int> featuresPerLevel() const;

  /// Builds the pyramid of image (gray, or BGR converted to gray) and
  /// replaces keypoints with the detected ones. imagePyramid, levelRects and
  /// levelScales are replaced; maskPyramid is built only when a mask (8-bit,
  /// the image's size, 0 closes a pixel) is given and otherwise left as
  /// passed. An empty image gives empty outputs.
  void detect(cv::InputArray image, cv::InputArray mask, std::vector<cv::KeyPoint>& keypoints, cv::Mat& imagePyramid,
              cv::Mat& maskPyramid, std::vector<cv::Rect>& levelRects, std::vector<float>& levelScales) const;

  /// Describes keypoints (level-0 pixels, octave = level) on a pyramid made
  /// by detect with the same parameters; descriptors gets one 32-byte row per
  /// keypoint, in order. With computeOrientation each angle is recomputed
  /// first. Keypoints that cannot be described inside the pyramid are removed
  /// from the list first: an octave outside the levels, a non-finite
  /// position (or angle, when it is kept), or a level position more than
  /// border - ceil(half sqrt 2) pixels (10 with the defaults) outside the
  /// level rectangle. Every level
  /// of the pyramid is blurred in place (7 x 7 Gaussian, sigma 2), so a second
  /// call on the same pyramid samples more strongly blurred pixels. With no
  /// keypoints left, descriptors is released and nothing is blurred.
  void compute(const cv::Mat& imagePyramid, const std::vector<cv::Rect>& levelRects,
               const std::vector<float>& levelScales, bool computeOrientation, std::vector<cv::KeyPoint>& keypoints,
               cv::OutputArray descriptors) const;

  /// Blurs every level of a pyramid made by detect in place as compute does
  /// before describing (7 x 7 Gaussian, sigma 2): a pyramid smoothed n times
  /// this way is in the state that n describe steps leave.
  static void smoothLevels(const cv::Mat& imagePyramid, const std::vector<cv::Rect>& levelRects);

  /// detect with at most one keypoint per grid cell over all levels: in each
  /// cell the best Harris response among its three best FAST responses.
  /// Stores the cell size (image size / grid size) and the cell keypoints.
  /// A grid or cell size of 0 gives no keypoints.
  void detectWithGrid(cv::InputArray image, cv::InputArray mask, std::vector<cv::KeyPoint>& keypoints,
                      cv::Mat& imagePyramid, cv::Mat& maskPyramid, std::vector<cv::Rect>& levelRects,
                      std::vector<float>& levelScales);

  /// OpenCV's ORB detection and description in one call on a pyramid of its
  /// own. With useProvidedKeypoints the given keypoints are kept (those
  /// within the edge threshold of the image border or with an angle that is
  /// not a number dropped, regrouped by octave when unordered) and described
  /// as they are.
  void detectAndCompute(cv::InputArray image, cv::InputArray mask, std::vector<cv::KeyPoint>& keypoints,
                        cv::OutputArray descriptors, bool useProvidedKeypoints = false) const;

  int getGridColumns() const { return m_gridColumns; }
  int getGridRows() const { return m_gridRows; }
  /// Cell size in level-0 pixels of the last detectWithGrid.
  int getCellWidth() const { return m_cellWidth; }
  int getCellHeight() const { return m_cellHeight; }
  /// Candidates of each cell (row-major) of the last detectWithGrid.
  const std::vector<std::vector<cv::KeyPoint>>& getCellKeypoints() const { return m_cellKeypoints; }

 private:
  /// Clears keypoints and builds the pyramid of a non-empty image (gray and
  /// the mask as matrices into gray and maskMat); an empty image empties the
  /// outputs and gives false.
  bool startDetection(cv::InputArray image, cv::InputArray mask, std::vector<cv::KeyPoint>& keypoints,
                      cv::Mat& imagePyramid, cv::Mat& maskPyramid, std::vector<cv::Rect>& levelRects,
                      std::vector<float>& levelScales, cv::Mat& gray, cv::Mat& maskMat) const;
  void buildPyramid(const cv::Mat& image, const cv::Mat& mask, int nLevels, cv::Mat& imagePyramid,
                    cv::Mat& maskPyramid, std::vector<cv::Rect>& levelRects, std::vector<float>& levelScales) const;
  void computeKeyPoints(const cv::Mat& imagePyramid, const cv::Mat& maskPyramid,
                        const std::vector<cv::Rect>& levelRects, const std::vector<float>& levelScales,
                        std::vector<cv::KeyPoint>& keypoints) const;
  void detectLevelCorners(const cv::Mat& imagePyramid, const cv::Mat& maskPyramid, const cv::Rect& level,
                          std::vector<cv::KeyPoint>& corners) const;
  void blurAndDescribe(const cv::Mat& imagePyramid, const std::vector<cv::Rect>& levelRects,
                       const std::vector<float>& levelScales, const std::vector<cv::KeyPoint>& keypoints,
                       cv::OutputArray descriptors) const;
  void dropUndescribable(const cv::Mat& imagePyramid, const std::vector<cv::Rect>& levelRects,
                         const std::vector<float>& levelScales, bool keepAngles,
                         std::vector<cv::KeyPoint>& keypoints) const;

  int m_gridColumns = 1;   ///< cells across (detectWithGrid)
  int m_gridRows = 1;      ///< cells down (detectWithGrid)
  int m_cellWidth = 0;     ///< level-0 pixels, written by detectWithGrid
  int m_cellHeight = 0;    ///< level-0 pixels, written by detectWithGrid
  std::vector<std::vector<cv::KeyPoint>> m_cellKeypoints;  ///< working store of detectWithGrid
  int m_nfeatures;         ///< keypoints wanted over all levels
  double m_scaleFactor;    ///< ratio between consecutive levels
  int m_nlevels;           ///< pyramid levels
  int m_edgeThreshold;     ///< keypoints nearer than this to a level border are dropped
  int m_firstLevel;        ///< level holding the image at its own size
  int m_wtaK;              ///< points compared per test: 2, 3 or 4
  int m_scoreType;         ///< HARRIS_SCORE or FAST_SCORE
  int m_patchSize;         ///< side of the described patch
  int m_fastThreshold;     ///< threshold of the FAST-9-16 test
};

}  // namespace orvexAR
