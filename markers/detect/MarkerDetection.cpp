// Frame processing of the square-marker recogniser: binarisation, candidate
// extraction and refinement, identification dispatch, re-finding by shape,
// threshold choice and the found-marker set.

#include <Eigen/SVD>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <opencv2/imgproc.hpp>

#include "foundation/frame/Frame.h"
#include "foundation/image/GrayImage.h"
#include "markers/Marker.h"
#include "markers/detect/LayerSampling.h"
#include "markers/detect/MarkerRecognizer.h"
#include "runtime/Statistics.h"

namespace orvexAR {

namespace {

/// Starting centres of the clustering when it starts from 0.
constexpr float kColdStartLow = -50.0f, kColdStartHigh = 50.0f;
/// Highest starting upper centre of the clustering.
constexpr float kMaxUpperCentre = 254.0f;
// Caps the work when the centres keep moving by a grey level or more.
constexpr int32_t kMaxClusterIterations = 10;
/// Largest |det| of two side lines taken as parallel.
constexpr float kParallelDet = 1e-5f;
/// Running best of the shape search, and the result of a failed distance.
constexpr float kNoShapeDistance = 9999.0f;
// Being negative, this would win the shape search as the smallest distance, so compareSquare skips
// candidates without four corners before asking for one.
constexpr float kBadDistance = -999.0f;

// Adds the two triangles that share q[0]. The sign follows the vertex order, so callers that need
// a size alone take the absolute value.
float shoelace(const Point2f* q) {
  const Point2f d1{q[1].x - q[0].x, q[1].y - q[0].y};
  const Point2f d2{q[2].x - q[0].x, q[2].y - q[0].y};
  const Point2f d3{q[3].x - q[0].x, q[3].y - q[0].y};
  return 0.5f * (MarkerRecognizer::cross(d1, d2) + MarkerRecognizer::cross(d2, d3));
}

float ratio(float a, float b) { return std::min(a, b) / std::max(a, b); }

/// Makes `image` an owning width x height image unless it is one already.
void ensureSize(std::shared_ptr<GrayImage>& image, int32_t width, int32_t height) {
  // Buffers are reused while the frame size stays the same and keep their old content, so the user
  // must overwrite them fully, as binarize does.
  if (!image || image->getWidth() != width || image->getHeight() != height)
    image = std::make_shared<GrayImage>(width, height, nullptr, false);
}

/// Scoped profiling timer.
struct StageTimer {
  // The timer stops when its scope ends, early returns included; the extra braces in the callers
  // mark the measured stage.
  explicit StageTimer(Statistics::TIME_PERIOD stage) : id(stage) { Statistics::StartTimer(id); }
  ~StageTimer() { Statistics::StopTimer(id); }
  StageTimer(const StageTimer&) = delete;
  StageTimer& operator=(const StageTimer&) = delete;
  Statistics::TIME_PERIOD id;
};

/// Line a x + b y + c = 0 through the contour points of one side.
struct SideLine {
  double a, b, c;
};

}  // namespace

int32_t MarkerRecognizer::recognize(Frame* frame, bool skipShapeRefinding) {
  return recognize(frame ? frame->getStandardLayer() : nullptr, skipShapeRefinding);
}

int32_t MarkerRecognizer::recognize(GrayImage* layer, bool skipShapeRefinding) {
  // An unusable layer leaves the miss count, the threshold and the found-marker set as they were.
  if (layer == nullptr || layer->getData() == nullptr || layer->getWidth() <= 0 ||
      layer->getHeight() <= 0)
    return 0;
  std::unique_ptr<GrayImage> sharpened = GrayImage::makeSharpenImageN(layer);
  m_image = std::shared_ptr<GrayImage>(std::move(sharpened));
  // After a successful frame the threshold derived from its markers is kept. After a miss a new
  // one is chosen before binarisation, which reads m_threshold.
  if (m_missCount >= 1) calcThreshold(THRESHOLD_SEARCH, {});

  std::vector<std::vector<Point2f>> candidates;
  {
    StageTimer timer(Statistics::RECOGNITION_EXTRACT_SQUARE_FORM_BINARY);
    extractSquareFromBinary(&candidates);
  }
  std::vector<std::shared_ptr<Marker>> found;
  std::vector<std::vector<Point2f>> leftovers;
  {
    StageTimer timer(Statistics::RECOGNITION_EXTRACT_RECOGNIZE_PARTTERN);
    recognizePattern(&candidates, &found, &leftovers);
  }
  // Must run before updateFoundMarkerSet, because it compares the leftovers with the marker
  // positions of earlier frames still held in the set.
  if (!skipShapeRefinding) compareSquare(&leftovers, &found);
  if (found.empty()) {
    ++m_missCount;
  } else {
    // Measured on this frame's image but used from the next frame on. Markers re-found by shape
    // count as found here too, so they also end the threshold search.
    calcThreshold(THRESHOLD_FROM_MARKERS, found);
    m_missCount = 0;
  }
  const int32_t count = static_cast<int32_t>(found.size());
  {
    StageTimer timer(Statistics::RECOGNITION_EXTRACT_UPDATE_FOUND_MARKER_SET);
    updateFoundMarkerSet(&found);
  }
  return count;
}

void MarkerRecognizer::calcThreshold(int32_t type,
                                     const std::vector<std::shared_ptr<Marker>>& markers) {
  if (type == THRESHOLD_SEARCH) {
    // The first miss tries the default. Later misses draw a random value from SEARCH_BASE up to,
    // but not including, SEARCH_BASE + SEARCH_SPAN, so repeated failures do not keep retrying one
    // threshold.
    m_threshold =
        m_missCount == 1
            ? DEFAULT_THRESHOLD
            : SEARCH_BASE + static_cast<int32_t>(m_rng() % static_cast<uint32_t>(SEARCH_SPAN));
    return;
  }
  if (type != THRESHOLD_FROM_MARKERS) {
    m_threshold = DEFAULT_THRESHOLD;
    return;
  }
  const Marker* largest = nullptr;
  float largestArea = 0.0f;
  for (const auto& m : markers) {
    if (!m) continue;
    const float a = shoelace(m->vertices.data());
    if (largest == nullptr || a > largestArea) {
      largest = m.get();
      largestArea = a;
    }
  }
  // The negated comparison also catches a NaN area. In these cases the current threshold stays in
  // force.
  if (largest == nullptr || !(largestArea >= 0.0f) || !m_image || m_image->getData() == nullptr)
    return;
  // Maps the marker's model plane into the image, so the sample pattern lands on the marker
  // whatever its perspective.
  const Eigen::Matrix3f H =
      getPerspectiveTransform(modelCorners().data(), largest->vertices.data(), 4);
  std::vector<float> samples(THRESHOLD_SAMPLES);
  for (size_t k = 0; k < samples.size(); ++k) {
    const Point2f p = multiply_Mat3x3_Vector2f(H, basicPattern()[k]);
    // One sample without a full bilinear block is enough to give up on the measurement and fall
    // back to the default.
    if (!layer::blockInside(p, *m_image)) {
      m_threshold = DEFAULT_THRESHOLD;
      return;
    }
    samples[k] = layer::bilinear(*m_image, p);
  }
  std::vector<int32_t> labels;
  // The current threshold serves as the start argument: zero selects the fixed starting centres,
  // any other value selects two random samples.
  const float split = kmeans(samples, &labels, static_cast<float>(m_threshold));
  // Samples are grey levels, so the split is finite and within 0 .. 255.
  m_threshold = static_cast<int32_t>(std::clamp(split, 0.0f, static_cast<float>(MAX_THRESHOLD)));
}

// Splits the samples into a darker and a brighter group and returns the midpoint of the two
// centres: centres 40 and 200 give 120. With fewer than two samples the start value comes back
// unchanged.
float MarkerRecognizer::kmeans(const std::vector<float>& samples, std::vector<int32_t>* labels,
                               float start) {
  const size_t n = samples.size();
  labels->assign(n, 0);
  if (n < 2) return start;
  // The two seeds must be different indices, and the redraw can only end because n is at least 2.
  // Their grey values may still be equal.
  const size_t i = m_rng() % n;
  size_t j = m_rng() % n;
  while (j == i) j = m_rng() % n;
  float c0 = start != 0.0f ? samples[i] : kColdStartLow;
  float c1 = start != 0.0f ? samples[j] : kColdStartHigh;
  // On a cold start this lifts the lower centre from -50 to 0, while the upper one stays at 50.
  c0 = std::max(c0, 0.0f);
  c1 = std::min(c1, kMaxUpperCentre);
  for (int32_t iteration = 0; iteration < kMaxClusterIterations; ++iteration) {
    float sums[2] = {0.0f, 0.0f};
    int32_t counts[2] = {0, 0};
    for (size_t k = 0; k < n; ++k) {
      // Ties go to group 0, so with equal centres the whole sample set lands there and group 1 is
      // empty.
      const int32_t g = std::fabs(samples[k] - c0) <= std::fabs(samples[k] - c1) ? 0 : 1;
      (*labels)[k] = g;
      sums[g] += samples[k];
      ++counts[g];
    }
    // An empty group keeps its centre.
    const float m0 = counts[0] > 0 ? sums[0] / static_cast<float>(counts[0]) : c0;
    const float m1 = counts[1] > 0 ? sums[1] / static_cast<float>(counts[1]) : c1;
    // Stops before taking over the new means, so the returned midpoint uses centres that are less
    // than one grey level from them.
    if (std::fabs(m0 - c0) < 1.0f && std::fabs(m1 - c1) < 1.0f) break;
    c0 = m0;
    c1 = m1;
  }
  return c0 + (c1 - c0) / 2.0f;
}

void MarkerRecognizer::binarize(const GrayImage& source, GrayImage* bright, GrayImage* dark) const {
  const int32_t w = source.getWidth(), h = source.getHeight();
  if (source.getData() == nullptr || bright->getWidth() != w || bright->getHeight() != h ||
      dark->getWidth() != w || dark->getHeight() != h)
    return;
  const int32_t t = m_threshold;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* in =
        source.getData() + static_cast<size_t>(y) * static_cast<size_t>(source.getStride());
    uint8_t* b =
        bright->getData() + static_cast<size_t>(y) * static_cast<size_t>(bright->getStride());
    uint8_t* d = dark->getData() + static_cast<size_t>(y) * static_cast<size_t>(dark->getStride());
    for (int32_t x = 0; x < w; ++x) {
      // The comparison is strict: at threshold 100 a pixel of 100 is dark and one of 101 is
      // bright. The two outputs are complements on different scales, 0/255 and 0/1.
      const bool above = in[x] > t;
      b[x] = above ? 255 : 0;
      d[x] = above ? 0 : 1;
    }
  }
}

void MarkerRecognizer::extractSquareFromBinary(std::vector<std::vector<Point2f>>* candidates) {
  if (!m_image || m_image->getData() == nullptr) return;
  const int32_t w = m_image->getWidth(), h = m_image->getHeight();
  ensureSize(m_brightImage, w, h);
  ensureSize(m_darkImage, w, h);
  binarize(*m_image, m_brightImage.get(), m_darkImage.get());

  std::vector<std::vector<cv::Point>> contours;
  {
    StageTimer timer(Statistics::FINDCONTOURS);
    // Wraps the bright image's memory without copying, so that buffer must stay alive and
    // unresized while the contours are extracted.
    const cv::Mat bright(h, w, CV_8UC1, m_brightImage->getData(),
                         static_cast<size_t>(m_brightImage->getStride()));
    // RETR_LIST returns hole borders along with outer ones, so a dark square on a bright ground is
    // found as well. CHAIN_APPROX_NONE keeps all border pixels, which the side fits in
    // calcFourVertices need.
    cv::findContours(bright, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE, cv::Point(0, 0));
  }
  StageTimer timer(Statistics::APPROX_POLY);
  std::vector<Point2i> contour;
  std::vector<Point2f> corners, vertices;
  for (const auto& cvContour : contours) {
    contour.resize(cvContour.size());
    for (size_t i = 0; i < cvContour.size(); ++i)
      contour[i] = Point2i{cvContour[i].x, cvContour[i].y};
    // The approximation may succeed with a number of corners other than four; isCorrectSqare turns
    // those away.
    if (!m_approx.approxPolyDouglasPeuckerSquare(contour, &corners) || !isCorrectSqare(corners))
      continue;
    if (calcFourVertices(contour, corners, &vertices)) candidates->push_back(vertices);
  }
}

bool MarkerRecognizer::isCorrectSqare(const std::vector<Point2f>& quad) const {
  if (quad.size() != 4) return false;
  float L[4];
  for (size_t k = 0; k < 4; ++k) {
    const Point2f& a = quad[k];
    const Point2f& b = quad[(k + 1) % 4];
    // L[k] runs from corner k to k + 1, so 0 and 2 are opposite sides, as are 1 and 3.
    L[k] = norm(Point2f{b.x - a.x, b.y - a.y});
  }
  // Negated comparisons also reject the 0 / 0 of a degenerate quadrilateral.
  if (!(ratio(L[0], L[2]) >= MIN_OPPOSITE_RATIO) || !(ratio(L[1], L[3]) >= MIN_OPPOSITE_RATIO))
    return false;
  for (size_t k = 0; k < 4; ++k)
    if (!(ratio(L[k], L[(k + 1) % 4]) >= MIN_ADJACENT_RATIO)) return false;
  return true;
}

// Refines pixel corners to subpixel ones: finds them in the contour, fits a line to the points of
// each side and intersects neighbouring lines.
bool MarkerRecognizer::calcFourVertices(const std::vector<Point2i>& contour,
                                        const std::vector<Point2f>& corners,
                                        std::vector<Point2f>* vertices) const {
  vertices->clear();
  const int32_t n = static_cast<int32_t>(contour.size());
  if (corners.size() != 4 || n == 0 || !m_image) return false;
  int32_t c[4];
  int32_t at = 0;
  for (size_t k = 0; k < 4; ++k) {
    if (!layer::finite(corners[k])) return false;
    // The corners are contour points converted to float, so truncating them back allows the exact
    // comparison below.
    const Point2i want{static_cast<int32_t>(corners[k].x), static_cast<int32_t>(corners[k].y)};
    int32_t steps = 0;
    // The position carries over from corner to corner, so the corners must come in contour order.
    // The walk wraps past the contour's end and fails after a full lap without a match.
    while (contour[static_cast<size_t>(at)] != want) {
      at = (at + 1) % n;
      if (++steps >= n) return false;
    }
    c[k] = at;
    at = (at + 1) % n;
  }
  SideLine lines[4];
  for (int32_t k = 0; k < 4; ++k) {
    const int32_t from = c[k], to = c[(k + 1) % 4];
    // A side of 4 or fewer points between its corners leaves nothing once
    // the points next to each corner are dropped.
    const int32_t gap = ((to - from) % n + n) % n;
    if (gap <= 2 * SIDE_FIT_CORNER_GAP) return false;
    // Indices wrap round the closed contour. With n = 100, from = 90, to = 10 and a corner gap of
    // 2, s is 92, e is 8 and m is 17, covering points 92 to 99 and 0 to 8.
    const int32_t s = (from + SIDE_FIT_CORNER_GAP) % n;
    const int32_t e = (n - SIDE_FIT_CORNER_GAP + to) % n;
    const int32_t m = ((n - s) + e) % n + 1;
    double qx = 0.0, qy = 0.0;
    for (int32_t t = 0; t < m; ++t) {
      const Point2i& p = contour[static_cast<size_t>((s + t) % n)];
      qx += p.x;
      qy += p.y;
    }
    qx /= m;
    qy /= m;
    Eigen::Matrix2d scatter = Eigen::Matrix2d::Zero();
    for (int32_t t = 0; t < m; ++t) {
      const Point2i& p = contour[static_cast<size_t>((s + t) % n)];
      const Eigen::Vector2d d(p.x - qx, p.y - qy);
      scatter += d * d.transpose();
    }
    // The first left singular vector belongs to the largest singular value and so points along the
    // side. Measuring the spread across the line instead of in y lets vertical sides fit as well
    // as flat ones.
    const Eigen::JacobiSVD<Eigen::Matrix2d> svd(scatter, Eigen::ComputeFullU);
    const double ux = svd.matrixU()(0, 0), uy = svd.matrixU()(1, 0);
    // The normal is the direction turned by a right angle, and c makes the line pass through the
    // mean point.
    lines[k].a = uy;
    lines[k].b = -ux;
    lines[k].c = -(lines[k].a * qx + lines[k].b * qy);
  }
  const float maxX = static_cast<float>(m_image->getWidth() - 1),
              maxY = static_cast<float>(m_image->getHeight() - 1);
  for (int32_t k = 0; k < 4; ++k) {
    const SideLine& p = lines[k];
    const SideLine& q = lines[(k + 1) % 4];
    // Both normals have unit length, so the determinant is the sine of the angle between the sides
    // up to sign. For x = 5 (1, 0, -5) and y = 7 (0, 1, -7) it is -1, and the formulas below give
    // (5, 7).
    const float det = static_cast<float>(q.a * p.b - p.a * q.b);
    if (std::fabs(det) <= kParallelDet) continue;
    const float x = static_cast<float>((q.b * p.c - p.b * q.c) / det);
    const float y = static_cast<float>((p.a * q.c - q.a * p.c) / det);
    // Sides k and k + 1 meet at corner k + 1, so the output starts with the second input corner.
    // Clamping keeps a crossing outside the image at its edge.
    vertices->push_back(Point2f{std::clamp(x, 0.0f, maxX), std::clamp(y, 0.0f, maxY)});
  }
  // True does not promise four vertices, since parallel neighbours add none; recognizePattern
  // skips such a candidate.
  return true;
}

void MarkerRecognizer::recognizePattern(const std::vector<std::vector<Point2f>>* candidates,
                                        std::vector<std::shared_ptr<Marker>>* found,
                                        std::vector<std::vector<Point2f>>* leftovers) {
  for (const auto& candidate : *candidates) {
    if (candidate.size() != 4) continue;
    std::shared_ptr<Marker> marker;
    if (isSquareBasic(candidate, marker))
      found->push_back(std::move(marker));
    else
      leftovers->push_back(candidate);
  }
}

// Looks for markers that were visible before but not identified now, and matches them to
// unidentified squares of similar area and nearby centre.
void MarkerRecognizer::compareSquare(std::vector<std::vector<Point2f>>* leftovers,
                                     std::vector<std::shared_ptr<Marker>>* found) {
  for (const auto& entry : m_foundMarkers) {
    if (!entry->visible) continue;
    const bool identified =
        std::any_of(found->begin(), found->end(),
                    [&](const std::shared_ptr<Marker>& f) { return f->id == entry->id; });
    if (identified) continue;
    const std::vector<Point2f> P(entry->vertices.begin(), entry->vertices.end());
    const float aM = std::fabs(shoelace(P.data()));
    float best = kNoShapeDistance;
    const std::vector<Point2f>* winner = nullptr;
    for (auto& Q : *leftovers) {
      if (Q.size() != 4) continue;
      const float aQ = std::fabs(shoelace(Q.data()));
      if (std::fabs(aM - aQ) > SHAPE_AREA_TOLERANCE * aM) continue;
      const float d = calcRectDistance(P, Q);
      // The limit grows with the square root of the area, roughly the side length, so a large
      // marker may move further between frames than a small one.
      if (d <= SHAPE_DISTANCE_FACTOR * std::sqrt(aM) && d < best) {
        best = d;
        winner = &Q;
      }
    }
    if (winner == nullptr) continue;
    auto marker = std::make_shared<Marker>(entry->id);
    // calcRectDistance has already reordered the winner to match P, so vertex i is the same
    // physical corner as before and the cell templates taken over below still fit.
    for (int32_t i = 0; i < 4; ++i) marker->setVertex((*winner)[static_cast<size_t>(i)], i);
    marker->cellTemplates = entry->cellTemplates;
    marker->visible = true;
    // Tells updateFoundMarkerSet that this marker was matched by shape and not by its pattern.
    marker->lostCountdown = -1;
    calcPacmanMouse(*marker);
    found->push_back(std::move(marker));
  }
}

float MarkerRecognizer::calcRectDistance(const std::vector<Point2f>& P,
                                         std::vector<Point2f>& Q) const {
  if (P.size() != Q.size()) {
    std::printf("calcDistance,\n");
    return kBadDistance;
  }
  if (P.size() != 4) {
    std::printf("calcDistance, \n");
    return kBadDistance;
  }
  // The mean of four corners does not depend on their order; the sort is here for its effect on Q,
  // which compareSquare relies on.
  sortRectOrder(P, Q);
  float px = 0, py = 0, qx = 0, qy = 0;
  for (size_t k = 0; k < 4; ++k) {
    px += P[k].x;
    py += P[k].y;
    qx += Q[k].x;
    qy += Q[k].y;
  }
  return norm(Point2f{(px - qx) / 4.0f, (py - qy) / 4.0f});
}

// Tries the four corner orders of orderCorrection and rewrites Q in the one with the smallest
// summed |dx| + |dy| to P, returning that sum.
float MarkerRecognizer::sortRectOrder(const std::vector<Point2f>& P,
                                      std::vector<Point2f>& Q) const {
  if (P.size() != 4 || Q.size() != 4) {
    std::printf("sortOrder, input point\n");
    return -1.0f;
  }
  float cost[4];
  for (size_t shift = 0; shift < 4; ++shift) {
    const auto& row = orderCorrection()[shift];
    cost[shift] = 0.0f;
    for (size_t k = 0; k < 4; ++k) {
      const Point2f& q = Q[static_cast<size_t>(row[k])];
      cost[shift] += std::fabs(P[k].x - q.x) + std::fabs(P[k].y - q.y);
    }
  }
  // Equal costs go to the higher row index.
  const size_t first = cost[1] <= cost[0] ? 1 : 0;
  const size_t second = cost[3] <= cost[2] ? 3 : 2;
  const size_t chosen = cost[second] <= cost[first] ? second : first;
  const auto& row = orderCorrection()[chosen];
  // Q is overwritten in place, so the permutation has to read from a copy.
  const std::vector<Point2f> original = Q;
  for (size_t k = 0; k < 4; ++k) Q[k] = original[static_cast<size_t>(row[k])];
  return cost[chosen];
}

void MarkerRecognizer::updateFoundMarkerSet(std::vector<std::shared_ptr<Marker>>* found) {
  std::vector<size_t> seen;
  for (const auto& F : *found) {
    F->calcArea();
    // Markers are matched by name here, whereas compareSquare goes by id.
    const int32_t k = findMarkerInPreviousList(F->name);
    if (k < 0) {
      F->visible = true;
      F->needsInitialPose = true;
      m_foundMarkers.push_back(F);
      seen.push_back(m_foundMarkers.size() - 1);
      continue;
    }
    Marker& S = *m_foundMarkers[static_cast<size_t>(k)];
    // The stored object is updated instead of replaced, so its other state survives from frame to
    // frame.
    S.vertices = F->vertices;
    S.cellFound = F->cellFound;
    S.cellPoints = F->cellPoints;
    if (!S.visible) {
      S.needsInitialPose = true;
      S.visible = true;
    }
    if (F->lostCountdown != -1) {
      S.lostCountdown = Marker::IDENTIFIED_LOST_COUNTDOWN;
      seen.push_back(static_cast<size_t>(k));
    } else {
      // Shape matches use up the countdown that an identification restarts. From 2, two such
      // frames keep the marker visible (2, then 1) and the third, reading 0, hides it.
      const int32_t before = S.lostCountdown--;
      if (before <= 0) {
        S.visible = false;
        S.needsInitialPose = false;
      } else {
        seen.push_back(static_cast<size_t>(k));
      }
    }
  }
  // Switching the whole list off and then the seen entries on also covers markers missed in this
  // frame, which stay in the list. Indices are stored because they remain valid as the list grows.
  for (const auto& entry : m_foundMarkers) entry->setVisible(false);
  for (size_t k : seen) m_foundMarkers[k]->setVisible(true);
}

int32_t MarkerRecognizer::findMarkerInPreviousList(const std::string& name) const {
  // Searches from the newest entry back; testing before the decrement keeps the unsigned index
  // valid and handles an empty list.
  for (size_t k = m_foundMarkers.size(); k-- > 0;)
    if (m_foundMarkers[k]->name == name) return static_cast<int32_t>(k);
  return -1;
}

}  // namespace orvexAR
