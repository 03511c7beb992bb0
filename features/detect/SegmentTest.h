#pragma once
// Shared machinery of the segment-test corner detectors (internal header).
//
// A pixel with value c passes the segment test of a circle of N pixels with
// threshold t when at least R cyclically contiguous circle pixels p are all
// brighter (p > c + t) or all darker (p < c - t), compared as int.
//
// Two implementations give identical answers: the scalar reference
// (`classify`), and the vector row scan (`scanRow`), which tests 16
// neighbouring centres at once with saturating byte arithmetic (exact for
// 0 <= t <= 255, the only thresholds it is used for). The corner score (the
// largest threshold at which a pixel still passes) is computed in closed form
// from the minima and maxima over all arcs of R circle pixels, which equals
// the result of the detectors' binary search over the threshold.

#include <simde/arm/neon.h>

#include <climits>
#include <cstdint>
#include <cstdlib>

namespace orvexAR::segtest {

namespace detail {

// pw <- windows of twice the length: pw[k] = op(pw[k], pw[k + Len]).
template <int N, int Len, class T, class Op>
inline void doubleWindows(T (&pw)[N], Op op) {
  T next[N];
#pragma GCC unroll 16
  for (int k = 0; k < N; ++k) next[k] = op(pw[k], pw[(k + Len) % N]);
#pragma GCC unroll 16
  for (int k = 0; k < N; ++k) pw[k] = next[k];
}

// pw holds windows of length Bit / 2 on entry; out holds windows of AccLen.
template <int N, int R, int Bit, int AccLen, class T, class Op>
inline void extendWindows(T (&pw)[N], T (&out)[N], Op op) {
  if constexpr (Bit <= R) {
    doubleWindows<N, Bit / 2>(pw, op);
    if constexpr ((R & Bit) != 0) {
#pragma GCC unroll 16
      for (int k = 0; k < N; ++k) out[k] = op(out[k], pw[(k + AccLen) % N]);
      extendWindows<N, R, Bit * 2, AccLen + Bit>(pw, out, op);
    } else {
      extendWindows<N, R, Bit * 2, AccLen>(pw, out, op);
    }
  }
}

template <int N, int Len, int Low, class T, class Op>
inline void growToLowest(T (&pw)[N], Op op) {
  if constexpr (Len < Low) {
    doubleWindows<N, Len>(pw, op);
    growToLowest<N, Len * 2, Low>(pw, op);
  }
}

}  // namespace detail

/// out[s] = op over v[s], v[s+1], ..., v[s+R-1] (indices modulo N), by
/// combining windows of doubling length; every index is a compile-time
/// constant.
template <int N, int R, class T, class Op>
inline void cyclicWindowReduce(const T (&v)[N], Op op, T (&out)[N]) {
  static_assert(R >= 1 && R <= N, "window longer than the circle");
  constexpr int kLow = R & -R;  // lowest set bit: the first window taken whole
  T pw[N];
#pragma GCC unroll 16
  for (int k = 0; k < N; ++k) pw[k] = v[k];
  detail::growToLowest<N, 1, kLow>(pw, op);
#pragma GCC unroll 16
  for (int k = 0; k < N; ++k) out[k] = pw[k];
  detail::extendWindows<N, R, kLow * 2, kLow>(pw, out, op);
}

/// True when the low N bits of mask hold a cyclic run of at least R ones.
template <int N, int R>
inline bool hasCyclicRun(uint32_t mask) {
  const uint64_t m = uint64_t(mask) | (uint64_t(mask) << N);
  uint64_t r = m;
  for (int i = 1; i < R; ++i) r &= m >> i;
  return r != 0;
}

/// Scalar reference of the segment test at p: 1 for a brighter run, 0 for a
/// darker run, -1 when the pixel is no corner. Any int threshold.
template <int N, int R>
inline int classify(const uint8_t* p, const int* offsets, int t) {
  const int c = p[0];
  const int hi = c + t;
  const int lo = c - t;
  uint32_t bright = 0;
  uint32_t dark = 0;
  for (int k = 0; k < N; ++k) {
    const int v = p[offsets[k]];
    bright |= uint32_t(v > hi) << k;
    dark |= uint32_t(v < lo) << k;
  }
  if (hasCyclicRun<N, R>(bright)) return 1;
  if (hasCyclicRun<N, R>(dark)) return 0;
  return -1;
}

/// Largest threshold t at which the pixel at p passes the test (it passes for
/// every threshold up to this value and for none above); at most 254.
template <int N, int R>
inline int maxPassingThreshold(const uint8_t* p, const int* offsets) {
  const int c = p[0];
  int d[N];
  for (int k = 0; k < N; ++k) d[k] = int(p[offsets[k]]) - c;
  int arcMin[N];
  int arcMax[N];
  cyclicWindowReduce<N, R>(d, [](int a, int b) { return a < b ? a : b; }, arcMin);
  cyclicWindowReduce<N, R>(d, [](int a, int b) { return a > b ? a : b; }, arcMax);
  // Brighter arc passes at t while min(p) - c > t; darker while c - max(p) > t.
  int best = INT_MIN;
  for (int s = 0; s < N; ++s) {
    if (arcMin[s] > best) best = arcMin[s];
    if (-arcMax[s] > best) best = -arcMax[s];
  }
  return best - 1;
}

/// Bit mask of the lanes set in a byte mask vector (lanes 0x00 or 0xff),
/// kLaneBits bits per lane, lane 0 lowest.
#if defined(SIMDE_X86_SSE2_NATIVE)
inline uint64_t laneMask(simde_uint8x16_t m) { return uint64_t(uint32_t(_mm_movemask_epi8(simde_uint8x16_to_m128i(m)))); }
inline constexpr int kLaneBits = 1;
#else
inline uint64_t laneMask(simde_uint8x16_t m) {
  const simde_uint8x8_t n = simde_vshrn_n_u16(simde_vreinterpretq_u16_u8(m), 4);
  return simde_vget_lane_u64(simde_vreinterpret_u64_u8(n), 0);
}
inline constexpr int kLaneBits = 4;
#endif

/// Lanes K..7 of a followed by lanes 0..K-1 of b (NEON's vext on 16-bit
/// lanes); spelled with byte shifts where SSE2 lacks a byte-align.
template <int K>
inline simde_int16x8_t ext16(simde_int16x8_t a, simde_int16x8_t b) {
#if defined(SIMDE_X86_SSE2_NATIVE) && !defined(SIMDE_ARM_NEON_A32V7_NATIVE)
  const __m128i lo = _mm_srli_si128(simde_int16x8_to_m128i(a), 2 * K);
  const __m128i hi = _mm_slli_si128(simde_int16x8_to_m128i(b), 16 - 2 * K);
  return simde_int16x8_from_m128i(_mm_or_si128(lo, hi));
#else
  return simde_vextq_s16(a, b, K);
#endif
}

/// The 16 lanes (lo: 0..7, hi: 8..15) of a cyclic array turned by K places:
/// lane k of the result holds lane (k + K) mod 16.
template <int K>
inline void rotate16(simde_int16x8_t lo, simde_int16x8_t hi, simde_int16x8_t& outLo, simde_int16x8_t& outHi) {
  static_assert(K >= 1 && K <= 8, "turn by 1 to 8 places");
  if constexpr (K == 8) {
    outLo = hi;
    outHi = lo;
  } else {
    outLo = ext16<K>(lo, hi);
    outHi = ext16<K>(hi, lo);
  }
}

/// Vector form of maxPassingThreshold for the 16-pixel circle and runs of 9
/// or 10: arc minima and maxima by doubling windows on eight 16-bit lanes.
template <int R>
inline int maxPassingThreshold16(const uint8_t* p, const int* offsets) {
  static_assert(R == 9 || R == 10, "vector score for runs of 9 or 10");
  const int c = p[0];
  int16_t d[16];
  for (int k = 0; k < 16; ++k) d[k] = int16_t(int(p[offsets[k]]) - c);
  const simde_int16x8_t lo1 = simde_vld1q_s16(d);
  const simde_int16x8_t hi1 = simde_vld1q_s16(d + 8);
  simde_int16x8_t rl, rh;
  // Minima (bright arcs) and maxima (dark arcs) over windows of 2, 4, 8.
  rotate16<1>(lo1, hi1, rl, rh);
  const simde_int16x8_t mn2l = simde_vminq_s16(lo1, rl), mn2h = simde_vminq_s16(hi1, rh);
  const simde_int16x8_t mx2l = simde_vmaxq_s16(lo1, rl), mx2h = simde_vmaxq_s16(hi1, rh);
  simde_int16x8_t al, ah, bl, bh;
  rotate16<2>(mn2l, mn2h, al, ah);
  rotate16<2>(mx2l, mx2h, bl, bh);
  const simde_int16x8_t mn4l = simde_vminq_s16(mn2l, al), mn4h = simde_vminq_s16(mn2h, ah);
  const simde_int16x8_t mx4l = simde_vmaxq_s16(mx2l, bl), mx4h = simde_vmaxq_s16(mx2h, bh);
  rotate16<4>(mn4l, mn4h, al, ah);
  rotate16<4>(mx4l, mx4h, bl, bh);
  const simde_int16x8_t mn8l = simde_vminq_s16(mn4l, al), mn8h = simde_vminq_s16(mn4h, ah);
  const simde_int16x8_t mx8l = simde_vmaxq_s16(mx4l, bl), mx8h = simde_vmaxq_s16(mx4h, bh);
  // The last R - 8 places: windows of 1 (R = 9) or 2 (R = 10), turned by 8.
  simde_int16x8_t mnl, mnh, mxl, mxh;
  if constexpr (R == 9) {
    mnl = simde_vminq_s16(mn8l, hi1);
    mnh = simde_vminq_s16(mn8h, lo1);
    mxl = simde_vmaxq_s16(mx8l, hi1);
    mxh = simde_vmaxq_s16(mx8h, lo1);
  } else {
    mnl = simde_vminq_s16(mn8l, mn2h);
    mnh = simde_vminq_s16(mn8h, mn2l);
    mxl = simde_vmaxq_s16(mx8l, mx2h);
    mxh = simde_vmaxq_s16(mx8h, mx2l);
  }
  // Best of min(p) - c over bright arcs and c - max(p) over dark arcs.
  simde_int16x8_t best = simde_vmaxq_s16(simde_vmaxq_s16(mnl, mnh), simde_vnegq_s16(simde_vminq_s16(mxl, mxh)));
  best = simde_vmaxq_s16(best, ext16<4>(best, best));
  best = simde_vmaxq_s16(best, ext16<2>(best, best));
  best = simde_vmaxq_s16(best, ext16<1>(best, best));
  return int(simde_vgetq_lane_s16(best, 0)) - 1;
}

/// The detectors' score: the result of the binary search low = bstart,
/// high = 255 over the segment test, i.e. the largest passing threshold
/// from bstart up to 254, or bstart itself when the pixel fails above it.
template <int N, int R>
inline int score(const uint8_t* p, const int* offsets, int bstart) {
  int m;
  if constexpr (N == 16 && (R == 9 || R == 10)) {
    m = maxPassingThreshold16<R>(p, offsets);
  } else {
    m = maxPassingThreshold<N, R>(p, offsets);
  }
  return m > bstart ? m : bstart;
}

/// Tests the centres row[xBegin..xEnd] (inclusive) and calls
/// sink(x, polarity) for every corner, in ascending x. The circle, given by
/// offsets, must lie inside the buffer for every tested centre.
template <int N, int R, class Sink>
inline void scanRow(const uint8_t* row, int xBegin, int xEnd, const int* offsets, int t, Sink&& sink) {
  constexpr int Q = N / 4;
  // A run of R >= 2Q + 1 always covers two neighbouring compass pixels.
  static_assert(N % 4 == 0 && R >= 2 * Q + 1, "compass pre-test needs R >= N/2 + 1");
  int x = xBegin;
  if (t > 255) return;  // nothing is brighter than 255 + 1 or darker than 0 - 1
  if (t >= 0) {
    const simde_uint8x16_t tv = simde_vdupq_n_u8(uint8_t(t));
    for (; x + 15 <= xEnd; x += 16) {
      const uint8_t* p = row + x;
      const simde_uint8x16_t c = simde_vld1q_u8(p);
      const simde_uint8x16_t hi = simde_vqaddq_u8(c, tv);
      const simde_uint8x16_t lo = simde_vqsubq_u8(c, tv);
      simde_uint8x16_t qb[4];
      simde_uint8x16_t qd[4];
      for (int j = 0; j < 4; ++j) {
        const simde_uint8x16_t v = simde_vld1q_u8(p + offsets[j * Q]);
        qb[j] = simde_vcgtq_u8(v, hi);
        qd[j] = simde_vcltq_u8(v, lo);
      }
      simde_uint8x16_t quick = simde_vorrq_u8(
          simde_vorrq_u8(simde_vandq_u8(qb[0], qb[1]), simde_vandq_u8(qb[1], qb[2])),
          simde_vorrq_u8(simde_vandq_u8(qb[2], qb[3]), simde_vandq_u8(qb[3], qb[0])));
      quick = simde_vorrq_u8(
          quick, simde_vorrq_u8(simde_vorrq_u8(simde_vandq_u8(qd[0], qd[1]), simde_vandq_u8(qd[1], qd[2])),
                                simde_vorrq_u8(simde_vandq_u8(qd[2], qd[3]), simde_vandq_u8(qd[3], qd[0]))));
      if (laneMask(quick) == 0) continue;

      // Brighter flags in the low half of each byte, darker in the high
      // half: one pass of window ANDs finds the runs of both kinds.
      const simde_uint8x16_t lowHalf = simde_vdupq_n_u8(0x0f);
      simde_uint8x16_t bd[N];
#pragma GCC unroll 16
      for (int k = 0; k < N; ++k) {
        const simde_uint8x16_t v = simde_vld1q_u8(p + offsets[k]);
        bd[k] = simde_vbslq_u8(lowHalf, simde_vcgtq_u8(v, hi), simde_vcltq_u8(v, lo));
      }
      const auto andOp = [](simde_uint8x16_t a, simde_uint8x16_t e) { return simde_vandq_u8(a, e); };
      simde_uint8x16_t runs[N];
      cyclicWindowReduce<N, R>(bd, andOp, runs);
      simde_uint8x16_t any = runs[0];
#pragma GCC unroll 16
      for (int k = 1; k < N; ++k) any = simde_vorrq_u8(any, runs[k]);
      uint64_t lanes = laneMask(simde_vtstq_u8(any, any));
      if (lanes == 0) continue;
      const uint64_t brightLanes = laneMask(simde_vtstq_u8(any, lowHalf));
      while (lanes != 0) {
        const int bitIndex = __builtin_ctzll(lanes);
        const int lane = bitIndex / kLaneBits;
        sink(x + lane, int((brightLanes >> bitIndex) & 1u));
        lanes &= ~(((uint64_t(1) << kLaneBits) - 1) << (lane * kLaneBits));
      }
    }
  }
  for (; x <= xEnd; ++x) {
    const int polarity = classify<N, R>(row + x, offsets, t);
    if (polarity >= 0) sink(x, polarity);
  }
}

/// Growable array on the C allocator: room for 512 records at first, twice
/// the capacity whenever it is full. A failed allocation keeps what was
/// stored and drops later records.
template <class T>
class CornerBuffer {
 public:
  CornerBuffer() = default;
  CornerBuffer(const CornerBuffer&) = delete;
  CornerBuffer& operator=(const CornerBuffer&) = delete;
  ~CornerBuffer() { std::free(data_); }

  /// Allocates the first block now (for callers that always return an array).
  void reserveInitial() {
    if (capacity_ == 0) grow();
  }
  T* push() {
    if (count_ == capacity_ && !grow()) return nullptr;
    return &data_[count_++];
  }
  int size() const { return count_; }
  T* data() { return data_; }
  /// Hands the array (possibly null) to the caller; the buffer is empty afterwards.
  T* release() {
    T* p = data_;
    data_ = nullptr;
    count_ = capacity_ = 0;
    return p;
  }

 private:
  bool grow() {
    const int newCapacity = capacity_ == 0 ? 512 : capacity_ * 2;
    void* p = std::realloc(data_, size_t(newCapacity) * sizeof(T));
    if (p == nullptr) return false;
    data_ = static_cast<T*>(p);
    capacity_ = newCapacity;
    return true;
  }

  T* data_ = nullptr;
  int count_ = 0;
  int capacity_ = 0;
};

}  // namespace orvexAR::segtest
