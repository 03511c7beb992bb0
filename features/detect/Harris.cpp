/*
 * Finds corners as strict local peaks of a Harris response map. The map is computed once for the
 * whole image, its weak entries are zeroed against a threshold relative to the strongest response,
 * and the suppression pass then turns peaks into records, reusing that threshold to scale them.
 * Map and suppression must be given the same width, height and stride.
 */
#include "features/detect/Harris.h"

#include "features/detect/HarrisKernels.h"
#include "features/detect/SegmentTest.h"
#include "foundation/geometry/MathUtil.h"

#include <cstdlib>

namespace {

// Sensitivity and relative threshold of harris_detect_nonmax_with_score.
constexpr float kHarrisK = 0.04f;
constexpr float kRelativeThreshold = 0.01f;

}  // namespace

float* harris_score(const unsigned char* data, int width, int height, int stride, float k, float relative,
                    float& threshold) {
  threshold = 0.0f;
  if (data == nullptr || width <= 0 || height <= 0 || stride < width) return nullptr;
  const size_t entries = static_cast<size_t>(height) * static_cast<size_t>(stride);
  // Zero-filled because responseMap writes only the interior; the two-pixel border and the padding
  // up to stride must read as 0 when suppression looks at neighbours.
  float* map = static_cast<float*>(std::calloc(entries, sizeof(float)));
  if (map == nullptr) return nullptr;
  const float largest = orvexAR::harris::responseMap(data, width, height, stride, k, map);
  threshold = relative * (largest > 0.0f ? largest : 0.0f);
  for (int y = 2; y <= height - 3; ++y) {
    float* row = map + static_cast<size_t>(y) * static_cast<size_t>(stride);
    for (int x = 2; x <= width - 3; ++x) {
      // Edges respond negatively: dx = 10 and dy = 0 over the window give Sxx = 900 and, with k =
      // 0.04, R = -0.04 * 900^2 = -32400. With relative >= 0 the threshold is never negative, so
      // these become 0.
      if (row[x] < threshold) row[x] = 0.0f;
    }
  }
  return map;
}

xys* harris_nonmax_suppression(const float* responses, int width, int height, int stride, float threshold,
                               int& count) {
  count = 0;
  if (responses == nullptr || width <= 0 || height <= 0 || stride < width) return nullptr;
  orvexAR::segtest::CornerBuffer<xys> out;
  for (int y = 2; y <= height - 3; ++y) {
    const float* row = responses + static_cast<long>(y) * stride;
    const float* up = row - stride;
    const float* down = row + stride;
    for (int x = 2; x <= width - 3; ++x) {
      const float r = row[x];
      // Strict on all eight sides, so a plateau of equal responses yields no corner, nor do the
      // zeroed areas of a thresholded map.
      if (!(r > row[x - 1] && r > row[x + 1] && r > up[x - 1] && r > up[x] && r > up[x + 1] && r > down[x - 1] &&
            r > down[x] && r > down[x + 1])) {
        continue;
      }
      xys* c = out.push();
      if (c == nullptr) break;
      c->x = x;
      c->y = y;
      // Strength relative to the threshold, not a bright/dark flag: with a relative threshold of
      // 0.01 the strongest response comes out near 100.
      c->polarity = orvexAR::MathUtil::roundOff(r / threshold);
      c->score = orvexAR::MathUtil::roundOff(r);
      c->flag = 0;
    }
  }
  count = out.size();
  // No block is reserved up front, so without a single peak this is null.
  return out.release();
}

xys* harris_detect_nonmax_with_score(const unsigned char* data, int width, int height, int stride, int& count) {
  count = 0;
  float threshold = 0.0f;
  orvexAR::CornerArray<float> map(harris_score(data, width, height, stride, kHarrisK, kRelativeThreshold, threshold));
  if (map == nullptr) return nullptr;
  return harris_nonmax_suppression(map.get(), width, height, stride, threshold, count);
}

float harris_score(const unsigned char* data, int x, int y, int stride, const int* offsets, float k) {
  const unsigned char* centre = data + static_cast<long>(y) * stride + x;
  int sxx = 0;
  int sxy = 0;
  int syy = 0;
  // Each sum stays within 9 * 255^2 = 585225, well inside int; response() then multiplies in
  // double.
  for (int i = 0; i < 9; ++i) {
    const unsigned char* q = centre + offsets[i];
    const int dx = int(q[1]) - int(q[-1]);
    const int dy = int(q[stride]) - int(q[-stride]);
    sxx += dx * dx;
    sxy += dx * dy;
    syy += dy * dy;
  }
  return orvexAR::harris::response(sxx, sxy, syy, k);
}

// Strict comparison makes this a valid ordering for std::sort; records with equal scores have no
// defined order between them.
bool xys_comp(const xys& a, const xys& b) { return a.score > b.score; }
