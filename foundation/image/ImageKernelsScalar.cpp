/*
 * Works each kernel out one pixel or one lane at a time in integers wider than a byte, and narrows
 * only where the defined result truncates or wraps. The functions share no state. ResizeHalf
 * forwards to resize_half, NCCWindow calls NCC for every position, and cvtColorRGB2Gray takes its
 * weights from grayFromBytes. The order of shifts, the lane widths and the grouping of the float
 * products all decide output bits, so rearranging them into an algebraically equal form can change
 * results.
 */
#include "foundation/image/ImageKernelsScalar.h"

#include <cmath>

#include "foundation/image/ImageKernels.h"

namespace orvexAR::scalar {

namespace {

/// Arithmetic right shift of a 32-bit lane value.
inline int32_t shiftRight16(uint32_t v) {
  // Two's-complement reinterpretation, then a sign-propagating shift.
  return static_cast<int32_t>(v) >> 16;
}

}  // namespace

void cvtColorRGB2Gray(const uint8_t* source, uint8_t* destination, int32_t n) {
  // Rounds down to whole groups of eight: n = 21 converts 16 pixels, and a negative n converts
  // none.
  const int32_t count = n > 0 ? (n / 8) * 8 : 0;
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* p = source + 3 * i;
    destination[i] = grayFromBytes(p[0], p[1], p[2]);
  }
}

void cvtColorBGRA2Gray(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height) {
  if (width < 8 || height <= 0) return;
  // Pixels are taken as one unbroken run, so row ends play no part: width 20 and height 3 convert
  // the first 48 pixels of the buffer. The product is formed in 64 bits so that large images don't
  // overflow it.
  const int64_t count = int64_t(height) * 8 * (width / 8);
  for (int64_t i = 0; i < count; ++i) {
    const uint8_t* p = source + 4 * i;
    // The weights add up to 256, so a pixel with all three bytes at 255 stays 255 after the shift.
    destination[i] = static_cast<uint8_t>((77u * p[0] + 151u * p[1] + 28u * p[2]) >> 8);
  }
}

void resize_half(int32_t width, int32_t stride, int32_t height, const uint8_t* source,
                 uint8_t* destination) {
  if (height < 2 || width < 16) return;
  // Output comes in groups of eight columns: width 40 gives 16 columns, not 20. A width below 16
  // would give none, hence the early return.
  const int32_t outWidth = 8 * (width >> 4);
  for (int32_t i = 0; i < height / 2; ++i) {
    const uint8_t* up = source + int64_t(2 * i) * stride;
    const uint8_t* low = up + stride;
    uint8_t* out = destination + int64_t(stride / 2) * i;
    for (int32_t k = 0; k < outWidth; ++k) {
      const unsigned a = up[2 * k], b = up[2 * k + 1], c = low[2 * k], d = low[2 * k + 1];
      // Each column pair is truncated before the two halves are averaged, which is not the same as
      // (a + b + c + d) >> 2. With a = 3, b = 1, c = d = 0 this gives (1 + 0) >> 1 = 0, while the
      // plain mean would give 1.
      out[k] = static_cast<uint8_t>((((a + c) >> 1) + ((b + d) >> 1)) >> 1);
    }
  }
}

void ResizeHalf(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height) {
  // Width doubles as the stride, so output rows lie width / 2 bytes apart.
  resize_half(width, width, height, source, destination);
}

void resize_one_third(int32_t width, int32_t stride, int32_t height, const uint8_t* source,
                      uint8_t* destination) {
  if (height < 3 || width < 3) return;
  const int32_t outWidth = width / 3;
  for (int32_t i = 0; i < height / 3; ++i) {
    const uint8_t* r0 = source + int64_t(3 * i) * stride;
    const uint8_t* r1 = r0 + stride;
    const uint8_t* r2 = r1 + stride;
    uint8_t* out = destination + int64_t(outWidth) * i;
    for (int32_t k = 0; k < outWidth; ++k) {
      // Because k < width / 3, the right neighbour 3k + 2 is at most width - 1, so no border
      // handling is needed.
      const int32_t c = 3 * k + 1;
      const unsigned sum = 1u * r0[c - 1] + 2u * r0[c] + 1u * r0[c + 1] + 2u * r1[c - 1] +
                           4u * r1[c] + 2u * r1[c + 1] + 1u * r2[c - 1] + 2u * r2[c] +
                           1u * r2[c + 1];
      // The nine weights add up to 16, so the shift by 4 keeps the result within 0 to 255.
      out[k] = static_cast<uint8_t>(sum >> 4);
    }
  }
}

void resize_quater(int32_t width, int32_t stride, int32_t height, const uint8_t* source,
                   uint8_t* destination) {
  if (height < 1) return;
  const int32_t outWidth = width / 4;
  for (int32_t i = 0; i < height / 4; ++i) {
    const uint8_t* r0 = source + int64_t(4 * i) * stride;
    const uint8_t* r1 = r0 + stride;
    const uint8_t* r2 = r1 + stride;
    const uint8_t* r3 = r2 + stride;
    uint8_t* out = destination + int64_t(outWidth) * i;
    for (int32_t k = 0; k < outWidth; ++k) {
      unsigned sum = 0;
      for (int32_t m = 4 * k; m < 4 * k + 4; ++m) {
        // Pairs of rows round up, but the two later averages truncate. A column 1, 2, 3, 4 gives
        // upper 2, lower 4 and then 3; a column 0, 1, 0, 0 gives upper 1, lower 0 and then 0.
        const unsigned upper = (1u * r0[m] + r1[m] + 1u) >> 1;
        const unsigned lower = (1u * r2[m] + r3[m] + 1u) >> 1;
        sum += (upper + lower) >> 1;
      }
      out[k] = static_cast<uint8_t>(sum >> 2);
    }
  }
}

float NCC(const uint8_t* templ, int32_t sumT, int32_t sumTT, const uint8_t* image, int32_t stride,
          int32_t x, int32_t y) {
  // The largest possible sum, 64 x 255 x 255 = 4,161,600, is below 2^24, so these three convert to
  // float without rounding.
  uint32_t sumI = 0, sumII = 0, sumIT = 0;
  for (int32_t r = 0; r < 8; ++r) {
    const uint8_t* row = image + int64_t(y + r) * stride + x;
    for (int32_t c = 0; c < 8; ++c) {
      const uint32_t v = row[c];
      sumI += v;
      sumII += v * v;
      sumIT += v * templ[8 * r + c];
    }
  }
  // This is 1 / 64, exact in binary, so sumT * k is the template mean: a sum of 6400 gives 100.
  // The later product with a sum can round, so the grouping must stay as written to keep the same
  // bits.
  const float k = 0.015625f;
  const float numerator = float(sumIT) - (float(sumT) * k) * float(sumI);
  const float varT = float(sumTT) - (float(sumT) * k) * float(sumT);
  const float varI = float(sumII) - (float(sumI) * k) * float(sumI);
  // Nothing guards the division. A block of constant 100 has sumI = 6400 and sumII = 640,000, so
  // varI = 640,000 - 100 x 6400 = 0.
  return numerator / std::sqrt(varT * varI);
}

void NCCWindow(const uint8_t* templ, int32_t sumT, int32_t sumTT, const uint8_t* image,
               int32_t stride, int32_t x, int32_t y, int32_t columns, int32_t rows, float* scores) {
  for (int32_t j = 0; j < rows; ++j)
    for (int32_t i = 0; i < columns; ++i)
      scores[int64_t(j) * columns + i] = NCC(templ, sumT, sumTT, image, stride, x + i, y + j);
}

void ZMSSDAtPoint(const uint8_t* image, int32_t stride, const uint8_t* templ, int32_t /*n*/,
                  int32_t x, int32_t y, int32_t& sumII, int32_t& sumI, int32_t& sumIT) {
  // Starts from the caller's values, so successive calls accumulate and the caller must zero the
  // sums before the first. Unsigned copies make wrap-around well defined, which signed overflow is
  // not.
  uint32_t ii = static_cast<uint32_t>(sumII), i1 = static_cast<uint32_t>(sumI),
           it = static_cast<uint32_t>(sumIT);
  for (int32_t r = 0; r < 8; ++r) {
    const uint8_t* row = image + int64_t(y + r) * stride + x;
    for (int32_t c = 0; c < 8; ++c) {
      const uint32_t v = row[c];
      i1 += v;
      ii += v * v;
      it += v * templ[8 * r + c];
    }
  }
  sumII = static_cast<int32_t>(ii);
  sumI = static_cast<int32_t>(i1);
  sumIT = static_cast<int32_t>(it);
}

void orientation_helper(const uint8_t* image, int32_t stride, int32_t x, int32_t y, uint8_t* gxAbs,
                        uint8_t* gyAbs, uint8_t* gxNegative, uint8_t* gyNegative) {
  for (int32_t i = 0; i < 16; ++i) {
    const uint8_t* row = image + int64_t(y + i) * stride + x;
    const uint8_t* above = row - stride;
    const uint8_t* below = row + stride;
    for (int32_t j = 0; j < 16; ++j) {
      // The horizontal difference is right minus left, the vertical one upper minus lower, so
      // positive vertical gradients point towards smaller y. With left = 200 and right = 50, gxAbs
      // is 150 and gxNegative 255; equal pixels give 0 in both outputs.
      const int left = row[j - 1], right = row[j + 1], up = above[j], down = below[j];
      const int e = 16 * i + j;
      gxAbs[e] = static_cast<uint8_t>(right > left ? right - left : left - right);
      gxNegative[e] = left > right ? 255 : 0;
      gyAbs[e] = static_cast<uint8_t>(up > down ? up - down : down - up);
      gyNegative[e] = down > up ? 255 : 0;
    }
  }
}

int32_t compare_desc(int32_t length, const uint8_t* a, const uint8_t* b) {
  if (length != 36) return 1000000;
  // Even 36 differences of 255 add up to only 2,340,900, so the sum can't overflow.
  int32_t sum = 0;
  for (int32_t i = 0; i < 36; ++i) {
    const int32_t d = int32_t(a[i]) - int32_t(b[i]);
    sum += d * d;
  }
  return sum;
}

void rotate_patch(const int32_t* w1, const int32_t* w2, const int32_t* w3, const int32_t* w4,
                  const int32_t* p1, const int32_t* p2, const int32_t* p3, const int32_t* p4,
                  int32_t* out) {
  for (int32_t e = 0; e < 256; ++e) {
    // Wrapping 32-bit products and sums, done unsigned.
    uint32_t s = uint32_t(w1[e]) * uint32_t(p1[e]) + uint32_t(w2[e]) * uint32_t(p2[e]) +
                 uint32_t(w3[e]) * uint32_t(p3[e]) + uint32_t(w4[e]) * uint32_t(p4[e]);
    // Runs restart every 16 entries: e = 16 to 19 take no carry, while e = 21 is in run 1 and adds
    // out[17].
    const int32_t run = (e / 4) % 4;
    // The carry is the already shifted output, so entries must be computed in ascending order. If
    // s is 98,304 at e = 0, out[0] is 1; a raw s of 65,535 at e = 4 then becomes 65,536 and gives
    // 1 instead of 0.
    if (run != 0) s += uint32_t(out[e - 4]);
    out[e] = shiftRight16(s);
  }
}

int32_t SAD(const uint8_t* a, const uint8_t* b, int32_t n) {
  uint8_t lanes[16] = {};
  for (int32_t i = 0; i + 16 <= n; i += 16) {
    for (int32_t j = 0; j < 16; ++j) {
      const int d = int(a[i + j]) - int(b[i + j]);
      // The cast wraps the lane at 256, and this is part of the result: two differences of 200 in
      // one lane leave 144, not 400. Widening the lanes would change the returned sum.
      lanes[j] = static_cast<uint8_t>(lanes[j] + (d < 0 ? -d : d));
    }
  }
  int32_t sum = 0;
  for (uint8_t v : lanes) sum += v;
  return sum;
}

void Binarize(const uint8_t* source, uint8_t* destination, uint8_t threshold, int32_t width,
              int32_t height) {
  if (width <= 0 || height <= 0) return;
  const int64_t count = int64_t(width) * height;
  // The comparison is strict, so a byte equal to the threshold becomes 0. Rows are taken as
  // contiguous, with no stride.
  for (int64_t i = 0; i < count; ++i) destination[i] = source[i] > threshold ? 255 : 0;
}

double CalcDistance(const uint8_t* a, const uint8_t* b) {
  uint16_t lanes[8] = {};
  for (int32_t i = 0; i < 64; ++i) {
    const unsigned d = a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
    // Each lane collects eight squares modulo 65,536. Two differences of 255 already wrap: 130,050
    // becomes 64,514.
    lanes[i % 8] = static_cast<uint16_t>(lanes[i % 8] + d * d);
  }
  uint32_t sum = 0;
  for (uint16_t v : lanes) sum += v;
  return std::sqrt(double(sum));
}

void gaussian_3x3(int32_t width, int32_t stride, int32_t height, const uint8_t* source,
                  uint8_t* destination) {
  if (height < 3 || width < 3) return;
  // Source and destination must not overlap: each row reads the source row above it, which an
  // in-place pass would already have overwritten.
  for (int32_t y = 1; y < height - 1; ++y) {
    const uint8_t* r0 = source + int64_t(y - 1) * stride;
    const uint8_t* r1 = r0 + stride;
    const uint8_t* r2 = r1 + stride;
    uint8_t* out = destination + int64_t(y) * stride;
    for (int32_t x = 1; x < width - 1; ++x) {
      const unsigned sum = 1u * r0[x - 1] + 2u * r0[x] + 1u * r0[x + 1] + 2u * r1[x - 1] +
                           4u * r1[x] + 2u * r1[x + 1] + 1u * r2[x - 1] + 2u * r2[x] +
                           1u * r2[x + 1];
      out[x] = static_cast<uint8_t>(sum >> 4);
    }
  }
}

}  // namespace orvexAR::scalar
