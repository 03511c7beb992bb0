/*
 * Gives each feature its dominant gradient directions and a 64-value descriptor measured relative
 * to them. A weighted histogram of gradient angles around the point yields the peak bins; each
 * peak becomes a pair of axes, and gradients are summed over a 4 x 4 grid rotated to those axes.
 * The first peak fills the feature itself, further peaks produce clones appended to the list. The
 * pixel helpers do no bounds checks and rely on the margin test made once per feature.
 */
#include "cloud/client/GradientDescriptor.h"

#include <cmath>

namespace orvexAR::cloudclient {

namespace {

constexpr float PI_F = 3.1415927f;
constexpr float TWO_PI_F = 6.2831855f;
/// 1 / (18 pi): the Gaussian of sigma 3 without its exponential.
constexpr float WEIGHT_SCALE = 0.017683882f;
/// 2 sigma^2 of the histogram's Gaussian.
constexpr float WEIGHT_DIVISOR = 18.0f;
/// Half size of the square histogram window and its largest squared radius.
constexpr int32_t WINDOW_RADIUS = 5;
// The limit trims the corners of the 11 x 11 window: offset (5, 3) has 34 and counts, (5, 4) has
// 41 and does not.
constexpr int32_t WINDOW_MAX_D2 = 35;
/// Grid offsets where cell rows and columns start; each covers 6 samples.
constexpr int32_t CELL_START[4] = {-10, -5, 0, 5};
// Starts are 5 apart but cells are 6 long, so neighbours share a line: -10 to -5, then -5 to 0.
constexpr int32_t CELL_SAMPLES = 6;

/// -I(-2) - 2 I(-1) + 2 I(+1) + I(+2) along a line through `p`, `step` apart.
inline int32_t derivative(const uint8_t* p, int64_t step) {
  return -p[-2 * step] - 2 * p[-step] + 2 * p[step] + p[2 * step];
}

/// Computes the 64 values for orientation axes (c, s) at (x, y).
void describe(const Img& level, int32_t x, int32_t y, float c, float s, float* out) {
  for (int32_t b = 0; b < 4; ++b) {
    for (int32_t k = 0; k < 4; ++k) {
      float sumP = 0.0f, sumQ = 0.0f, sumAbsP = 0.0f, sumAbsQ = 0.0f;
      for (int32_t l = CELL_START[b]; l < CELL_START[b] + CELL_SAMPLES; ++l) {
        const float lf = static_cast<float>(l);
        for (int32_t m = CELL_START[k]; m < CELL_START[k] + CELL_SAMPLES; ++m) {
          const float mf = static_cast<float>(m);
          // Rotates offset (m, l) by the orientation; a corner such as (10, 10) lands up to 14
          // pixels away per axis, and the gradient filter reads 2 more.
          const float cm = c * mf, sl = s * lf, cl = c * lf, sm = s * mf;
          // |offsets| <= 15: the conversions cannot overflow.
          const int32_t X = x + static_cast<int32_t>(std::roundf(cm - sl));
          const int32_t Y = y + static_cast<int32_t>(std::roundf(cl + sm));
          const float gx = static_cast<float>(gradientX(level, X, Y));
          const float gy = static_cast<float>(gradientY(level, X, Y));
          const float cgx = c * gx, sgy = s * gy, cgy = c * gy, sgx = s * gx;
          // Projects the gradient onto the rotated axes: p along the orientation, q across it.
          const float p = cgx + sgy;
          const float q = cgy - sgx;
          sumP += p;
          sumQ += q;
          sumAbsP += std::fabs(p);
          sumAbsQ += std::fabs(q);
        }
      }
      // Cell b = 2, k = 1 has at = 18: signed sums go to 18 and 19, absolute sums to 50 and 51.
      const int32_t at = 8 * b + 2 * k;
      out[at] = sumP;
      out[at + 1] = sumQ;
      out[32 + at] = sumAbsP;
      out[32 + at + 1] = sumAbsQ;
    }
  }
}

}  // namespace

int32_t gradientX(const Img& level, int32_t x, int32_t y) {
  const uint8_t* p = level.data.get() + int64_t(y) * level.width + x;
  const int64_t row = level.width;
  // Rows are weighted 1, 2, 1; a ramp rising by 1 per column gives 8 per row and 32 in total.
  // Reads 2 columns and 1 row beyond the pixel.
  return derivative(p - row, 1) + 2 * derivative(p, 1) + derivative(p + row, 1);
}

int32_t gradientY(const Img& level, int32_t x, int32_t y) {
  const uint8_t* p = level.data.get() + int64_t(y) * level.width + x;
  const int64_t row = level.width;
  return derivative(p - 1, row) + 2 * derivative(p, row) + derivative(p + 1, row);
}

float orientationWeight(int32_t d2) {
  const float e = std::exp(static_cast<float>(-d2) / WEIGHT_DIVISOR);  // expf
  return e * WEIGHT_SCALE;
}

float gradientMagnitude(int32_t gx, int32_t gy) {
  // Each gradient is at most 12 x 255 = 3060 in size, so the sum of squares stays below 19 million
  // and fits in 32 bits.
  return static_cast<float>(std::sqrt(static_cast<double>(gx * gx + gy * gy)));
}

float gradientAngle(int32_t gx, int32_t gy) {
  return static_cast<float>(std::atan2(static_cast<double>(gy), static_cast<double>(gx)));
}

int32_t orientationBin(float angle) {
  // Bins run against the angle: pi gives 0, pi / 2 gives 9, 0 gives 18. An integer gy of 0 is
  // converted to +0.0, so atan2 does not return -pi, which would give bin 36.
  const float turn = (PI_F - angle) / TWO_PI_F;
  const float bin = turn * static_cast<float>(ORIENTATION_BINS);
  return static_cast<int32_t>(bin);  // 0 <= bin < 36 for integer gradients
}

void orientationAxes(int32_t u, float& c, float& s) {
  // Inverts orientationBin at the bin's start: a is the negated angle, so c and s are the angle's
  // cosine and sine. Bin 9 gives a = -pi / 2, hence c near 0 and s near 1.
  const float a = static_cast<float>(u) / static_cast<float>(ORIENTATION_BINS) * TWO_PI_F + (-PI_F);
  c = std::cos(a);   // cosf
  s = std::sin(-a);  // sinf
}

void orientationHistogram(const Img& level, int32_t x, int32_t y, float bins[ORIENTATION_BINS]) {
  for (int32_t b = 0; b < ORIENTATION_BINS; ++b) bins[b] = 0.0f;
  for (int32_t Y = y - WINDOW_RADIUS; Y <= y + WINDOW_RADIUS; ++Y) {
    for (int32_t X = x - WINDOW_RADIUS; X <= x + WINDOW_RADIUS; ++X) {
      const int32_t d2 = (X - x) * (X - x) + (Y - y) * (Y - y);
      if (d2 > WINDOW_MAX_D2) continue;
      const int32_t gx = gradientX(level, X, Y);
      const int32_t gy = gradientY(level, X, Y);
      const float magnitude = gradientMagnitude(gx, gy);
      const float weight = orientationWeight(d2);
      const float angle = gradientAngle(gx, gy);
      const float add = weight * magnitude;
      bins[orientationBin(angle)] += add;
    }
  }
}

int32_t orientationPeaks(const float bins[ORIENTATION_BINS], float ratio,
                         int32_t orientations[ORIENTATION_BINS]) {
  float peak = bins[0];
  for (int32_t b = 1; b < ORIENTATION_BINS; ++b) {
    if (bins[b] > peak) peak = bins[b];
  }
  // With ratio 0.8 and a peak of 10, bins from 8 up are returned, in bin order and not by
  // strength. A window without gradients has limit 0, so all bins qualify, which the array has
  // room for.
  const float limit = peak * ratio;
  int32_t count = 0;
  for (int32_t b = 0; b < ORIENTATION_BINS; ++b) {
    if (bins[b] >= limit) orientations[count++] = b;
  }
  return count;
}

bool GradientDescriptor_MakeOrientationDescriptor(const std::shared_ptr<Img>& level,
                                                  const std::shared_ptr<FeatureList>& features,
                                                  float ratio) {
  if (!isGray(level) || !features) return false;
  const Img& img = *level;
  const int32_t n = features->count();
  // Clones wait here because appending to features inside the loop could move the storage that the
  // reference feature points into.
  FeatureList extra;
  for (int32_t i = 0; i < n; ++i) {
    const std::shared_ptr<Feature>& feature = features->data()[i];
    if (!feature) continue;
    const int32_t x = feature->x;
    const int32_t y = feature->y;
    // A feature too close to a border would read outside the level.
    if (x < DESCRIPTOR_MARGIN || y < DESCRIPTOR_MARGIN || x >= img.width - DESCRIPTOR_MARGIN ||
        y >= img.height - DESCRIPTOR_MARGIN) {
      // The feature stays in the list with its descriptor unchanged.
      continue;
    }

    float bins[ORIENTATION_BINS];
    orientationHistogram(img, x, y, bins);
    int32_t orientations[ORIENTATION_BINS];
    const int32_t count = orientationPeaks(bins, ratio, orientations);

    bool first = true;
    for (int32_t o = 0; o < count; ++o) {
      const int32_t u = orientations[o];
      float c, s;
      orientationAxes(u, c, s);
      auto values = std::make_shared<Array<float>>(DESCRIPTOR_LENGTH);
      describe(img, x, y, c, s, values->data.get());
      if (first) {
        feature->descriptor = std::move(values);
        first = false;
      } else {
        std::shared_ptr<Feature> copy = feature->Clone();
        copy->descriptor = std::move(values);
        extra.Add(std::move(copy));
      }
    }
  }
  features->AddRange(extra);
  return true;
}

}  // namespace orvexAR::cloudclient
