#include "foundation/motion/ESMTracker.h"

#include <Eigen/Cholesky>

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvexAR {

namespace {

// Adds row R of the upper triangle of J^T J (entries R..N-1) to its run of
// the packed sums: row R starts at R N - R (R - 1) / 2.
template <int N, int R>
inline void accumulateUpperRow(const float* J, double* packed) {
  constexpr int start = R * N - R * (R - 1) / 2;
  const float Jr = J[R];
  for (int c = R; c < N; ++c) packed[start + c - R] += double(Jr * J[c]);
}

// Adds one pixel's upper triangle of J^T J, then J^T e, to the packed sums;
// fixed trip counts let each row become a few vector operations.
template <int N, int... R>
inline void accumulatePacked(const float* J, float e, double* packed, std::integer_sequence<int, R...>) {
  (accumulateUpperRow<N, R>(J, packed), ...);
  constexpr int triangle = N * (N + 1) / 2;
  for (int r = 0; r < N; ++r) packed[triangle + r] += double(J[r] * e);
}

// Normal equations of one iteration over the valid interior pixels: A =
// sum J^T J (row-major n x n) and b = sum J^T e, each product formed in
// float and summed in double, pixel by pixel in row order. Only the upper
// triangle is summed; the lower one is mirrored from it at the end. J is
// the model's row for the mean of the two images' gradients (halved central
// differences), formed for a whole image row at a time into `scratch`.
// N > 0 fixes the size at compile time so the sums stay in local arrays.
template <int N>
void normalEquations(MotionModel* model, int n, int w, int h, const uint8_t* valid, const uint8_t* warped,
                     const uint8_t* ref, const int32_t* wgx, const int32_t* wgy, const int32_t* rgx,
                     const int32_t* rgy, ESMRowScratch& scratch, double* Aout, double* bout) {
  constexpr int kMax = N > 0 ? N : 1;
  double Afixed[kMax * kMax] = {};
  double bfixed[kMax] = {};
  constexpr int kPacked = kMax * (kMax + 1) / 2 + kMax;  // upper triangle, then b
  double packed[kPacked] = {};
  const int m = N > 0 ? N : n;
  double* A = N > 0 ? Afixed : Aout;
  double* b = N > 0 ? bfixed : bout;
  if (N == 0) {
    std::fill(Aout, Aout + size_t(n) * size_t(n), 0.0);
    std::fill(bout, bout + n, 0.0);
  }
  scratch.reserve(w, m);
  float* gxs = scratch.gx.data();
  float* gys = scratch.gy.data();
  float* xs = scratch.x.data();
  float* es = scratch.e.data();
  float* rows = scratch.jacobians.data();
  for (int y = 1; y < h - 1; ++y) {
    const size_t rowStart = size_t(y) * size_t(w);
    int count = 0;
    for (int x = 1; x < w - 1; ++x) {
      const size_t i = rowStart + size_t(x);
      if (valid[i] != 255) continue;
      gxs[count] = float(wgx[i] + rgx[i]) * 0.25f;
      gys[count] = float(wgy[i] + rgy[i]) * 0.25f;
      xs[count] = float(x);
      es[count] = float(warped[i]) - float(ref[i]);
      ++count;
    }
    if (count == 0) continue;
    model->getJacobianRows(count, gxs, gys, xs, float(y), rows);
    if (N > 0) {
      for (int k = 0; k < count; ++k)
        accumulatePacked<kMax>(rows + size_t(k) * size_t(kMax), es[k], packed, std::make_integer_sequence<int, kMax>());
    } else {
      for (int k = 0; k < count; ++k) {
        const float* J = rows + size_t(k) * size_t(m);
        const float e = es[k];
        for (int r = 0; r < m; ++r) {
          const float Jr = J[r];
          double* Arow = A + r * m;
          for (int c = r; c < m; ++c) Arow[c] += double(Jr * J[c]);
          b[r] += double(Jr * e);
        }
      }
    }
  }
  if (N > 0) {
    int p = 0;
    for (int r = 0; r < kMax; ++r)
      for (int c = r; c < kMax; ++c) A[r * kMax + c] = packed[p++];
    for (int r = 0; r < kMax; ++r) b[r] = packed[p++];
  }
  for (int r = 1; r < m; ++r)
    for (int c = 0; c < r; ++c) A[r * m + c] = A[c * m + r];
  if (N > 0) {
    std::copy(Afixed, Afixed + N * N, Aout);
    std::copy(bfixed, bfixed + N, bout);
  }
}

}  // namespace

void ESMTracker::assignMemory(int width, int height) {
  width = std::max(0, width);
  height = std::max(0, height);
  warped_ = std::make_unique<GrayImage>(width, height, nullptr, false);
  valid_ = std::make_unique<GrayImage>(width, height, nullptr, false);
  safe_ = std::make_unique<GrayImage>(width, height, nullptr, false);
  const size_t n = size_t(width) * size_t(height);
  refGx_.assign(n, 0);
  refGy_.assign(n, 0);
  warpGx_.assign(n, 0);
  warpGy_.assign(n, 0);
}

void ESMTracker::calculateGradient(int32_t* gx, int32_t* gy, const GrayImage* image) {
  const int w = image->getWidth(), h = image->getHeight();
  std::fill(gx, gx + size_t(w) * size_t(h), 0);
  std::fill(gy, gy + size_t(w) * size_t(h), 0);
  const uint8_t* I = image->getData();
  for (int y = 1; y < h - 1; ++y) {
    const size_t row = size_t(y) * size_t(w);
    for (int x = 1; x < w - 1; ++x) {
      const size_t i = row + size_t(x);
      gx[i] = int32_t(I[i + 1]) - int32_t(I[i - 1]);
      gy[i] = int32_t(I[i + size_t(w)]) - int32_t(I[i - size_t(w)]);
    }
  }
}

void ESMTracker::calculateGradient(int32_t* gx, int32_t* gy, const GrayImage* image, const GrayImage* mask) {
  const int w = image->getWidth(), h = image->getHeight();
  std::fill(gx, gx + size_t(w) * size_t(h), 0);
  std::fill(gy, gy + size_t(w) * size_t(h), 0);
  const uint8_t* I = image->getData();
  const uint8_t* m = mask->getData();
  for (int y = 1; y < h - 1; ++y) {
    const size_t row = size_t(y) * size_t(w);
    for (int x = 1; x < w - 1; ++x) {
      const size_t i = row + size_t(x);
      if (m[i] != 255) continue;
      gx[i] = int32_t(I[i + 1]) - int32_t(I[i - 1]);
      gy[i] = int32_t(I[i + size_t(w)]) - int32_t(I[i - size_t(w)]);
    }
  }
}

void ESMTracker::calculateSafeMask(GrayImage* safe, const GrayImage* valid) {
  safe->setZero();
  const int w = valid->getWidth(), h = valid->getHeight();
  const uint8_t* v = valid->getData();
  uint8_t* s = safe->getData();
  for (int y = 1; y < h - 1; ++y) {
    const size_t row = size_t(y) * size_t(w);
    for (int x = 1; x < w - 1; ++x) {
      const size_t i = row + size_t(x);
      if (v[i] == 255 && v[i - 1] == 255 && v[i + 1] == 255 && v[i - size_t(w)] == 255 && v[i + size_t(w)] == 255)
        s[i] = 255;
    }
  }
}

void ESMTracker::warp(GrayImage* out, GrayImage* mask, const GrayImage* source, const Eigen::Matrix3f& M) {
  out->setZero();
  mask->setZero();
  const int w = out->getWidth(), h = out->getHeight();
  const float maxX = float(w - 1), maxY = float(h - 1);
  uint8_t* o = out->getData();
  uint8_t* m = mask->getData();
  // Locals: the byte stores below could otherwise alias M and the source.
  const uint8_t* pixels = source->getData();
  const int32_t sw = source->getWidth(), sh = source->getHeight();
  const bool sampled = pixels != nullptr && sw >= 2 && sh >= 2;
  const float m00 = M(0, 0), m01 = M(0, 1), m02 = M(0, 2);
  const float m10 = M(1, 0), m11 = M(1, 1), m12 = M(1, 2);
  const float m20 = M(2, 0), m21 = M(2, 1), m22 = M(2, 2);
  for (int y = 0; y < h; ++y) {
    const float fy = float(y);
    float u = m01 * fy + m02;
    float v = m11 * fy + m12;
    float z = m21 * fy + m22;
    const size_t row = size_t(y) * size_t(w);
    for (int x = 0; x < w; ++x, u += m00, v += m10, z += m20) {
      const float px = u / z, py = v / z;
      // Written so that NaN fails every comparison and stays invalid.
      if (px >= 1.0f && px < maxX && py >= 1.0f && py < maxY) {
        m[row + size_t(x)] = 255;
        o[row + size_t(x)] = static_cast<uint8_t>(sampled ? GrayImage::sampleBilinear(pixels, sw, sh, px, py)
                                                          : source->samplePixel(px, py));
      }
    }
  }
}

void ESMTracker::warpCurrent(const GrayImage* current) {
  warp(warped_.get(), valid_.get(), current, model_->getMatrix());
  calculateSafeMask(safe_.get(), valid_.get());
  calculateGradient(warpGx_.data(), warpGy_.data(), warped_.get(), safe_.get());
}

bool ESMTracker::process(const GrayImage* reference, const GrayImage* current) {
  if (reference == nullptr || current == nullptr || model_ == nullptr) return false;
  if (reference->getWidth() != current->getWidth() || reference->getHeight() != current->getHeight()) return false;
  const int w = reference->getWidth(), h = reference->getHeight();
  if (!warped_ || warped_->getWidth() != w || warped_->getHeight() != h) assignMemory(w, h);
  memoryReady_ = true;

  calculateGradient(refGx_.data(), refGy_.data(), reference);
  warpCurrent(current);

  const int n = model_->getDimension();
  Eigen::MatrixXd A(n, n);
  Eigen::VectorXd b(n);
  Eigen::VectorXd step(n);
  Eigen::VectorXf stepf(n);
  std::vector<double> upper(static_cast<size_t>(n) * static_cast<size_t>(n));
  std::vector<double> rhs(static_cast<size_t>(n));
  const uint8_t* ref = reference->getData();
  const uint8_t* valid = valid_->getData();
  const uint8_t* warpedPixels = warped_->getData();

  for (int k = 0;;) {
    const int32_t *wgx = warpGx_.data(), *wgy = warpGy_.data(), *rgx = refGx_.data(), *rgy = refGy_.data();
    if (n == 8) {
      normalEquations<8>(model_, n, w, h, valid, warpedPixels, ref, wgx, wgy, rgx, rgy, rowScratch_, upper.data(), rhs.data());
    } else if (n == 3) {
      normalEquations<3>(model_, n, w, h, valid, warpedPixels, ref, wgx, wgy, rgx, rgy, rowScratch_, upper.data(), rhs.data());
    } else {
      normalEquations<0>(model_, n, w, h, valid, warpedPixels, ref, wgx, wgy, rgx, rgy, rowScratch_, upper.data(), rhs.data());
    }
    for (int r = 0; r < n; ++r) {
      b(r) = rhs[size_t(r)];
      for (int c = 0; c < n; ++c) A(r, c) = upper[size_t(r) * size_t(n) + size_t(c)];
    }
    step = A.ldlt().solve(b);
    stepf = step.cast<float>();
    model_->update(stepf);
    const float s = n > 0 ? stepf.squaredNorm() : 0.0f;
    ++k;
    if (k >= MAX_ITERATIONS || std::sqrt(s) <= MIN_STEP_NORM) break;
    // The next step's warp; after the last step nothing reads it (the next
    // call warps afresh).
    warpCurrent(current);
  }
  return true;
}

}  // namespace orvexAR
