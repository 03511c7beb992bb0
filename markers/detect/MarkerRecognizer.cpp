/*
 * Turns a four-corner candidate in the current image into an identified marker and locates its
 * mouth points. isSquareBasic projects the 36 model points into the image through a homography,
 * lets clustering split the samples around m_threshold, and reads orientation, check cells and
 * digits from the labels. It then hands the upright marker to calcPacmanMouse, which runs the
 * corner-based ncc search on each cell that has a template. Both steps read m_image, so image and
 * threshold must be set before a candidate is tested. The constructor prepares the normalised
 * templates and cell search squares that the search relies on.
 */
#include "markers/detect/MarkerRecognizer.h"

#include <Eigen/LU>
#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "foundation/image/GrayImage.h"
#include "markers/Marker.h"
#include "markers/detect/LayerSampling.h"

namespace orvexAR {

namespace {

constexpr int32_t kCellCount = 9;
// Four samples for each of the nine cells. Sample 4 * cell + d belongs to direction d of that
// cell, and labels use the same index.
constexpr int32_t kSampleCount = 36;
/// Identifiers from here on are light discs on a dark field.
constexpr int32_t kBrightOffset = 4096;
/// Size of the smaller sample class: the eight mouths.
constexpr int32_t kMouthSamples = 8;
/// Half side of a cell's mouth search square, model units.
constexpr float kMouthSearchHalf = 4.0f;
// Lies far below any correlation score, so the first patch with contrast always replaces it.
constexpr float kNoScore = -1e8f;

// Row by row from the top left, so cells 1, 3, 5 and 7 are the middles of the top, left, right and
// bottom sides.
constexpr int32_t kCellCentres[kCellCount][2] = {{9, 9},  {19, 9},  {29, 9},  {9, 19}, {19, 19},
                                                 {29, 19}, {9, 29}, {19, 29}, {29, 29}};
// Indexed by the orientation cell; only rows 1, 3, 5 and 7 are used.
constexpr int32_t kSecCorrection[8][6] = {{0}, {8, 7, 6, 5, 4, 3}, {0}, {2, 5, 8, 1, 4, 7},
                                          {0}, {6, 3, 0, 7, 4, 1}, {0}, {0, 1, 2, 3, 4, 5}};
// Turns a direction read in the image into the upright one: entry d is d plus a fixed quarter-turn
// count, modulo 4. With the orientation cell at 3, up (0) becomes left (3). Row 7 is the identity,
// because an upright marker has its orientation cell at the bottom.
constexpr int32_t kOriCorrection[8][4] = {{0}, {2, 3, 0, 1}, {0}, {3, 0, 1, 2},
                                          {0}, {1, 2, 3, 0}, {0}, {0, 1, 2, 3}};
// Entry b names the candidate corner that becomes upright vertex b. With the orientation cell at
// 3, vertex 0 is taken from corner 1. The three tables describe the same rotation and must change
// together.
constexpr int32_t kVertexCorrection[8][4] = {{0}, {2, 3, 0, 1}, {0}, {1, 2, 3, 0},
                                             {0}, {3, 0, 1, 2}, {0}, {0, 1, 2, 3}};
constexpr uint8_t kTemplates[4][25] = {
    {128, 255, 255, 255, 128, 0, 128, 255, 128, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 128, 0, 0, 0, 128, 255, 0, 0, 64, 255, 255, 0, 0, 0, 128, 255, 0, 0, 0, 0, 128},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 64, 0, 0, 0, 128, 255, 128, 0, 128, 255, 255, 255, 128},
    {128, 0, 0, 0, 0, 255, 128, 0, 0, 0, 255, 255, 64, 0, 0, 255, 128, 0, 0, 0, 128, 0, 0, 0, 0},
};

using layer::bilinear;
using layer::blockInside;
using layer::finite;

/// Normalisation of a point set by its bounding box: false without extent.
bool boxNormalisation(const Point2f* pts, int32_t n, Eigen::Matrix3f* T) {
  // Reads the first point unconditionally, so n must be at least 1; the caller rejects n below 4
  // first.
  float minX = pts[0].x, maxX = pts[0].x, minY = pts[0].y, maxY = pts[0].y;
  for (int32_t i = 1; i < n; ++i) {
    minX = std::min(minX, pts[i].x);
    maxX = std::max(maxX, pts[i].x);
    minY = std::min(minY, pts[i].y);
    maxY = std::max(maxY, pts[i].y);
  }
  // Centre and half extent map the box onto -1 to 1 on each axis. For the model square both are
  // 19.5, so 0 goes to -1 and 39 to 1.
  const float cx = (minX + maxX) / 2, cy = (minY + maxY) / 2;
  const float sx = (maxX - minX) / 2, sy = (maxY - minY) / 2;
  // The negated comparisons also reject NaN, and a flat box would otherwise divide by zero below.
  if (!(sx > 0.0f) || !(sy > 0.0f) || !std::isfinite(sx) || !std::isfinite(sy)) return false;
  *T << 1 / sx, 0, -cx / sx, 0, 1 / sy, -cy / sy, 0, 0, 1;
  return true;
}

void printLine(const char* text) { std::printf("%s\n", text); }

}  // namespace

MarkerRecognizer::MarkerRecognizer() {
  for (size_t d = 0; d < 4; ++d) {
    std::copy(std::begin(kTemplates[d]), std::end(kTemplates[d]), m_templates[d].begin());
    float raw[25];
    // Normalising the templates once here reduces each later score to a dot product with a
    // normalised patch.
    for (size_t i = 0; i < 25; ++i) raw[i] = m_templates[d][i];
    normalize(m_normalizedTemplates[d].data(), raw, KERNEL_SIZE);
  }
  for (size_t j = 0; j < kCellCount; ++j) {
    const float x = static_cast<float>(kCellCentres[j][0]), y = static_cast<float>(kCellCentres[j][1]);
    // The order top left, top right, bottom left, bottom right matters: ncc takes its horizontal
    // step from corner 1 and its vertical step from corner 2. This differs from the cyclic order
    // of modelCorners.
    m_cellCorners[j] = {Point2f{x - kMouthSearchHalf, y - kMouthSearchHalf},
                        Point2f{x + kMouthSearchHalf, y - kMouthSearchHalf},
                        Point2f{x - kMouthSearchHalf, y + kMouthSearchHalf},
                        Point2f{x + kMouthSearchHalf, y + kMouthSearchHalf}};
  }
}

MarkerRecognizer::~MarkerRecognizer() = default;

// The order runs clockwise on the screen and is matched index by index with a candidate's corners
// when a homography is built.
const std::array<Point2f, 4>& MarkerRecognizer::modelCorners() {
  static const std::array<Point2f, 4> corners = {Point2f{0, 0}, Point2f{39, 0}, Point2f{39, 39}, Point2f{0, 39}};
  return corners;
}

const std::array<Point2f, 36>& MarkerRecognizer::basicPattern() {
  static const std::array<Point2f, 36> pattern = [] {
    std::array<Point2f, 36> p;
    // y points down, so direction 0 (up) has a negative dy. Sample 6, cell 1 direction 2, is
    // therefore (19, 11).
    constexpr float dx[4] = {0, 2, 0, -2}, dy[4] = {-2, 0, 2, 0};
    for (size_t c = 0; c < kCellCount; ++c)
      for (size_t d = 0; d < 4; ++d)
        p[4 * c + d] = Point2f{kCellCentres[c][0] + dx[d], kCellCentres[c][1] + dy[d]};
    return p;
  }();
  return pattern;
}

// Row r starts at vertex r: entry i is (i + r) % 4.
const std::array<std::array<int32_t, 4>, 4>& MarkerRecognizer::orderCorrection() {
  static const std::array<std::array<int32_t, 4>, 4> orders = {
      {{{0, 1, 2, 3}}, {{1, 2, 3, 0}}, {{2, 3, 0, 1}}, {{3, 0, 1, 2}}}};
  return orders;
}

// Removing the mean cancels brightness and dividing by the length cancels contrast, so the dot
// product of two normalised blocks lies between -1 and 1. The mean is complete before dst is
// written, so dst may be the same array as src.
bool MarkerRecognizer::normalize(float* dst, const float* src, int32_t n) {
  const int32_t count = n * n;
  float mean = 0.0f;
  for (int32_t i = 0; i < count; ++i) mean += src[i];
  mean /= static_cast<float>(count);
  float sumSquares = 0.0f;
  for (int32_t i = 0; i < count; ++i) {
    dst[i] = src[i] - mean;
    sumSquares += dst[i] * dst[i];
  }
  // Without contrast there is no length to divide by; callers use the result to skip such a patch.
  if (!(sumSquares > 0.0f)) return false;
  const float length = std::sqrt(sumSquares);
  for (int32_t i = 0; i < count; ++i) dst[i] /= length;
  return true;
}

Eigen::Matrix3f MarkerRecognizer::getPerspectiveTransform(const Point2f* src, const Point2f* dst, int32_t n) {
  Eigen::Matrix3f Ts, Td;
  // The count is tested first so that the box computation never sees too few points. Normalising
  // both sets keeps the products in the matrix at a similar scale, which matters in single
  // precision.
  if (n < 4 || !boxNormalisation(src, n, &Ts) || !boxNormalisation(dst, n, &Td)) return Eigen::Matrix3f::Zero();
  Eigen::MatrixXf A(2 * n, 9);
  for (int32_t i = 0; i < n; ++i) {
    const Eigen::Vector3f s = Ts * Eigen::Vector3f(src[i].x, src[i].y, 1.0f);
    const Eigen::Vector3f d = Td * Eigen::Vector3f(dst[i].x, dst[i].y, 1.0f);
    const float x = s.x(), y = s.y(), u = d.x(), v = d.y();
    // Each correspondence gives two equations, from u and v multiplied by the projective
    // denominator h6 x + h7 y + h8. Four points give eight rows for nine unknowns, which fixes H
    // up to scale.
    A.row(2 * i) << -x, -y, -1, 0, 0, 0, x * u, y * u, u;
    A.row(2 * i + 1) << 0, 0, 0, -x, -y, -1, x * v, y * v, v;
  }
  // The product is 9 x 9 for any n, and its singular vectors are the right singular vectors of A.
  const Eigen::Matrix<float, 9, 9> AtA = A.transpose() * A;
  Eigen::JacobiSVD<Eigen::Matrix<float, 9, 9>> svd(AtA, Eigen::ComputeFullV);
  // Singular values are sorted in decreasing order, so the last column is the unit vector that
  // minimises |A h|.
  const Eigen::Matrix<float, 9, 1> h = svd.matrixV().col(8);
  Eigen::Matrix3f Hn;
  Hn << h(0), h(1), h(2), h(3), h(4), h(5), h(6), h(7), h(8);
  // Hn maps normalised source to normalised destination, so the source normalisation is applied
  // first and the destination one undone last. The scale stays arbitrary; the lower right element
  // need not be 1.
  return Td.inverse() * Hn * Ts;
}

Eigen::Matrix3f MarkerRecognizer::calcHomography(const Eigen::MatrixXf& a, const Eigen::MatrixXf& b) {
  // Rows 0 and 1 hold x and y; further rows and columns are ignored.
  if (a.rows() < 2 || b.rows() < 2 || a.cols() < 4 || b.cols() < 4) return Eigen::Matrix3f::Zero();
  Point2f src[4], dst[4];
  for (int i = 0; i < 4; ++i) {
    src[i] = Point2f{a(0, i), a(1, i)};
    dst[i] = Point2f{b(0, i), b(1, i)};
  }
  return getPerspectiveTransform(src, dst, 4);
}

Point2f MarkerRecognizer::multiply_Mat3x3_Vector2f(const Eigen::Matrix3f& H, const Point2f& p) {
  // Dividing by the third component makes the scale of H irrelevant. A zero matrix yields NaN
  // coordinates, so projected points have to be checked before they are used for sampling.
  const Eigen::Vector3f q = H * Eigen::Vector3f(p.x, p.y, 1.0f);
  return Point2f{q.x() / q.z(), q.y() / q.z()};
}

float MarkerRecognizer::norm(const Point2f& p) { return std::sqrt(p.x * p.x + p.y * p.y); }

// Positive when q lies clockwise from p on a y-down screen, for example 1 for p = (1, 0) and q =
// (0, 1).
float MarkerRecognizer::cross(const Point2f& p, const Point2f& q) { return p.x * q.y - p.y * q.x; }

float MarkerRecognizer::calcSquareArea(const std::vector<Point2f>& quad) {
  if (quad.size() != 4) return 0.0f;
  const Point2f d1{quad[1].x - quad[0].x, quad[1].y - quad[0].y};
  const Point2f d2{quad[2].x - quad[0].x, quad[2].y - quad[0].y};
  const Point2f d3{quad[3].x - quad[0].x, quad[3].y - quad[0].y};
  // Sums the two triangles on either side of the diagonal from vertex 0 to vertex 2. The model
  // square gives 0.5 * (1521 + 1521) = 1521; the opposite vertex order gives -1521.
  return 0.5f * (cross(d1, d2) + cross(d2, d3));
}

bool MarkerRecognizer::fileWrite(const uint16_t* values, int32_t width, int32_t height) {
  std::ofstream out("text.txt");
  if (!out) return false;
  char field[16];
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // The largest 16-bit value, 65535, fills all five characters, so columns stay aligned but
      // adjacent five-digit values have no space between them.
      std::snprintf(field, sizeof field, "%5u", static_cast<unsigned>(values[static_cast<size_t>(y) * width + x]));
      out << field;
    }
    out << '\n';
  }
  return static_cast<bool>(out);
}

int32_t MarkerRecognizer::clustering(const std::vector<float>& samples, std::vector<int32_t>* labels, float x) {
  const int32_t n = static_cast<int32_t>(samples.size());
  // Set before the search so that a return of -1 leaves every label at 1.
  labels->assign(samples.size(), 1);
  std::vector<SortData> sorted(samples.size());
  for (int32_t i = 0; i < n; ++i) sorted[static_cast<size_t>(i)] = SortData{i, samples[static_cast<size_t>(i)]};
  std::sort(sorted.begin(), sorted.end(), [](const SortData& a, const SortData& b) { return a.value > b.value; });
  int32_t crossing = -1;
  for (int32_t i = 0; i + 1 < n; ++i) {
    // Both comparisons are strict: with x = 100, the values 120, 100, 80 give no crossing, because
    // the middle one lies on neither side.
    if (sorted[static_cast<size_t>(i)].value - x > 0 && sorted[static_cast<size_t>(i + 1)].value - x < 0) {
      crossing = i;
      break;
    }
  }
  if (crossing < 0) return -1;
  float widest = -1.0f, upper = 0.0f;
  // The split may move up to three gaps from the crossing, which corrects a threshold that falls
  // inside one class. For 200, 195, 190, 110, 60, 55 and x = 100 the crossing is after 110, but
  // the widest gap, 80, follows 190, so 110 joins the dark class.
  for (int32_t k = std::max(crossing - 3, 0); k < std::min(crossing + 3, n - 1); ++k) {
    const float gap = std::fabs(sorted[static_cast<size_t>(k)].value - sorted[static_cast<size_t>(k + 1)].value);
    // On equal gaps the brighter split is kept.
    if (gap > widest) {
      widest = gap;
      upper = sorted[static_cast<size_t>(k)].value;
    }
  }
  // The margin of half a grey level keeps the sample that defines the limit inside the bright
  // class despite the strict comparison.
  for (int32_t i = 0; i < n; ++i) (*labels)[static_cast<size_t>(i)] = samples[static_cast<size_t>(i)] > upper - 0.5f ? 1 : 0;
  return 0;
}

bool MarkerRecognizer::isSquareBasic(const std::vector<Point2f>& quad, std::shared_ptr<Marker>& marker) {
  if (quad.size() != 4 || !m_image || m_image->getData() == nullptr) return false;
  const GrayImage& image = *m_image;
  // Maps model to image, so fixed model points can be looked up in the picture.
  const Eigen::Matrix3f H = getPerspectiveTransform(modelCorners().data(), quad.data(), 4);
  std::vector<float> samples(kSampleCount);
  for (size_t k = 0; k < kSampleCount; ++k) {
    const Point2f p = multiply_Mat3x3_Vector2f(H, basicPattern()[k]);
    // One sample outside the image rejects the whole candidate, since every cell is needed for the
    // reading.
    if (!blockInside(p, image)) return false;
    float atPixel = 0.0f;
    const float value = bilinear(image, p, &atPixel);
    samples[k] = (value + atPixel) / 2;
  }
  std::vector<int32_t> labels;
  if (clustering(samples, &labels, static_cast<float>(m_threshold)) != 0) return false;
  int32_t sizes[2] = {0, 0};
  float maxima[2] = {-1.0f, -1.0f};
  for (size_t k = 0; k < kSampleCount; ++k) {
    const int32_t l = labels[k];
    ++sizes[l];
    maxima[l] = std::max(maxima[l], samples[k]);
  }
  // Eight cells with one mouth sample each against 28 others is the only accepted split; either
  // class may be the mouths, which allows light and dark markers.
  if (!((sizes[0] < sizes[1] && sizes[0] == kMouthSamples) || (sizes[1] == kMouthSamples && sizes[0] > sizes[1])))
    return false;

  auto label = [&](int32_t cell, int32_t d) { return labels[static_cast<size_t>(4 * cell + d)]; };
  int32_t orientation = -1, discLabel = -1, uniformCells = 0;
  for (int32_t cell : {1, 3, 5, 7}) {
    // The orientation cell has no mouth, so its four samples agree. Exactly one of the four side
    // cells must look like this; none or several leave the rotation undecided.
    if (label(cell, 0) == label(cell, 1) && label(cell, 1) == label(cell, 2) && label(cell, 2) == label(cell, 3)) {
      ++uniformCells;
      orientation = cell;
      discLabel = label(cell, 0);
    }
  }
  if (uniformCells != 1) return false;
  int32_t dir[kCellCount] = {};
  for (int32_t m = 0; m < kCellCount; ++m) {
    if (m == orientation) continue;
    int32_t others = 0;
    for (int32_t d = 0; d < 4; ++d) {
      if (label(m, d) != discLabel) {
        ++others;
        dir[m] = d;
      }
    }
    // Each remaining cell needs exactly one sample unlike the disc, and its direction is the
    // cell's reading. A corner or centre cell without a mouth also fails here.
    if (others != 1) return false;
  }
  // The two corners beside the orientation cell must point opposite to the corners across from
  // them. The pairs are vertical when that cell is at the top or bottom and horizontal otherwise.
  // Raw directions suffice, because a rotation turns both members of a pair equally.
  const bool checksHold = (orientation == 1 || orientation == 7)
                              ? dir[0] == (dir[6] + 2) % 4 && dir[2] == (dir[8] + 2) % 4
                              : dir[0] == (dir[2] + 2) % 4 && dir[6] == (dir[8] + 2) % 4;
  if (!checksHold) return false;
  int32_t digit[6];
  int32_t code = 0;
  for (int32_t w = 0; w < 6; ++w) {
    // Looks up which image cell holds upright cell w, then rotates its direction. The first digit
    // is the most significant: 0, 1, 2, 3, 0, 1 gives 433.
    digit[w] = kOriCorrection[orientation][dir[kSecCorrection[orientation][w]]];
    code = code * 4 + digit[w];
  }
  const int32_t brightClass = maxima[0] < maxima[1] ? 1 : 0;
  // Six base-4 digits reach at most 4095, so adding 4096 keeps the two polarities apart: code 433
  // becomes 4529 for light discs.
  const int32_t id = discLabel == brightClass ? code + kBrightOffset : code;

  auto found = std::make_shared<Marker>(id);
  // Upright vertices and templates must both be in place before calcPacmanMouse, which builds its
  // homography from them.
  for (int32_t b = 0; b < 4; ++b) found->setVertex(quad[static_cast<size_t>(kVertexCorrection[orientation][b])], b);
  found->visible = true;
  // Cells 6 and 8 repeat the check rule, opposite to digits 0 and 2, and -1 marks the orientation
  // cell, which has no mouth to search.
  found->cellTemplates = {digit[0], digit[1], digit[2], digit[3], digit[4], digit[5],
                          (digit[0] + 2) % 4, -1, (digit[2] + 2) % 4};
  // The count is ignored: a mouth that is not located does not undo the identification.
  calcPacmanMouse(*found);
  marker = std::move(found);
  return true;
}

int32_t MarkerRecognizer::calcPacmanMouse(Marker& marker) {
  int32_t searched = 0;
  if (!m_image || m_image->getData() == nullptr) {
    marker.cellFound.fill(false);
    return searched;
  }
  const Eigen::Matrix3f H = getPerspectiveTransform(modelCorners().data(), marker.vertices.data(), 4);
  for (size_t j = 0; j < kCellCount; ++j) {
    const int32_t t = marker.cellTemplates[j];
    // Keeps the index into the four templates in range and skips the orientation cell.
    if (t < 0 || t > 3) {
      marker.cellFound[j] = false;
      continue;
    }
    // Counts searches, not hits, so a marker built by isSquareBasic gives 8 whatever ncc finds.
    ++searched;
    std::vector<Point2f> corners(4);
    for (size_t i = 0; i < 4; ++i) corners[i] = multiply_Mat3x3_Vector2f(H, m_cellCorners[j][i]);
    marker.cellFound[j] = ncc(&marker.cellPoints[j], *m_image, corners, MOUTH_SEARCH_SIZE,
                              normalizedTemplate(t), KERNEL_SIZE, marker.id >= kBrightOffset);
  }
  // Swaps the top and bottom rows of the results. This has to follow the loop, which pairs results
  // with cellTemplates by unflipped index; cellTemplates itself is not swapped.
  for (size_t c = 0; c < 3; ++c) {
    std::swap(marker.cellFound[c], marker.cellFound[6 + c]);
    std::swap(marker.cellPoints[c], marker.cellPoints[6 + c]);
  }
  return searched;
}

bool MarkerRecognizer::ncc(Point2f* out, const GrayImage& image, const std::vector<Point2f>& corners,
                           int32_t rectSize, const float* kernel, int32_t kernelSize, bool inverted) {
  if (kernelSize % 2 == 0 || kernelSize <= 0) {
    printLine("kernel size must be odd");
    return false;
  }
  if (rectSize <= kernelSize) {
    printLine("rectSize must be larger than kernel size");
    return false;
  }
  const float maxX = static_cast<float>(image.getWidth() - 1), maxY = static_cast<float>(image.getHeight() - 1);
  bool inside = corners.size() >= 3 && image.getData() != nullptr;
  for (size_t i = 0; inside && i < corners.size(); ++i) {
    const Point2f& c = corners[i];
    // Non-finite corners from a degenerate homography are rejected here, before any pixel is read.
    inside = finite(c) && c.x >= 0.0f && c.y >= 0.0f && c.x <= maxX && c.y <= maxY;
  }
  const int32_t s = rectSize + 1;
  Point2f q0, gx, gy;
  if (inside) {
    q0 = corners[0];
    gx = Point2f{(corners[1].x - q0.x) / static_cast<float>(s), (corners[1].y - q0.y) / static_cast<float>(s)};
    gy = Point2f{(corners[2].x - q0.x) / static_cast<float>(s), (corners[2].y - q0.y) / static_cast<float>(s)};
  }
  // Converts step coordinates to pixels with an affine grid from the first three corners; the
  // fourth is only checked against the image bounds.
  auto at = [&](float a, float b) { return Point2f{q0.x + gx.x * a + gy.x * b, q0.y + gx.y * a + gy.y * b}; };
  // The sampled points span a parallelogram whose four extremes bound the rest.
  const float last = static_cast<float>(s - 2);
  for (const Point2f& extreme : {at(0, 0), at(last, 0), at(0, last), at(last, last)}) {
    if (!inside) break;
    inside = blockInside(extreme, image);
  }
  if (!inside) {
    printLine("roi fail");
    return false;
  }
  // With 12 steps and a 5 x 5 kernel, s is 13 and there are 8 window positions per axis. The
  // highest sample index is 7 + 4 = 11, which equals s - 2, the extreme checked above.
  const int32_t positions = s - kernelSize;
  const int32_t area = kernelSize * kernelSize;
  std::vector<float> patch(static_cast<size_t>(area)), normalised(static_cast<size_t>(area));
  float best = kNoScore;
  int32_t bestR = -1, bestC = -1;
  for (int32_t r = 0; r < positions; ++r) {
    for (int32_t c = 0; c < positions; ++c) {
      for (int32_t m = 0; m < kernelSize; ++m)
        for (int32_t l = 0; l < kernelSize; ++l)
          patch[static_cast<size_t>(m * kernelSize + l)] =
              bilinear(image, at(static_cast<float>(c + l), static_cast<float>(r + m)));
      // A uniform patch has no correlation. If all patches are uniform, bestR stays -1 and the
      // search fails below.
      if (!normalize(normalised.data(), patch.data(), kernelSize)) continue;
      float score = 0.0f;
      for (int32_t i = 0; i < area; ++i) {
        // The patch has zero mean, so the constant 1 adds nothing to the sum and inversion just
        // flips the sign: a correlation of -0.9 scores 0.9.
        const float w = inverted ? 1.0f - kernel[i] : kernel[i];
        score += w * normalised[static_cast<size_t>(i)];
      }
      // The strict comparison keeps the first window in row order on a tie.
      if (score > best) {
        best = score;
        bestR = r;
        bestC = c;
      }
    }
  }
  if (bestR < 0) {
    printLine("idx -1");
    *out = Point2f{-1, -1};
    return false;
  }
  if (best < MIN_MOUTH_SCORE) {
    *out = Point2f{-1, -1};
    return false;
  }
  // Half the kernel side leads from the window's start to its middle: best column 3 with a kernel
  // of 5 gives step 5.5.
  const float half = static_cast<float>(kernelSize) / 2.0f;
  *out = at(half + static_cast<float>(bestC), half + static_cast<float>(bestR));
  return true;
}

namespace {

/// The kernel image as normalised floats; false (with the line) unless it
/// is square.
bool normalisedKernel(const GrayImage& kernel, std::vector<float>* out) {
  if (kernel.getWidth() != kernel.getHeight()) {
    printLine("kernel size must be equal.");
    return false;
  }
  const int32_t k = kernel.getWidth();
  std::vector<float> raw(static_cast<size_t>(k) * static_cast<size_t>(k));
  // Rows are addressed by the stride, which may exceed the width, and packed without gaps.
  for (int32_t y = 0; y < k; ++y)
    for (int32_t x = 0; x < k; ++x)
      raw[static_cast<size_t>(y * k + x)] = kernel.getData()[static_cast<size_t>(y) * kernel.getStride() + x];
  out->resize(raw.size());
  // An empty kernel is passed on, and the odd-size check of the caller then refuses it.
  if (!raw.empty()) MarkerRecognizer::normalize(out->data(), raw.data(), k);
  return true;
}

}  // namespace

bool MarkerRecognizer::ncc(Point2f* out, const GrayImage& image, const std::vector<Point2f>& corners,
                           int32_t rectSize, const GrayImage& kernel) {
  std::vector<float> w;
  if (!normalisedKernel(kernel, &w)) return false;
  return ncc(out, image, corners, rectSize, w.data(), kernel.getWidth(), false);
}

bool MarkerRecognizer::ncc(Point2f* out, const GrayImage& image, const Point2f& origin, int32_t rectSize,
                           const GrayImage& kernel) {
  std::vector<float> w;
  if (!normalisedKernel(kernel, &w)) return false;
  const int32_t k = kernel.getWidth();
  // The sizes are tested here as well because this overload runs its own pixel loop instead of the
  // shared search.
  if (k % 2 == 0 || k <= 0) {
    printLine("kernel size must be odd");
    return false;
  }
  if (rectSize <= k) {
    printLine("rectSize must be larger than kernel size");
    return false;
  }
  // Requires the whole square inside the image, so the loop can read raw pixels without further
  // checks.
  const bool inside = finite(origin) && origin.x >= 0.0f && origin.y >= 0.0f && image.getData() != nullptr &&
                      origin.x + static_cast<float>(rectSize) <= static_cast<float>(image.getWidth()) &&
                      origin.y + static_cast<float>(rectSize) <= static_cast<float>(image.getHeight());
  if (!inside) {
    printLine("roi fail");
    return false;
  }
  // The origin is known to be non-negative, so truncation rounds down and cannot push the square
  // past the right or bottom edge.
  const int32_t ox = static_cast<int32_t>(origin.x), oy = static_cast<int32_t>(origin.y);
  const int32_t area = k * k;
  std::vector<float> patch(static_cast<size_t>(area)), normalised(static_cast<size_t>(area));
  float best = kNoScore;
  int32_t bestR = -1, bestC = -1;
  // The inclusive limit lets the last window end exactly on the square's last pixel: 12 and 5 give
  // 8 positions.
  for (int32_t r = 0; r <= rectSize - k; ++r) {
    for (int32_t c = 0; c <= rectSize - k; ++c) {
      for (int32_t m = 0; m < k; ++m)
        for (int32_t l = 0; l < k; ++l)
          patch[static_cast<size_t>(m * k + l)] =
              image.getData()[static_cast<size_t>(oy + r + m) * image.getStride() + static_cast<size_t>(ox + c + l)];
      if (!normalize(normalised.data(), patch.data(), k)) continue;
      float score = 0.0f;
      for (int32_t i = 0; i < area; ++i) score += w[static_cast<size_t>(i)] * normalised[static_cast<size_t>(i)];
      if (score > best) {
        best = score;
        bestR = r;
        bestC = c;
      }
    }
  }
  if (bestR < 0) {
    printLine("idx -1");
    *out = Point2f{-1, -1};
    return false;
  }
  // The score is only printed, so a weak best match also returns true. With origin x 10, best
  // column 3 and a kernel of 5, the reported x is 10 + 3 + 2 + 1 = 16.
  std::printf("%f\n", static_cast<double>(best));
  *out = Point2f{static_cast<float>(ox + bestC + k / 2 + 1), static_cast<float>(oy + bestR + k / 2 + 1)};
  return true;
}

}  // namespace orvexAR
