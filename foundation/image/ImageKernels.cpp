// Vector forms of the image kernels, written with 128-bit Arm vector
// intrinsics. On 64-bit Arm they compile to the native instructions; on other
// hosts the same source is translated lane by lane, with identical results.
// Float division and square roots stay in plain code (the translation offers
// no exact vector forms of them), and no estimate instructions are used.

#include "foundation/image/ImageKernels.h"

#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/arm/neon.h>

#if defined(__aarch64__) && !defined(SIMDE_ARM_NEON_A64V8_NATIVE)
#error "64-bit Arm builds must use the native vector instructions"
#endif

#include <algorithm>
#include <cmath>

namespace orvexAR {

namespace {

/// Gray of 8 three-byte pixels held de-interleaved in b0, b1, b2, in 16-bit lanes.
inline uint8x8_t grayOf8(uint8x8_t b0, uint8x8_t b1, uint8x8_t b2) {
  uint16x8_t sum = vmull_u8(b0, vdup_n_u8(29));
  sum = vmlal_u8(sum, b1, vdup_n_u8(150));
  sum = vmlal_u8(sum, b2, vdup_n_u8(77));
  return vshrn_n_u16(sum, 8);
}

#if defined(SIMDE_ARM_NEON_A64V8_NATIVE)

/// Gray of 16 three-byte pixels through the de-interleaving load.
inline uint8x16_t grayOf16(const uint8_t* p) {
  const uint8x16x3_t px = vld3q_u8(p);
  const uint8x8_t low =
      grayOf8(vget_low_u8(px.val[0]), vget_low_u8(px.val[1]), vget_low_u8(px.val[2]));
  const uint8x8_t high =
      grayOf8(vget_high_u8(px.val[0]), vget_high_u8(px.val[1]), vget_high_u8(px.val[2]));
  return vcombine_u8(low, high);
}

/// (a + b) >> 1 per byte.
inline uint8x16_t halvingAdd(uint8x16_t a, uint8x16_t b) { return vhaddq_u8(a, b); }

#else

// Where the vector instructions are translated, de-interleaving loads and
// halving adds go lane by lane; these forms use the x86 byte multiply-add
// (or, without it, table lookups) and the rounding average instead, which
// translate to single instructions. They give the same bytes.

#if defined(SIMDE_X86_SSSE3_NATIVE)

/// Gray of 16 three-byte pixels with the x86 byte multiply-add. Each group of
/// four pixels (one 16-byte load) is spread to (b0, b1, b1, b2) quads and
/// weighted (29, 99, 51, 77): 99 + 51 = 150, and each weighted pair is at
/// most 32,640, so the signed saturating pair add is exact. The two pair sums
/// of a pixel (at most 65,280) are added with the wrapping 16-bit horizontal
/// add, whose bits read unsigned are the exact sum; its upper byte is sum >> 8.
inline uint8x16_t grayOf16(const uint8_t* p) {
  const __m128i spread = _mm_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11);
  // The last group is loaded 4 bytes early so that no byte past the 48 is read.
  const __m128i spreadLast = _mm_setr_epi8(4, 5, 5, 6, 7, 8, 8, 9, 10, 11, 11, 12, 13, 14, 14, 15);
  const __m128i weights = _mm_setr_epi8(29, 99, 51, 77, 29, 99, 51, 77, 29, 99, 51, 77, 29, 99, 51, 77);
  const auto group = [&](int offset, __m128i order) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + offset));
    return _mm_maddubs_epi16(_mm_shuffle_epi8(bytes, order), weights);
  };
  const __m128i low = _mm_hadd_epi16(group(0, spread), group(12, spread));
  const __m128i high = _mm_hadd_epi16(group(24, spread), group(32, spreadLast));
  return simde_uint8x16_from_m128i(_mm_packus_epi16(_mm_srli_epi16(low, 8), _mm_srli_epi16(high, 8)));
}

#else

/// Table lookups that gather channel c of 16 pixels into one vector, pixel j
/// at byte 2j and pixel 8 + j at byte 2j + 1: GRAY16_INDEX[c][v] looks up
/// source vector v (bytes 16v to 16v + 15); 255 looks up 0.
constexpr uint8_t GRAY16_INDEX[3][3][16] = {
    {{0, 255, 3, 255, 6, 255, 9, 255, 12, 255, 15, 255, 255, 255, 255, 255},
     {255, 8, 255, 11, 255, 14, 255, 255, 255, 255, 255, 255, 2, 255, 5, 255},
     {255, 255, 255, 255, 255, 255, 255, 1, 255, 4, 255, 7, 255, 10, 255, 13}},
    {{1, 255, 4, 255, 7, 255, 10, 255, 13, 255, 255, 255, 255, 255, 255, 255},
     {255, 9, 255, 12, 255, 15, 255, 255, 255, 255, 0, 255, 3, 255, 6, 255},
     {255, 255, 255, 255, 255, 255, 255, 2, 255, 5, 255, 8, 255, 11, 255, 14}},
    {{2, 255, 5, 255, 8, 255, 11, 255, 14, 255, 255, 255, 255, 255, 255, 255},
     {255, 10, 255, 13, 255, 255, 255, 255, 255, 255, 1, 255, 4, 255, 7, 255},
     {255, 255, 255, 255, 255, 0, 255, 3, 255, 6, 255, 9, 255, 12, 255, 15}}};

/// Channel c of the 16 pixels held in t, arranged as above.
inline uint8x16_t channelOf16(const uint8x16_t t[3], int c) {
  const uint8x16_t a = vqtbl1q_u8(t[0], vld1q_u8(GRAY16_INDEX[c][0]));
  const uint8x16_t b = vqtbl1q_u8(t[1], vld1q_u8(GRAY16_INDEX[c][1]));
  const uint8x16_t d = vqtbl1q_u8(t[2], vld1q_u8(GRAY16_INDEX[c][2]));
  return vorrq_u8(vorrq_u8(a, b), d);
}

/// 29 x b0 + 150 x b1 + 77 x b2 in 16-bit lanes (at most 65,280).
inline uint16x8_t graySum(uint16x8_t b0, uint16x8_t b1, uint16x8_t b2) {
  return vmlaq_n_u16(vmlaq_n_u16(vmulq_n_u16(b0, 29), b1, 150), b2, 77);
}

/// Gray of 16 three-byte pixels. The even bytes of each channel vector, taken
/// as 16-bit lanes, are pixels 0 to 7 and the odd bytes pixels 8 to 15; the
/// upper byte of each 16-bit sum is sum >> 8.
inline uint8x16_t grayOf16(const uint8_t* p) {
  const uint8x16_t t[3] = {vld1q_u8(p), vld1q_u8(p + 16), vld1q_u8(p + 32)};
  const uint16x8_t c0 = vreinterpretq_u16_u8(channelOf16(t, 0));
  const uint16x8_t c1 = vreinterpretq_u16_u8(channelOf16(t, 1));
  const uint16x8_t c2 = vreinterpretq_u16_u8(channelOf16(t, 2));
  const uint16x8_t byte = vdupq_n_u16(255);
  const uint16x8_t low = graySum(vandq_u16(c0, byte), vandq_u16(c1, byte), vandq_u16(c2, byte));
  const uint16x8_t high = graySum(vshrq_n_u16(c0, 8), vshrq_n_u16(c1, 8), vshrq_n_u16(c2, 8));
  return vuzp2q_u8(vreinterpretq_u8_u16(low), vreinterpretq_u8_u16(high));
}

#endif

/// (a + b) >> 1 per byte: the rounding average less one where a + b is odd.
inline uint8x16_t halvingAdd(uint8x16_t a, uint8x16_t b) {
  return vsubq_u8(vrhaddq_u8(a, b), vandq_u8(veorq_u8(a, b), vdupq_n_u8(1)));
}

#endif

/// Row sum left + 2 x centre + right in 16-bit lanes (at most 1,020).
inline uint16x8_t rowSum121(uint8x8_t left, uint8x8_t centre, uint8x8_t right) {
  return vaddq_u16(vaddl_u8(left, right), vshll_n_u8(centre, 1));
}

/// (top + 2 x middle + bottom) >> 4 of three row sums, narrowed to bytes.
inline uint8x8_t gauss121(uint16x8_t top, uint16x8_t middle, uint16x8_t bottom) {
  const uint16x8_t sum = vaddq_u16(vaddq_u16(top, bottom), vshlq_n_u16(middle, 1));
  return vshrn_n_u16(sum, 4);
}

/// Column sums top + 2 x middle + bottom of 16 columns in 16-bit lanes:
/// columns 0 to 7 in low, 8 to 15 in high (at most 1,020 each).
struct ColumnSums {
  uint16x8_t low;
  uint16x8_t high;
};

inline ColumnSums columnSums121(const uint8_t* top, const uint8_t* middle, const uint8_t* bottom) {
  const uint8x16_t zero = vdupq_n_u8(0);
  const uint8x16_t t = vld1q_u8(top), m = vld1q_u8(middle), b = vld1q_u8(bottom);
  // Interleaving with zero bytes widens to 16-bit lanes.
  const auto widenLow = [&](uint8x16_t v) { return vreinterpretq_u16_u8(vzip1q_u8(v, zero)); };
  const auto widenHigh = [&](uint8x16_t v) { return vreinterpretq_u16_u8(vzip2q_u8(v, zero)); };
  return {vaddq_u16(vaddq_u16(widenLow(t), widenLow(b)), vshlq_n_u16(widenLow(m), 1)),
          vaddq_u16(vaddq_u16(widenHigh(t), widenHigh(b)), vshlq_n_u16(widenHigh(m), 1))};
}

/// One-third output of the 3 x 3 block centred on column c of rows r0 to r2.
inline uint8_t oneThirdPixel(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, int32_t c) {
  const unsigned sum = 1u * r0[c - 1] + 2u * r0[c] + 1u * r0[c + 1] + 2u * r1[c - 1] + 4u * r1[c] +
                       2u * r1[c + 1] + 1u * r2[c - 1] + 2u * r2[c] + 1u * r2[c + 1];
  return static_cast<uint8_t>(sum >> 4);
}

/// The 16 column values t_m of a quarter block: rows paired with rounding,
/// then the two pair means halved with truncation.
inline uint8x16_t quarterColumns(const uint8_t* r0, const uint8_t* r1, const uint8_t* r2,
                                 const uint8_t* r3) {
  const uint8x16_t upper = vrhaddq_u8(vld1q_u8(r0), vld1q_u8(r1));
  const uint8x16_t lower = vrhaddq_u8(vld1q_u8(r2), vld1q_u8(r3));
  return vhaddq_u8(upper, lower);
}

/// Integer sums of an 8 x 8 block against a 64-byte template.
struct BlockSums {
  uint32_t sumI;
  uint32_t sumII;
  uint32_t sumIT;
};

inline BlockSums blockSums(const uint8_t* templ, const uint8_t* image, int32_t stride) {
  uint16x8_t accI = vdupq_n_u16(0);   // at most 8 x 8 x 255
  uint32x4_t accII = vdupq_n_u32(0);  // products in 16 bits, pair sums in 32
  uint32x4_t accIT = vdupq_n_u32(0);
  for (int32_t r = 0; r < 8; r += 2) {
    const uint8x16_t block = vcombine_u8(vld1_u8(image), vld1_u8(image + stride));
    const uint8x16_t t = vld1q_u8(templ + 8 * r);
    accI = vpadalq_u8(accI, block);
    accII = vpadalq_u16(accII, vmull_u8(vget_low_u8(block), vget_low_u8(block)));
    accII = vpadalq_u16(accII, vmull_u8(vget_high_u8(block), vget_high_u8(block)));
    accIT = vpadalq_u16(accIT, vmull_u8(vget_low_u8(block), vget_low_u8(t)));
    accIT = vpadalq_u16(accIT, vmull_u8(vget_high_u8(block), vget_high_u8(t)));
    image += 2 * int64_t(stride);
  }
  return {vaddlvq_u16(accI), vaddvq_u32(accII), vaddvq_u32(accIT)};
}

/// The 64-byte template widened to 16-bit lanes, one vector per row.
struct WideTemplate {
  uint16x8_t row[8];
  explicit WideTemplate(const uint8_t* templ) {
    for (int32_t r = 0; r < 8; ++r) row[r] = vmovl_u8(vld1_u8(templ + 8 * r));
  }
};

/// Lane sums of I x T over the 8 x 8 block at image: each product (at most
/// 255 x 255) is exact in 16 bits, pairs are summed into 32-bit lanes.
inline uint32x4_t crossLanes(const WideTemplate& t, const uint8_t* image, int32_t stride) {
#if defined(SIMDE_X86_SSE2_NATIVE) && !defined(SIMDE_ARM_NEON_A32V7_NATIVE)
  // The translation spells the multiply and the pairwise add apart; the
  // x86 multiply-add of signed 16-bit lane pairs gives the same pair sums
  // exactly (both factors are bytes, so they fit signed lanes).
  __m128i acc = _mm_setzero_si128();
  for (int32_t r = 0; r < 8; ++r) {
    const __m128i pixels = simde_uint16x8_to_m128i(vmovl_u8(vld1_u8(image)));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(pixels, simde_uint16x8_to_m128i(t.row[r])));
    image += stride;
  }
  return simde_uint32x4_from_m128i(acc);
#else
  uint32x4_t acc = vdupq_n_u32(0);
  for (int32_t r = 0; r < 8; ++r) {
    acc = vpadalq_u16(acc, vmulq_u16(vmovl_u8(vld1_u8(image)), t.row[r]));
    image += stride;
  }
  return acc;
#endif
}

/// The correlation of the block sums against the template's: the float
/// tail in plain code, in this order.
inline float nccOfSums(int32_t sumT, int32_t sumTT, const BlockSums& s) {
  const float k = 0.015625f;
  const float numerator = float(s.sumIT) - (float(sumT) * k) * float(s.sumI);
  const float varT = float(sumTT) - (float(sumT) * k) * float(sumT);
  const float varI = float(s.sumII) - (float(s.sumI) * k) * float(s.sumI);
  return numerator / std::sqrt(varT * varI);
}

/// Low 32 bits of the four lane products a x b: the wrapping 32-bit product,
/// the same bits signed or unsigned. Formed from widening unsigned multiplies,
/// since the translated 32-bit multiply overflows in signed lanes.
inline uint32x4_t wrappingProduct(const int32_t* a, const int32_t* b) {
  const uint32x4_t ua = vreinterpretq_u32_s32(vld1q_s32(a));
  const uint32x4_t ub = vreinterpretq_u32_s32(vld1q_s32(b));
  const uint64x2_t low = vmull_u32(vget_low_u32(ua), vget_low_u32(ub));
  const uint64x2_t high = vmull_u32(vget_high_u32(ua), vget_high_u32(ub));
  return vcombine_u32(vmovn_u64(low), vmovn_u64(high));
}

}  // namespace

bool getIsSimdSupported() { return false; }

void neon_cvtColorRGB2Gray(const uint8_t* source, uint8_t* destination, int32_t n) {
  if (n < 8) return;
  const int32_t count = (n / 8) * 8;
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) vst1q_u8(destination + i, grayOf16(source + 3 * int64_t(i)));
  for (; i < count; i += 8) {
    const uint8x8x3_t p = vld3_u8(source + 3 * int64_t(i));
    vst1_u8(destination + i, grayOf8(p.val[0], p.val[1], p.val[2]));
  }
}

void neon_cvtColorBGRA2Gray(const uint8_t* source, uint8_t* destination, int32_t width,
                            int32_t height) {
  if (width < 8 || height <= 0) return;
  const int64_t groups = int64_t(height) * (width / 8);
  for (int64_t g = 0; g < groups; ++g) {
    const uint8x8x4_t p = vld4_u8(source + 32 * g);
    uint16x8_t sum = vmull_u8(p.val[0], vdup_n_u8(77));
    sum = vmlal_u8(sum, p.val[1], vdup_n_u8(151));
    sum = vmlal_u8(sum, p.val[2], vdup_n_u8(28));
    vst1_u8(destination + 8 * g, vshrn_n_u16(sum, 8));
  }
}

void neon_resize_half(int32_t width, int32_t stride, int32_t height, const uint8_t* source,
                      uint8_t* destination) {
  if (height < 2) return;
  const int32_t groups = width >> 4;
  for (int32_t i = 0; i < height / 2; ++i) {
    const uint8_t* up = source + int64_t(2 * i) * stride;
    const uint8_t* low = up + stride;
    uint8_t* out = destination + int64_t(stride / 2) * i;
    int32_t g = 0;
    for (; g + 2 <= groups; g += 2) {
      // Two groups at once: rows first, then even and odd columns.
      const uint8x16_t rows0 = halvingAdd(vld1q_u8(up + 16 * g), vld1q_u8(low + 16 * g));
      const uint8x16_t rows1 = halvingAdd(vld1q_u8(up + 16 * g + 16), vld1q_u8(low + 16 * g + 16));
      vst1q_u8(out + 8 * g, halvingAdd(vuzp1q_u8(rows0, rows1), vuzp2q_u8(rows0, rows1)));
    }
    for (; g < groups; ++g) {
      const uint8x16_t rows = halvingAdd(vld1q_u8(up + 16 * g), vld1q_u8(low + 16 * g));
      vst1_u8(out + 8 * g, vshrn_n_u16(vpaddlq_u8(rows), 1));
    }
  }
}

void neon_ResizeHalf(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height) {
  neon_resize_half(width, width, height, source, destination);
}

void neon_resize_one_third(int32_t width, int32_t stride, int32_t height, const uint8_t* source,
                           uint8_t* destination) {
  if (height < 3 || width < 3) return;
  const int32_t outWidth = width / 3;
  for (int32_t i = 0; i < height / 3; ++i) {
    const uint8_t* r0 = source + int64_t(3 * i) * stride;
    const uint8_t* r1 = r0 + stride;
    const uint8_t* r2 = r1 + stride;
    uint8_t* out = destination + int64_t(outWidth) * i;
    int32_t k = 0;
    // 48 source columns (16 blocks of three) give 16 outputs.
    for (; k + 16 <= outWidth; k += 16) {
      const uint8x16x3_t a = vld3q_u8(r0 + 3 * k);
      const uint8x16x3_t b = vld3q_u8(r1 + 3 * k);
      const uint8x16x3_t c = vld3q_u8(r2 + 3 * k);
      const uint8x8_t low =
          gauss121(rowSum121(vget_low_u8(a.val[0]), vget_low_u8(a.val[1]), vget_low_u8(a.val[2])),
                   rowSum121(vget_low_u8(b.val[0]), vget_low_u8(b.val[1]), vget_low_u8(b.val[2])),
                   rowSum121(vget_low_u8(c.val[0]), vget_low_u8(c.val[1]), vget_low_u8(c.val[2])));
      const uint8x8_t high = gauss121(
          rowSum121(vget_high_u8(a.val[0]), vget_high_u8(a.val[1]), vget_high_u8(a.val[2])),
          rowSum121(vget_high_u8(b.val[0]), vget_high_u8(b.val[1]), vget_high_u8(b.val[2])),
          rowSum121(vget_high_u8(c.val[0]), vget_high_u8(c.val[1]), vget_high_u8(c.val[2])));
      vst1q_u8(out + k, vcombine_u8(low, high));
    }
    for (; k < outWidth; ++k) out[k] = oneThirdPixel(r0, r1, r2, 3 * k + 1);
  }
}

void neon_resize_quater(int32_t width, int32_t stride, int32_t height, const uint8_t* source,
                        uint8_t* destination) {
  if (height < 1) return;
  const int32_t outWidth = width / 4;
  for (int32_t i = 0; i < height / 4; ++i) {
    const uint8_t* r0 = source + int64_t(4 * i) * stride;
    const uint8_t* r1 = r0 + stride;
    const uint8_t* r2 = r1 + stride;
    const uint8_t* r3 = r2 + stride;
    uint8_t* out = destination + int64_t(outWidth) * i;
    int32_t k = 0;
    // 32 source columns give 8 outputs; sums of four column values fit 16 bits.
    for (; k + 8 <= outWidth; k += 8) {
      const int32_t c = 4 * k;
      const uint16x8_t left = vpaddlq_u8(quarterColumns(r0 + c, r1 + c, r2 + c, r3 + c));
      const uint16x8_t right =
          vpaddlq_u8(quarterColumns(r0 + c + 16, r1 + c + 16, r2 + c + 16, r3 + c + 16));
      vst1_u8(out + k, vshrn_n_u16(vpaddq_u16(left, right), 2));
    }
    for (; k < outWidth; ++k) {
      unsigned sum = 0;
      for (int32_t m = 4 * k; m < 4 * k + 4; ++m) {
        const unsigned upper = (1u * r0[m] + r1[m] + 1u) >> 1;
        const unsigned lower = (1u * r2[m] + r3[m] + 1u) >> 1;
        sum += (upper + lower) >> 1;
      }
      out[k] = static_cast<uint8_t>(sum >> 2);
    }
  }
}

float neon_NCC(const uint8_t* templ, int32_t sumT, int32_t sumTT, const uint8_t* image,
               int32_t stride, int32_t x, int32_t y) {
  const BlockSums s = blockSums(templ, image + int64_t(y) * stride + x, stride);
  return nccOfSums(sumT, sumTT, s);
}

void neon_NCCWindow(const uint8_t* templ, int32_t sumT, int32_t sumTT, const uint8_t* image,
                    int32_t stride, int32_t x, int32_t y, int32_t columns, int32_t rows,
                    float* scores) {
  if (columns < 1 || rows < 1) return;
  // Sums over 8 rows of each window column, moved down one row per output row.
  constexpr int32_t kMaxColumns = 256;
  uint32_t columnI[kMaxColumns + 7];
  uint32_t columnII[kMaxColumns + 7];
  const uint8_t* top = image + int64_t(y) * stride + x;
  const WideTemplate wide(templ);
  for (int32_t start = 0; start < columns; start += kMaxColumns) {
    const int32_t n = std::min(kMaxColumns, columns - start);
    const uint8_t* origin = top + start;
    for (int32_t c = 0; c < n + 7; ++c) {
      uint32_t a = 0, b = 0;
      for (int32_t r = 0; r < 8; ++r) {
        const uint32_t v = origin[int64_t(r) * stride + c];
        a += v;
        b += v * v;
      }
      columnI[c] = a;
      columnII[c] = b;
    }
    for (int32_t j = 0; j < rows; ++j) {
      const uint8_t* row = origin + int64_t(j) * stride;
      if (j > 0) {
        const uint8_t* leaving = row - stride;
        const uint8_t* entering = row + 7 * int64_t(stride);
        for (int32_t c = 0; c < n + 7; ++c) {
          const uint32_t out = leaving[c], in = entering[c];
          columnI[c] += in - out;  // wraps back to the exact sum
          columnII[c] += in * in - out * out;
        }
      }
      BlockSums s{0, 0, 0};
      for (int32_t c = 0; c < 8; ++c) {
        s.sumI += columnI[c];
        s.sumII += columnII[c];
      }
      float* out = scores + int64_t(j) * columns + start;
      uint32_t cross[4];
      for (int32_t i = 0; i < n; ++i) {
        if (i > 0) {
          s.sumI += columnI[i + 7] - columnI[i - 1];
          s.sumII += columnII[i + 7] - columnII[i - 1];
        }
        // Cross terms four top-lefts at a time, reduced together.
        if (i % 4 == 0) {
          if (i + 4 <= n) {
            const uint32x4_t a = crossLanes(wide, row + i, stride);
            const uint32x4_t b = crossLanes(wide, row + i + 1, stride);
            const uint32x4_t c = crossLanes(wide, row + i + 2, stride);
            const uint32x4_t d = crossLanes(wide, row + i + 3, stride);
            vst1q_u32(cross, vpaddq_u32(vpaddq_u32(a, b), vpaddq_u32(c, d)));
          } else {
            for (int32_t q = 0; q < n - i; ++q) cross[q] = vaddvq_u32(crossLanes(wide, row + i + q, stride));
          }
        }
        s.sumIT = cross[i % 4];
        out[i] = nccOfSums(sumT, sumTT, s);
      }
    }
  }
}

void neon_ZMSSDAtPoint(const uint8_t* image, int32_t stride, const uint8_t* templ, int32_t /*n*/,
                       int32_t x, int32_t y, int32_t& sumII, int32_t& sumI, int32_t& sumIT) {
  const BlockSums s = blockSums(templ, image + int64_t(y) * stride + x, stride);
  sumII = static_cast<int32_t>(static_cast<uint32_t>(sumII) + s.sumII);
  sumI = static_cast<int32_t>(static_cast<uint32_t>(sumI) + s.sumI);
  sumIT = static_cast<int32_t>(static_cast<uint32_t>(sumIT) + s.sumIT);
}

void neon_orientation_helper(const uint8_t* image, int32_t stride, int32_t x, int32_t y,
                             uint8_t* gxAbs, uint8_t* gyAbs, uint8_t* gxNegative,
                             uint8_t* gyNegative) {
  for (int32_t i = 0; i < 16; ++i) {
    const uint8_t* row = image + int64_t(y + i) * stride + x;
    const uint8x16_t left = vld1q_u8(row - 1);
    const uint8x16_t right = vld1q_u8(row + 1);
    const uint8x16_t up = vld1q_u8(row - stride);
    const uint8x16_t down = vld1q_u8(row + stride);
    vst1q_u8(gxAbs + 16 * i, vabdq_u8(right, left));
    vst1q_u8(gxNegative + 16 * i, vcgtq_u8(left, right));
    vst1q_u8(gyAbs + 16 * i, vabdq_u8(up, down));
    vst1q_u8(gyNegative + 16 * i, vcgtq_u8(down, up));
  }
}

int32_t neon_compare_desc(int32_t length, const uint8_t* a, const uint8_t* b) {
  if (length != 36) return 1000000;
  const uint8x16_t d0 = vabdq_u8(vld1q_u8(a), vld1q_u8(b));
  const uint8x16_t d1 = vabdq_u8(vld1q_u8(a + 16), vld1q_u8(b + 16));
  uint32x4_t acc = vpaddlq_u16(vmull_u8(vget_low_u8(d0), vget_low_u8(d0)));
  acc = vpadalq_u16(acc, vmull_u8(vget_high_u8(d0), vget_high_u8(d0)));
  acc = vpadalq_u16(acc, vmull_u8(vget_low_u8(d1), vget_low_u8(d1)));
  acc = vpadalq_u16(acc, vmull_u8(vget_high_u8(d1), vget_high_u8(d1)));
  int32_t sum = static_cast<int32_t>(vaddvq_u32(acc));
  for (int32_t i = 32; i < 36; ++i) {  // the last four bytes, without reading past them
    const int32_t d = int32_t(a[i]) - int32_t(b[i]);
    sum += d * d;
  }
  return sum;
}

void neon_rotate_patch(const int32_t* w1, const int32_t* w2, const int32_t* w3, const int32_t* w4,
                       const int32_t* p1, const int32_t* p2, const int32_t* p3, const int32_t* p4,
                       int32_t* out) {
  for (int32_t g = 0; g < 256; g += 16) {
    uint32x4_t previous = vdupq_n_u32(0);
    for (int32_t r = 0; r < 16; r += 4) {
      const int32_t e = g + r;
      uint32x4_t s = wrappingProduct(w1 + e, p1 + e);
      s = vaddq_u32(s, wrappingProduct(w2 + e, p2 + e));
      s = vaddq_u32(s, wrappingProduct(w3 + e, p3 + e));
      s = vaddq_u32(s, wrappingProduct(w4 + e, p4 + e));
      if (r != 0) s = vaddq_u32(s, previous);
      const int32x4_t shifted = vshrq_n_s32(vreinterpretq_s32_u32(s), 16);
      vst1q_s32(out + e, shifted);
      previous = vreinterpretq_u32_s32(shifted);
    }
  }
}

int32_t neon_SAD(const uint8_t* a, const uint8_t* b, int32_t n) {
  uint8x16_t acc = vdupq_n_u8(0);
  for (int32_t i = 0; i + 16 <= n; i += 16) acc = vabaq_u8(acc, vld1q_u8(a + i), vld1q_u8(b + i));
  return static_cast<int32_t>(vaddlvq_u8(acc));
}

void neon_Binarize(const uint8_t* source, uint8_t* destination, uint8_t threshold, int32_t width,
                   int32_t height) {
  if (width <= 0 || height <= 0) return;
  const int64_t count = int64_t(width) * height;
  const uint8x16_t limit = vdupq_n_u8(threshold);
  int64_t i = 0;
  for (; i + 16 <= count; i += 16) vst1q_u8(destination + i, vcgtq_u8(vld1q_u8(source + i), limit));
  for (; i < count; ++i) destination[i] = source[i] > threshold ? 255 : 0;
}

double neon_CalcDistance(const uint8_t* a, const uint8_t* b) {
  uint16x8_t acc = vdupq_n_u16(0);  // each lane wraps modulo 65,536
  for (int32_t i = 0; i < 64; i += 8) {
    const uint8x8_t d = vabd_u8(vld1_u8(a + i), vld1_u8(b + i));
    acc = vmlal_u8(acc, d, d);
  }
  return std::sqrt(double(vaddlvq_u16(acc)));
}

void neon_gaussian_3x3(int32_t width, int32_t stride, int32_t height, const uint8_t* source,
                       uint8_t* destination) {
  if (height < 3 || width < 3) return;
  for (int32_t y = 1; y < height - 1; ++y) {
    const uint8_t* r0 = source + int64_t(y - 1) * stride;
    const uint8_t* r1 = r0 + stride;
    const uint8_t* r2 = r1 + stride;
    uint8_t* out = destination + int64_t(y) * stride;
    int32_t x = 1;
    // Sixteen outputs per step in 16-bit lanes, reading columns x - 1 to
    // x + 16; whole-vector operations only, which translate to single
    // instructions where the intrinsics are not native.
    for (; x + 16 <= width - 1; x += 16) {
      // Columns x - 1 to x + 14 and x + 1 to x + 16; the centre columns x to
      // x + 15 are lanes of the two.
      const ColumnSums left = columnSums121(r0 + x - 1, r1 + x - 1, r2 + x - 1);
      const ColumnSums right = columnSums121(r0 + x + 1, r1 + x + 1, r2 + x + 1);
      const uint16x8_t centreLow = vextq_u16(left.low, left.high, 1);
      const uint16x8_t centreHigh = vextq_u16(right.low, right.high, 7);
      const uint16x8_t low = vaddq_u16(vaddq_u16(left.low, right.low), vshlq_n_u16(centreLow, 1));
      const uint16x8_t high =
          vaddq_u16(vaddq_u16(left.high, right.high), vshlq_n_u16(centreHigh, 1));
      // Sums below 4,096: after the shift each lane's value is its low byte.
      vst1q_u8(out + x, vuzp1q_u8(vreinterpretq_u8_u16(vshrq_n_u16(low, 4)),
                                  vreinterpretq_u8_u16(vshrq_n_u16(high, 4))));
    }
    // Eight outputs per step, reading columns x - 1 to x + 8.
    for (; x + 8 <= width - 1; x += 8) {
      const uint16x8_t top = rowSum121(vld1_u8(r0 + x - 1), vld1_u8(r0 + x), vld1_u8(r0 + x + 1));
      const uint16x8_t mid = rowSum121(vld1_u8(r1 + x - 1), vld1_u8(r1 + x), vld1_u8(r1 + x + 1));
      const uint16x8_t bot = rowSum121(vld1_u8(r2 + x - 1), vld1_u8(r2 + x), vld1_u8(r2 + x + 1));
      vst1_u8(out + x, gauss121(top, mid, bot));
    }
    for (; x < width - 1; ++x) out[x] = oneThirdPixel(r0, r1, r2, x);
  }
}

}  // namespace orvexAR
