#include "Tracker/UnifiedTracker/F2FMatcher.h"

#include "Tracker/UnifiedTracker/BilinearWeights.h"
#include "Tracker/UnifiedTracker/DistortedCamera.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "foundation/Configuration.h"
#include "foundation/image/GrayImage.h"
#include "foundation/optim/WeightFunction.h"
#include "runtime/Statistics.h"

#include <Eigen/Cholesky>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace orvexAR {
namespace {

constexpr int kJacobianStride = F2FMatcher::PATCH_AREA * 6;

/// Whole-pixel corner and fractions of a level position; false when the
/// corner does not pass the patch border test on `image` (NaN and infinite
/// positions included), so that only tested values become integers.
bool patchCorner(const GrayImage& image, double u, double v, int& ui, int& vi, BilinearWeights& weights) {
  const double fu = std::floor(u);
  const double fv = std::floor(v);
  if (!std::isfinite(fu) || !std::isfinite(fv)) return false;
  if (!image.isPointInsideImage(float(fu), float(fv), F2FMatcher::PATCH_BORDER)) return false;
  ui = int(fu);
  vi = int(fv);
  weights = BilinearWeights::of(float(u - fu), float(v - fv));
  return true;
}

/// Pixel (x, y) of the patch whose centre corner is (ui, vi): the top-left
/// sample of pixel k = 4 r + c lies at (ui - 2 + c, vi - 2 + r).
inline const uint8_t* patchOrigin(const GrayImage& image, int ui, int vi) {
  return image.getData() + (vi - 2) * image.getStride() + (ui - 2);
}

/// h (the upper triangle of H, row by row) += J J^T w and jres -= J r w,
/// written out so that the compiler keeps every sum in a register.
inline void accumulate(const double* J, double w, double r, double* h, double* jres) {
  const double w0 = J[0] * w, w1 = J[1] * w, w2 = J[2] * w, w3 = J[3] * w, w4 = J[4] * w, w5 = J[5] * w;
  h[0] += w0 * J[0];
  h[1] += w0 * J[1];
  h[2] += w0 * J[2];
  h[3] += w0 * J[3];
  h[4] += w0 * J[4];
  h[5] += w0 * J[5];
  h[6] += w1 * J[1];
  h[7] += w1 * J[2];
  h[8] += w1 * J[3];
  h[9] += w1 * J[4];
  h[10] += w1 * J[5];
  h[11] += w2 * J[2];
  h[12] += w2 * J[3];
  h[13] += w2 * J[4];
  h[14] += w2 * J[5];
  h[15] += w3 * J[3];
  h[16] += w3 * J[4];
  h[17] += w3 * J[5];
  h[18] += w4 * J[4];
  h[19] += w4 * J[5];
  h[20] += w5 * J[5];
  jres[0] -= w0 * r;
  jres[1] -= w1 * r;
  jres[2] -= w2 * r;
  jres[3] -= w3 * r;
  jres[4] -= w4 * r;
  jres[5] -= w5 * r;
}

}  // namespace

F2FMatcher::F2FMatcher() { reserveMeasurements(CACHE_MEASUREMENTS); }

void F2FMatcher::reserveMeasurements(int n) {
  if (n <= capacity_) return;
  capacity_ = n;
  refPatch_.assign(size_t(n) * PATCH_AREA, 0.0f);
  jacobian_.assign(size_t(n) * kJacobianStride, 0.0);
  visible_.assign(size_t(n), false);
  refPoints_.assign(size_t(n), Eigen::Vector3d::Zero());
  residuals_.assign(size_t(n) * PATCH_AREA, 0.0f);
  inView_.assign(size_t(n), false);
  residualsCached_ = false;
  scaleSamples_.reserve(size_t(n) * PATCH_AREA);
}

void F2FMatcher::resetLevel(int n) {
  // Only a visible measurement's caches are read, and preparing writes them
  // in full: the flags of the level's measurements are all there is to clear.
  std::fill(visible_.begin(), visible_.begin() + std::clamp(n, 0, capacity_), false);
  residualsCached_ = false;
  measurementCount_ = n;
}

void F2FMatcher::prepareFrameToFrame(kvFrame* ref, int level) {
  if (ref == nullptr) {
    resetLevel(0);
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(ref->measurementMutex());
  const std::vector<kvMea*>& measurements = ref->measurementsLocked();
  const int n = int(measurements.size());
  reserveMeasurements(n);
  resetLevel(n);
  const GrayImage* image = ref->getLayer(level);
  Eigen::Vector3d centre;
  if (image == nullptr || level < 0 || level > 30 || !ref->pos(centre)) return;
  const float scale = ref->getScale(level);
  const double focal = ref->camera.getFocalLength() / double(1 << level);
  const int stride = image->getStride();
  for (int i = 0; i < n; ++i) {
    const kvMea* m = measurements[size_t(i)];
    if (m == nullptr || m->point == nullptr) continue;
    int ui = 0, vi = 0;
    BilinearWeights w;
    if (!patchCorner(*image, m->u * scale, m->v * scale, ui, vi, w)) continue;
    visible_[size_t(i)] = true;
    const Eigen::Vector3d xyz = m->f() * (m->point->position - centre).norm();
    refPoints_[size_t(i)] = xyz;
    Eigen::Matrix<double, 2, 6> J;
    DistortedCamera::jacobian_xyz2uv(xyz, J);
    float* patch = &refPatch_[size_t(i) * PATCH_AREA];
    double* jac = &jacobian_[size_t(i) * kJacobianStride];
    const uint8_t* origin = patchOrigin(*image, ui, vi);
    // The samples of the patch with a one-pixel ring (the gradients'
    // neighbours), each taken once: sample (r, c) of the patch is
    // ring[r + 1][c + 1]. The ring's corners are not needed.
    float ring[6][6];
    for (int r = -1; r <= 4; ++r) {
      for (int c = -1; c <= 4; ++c) {
        if ((r == -1 || r == 4) && (c == -1 || c == 4)) continue;
        ring[r + 1][c + 1] = w.at(origin + r * stride + c, stride);
      }
    }
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) {
        patch[4 * r + c] = ring[r + 1][c + 1];
        const double gx = 0.5 * double(ring[r + 1][c + 2] - ring[r + 1][c]);
        const double gy = 0.5 * double(ring[r + 2][c + 1] - ring[r][c + 1]);
        double* Jk = jac + (4 * r + c) * 6;
        for (int j = 0; j < 6; ++j) Jk[j] = (gx * J(0, j) + gy * J(1, j)) * focal;
      }
    }
  }
}

bool F2FMatcher::projectPatch(int i, const Eigen::Matrix3d& R, const Eigen::Vector3d& t, const kvFrame& cur,
                              float scale, const GrayImage& image, const uint8_t*& origin,
                              BilinearWeights& weights) const {
  if (!visible_[size_t(i)]) return false;
  const Eigen::Vector2d px = cur.camera.world2cam(Eigen::Vector3d(R * refPoints_[size_t(i)] + t)) * double(scale);
  int ui = 0, vi = 0;
  if (!patchCorner(image, px.x(), px.y(), ui, vi, weights)) return false;
  origin = patchOrigin(image, ui, vi);
  return true;
}

void F2FMatcher::patchResiduals(const uint8_t* origin, int stride, const BilinearWeights& w, const float* patch,
                                float* res) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) res[4 * r + c] = w.at(origin + r * stride + c, stride) - patch[4 * r + c];
  }
}

float F2FMatcher::guessRobustStatisticsParameter(SE3d& T, kvFrame* ref, kvFrame* cur, int level) {
  residualsCached_ = false;
  if (ref == nullptr) return 0.0f;
  scaleSamples_.clear();
  const GrayImage* image = cur != nullptr ? cur->getLayer(level) : nullptr;
  if (image != nullptr) {
    const float scale = cur->getScale(level);
    const Eigen::Matrix3d R = T.rotationMatrix();
    const Eigen::Vector3d& t = T.translation();
    const int stride = image->getStride();
    for (int i = 0; i < measurementCount_; ++i) {
      const uint8_t* origin = nullptr;
      BilinearWeights w;
      inView_[size_t(i)] = projectPatch(i, R, t, *cur, scale, *image, origin, w);
      if (!inView_[size_t(i)]) continue;
      float* res = &residuals_[size_t(i) * PATCH_AREA];
      patchResiduals(origin, stride, w, &refPatch_[size_t(i) * PATCH_AREA], res);
      for (int k = 0; k < PATCH_AREA; ++k) scaleSamples_.push_back(std::fabs(res[k]));
    }
    residualsCached_ = true;
  }
  const float scale = scaleSamples_.empty() ? 0.0f : MADScaleEstimator().compute(scaleSamples_);
  return scale > 0.0f ? scale : 1.0f;
}

double F2FMatcher::doFrameToFrameOneStep(SE3d& T, kvFrame* ref, kvFrame* cur, int level) {
  return linearise(T, ref, cur, level, false);
}

double F2FMatcher::linearise(SE3d& T, kvFrame* ref, kvFrame* cur, int level, bool cachedResiduals) {
  cachedResiduals = cachedResiduals && residualsCached_;
  residualsCached_ = false;
  H_.setZero();
  Jres_.setZero();
  residualCount_ = 0;
  featuresInView_ = 0;
  double chi2 = 0.0;
  const GrayImage* image = cur != nullptr ? cur->getLayer(level) : nullptr;
  if (ref == nullptr || image == nullptr) return std::nan("");
  const bool robust = Configuration::Slam::slam_f2f_robust_statistics;
  const TukeyWeightFunction tukey;
  const float scale = cur->getScale(level);
  const Eigen::Matrix3d R = T.rotationMatrix();
  const Eigen::Vector3d& t = T.translation();
  const int stride = image->getStride();
  // Upper triangle of H, row by row, and the right-hand side.
  double h[21] = {0};
  double jres[6] = {0};
  for (int i = 0; i < measurementCount_; ++i) {
    // Residuals and weights of the whole patch first (a loop without sums,
    // which the compiler vectorises), then the sums in pixel order.
    float sampled[PATCH_AREA];
    const float* res = sampled;
    if (cachedResiduals) {
      if (!inView_[size_t(i)]) continue;
      res = &residuals_[size_t(i) * PATCH_AREA];
    } else {
      const uint8_t* origin = nullptr;
      BilinearWeights w;
      if (!projectPatch(i, R, t, *cur, scale, *image, origin, w)) continue;
      patchResiduals(origin, stride, w, &refPatch_[size_t(i) * PATCH_AREA], sampled);
    }
    ++featuresInView_;
    const double* jac = &jacobian_[size_t(i) * kJacobianStride];
    float weights[PATCH_AREA];
    for (int k = 0; k < PATCH_AREA; ++k) weights[k] = robust ? tukey.value(res[k] / robustScale_) : 1.0f;
    residualCount_ += PATCH_AREA;
    for (int k = 0; k < PATCH_AREA; ++k) {
      const double weight = double(weights[k]);
      const double r = double(res[k]);
      chi2 += r * r * weight;
      // A zero weight adds nothing.
      if (weight == 0.0) continue;
      accumulate(jac + k * 6, weight, r, h, jres);
    }
  }
  int e = 0;
  for (int a = 0; a < 6; ++a) {
    Jres_[a] = jres[a];
    for (int b = a; b < 6; ++b) {
      H_(a, b) = h[e];
      H_(b, a) = h[e];
      ++e;
    }
  }
  if (residualCount_ == 0) return std::nan("");
  return chi2 / residualCount_;
}

int F2FMatcher::alignLevel(SE3d& T, kvFrame* ref, kvFrame* cur, int level) {
  Statistics::StartTimer(Statistics::TRACKING_PREPARING);
  prepareFrameToFrame(ref, level);
  if (Configuration::Slam::slam_f2f_robust_statistics) robustScale_ = guessRobustStatisticsParameter(T, ref, cur, level);
  Statistics::StopTimer(Statistics::TRACKING_PREPARING);

  Statistics::StartTimer(Statistics::TRACKING_COARSE_POSING);
  x_.setZero();
  // The first linearisation is at the pose the scale was guessed at: it
  // takes the residuals sampled there.
  double chi2 = linearise(T, ref, cur, level, true);
  int iterations = 1;
  // No patch in view: nothing to align on this level.
  while (residualCount_ > 0) {
    x_ = H_.ldlt().solve(Jres_);
    if (!x_.allFinite()) break;
    const SE3d next = T.rightUpdate(x_);
    if (x_.cwiseAbs().maxCoeff() <= MIN_INCREMENT || iterations >= MAX_ITERATIONS) {
      T = next;
      break;
    }
    SE3d candidate = next;
    const double chi2Next = doFrameToFrameOneStep(candidate, ref, cur, level);
    ++iterations;
    // A rising residual, or a step that moves every patch out of view (NaN),
    // is undone and ends the level.
    if (!(chi2Next <= chi2)) break;
    T = next;
    chi2 = chi2Next;
  }
  Statistics::StopTimer(Statistics::TRACKING_COARSE_POSING);
  return iterations;
}

bool F2FMatcher::process(kvFrame* ref, kvFrame* cur) {
  lastIterations_ = 0;
  if (ref == nullptr || cur == nullptr || ref->measurementCount() == 0) return false;
  SE3d refFromWorld, curFromWorld;
  if (!ref->getPose(refFromWorld) || !cur->getPose(curFromWorld)) return false;
  SE3d T = curFromWorld * refFromWorld.inverse();

  // The coarsest level both pyramids have, at most COARSEST_LEVEL.
  int start = COARSEST_LEVEL;
  while (start >= 0 && (ref->getLayer(start) == nullptr || cur->getLayer(start) == nullptr)) --start;
  int iterations = 0;
  for (int level = start; level >= std::min(FINEST_LEVEL, start) && level >= 0; --level) {
    iterations += alignLevel(T, ref, cur, level);
  }
  SE3d pose = T * refFromWorld;
  pose.normalize();
  cur->setPose(pose);
  lastIterations_ = iterations;
  Statistics::Add(Statistics::F2F_ITER, double(iterations));
  return true;
}

}  // namespace orvexAR
