/*
 * Computes the orientations and the 36-byte descriptor of a point from tables built once in the
 * constructor. The orientation step collects window gradients in a circular histogram, smooths it
 * and picks peaks, keeping those whose rotated patch fits the image. The description step samples
 * that patch through the rotation tables, sums its gradients per cell and bin, and normalises the
 * sums to bytes. It does no bounds check of its own, so patchInside must have accepted the same
 * image, point and orientation before. The orientation step writes to histograms held in the
 * object, so concurrent calls on one kernel would mix their data.
 */
#include "features/descriptor/GradientHistogramKernel.h"

#include "features/descriptor/DescriptorExtractor.h"
#include "features/descriptor/GradientTables.h"
#include "foundation/image/GrayImage.h"
#include "foundation/image/ImageKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvexAR {

namespace {

using D = DescriptorExtractor;
constexpr int kWindow = DescriptorExtractor::m_descWidth;  // 15
// One wider than the window, because a gradient is a difference between neighbouring samples.
constexpr int kGrid = 16;                                  // sample grid side
constexpr int kHistPad = 2;                                // wrap-around places at each end
// The window's half side and the distance to the last pixel of the gradient
// block plus its border: 8 <= x <= width - 10.
constexpr int kOriMargin = 8;
constexpr int kOriMarginFar = 10;
// Grid points checked for a rotated patch: (row 0, col 15), (0, 0), (15, 0), (15, 15).
constexpr int kCornerPoints[4] = {15, 0, 240, 255};
// Lower bound for the divisor in the final scaling, so the division cannot be by zero.
constexpr float kMinNorm = 1.1920929e-7f;

}  // namespace

GradientHistogramKernel::GradientHistogramKernel() {
  createOrientationLUT();
  createSquareRootLUT();
  createGaussianWeightForOrientation();
  createGaussianWeightForDescription();
  createRotationLUT();
  createDesc2BinLUT();
  m_oriHist.reset(new float[D::m_oriBinCount + 2 * kHistPad]());
  m_smoothHist.reset(new float[D::m_oriBinCount]());
}

GradientHistogramKernel::~GradientHistogramKernel() = default;

// The block is ordered by table, then orientation, then 256 grid points. The orientation must be 0
// to 35, as it is not checked here.
const int32_t* GradientHistogramKernel::rotation(RotationTable t, int orientation) const {
  return m_rotationLUT.get() + (size_t(t) * D::m_oriBinCount + size_t(orientation)) * 256;
}

void GradientHistogramKernel::createOrientationLUT() {
  if (m_orientationLUT) return;
  m_orientationLUT.reset(new uint8_t[D::m_pixRange * D::m_pixRange]);
  for (int i = 0; i < D::m_pixRange * D::m_pixRange; ++i) {
    // The table is stored as digit characters; subtracting '0' gives the angle codes 0 to 9.
    m_orientationLUT[i] = uint8_t(gradient_tables::kOrientation[i] - '0');
  }
}

void GradientHistogramKernel::createSquareRootLUT() {
  if (m_squareRootLUT) return;
  m_squareRootLUT.reset(new float[D::m_pixRange * D::m_pixRange]);
  for (int a = 0; a < D::m_pixRange; ++a) {
    // Index is a * 256 + b, the layout of the angle table, so one index serves both: |gy| = 4 and
    // |gx| = 3 give entry 1027 and magnitude 5.
    for (int b = 0; b < D::m_pixRange; ++b) m_squareRootLUT[a * D::m_pixRange + b] = std::sqrt(float(a * a + b * b));
  }
}

void GradientHistogramKernel::createGaussianWeightForOrientation() {
  if (m_oriWeight) return;
  m_oriWeight.reset(new float[kWindow * kWindow]);
  std::copy(std::begin(gradient_tables::kWindowWeight), std::end(gradient_tables::kWindowWeight), m_oriWeight.get());
}

void GradientHistogramKernel::createGaussianWeightForDescription() {
  createGaussianWeightForOrientation();
  if (m_descWeight) return;
  m_descWeight.reset(new float[kWindow * kWindow]);
  std::copy(std::begin(gradient_tables::kDescriptorWeight), std::end(gradient_tables::kDescriptorWeight),
            m_descWeight.get());
}

// Splits each rotated grid offset, held in 1/256 pixel, into a whole pixel and four bilinear
// weights. The weights of a point sum to 65536.
void GradientHistogramKernel::createRotationLUT() {
  if (m_rotationLUT) return;
  m_rotationLUT.reset(new int32_t[size_t(ROTATION_TABLES) * D::m_oriBinCount * 256]);
  for (int b = 0; b < D::m_oriBinCount; ++b) {
    int32_t* column = m_rotationLUT.get() + (size_t(COLUMN) * D::m_oriBinCount + b) * 256;
    int32_t* row = m_rotationLUT.get() + (size_t(ROW) * D::m_oriBinCount + b) * 256;
    int32_t* w00 = m_rotationLUT.get() + (size_t(W00) * D::m_oriBinCount + b) * 256;
    int32_t* w01 = m_rotationLUT.get() + (size_t(W01) * D::m_oriBinCount + b) * 256;
    int32_t* w10 = m_rotationLUT.get() + (size_t(W10) * D::m_oriBinCount + b) * 256;
    int32_t* w11 = m_rotationLUT.get() + (size_t(W11) * D::m_oriBinCount + b) * 256;
    for (int i = 0; i < 256; ++i) {
      const int32_t X = gradient_tables::kRotatedX[b][i];
      const int32_t Y = gradient_tables::kRotatedY[b][i];
      column[i] = X >> 8;  // arithmetic shift: rounds down
      row[i] = Y >> 8;
      // The mask matches the downward rounding of the shift for negative offsets too: X = -300
      // gives column -2 and fx = 212, and -2 * 256 + 212 = -300.
      const int32_t fx = X & 255;
      const int32_t fy = Y & 255;
      w00[i] = (256 - fx) * (256 - fy);
      w01[i] = fx * (256 - fy);
      w10[i] = (256 - fx) * fy;
      w11[i] = fx * fy;
    }
  }
}

// Maps a grid point to the first of its cell's four bins in the descriptor: row 7, column 12 lies
// in cell row 1, cell column 2, so 1 * 12 + 2 * 4 = 20.
void GradientHistogramKernel::createDesc2BinLUT() {
  if (m_desc2binLUT) return;
  m_desc2binLUT.reset(new int32_t[kWindow * kWindow]);
  for (int r = 0; r < kWindow; ++r) {
    for (int c = 0; c < kWindow; ++c) {
      m_desc2binLUT[r * kWindow + c] =
          (r / D::m_descCellWidth) * (D::m_descCellCount * D::m_descBinCount) + (c / D::m_descCellWidth) * D::m_descBinCount;
    }
  }
}

// Tells whether describe may read the patch. The orientation is checked first because it indexes
// the tables.
bool GradientHistogramKernel::patchInside(const GrayImage* image, int x, int y, int orientation) const {
  if (orientation < 0 || orientation >= D::m_oriBinCount) return false;
  const int32_t* column = rotation(COLUMN, orientation);
  const int32_t* row = rotation(ROW, orientation);
  for (int p : kCornerPoints) {
    const int cx = x + column[p];
    const int cy = y + row[p];
    // The last column and row are excluded because bilinear sampling also reads the pixel to the
    // right and the one below: at width 100, column 98 passes and 99 does not.
    if (cx < 0 || cx >= image->getWidth() - 1 || cy < 0 || cy >= image->getHeight() - 1) return false;
  }
  return true;
}

// Writes the accepted bins to the caller's array and returns their number; 0 means the point
// yields no Feature, be it too near the border, without gradient, or with a patch that leaves the
// image.
int GradientHistogramKernel::orientations(const GrayImage* image, int x, int y, bool multiOrientation,
                                          int bins[MAX_ORIENTATIONS]) {
  const int width = image->getWidth();
  const int height = image->getHeight();
  // Must come before the gradient helper, which reads around the window: at width 100, x may run
  // from 8 to 90.
  if (x < kOriMargin || x > width - kOriMarginFar || y < kOriMargin || y > height - kOriMarginFar) return 0;

  uint8_t gxAbs[256];
  uint8_t gyAbs[256];
  uint8_t gxNegative[256];
  uint8_t gyNegative[256];
  neon_orientation_helper(image->getData(), image->getStride(), x - 7, y - 7, gxAbs, gyAbs, gxNegative,
                          gyNegative);

  float* hist = m_oriHist.get();
  std::fill(hist, hist + D::m_oriBinCount + 2 * kHistPad, 0.0f);
  // Tables in locals: the stores into the histogram could otherwise alias them.
  const uint8_t* angles = m_orientationLUT.get();
  const float* magnitudes = m_squareRootLUT.get();
  const float* weights = m_oriWeight.get();
  // Angle code of a gradient: the table's 0..9 for (|gy|, |gx|), mirrored to
  // 18 - q for gx < 0 and then to 36 - q for gy < 0; code 36 adds to no bin.
  for (int r = 0; r < kWindow; ++r) {
    for (int c = 0; c < kWindow; ++c) {
      const int i = r * kGrid + c;
      // The helper delivers absolute values and sign flags separately, so the table need cover
      // only one quadrant; the signs are applied to the code afterwards. For example, code 2 with
      // both signs negative becomes 16, then 20.
      const int lut = gyAbs[i] * D::m_pixRange + gxAbs[i];
      int q = angles[lut];
      if (gxNegative[i]) q = 18 - q;
      if (gyNegative[i]) q = 36 - q;
      if (q == D::m_oriBinCount) continue;
      hist[kHistPad + q] += magnitudes[lut] * weights[r * kWindow + c];
    }
  }
  // Copies the bins of each end to the padding at the other, so smoothing bin 0 sees bin 35 and
  // smoothing bin 35 sees bin 0 without a special case.
  hist[0] = hist[kHistPad + 34];
  hist[1] = hist[kHistPad + 35];
  hist[kHistPad + 36] = hist[kHistPad + 0];
  hist[kHistPad + 37] = hist[kHistPad + 1];

  float* smooth = m_smoothHist.get();
  int dominant = -1;
  float highest = 0.0f;
  for (int k = 0; k < D::m_oriBinCount; ++k) {
    smooth[k] = (hist[kHistPad + k - 1] + 2.0f * hist[kHistPad + k] + hist[kHistPad + k + 1]) * 0.25f;
    // Strict comparison: of equal maxima the lowest bin wins, and a window without gradient leaves
    // dominant at -1.
    if (smooth[k] > highest) {
      highest = smooth[k];
      dominant = k;
    }
  }
  if (dominant < 0) return 0;

  int peaks[D::m_oriBinCount];
  int peakCount = 0;
  const float level = D::m_minPeakRatio * highest;
  for (int k = 0; k < D::m_oriBinCount; ++k) {
    const float prev = smooth[(k + D::m_oriBinCount - 1) % D::m_oriBinCount];
    const float next = smooth[(k + 1) % D::m_oriBinCount];
    // A peak must exceed both circular neighbours, so two equal adjacent maxima give none. With
    // multiOrientation the result can then be 0 although a dominant bin exists.
    if (smooth[k] > prev && smooth[k] > next && smooth[k] > level) peaks[peakCount++] = k;
  }
  // The caller's array has MAX_ORIENTATIONS places. A histogram with more peaks is rejected whole,
  // in single-orientation mode too.
  if (peakCount > MAX_ORIENTATIONS) return 0;
  const int* chosen = multiOrientation ? peaks : &dominant;
  const int orientationCount = multiOrientation ? peakCount : 1;

  int accepted = 0;
  for (int j = 0; j < orientationCount; ++j) {
    if (patchInside(image, x, y, chosen[j])) bins[accepted++] = chosen[j];
  }
  return accepted;
}

// Uses only stack buffers and the read-only tables, and writes exactly 36 bytes to out.
void GradientHistogramKernel::describe(const GrayImage* image, int x, int y, int orientation, uint8_t* out) const {
  const int b = orientation;
  const int32_t* column = rotation(COLUMN, b);
  const int32_t* row = rotation(ROW, b);
  const int stride = image->getStride();
  const uint8_t* data = image->getData();

  int32_t p00[256];
  int32_t p01[256];
  int32_t p10[256];
  int32_t p11[256];
  int32_t sample[256];
  for (int i = 0; i < 256; ++i) {
    // Top left pixel of the 2 x 2 neighbourhood of the rotated point; its three neighbours are
    // gathered with it for the weighted blend.
    const uint8_t* q = data + static_cast<long>(y + row[i]) * stride + (x + column[i]);
    p00[i] = q[0];
    p01[i] = q[1];
    p10[i] = q[stride];
    p11[i] = q[stride + 1];
  }
  neon_rotate_patch(rotation(W00, b), rotation(W01, b), rotation(W10, b), rotation(W11, b), p00, p01, p10, p11,
                    sample);

  float bins[D::m_descLen] = {};
  const uint8_t* angles = m_orientationLUT.get();
  const float* magnitudes = m_squareRootLUT.get();
  const float* weights = m_descWeight.get();
  const int32_t* cells = m_desc2binLUT.get();
  // The walk steps through the 16-wide sample 15 values per grid row.
  for (int k = 0; k < kWindow * kWindow; ++k) {
    const int gx = sample[k + 1] - sample[k];
    // Upper sample minus lower one, so with y pointing down a positive gy means brighter towards
    // the top.
    const int gy = sample[k] - sample[k + kGrid];
    const int lut = (gy < 0 ? -gy : gy) * D::m_pixRange + (gx < 0 ? -gx : gx);
    int a = angles[lut];
    if (gx < 0) a = 18 - a;
    if (gy < 0) a = 36 - a;
    // Groups ten-degree codes into quarter turns centred on the axes: codes 5 to 13 give bin 1,
    // while 32 to 36 reach 4 and wrap to bin 0 together with 0 to 4.
    const int cellBin = ((a + 4) / 9) % D::m_descBinCount;
    // Sample k counts as grid point (k / 15, k % 15): tables index k directly.
    bins[cells[k] + cellBin] += magnitudes[lut] * weights[k];
  }

  float sumSq = 0.0f;
  for (float v : bins) sumSq += v * v;
  // Limits each bin to a fifth of the L2 norm, so a few strong edges cannot dominate the
  // descriptor. The sum l1 is taken after clipping, as the next normalisation needs it.
  const float clip = D::m_dominantRatio * std::sqrt(sumSq);
  float l1 = 0.0f;
  for (float& v : bins) {
    if (v > clip) v = clip;
    l1 += v;
  }
  // A patch without gradient has no sum to divide by; it gets an all-zero descriptor.
  if (l1 == 0.0f) {
    std::memset(out, 0, D::m_descLen);
    return;
  }
  const float inverse = 1.0f / l1;
  float sumSq2 = 0.0f;
  for (float& v : bins) {
    // The square root of the L1 share makes the squares sum to about 1, so the scale below is
    // close to 512.
    v = std::sqrt(v * inverse);
    sumSq2 += v * v;
  }
  const float norm = std::max(std::sqrt(sumSq2), kMinNorm);
  const float scale = D::m_integerConvertingRatio / norm;
  // Rounds to nearest and caps at 255: a share of 0.04 has root 0.2 and becomes 102, while a share
  // of 0.25 would reach 256 and is capped.
  for (int i = 0; i < D::m_descLen; ++i) out[i] = uint8_t(int(std::min(scale * bins[i] + 0.5f, 255.0f)));
}

}  // namespace orvexAR
