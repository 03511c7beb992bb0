#pragma once
// Fixed-point bilinear patches of the frame-to-frame alignment: 4 x 4
// samples of an 8-bit image around a sub-pixel position, with weights in
// 1/256 steps (the fractions truncated), so that every sample is an integer
// with 16 fractional bits. All samples of a patch share the position's
// fractions, so the four weights are computed once.
//
// Threading: pure functions over the image given.

#include <cstdint>

#include "foundation/Configuration.h"

namespace orvexAR {

class GrayImage;

namespace fixedpoint {

/// Side and area of a patch; the samples lie at offsets -2 .. 1 around the
/// position, row by row.
constexpr int PATCH_WIDTH = 4;
constexpr int PATCH_AREA = PATCH_WIDTH * PATCH_WIDTH;
/// Fractional bits of a weight and of a sample.
constexpr int WEIGHT_BITS = Configuration::Global::global_f2f_fixed_pointing_precision;
static_assert(WEIGHT_BITS >= 1 && WEIGHT_BITS <= 11, "samples must fit 32 bits");
constexpr int SAMPLE_BITS = 2 * WEIGHT_BITS;
/// Pixels a position (truncated) must lie inside the image so that the
/// patch and its central-difference gradients stay inside.
constexpr int BORDER = PATCH_WIDTH / 2 + 1;

/// Integer pixel and fixed-point fractions of a position.
struct FixedPosition {
  int x = 0;   ///< int(x), the top-left pixel of the bilinear square
  int y = 0;
  int fx = 0;  ///< fraction of x in 1/256 steps, truncated, 0 .. 255
  int fy = 0;
};

/// The position when (int(x), int(y)) lies at least BORDER pixels inside an
/// image of width x height (and x, y are finite); false otherwise.
bool locate(float x, float y, int width, int height, FixedPosition& out);

/// One sample: the sum of the four pixels around (p.x + dx, p.y + dy) times
/// the products of the weights (16 fractional bits). The caller keeps the
/// 2 x 2 square inside the image.
int32_t sample(const GrayImage& image, const FixedPosition& p, int dx, int dy);

/// The 4 x 4 patch at offsets -2 .. 1; p located with locate().
void samplePatch(const GrayImage& image, const FixedPosition& p, int32_t out[PATCH_AREA]);

/// The patch and the gradient of every sample: (right - left, down - up)
/// of the neighbouring fixed-point samples times 2^-17, that is central
/// differences in grey levels, halved.
void samplePatchWithGradient(const GrayImage& image, const FixedPosition& p, int32_t out[PATCH_AREA],
                             float gx[PATCH_AREA], float gy[PATCH_AREA]);

}  // namespace fixedpoint
}  // namespace orvexAR
