/*
 * Turns an image into oriented keypoints and binary descriptors by way of one bordered pyramid
 * buffer. Detection builds the pyramid, finds FAST corners on each level, ranks them, measures
 * their angles and only then scales the positions to level-0 pixels; description takes such
 * positions back to their levels and samples the pixels there. The pixel kernels check no bounds,
 * so they rely on the border width and on unfit keypoints being dropped beforehand. Blurring
 * overwrites the pyramid, so angles are measured before it. Apart from the grid detection, which
 * stores its cells in the extractor, results go only to the caller's arguments.
 */
#include "features/orb/ORBExtractor.h"

#include "features/orb/OrbKernels.h"

#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace orvexAR {

namespace {

// Scale from level pixels to level-0 pixels of the given level.
float levelScale(int level, int firstLevel, double scaleFactor) {
  // Below firstLevel the exponent is negative and the scale is under 1: with factor 2 and
  // firstLevel 1, level 0 has scale 0.5 and holds the image at twice its size.
  return float(std::pow(scaleFactor, double(level - firstLevel)));
}

// Least border before the final pixel of margin: half the 9 x 9 block of a
// Harris window with its gradients.
constexpr int kMinBorder = 4;

// Positions farther out than this are not rounded: they can never lie
// inside a level.
constexpr float kFarOut = 1.0e6f;

// Whether the rounded level position of value lies within [-margin, size - 1 + margin].
bool roundedWithin(float value, int size, int margin) {
  // Written as a negated less-than because every comparison with NaN is false. It has to precede
  // cvRound, which gives no usable result for values beyond the int range.
  if (!(std::fabs(value) < kFarOut)) return false;  // also rejects NaN
  const int v = cvRound(value);
  return v >= -margin && v <= size - 1 + margin;
}

// An image that is already 8-bit gray is returned as a header on the caller's own pixels, without
// a copy, so the result must only be read.
cv::Mat grayOf(cv::InputArray image) {
  cv::Mat m = image.getMat();
  if (m.type() != CV_8UC1) {
    cv::Mat gray;
    cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
    return gray;
  }
  return m;
}

}  // namespace

ORBExtractor::ORBExtractor(int nfeatures, double scaleFactor, int nlevels, int edgeThreshold, int firstLevel,
                           int wtaK, int scoreType, int patchSize, int fastThreshold)
    : m_nfeatures(nfeatures),
      m_scaleFactor(scaleFactor),
      m_nlevels(nlevels),
      m_edgeThreshold(edgeThreshold),
      m_firstLevel(firstLevel),
      m_wtaK(wtaK),
      m_scoreType(scoreType),
      m_patchSize(patchSize),
      m_fastThreshold(fastThreshold) {
  // The factor must exceed 1 because featuresPerLevel divides by 1 - factor^levels, and because
  // buildPyramid counts on levels that shrink. With a single level that quotient is never read.
  CV_Assert(nlevels >= 1 && patchSize >= 2 && (nlevels == 1 || scaleFactor > 1.0));
}

void ORBExtractor::setGrid(int columns, int rows) {
  m_gridColumns = columns;
  m_gridRows = rows;
}

// The descriptor pattern turns with the keypoint, so a corner of the patch can point straight
// along an axis, half x sqrt 2 pixels from the centre. With patch size 31 and edge threshold 10,
// that reach of ceil(15 x 1.414) = 22 decides, and the border is 23.
int ORBExtractor::getBorder() const {
  const int half = m_patchSize / 2;
  const int descPatchSize = cvCeil(half * std::sqrt(2.0));
  return std::max(m_edgeThreshold, std::max(descPatchSize, kMinBorder)) + 1;
}

// Spreads the total as a geometric series, each level wanting 1 / scale factor times the one
// before. For 500 features, factor 2 and three levels the first share is 500 x 0.5 / 0.875 =
// 285.7, giving 286, then 143, and the last level takes the remaining 71. That remainder absorbs
// the rounding and is held at 0 or more.
std::vector<int> ORBExtractor::featuresPerLevel() const {
  std::vector<int> perLevel(static_cast<size_t>(m_nlevels));
  const float factor = float(1.0 / m_scaleFactor);
  float desired =
      float(m_nfeatures) * (1 - factor) / (1 - float(std::pow(double(factor), double(m_nlevels))));
  int sum = 0;
  for (int level = 0; level < m_nlevels - 1; ++level) {
    perLevel[size_t(level)] = cvRound(desired);
    sum += perLevel[size_t(level)];
    desired *= factor;
  }
  perLevel[size_t(m_nlevels - 1)] = std::max(m_nfeatures - sum, 0);
  return perLevel;
}

// Works in two passes: the first places the level rectangles and so finds the buffer size, the
// second fills the levels. For a 640 x 480 image with the defaults, level 0 with its border takes
// 704 x 544 pixels; level 1 needs 384 columns, does not fit beside it and starts a new row, so its
// rectangle is (32, 576, 320, 240) and the buffer is 704 x 848.
void ORBExtractor::buildPyramid(const cv::Mat& image, const cv::Mat& mask, int nLevels, cv::Mat& imagePyramid,
                                cv::Mat& maskPyramid, std::vector<cv::Rect>& levelRects,
                                std::vector<float>& levelScales) const {
  CV_Assert(mask.empty() || (mask.type() == CV_8UC1 && mask.size() == image.size()));
  const int border = getBorder();
  levelRects.assign(size_t(nLevels), cv::Rect());
  levelScales.assign(size_t(nLevels), 1.0f);

  // Levels side by side in rows of the buffer, the first row as wide as the
  // bordered level 0 rounded up to 16 bytes.
  const float level0InvScale = 1.0f / levelScale(0, m_firstLevel, m_scaleFactor);
  const int level0Width = cvRound(float(image.cols) * level0InvScale);
  const int level0Height = cvRound(float(image.rows) * level0InvScale);
  cv::Size bufSize(int(cv::alignSize(size_t(level0Width + border * 2), 16)), 0);
  int rowHeight = level0Height + border * 2;
  cv::Point offset(0, 0);
  for (int level = 0; level < nLevels; ++level) {
    const float scale = levelScale(level, m_firstLevel, m_scaleFactor);
    levelScales[size_t(level)] = scale;
    const float invScale = 1.0f / scale;
    const cv::Size size(cvRound(float(image.cols) * invScale), cvRound(float(image.rows) * invScale));
    const cv::Size whole(size.width + border * 2, size.height + border * 2);
    // The first level of a row sets the row height, which suffices because the levels placed after
    // it are no taller.
    if (offset.x + whole.width > bufSize.width) {
      offset = cv::Point(0, offset.y + rowHeight);
      rowHeight = whole.height;
    }
    levelRects[size_t(level)] = cv::Rect(offset.x + border, offset.y + border, size.width, size.height);
    offset.x += whole.width;
  }
  bufSize.height = offset.y + rowHeight;

  // create keeps a buffer that already has this size and type, so other Mat headers sharing it
  // will see the new pixels. A caller that stores pyramids needs a separate Mat for each.
  imagePyramid.create(bufSize, CV_8U);
  if (!mask.empty()) maskPyramid.create(bufSize, CV_8U);

  // Source of the next resize. It stays the input image up to and including the level after
  // m_firstLevel; beyond that, each level is made from the one before it.
  cv::Mat prevImg = image;
  cv::Mat prevMask = mask;
  for (int level = 0; level < nLevels; ++level) {
    const cv::Rect& rect = levelRects[size_t(level)];
    const cv::Rect whole(rect.x - border, rect.y - border, rect.width + border * 2, rect.height + border * 2);
    cv::Mat extImg = imagePyramid(whole);
    cv::Mat currImg = extImg(cv::Rect(border, border, rect.width, rect.height));
    cv::Mat extMask;
    cv::Mat currMask;
    if (!mask.empty()) {
      extMask = maskPyramid(whole);
      currMask = extMask(cv::Rect(border, border, rect.width, rect.height));
    }
    if (level != m_firstLevel) {
      // currImg already has exactly this size and type, so resize writes into the pyramid buffer
      // instead of allocating a matrix of its own.
      cv::resize(prevImg, currImg, rect.size(), 0, 0, cv::INTER_LINEAR);
      if (!mask.empty()) {
        // Interpolation mixes open and closed pixels along mask edges. The threshold then keeps
        // nothing but 255, so a mask whose open pixels hold less closes every level above
        // m_firstLevel.
        cv::resize(prevMask, currMask, rect.size(), 0, 0, cv::INTER_LINEAR);
        // Only fully open mask pixels survive the interpolation.
        if (level > m_firstLevel) cv::threshold(currMask, currMask, 254, 0, cv::THRESH_TOZERO);
      }
      // Source and destination overlap: the level is in place and only the strip around it is new.
      // BORDER_ISOLATED makes the strip a reflection of this level; without it copyMakeBorder
      // would take the neighbouring pixels of the buffer, which belong to other levels or are not
      // yet written.
      cv::copyMakeBorder(currImg, extImg, border, border, border, border,
                         cv::BORDER_REFLECT_101 + cv::BORDER_ISOLATED);
      if (!mask.empty()) {
        cv::copyMakeBorder(currMask, extMask, border, border, border, border,
                           cv::BORDER_CONSTANT + cv::BORDER_ISOLATED);
      }
    } else {
      // Without BORDER_ISOLATED, a gray image that is a region of a larger matrix gets its border
      // from the real pixels around it as far as they go, and from reflection beyond them.
      cv::copyMakeBorder(image, extImg, border, border, border, border, cv::BORDER_REFLECT_101);
      if (!mask.empty()) {
        cv::copyMakeBorder(mask, extMask, border, border, border, border, cv::BORDER_CONSTANT + cv::BORDER_ISOLATED);
      }
    }
    if (level > m_firstLevel) {
      prevImg = currImg;
      prevMask = currMask;
    }
  }
}

// Replaces corners with those of one level, in pixels relative to the level's rectangle and with
// FAST scores after non-maximum suppression. An empty maskPyramid leaves the whole level open. A
// level no more than twice the edge threshold wide or high (62 pixels with the defaults) yields
// nothing.
void ORBExtractor::detectLevelCorners(const cv::Mat& imagePyramid, const cv::Mat& maskPyramid, const cv::Rect& level,
                                      std::vector<cv::KeyPoint>& corners) const {
  const cv::Mat img = imagePyramid(level);
  const cv::Mat mask = maskPyramid.empty() ? cv::Mat() : maskPyramid(level);
  cv::Ptr<cv::FastFeatureDetector> fast = cv::FastFeatureDetector::create(m_fastThreshold, true);
  fast->detect(img, corners, mask);
  cv::KeyPointsFilter::runByImageBorder(corners, img.size(), m_edgeThreshold);
}

// Positions stay in level pixels until the last line, as harrisResponses and icAngles expect.
// levelRects may hold no more than m_nlevels entries, since perLevel is indexed by the same level;
// both callers build the pyramid with m_nlevels.
void ORBExtractor::computeKeyPoints(const cv::Mat& imagePyramid, const cv::Mat& maskPyramid,
                                    const std::vector<cv::Rect>& levelRects, const std::vector<float>& levelScales,
                                    std::vector<cv::KeyPoint>& keypoints) const {
  const int nLevels = int(levelRects.size());
  const std::vector<int> perLevel = featuresPerLevel();
  const int half = m_patchSize / 2;
  const std::vector<int> rowExtents = orb::discRowExtents(half);

  keypoints.clear();
  std::vector<cv::KeyPoint> levelKeypoints;
  std::vector<int> counts(static_cast<size_t>(nLevels));
  for (int level = 0; level < nLevels; ++level) {
    const int wanted = perLevel[size_t(level)];
    detectLevelCorners(imagePyramid, maskPyramid, levelRects[size_t(level)], levelKeypoints);
    // FAST ranks corners poorly: Harris chooses among twice as many.
    cv::KeyPointsFilter::retainBest(levelKeypoints, m_scoreType == HARRIS_SCORE ? 2 * wanted : wanted);
    // retainBest also keeps corners that tie with the weakest one kept, so the real number is
    // noted here for cutting the joined list apart again.
    counts[size_t(level)] = int(levelKeypoints.size());
    const float sf = levelScales[size_t(level)];
    for (cv::KeyPoint& kp : levelKeypoints) {
      // The kernels find the level rectangle through the octave, so it must be set before they
      // run.
      kp.octave = level;
      kp.size = float(m_patchSize) * sf;
    }
    std::copy(levelKeypoints.begin(), levelKeypoints.end(), std::back_inserter(keypoints));
  }
  if (keypoints.empty()) return;

  if (m_scoreType == HARRIS_SCORE) {
    // Overwrites the FAST scores, so the second retainBest ranks by Harris response. It runs level
    // by level because each level has its own quota, and the list is still grouped by level.
    orb::harrisResponses(imagePyramid, levelRects, keypoints, orb::HARRIS_BLOCK_SIZE, orb::HARRIS_K);
    std::vector<cv::KeyPoint> best;
    size_t offset = 0;
    for (int level = 0; level < nLevels; ++level) {
      levelKeypoints.assign(keypoints.begin() + ptrdiff_t(offset),
                            keypoints.begin() + ptrdiff_t(offset) + counts[size_t(level)]);
      offset += size_t(counts[size_t(level)]);
      cv::KeyPointsFilter::retainBest(levelKeypoints, perLevel[size_t(level)]);
      std::copy(levelKeypoints.begin(), levelKeypoints.end(), std::back_inserter(best));
    }
    keypoints.swap(best);
  }

  orb::icAngles(imagePyramid, levelRects, keypoints, rowExtents, half);
  // Must follow icAngles: a corner at (50, 40) on a level of scale 2 becomes (100, 80), which
  // would address the wrong pixel there.
  for (cv::KeyPoint& kp : keypoints) kp.pt *= levelScales[size_t(kp.octave)];
}

bool ORBExtractor::startDetection(cv::InputArray image, cv::InputArray mask, std::vector<cv::KeyPoint>& keypoints,
                                  cv::Mat& imagePyramid, cv::Mat& maskPyramid, std::vector<cv::Rect>& levelRects,
                                  std::vector<float>& levelScales, cv::Mat& gray, cv::Mat& maskMat) const {
  keypoints.clear();
  if (image.empty()) {
    imagePyramid.release();
    if (!mask.empty()) maskPyramid.release();
    levelRects.clear();
    levelScales.clear();
    return false;
  }
  gray = grayOf(image);
  maskMat = mask.getMat();
  buildPyramid(gray, maskMat, m_nlevels, imagePyramid, maskPyramid, levelRects, levelScales);
  return true;
}

void ORBExtractor::detect(cv::InputArray image, cv::InputArray mask, std::vector<cv::KeyPoint>& keypoints,
                          cv::Mat& imagePyramid, cv::Mat& maskPyramid, std::vector<cv::Rect>& levelRects,
                          std::vector<float>& levelScales) const {
  cv::Mat gray;
  cv::Mat maskMat;
  if (!startDetection(image, mask, keypoints, imagePyramid, maskPyramid, levelRects, levelScales, gray, maskMat)) {
    return;
  }
  // A mask pyramid left from an earlier image does not apply to this one.
  computeKeyPoints(imagePyramid, maskMat.empty() ? cv::Mat() : maskPyramid, levelRects, levelScales, keypoints);
}

// Removes keypoints whose sampling could leave the buffer. margin is how far outside its level a
// centre may lie while the turned patch still ends within the border: 32 - 22 = 10 with the
// defaults.
void ORBExtractor::dropUndescribable(const cv::Mat& imagePyramid, const std::vector<cv::Rect>& levelRects,
                                     const std::vector<float>& levelScales, bool keepAngles,
                                     std::vector<cv::KeyPoint>& keypoints) const {
  const int border = getBorder();
  const int reach = cvCeil((m_patchSize / 2) * std::sqrt(2.0));
  const int margin = border - reach;
  const size_t nLevels = std::min(levelRects.size(), levelScales.size());
  std::vector<char> usable(nLevels, 0);
  for (size_t l = 0; l < nLevels; ++l) {
    const cv::Rect& r = levelRects[l];
    const float s = levelScales[l];
    // The pyramid, rectangles and scales come from the caller, so each level is first tested once:
    // its rectangle with the full border must lie in the matrix and its scale must be usable as a
    // divisor. Keypoints on a level that fails are dropped.
    usable[l] = imagePyramid.type() == CV_8UC1 && margin >= 0 && std::isfinite(s) && s > 0.0f && r.width > 0 &&
                r.height > 0 && r.x - border >= 0 && r.y - border >= 0 &&
                r.x + r.width + border <= imagePyramid.cols && r.y + r.height + border <= imagePyramid.rows;
  }
  auto undescribable = [&](const cv::KeyPoint& kp) {
    if (keepAngles && !std::isfinite(kp.angle)) return true;  // the turned pattern would have no pixels
    if (kp.octave < 0 || size_t(kp.octave) >= nLevels || !usable[size_t(kp.octave)]) return true;
    const cv::Rect& r = levelRects[size_t(kp.octave)];
    const float s = levelScales[size_t(kp.octave)];
    const float inv = 1.f / s;
    // The descriptor rounds position x (1 / scale), the orientation position / scale.
    return !(roundedWithin(kp.pt.x * inv, r.width, margin) && roundedWithin(kp.pt.y * inv, r.height, margin) &&
             roundedWithin(kp.pt.x / s, r.width, margin) && roundedWithin(kp.pt.y / s, r.height, margin));
  };
  // remove_if keeps the order of the survivors, so the descriptor rows follow the caller's order.
  keypoints.erase(std::remove_if(keypoints.begin(), keypoints.end(), undescribable), keypoints.end());
}

// Changes the pixels of imagePyramid although it is a const reference, since constness of a Mat
// does not extend to its data. Keypoints must already be fit for sampling and in level-0 pixels.
void ORBExtractor::blurAndDescribe(const cv::Mat& imagePyramid, const std::vector<cv::Rect>& levelRects,
                                   const std::vector<float>& levelScales, const std::vector<cv::KeyPoint>& keypoints,
                                   cv::OutputArray descriptors) const {
  if (keypoints.empty()) {
    descriptors.release();
    return;
  }
  const int dsize = descriptorSize();
  descriptors.create(int(keypoints.size()), dsize, CV_8U);
  const int wta_k = m_wtaK;
  // Checked before smoothLevels, so an unsupported value throws while the pyramid is still
  // unblurred.
  CV_Assert(wta_k == 2 || wta_k == 3 || wta_k == 4);
  const std::vector<cv::Point> pattern = orb::descriptorPattern(m_patchSize, wta_k);
  smoothLevels(imagePyramid, levelRects);
  cv::Mat out = descriptors.getMat();
  orb::computeOrbDescriptors(imagePyramid, levelRects, levelScales, keypoints, out, pattern, dsize, wta_k);
}

void ORBExtractor::smoothLevels(const cv::Mat& imagePyramid, const std::vector<cv::Rect>& levelRects) {
  for (const cv::Rect& rect : levelRects) {
    // A header on the level inside the buffer, so the blur lands in the pyramid. Only the
    // rectangle is written; the border strip around it keeps its pixels.
    cv::Mat level = imagePyramid(rect);
    cv::GaussianBlur(level, level, cv::Size(7, 7), 2, 2, cv::BORDER_REFLECT_101);
  }
}

void ORBExtractor::compute(const cv::Mat& imagePyramid, const std::vector<cv::Rect>& levelRects,
                           const std::vector<float>& levelScales, bool computeOrientation,
                           std::vector<cv::KeyPoint>& keypoints, cv::OutputArray descriptors) const {
  // Has to come first, because the code below uses the octave as an index and divides by the scale
  // without checks.
  dropUndescribable(imagePyramid, levelRects, levelScales, !computeOrientation, keypoints);
  if (keypoints.empty()) {
    descriptors.release();
    return;
  }
  if (computeOrientation) {
    const int half = m_patchSize / 2;
    // icAngles works in level pixels while computeOrbDescriptors scales positions itself, so they
    // are divided for the one and multiplied back for the other.
    for (cv::KeyPoint& kp : keypoints) kp.pt /= levelScales[size_t(kp.octave)];
    orb::icAngles(imagePyramid, levelRects, keypoints, orb::discRowExtents(half), half);
    for (cv::KeyPoint& kp : keypoints) kp.pt *= levelScales[size_t(kp.octave)];
  }
  blurAndDescribe(imagePyramid, levelRects, levelScales, keypoints, descriptors);
}

// Pools the corners of all levels in cells of the level-0 image and takes one from each occupied
// cell. Neither m_nfeatures nor m_scoreType plays a part: the grid limits the number, and Harris
// always decides.
void ORBExtractor::detectWithGrid(cv::InputArray image, cv::InputArray mask, std::vector<cv::KeyPoint>& keypoints,
                                  cv::Mat& imagePyramid, cv::Mat& maskPyramid, std::vector<cv::Rect>& levelRects,
                                  std::vector<float>& levelScales) {
  m_cellKeypoints.clear();
  cv::Mat gray;
  cv::Mat maskMat;
  if (!startDetection(image, mask, keypoints, imagePyramid, maskPyramid, levelRects, levelScales, gray, maskMat)) {
    return;
  }

  const int columns = m_gridColumns;
  const int rows = m_gridRows;
  // Integer division drops the remainder: 640 columns in 3 cells give a width of 213. A grid finer
  // than the image gives 0 and ends the call.
  m_cellWidth = columns > 0 ? gray.cols / columns : 0;
  m_cellHeight = rows > 0 ? gray.rows / rows : 0;
  if (m_cellWidth <= 0 || m_cellHeight <= 0) return;
  m_cellKeypoints.resize(size_t(rows) * size_t(columns));

  const cv::Mat levelMask = maskMat.empty() ? cv::Mat() : maskPyramid;
  std::vector<cv::KeyPoint> corners;
  for (int level = 0; level < int(levelRects.size()); ++level) {
    detectLevelCorners(imagePyramid, levelMask, levelRects[size_t(level)], corners);
    const float sf = levelScales[size_t(level)];
    for (cv::KeyPoint& kp : corners) {
      kp.octave = level;
      kp.size = float(m_patchSize) * sf;
      // The cell is chosen in level-0 pixels, but the keypoint is stored in level pixels for the
      // kernels. The clamp gives leftover pixels to the last cell: at width 213, x = 639 would
      // fall in column 3 of 0 to 2.
      const int column = std::min(int(kp.pt.x * sf / float(m_cellWidth)), columns - 1);
      const int row = std::min(int(kp.pt.y * sf / float(m_cellHeight)), rows - 1);
      m_cellKeypoints[size_t(row) * size_t(columns) + size_t(column)].push_back(kp);
    }
  }

  for (std::vector<cv::KeyPoint>& cell : m_cellKeypoints) {
    if (cell.empty()) continue;
    cv::KeyPointsFilter::retainBest(cell, 3);
    orb::harrisResponses(imagePyramid, levelRects, cell, orb::HARRIS_BLOCK_SIZE, orb::HARRIS_K);
    cv::KeyPointsFilter::retainBest(cell, 1);
    // retainBest may leave several tied candidates, and front takes just one. It is a copy: the
    // entries in m_cellKeypoints stay in level pixels and get no angle.
    keypoints.push_back(cell.front());
  }
  const int half = m_patchSize / 2;
  orb::icAngles(imagePyramid, levelRects, keypoints, orb::discRowExtents(half), half);
  for (cv::KeyPoint& kp : keypoints) kp.pt *= levelScales[size_t(kp.octave)];
}

// On an empty image, or when nothing is asked for, it returns with keypoints and descriptors as
// they were passed.
void ORBExtractor::detectAndCompute(cv::InputArray image, cv::InputArray mask, std::vector<cv::KeyPoint>& keypoints,
                                    cv::OutputArray descriptors, bool useProvidedKeypoints) const {
  const bool doKeypoints = !useProvidedKeypoints;
  const bool doDescriptors = descriptors.needed();
  if ((!doKeypoints && !doDescriptors) || image.empty()) return;

  const cv::Mat gray = grayOf(image);
  int nLevels = m_nlevels;
  bool sortedByLevel = true;
  if (!doKeypoints) {
    // Provided keypoints may use more levels than the parameters name.
    nLevels = 0;
    for (size_t i = 0; i < keypoints.size(); ++i) {
      const int level = keypoints[i].octave;
      CV_Assert(level >= 0);
      if (i > 0 && level < keypoints[i - 1].octave) sortedByLevel = false;
      // Finds the highest octave, so octaves 0, 2, 1 lead to three levels and mark the list as
      // unordered. An empty list still gives one level.
      nLevels = std::max(nLevels, level);
    }
    ++nLevels;
  }

  cv::Mat imagePyramid;
  cv::Mat maskPyramid;
  std::vector<cv::Rect> levelRects;
  std::vector<float> levelScales;
  buildPyramid(gray, mask.getMat(), nLevels, imagePyramid, maskPyramid, levelRects, levelScales);

  if (doKeypoints) {
    computeKeyPoints(imagePyramid, maskPyramid, levelRects, levelScales, keypoints);
  } else {
    cv::KeyPointsFilter::runByImageBorder(keypoints, gray.size(), m_edgeThreshold);
    // An angle that is not a number turns the pattern to no pixel at all.
    keypoints.erase(std::remove_if(keypoints.begin(), keypoints.end(),
                                   [](const cv::KeyPoint& kp) { return !std::isfinite(kp.angle); }),
                    keypoints.end());
    // Groups by octave and keeps the given order within each. Descriptor rows follow the new
    // order, so callers must pair them with the returned list, not with their own copy.
    if (!sortedByLevel) {
      std::vector<std::vector<cv::KeyPoint>> byLevel(static_cast<size_t>(nLevels));
      for (const cv::KeyPoint& kp : keypoints) {
        const int level = kp.octave;
        CV_Assert(0 <= level);
        byLevel[size_t(level)].push_back(kp);
      }
      keypoints.clear();
      for (const auto& list : byLevel) std::copy(list.begin(), list.end(), std::back_inserter(keypoints));
    }
  }
  // The pyramid is local to this call, so blurring it does not touch the caller's image.
  if (doDescriptors) blurAndDescribe(imagePyramid, levelRects, levelScales, keypoints, descriptors);
}

}  // namespace orvexAR
