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

/// out[s] = op over v[s], v[s+1], ..., v[s+R-1] (indices modulo N), by
/// combining windows of doubling length.
template <int N, int R, class T, class Op>
inline void cyclicWindowReduce(const T (&v)[N], Op op, T (&out)[N]) {
  static_assert(R >= 1 && R <= N, "window longer than the circle");
  T pw[N];
#pragma GCC unroll 16
  for (int k = 0; k < N; ++k) pw[k] = v[k];
  int accLen = 0;
  for (int bit = 1; bit <= R; bit <<= 1) {
    if (R & bit) {
      if (accLen == 0) {
#pragma GCC unroll 16
        for (int k = 0; k < N; ++k) out[k] = pw[k];
      } else {
#pragma GCC unroll 16
        for (int k = 0; k < N; ++k) out[k] = op(out[k], pw[(k + accLen) % N]);
      }
      accLen += bit;
    }
    if ((bit << 1) <= R) {
      T next[N];
#pragma GCC unroll 16
      for (int k = 0; k < N; ++k) next[k] = op(pw[k], pw[(k + bit) % N]);
#pragma GCC unroll 16
      for (int k = 0; k < N; ++k) pw[k] = next[k];
    }
  }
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

/// The detectors' score: the result of the binary search low = bstart,
/// high = 255 over the segment test, i.e. the largest passing threshold
/// from bstart up to 254, or bstart itself when the pixel fails above it.
template <int N, int R>
inline int score(const uint8_t* p, const int* offsets, int bstart) {
  const int m = maxPassingThreshold<N, R>(p, offsets);
  return m > bstart ? m : bstart;
}

/// Bit mask of the lanes set in a byte mask vector, kLaneBits bits per lane.
inline uint64_t laneMask(simde_uint8x16_t m) {
  const simde_uint8x8_t n = simde_vshrn_n_u16(simde_vreinterpretq_u16_u8(m), 4);
  return simde_vget_lane_u64(simde_vreinterpret_u64_u8(n), 0);
}
inline constexpr int kLaneBits = 4;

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

      simde_uint8x16_t b[N];
      simde_uint8x16_t d[N];
#pragma GCC unroll 16
      for (int k = 0; k < N; ++k) {
        const simde_uint8x16_t v = simde_vld1q_u8(p + offsets[k]);
        b[k] = simde_vcgtq_u8(v, hi);
        d[k] = simde_vcltq_u8(v, lo);
      }
      const auto andOp = [](simde_uint8x16_t a, simde_uint8x16_t e) { return simde_vandq_u8(a, e); };
      simde_uint8x16_t rb[N];
      simde_uint8x16_t rd[N];
      cyclicWindowReduce<N, R>(b, andOp, rb);
      cyclicWindowReduce<N, R>(d, andOp, rd);
      simde_uint8x16_t anyB = rb[0];
      simde_uint8x16_t anyD = rd[0];
#pragma GCC unroll 16
      for (int k = 1; k < N; ++k) {
        anyB = simde_vorrq_u8(anyB, rb[k]);
        anyD = simde_vorrq_u8(anyD, rd[k]);
      }
      uint64_t lanes = laneMask(simde_vorrq_u8(anyB, anyD));
      if (lanes == 0) continue;
      const uint64_t brightLanes = laneMask(anyB);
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
