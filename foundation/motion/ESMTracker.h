#pragma once
// ESMTracker: aligns a whole current image to a reference image of the same
// size by efficient second-order minimisation. It estimates the parameters
// of a MotionModel so that the current image, warped into the reference
// grid, matches the reference in the least-squares sense. Each call runs at
// most three Gauss-Newton steps, starting from the model's current state;
// callers that need a larger motion call process() again.
//
// Threading: no locks. One thread uses an aligner at a time; aligners share
// nothing, so different aligners may run on different threads at once.

#include <Eigen/Core>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/image/GrayImage.h"
#include "foundation/motion/MotionModel.h"

namespace orvexAR {

/// Per-row work buffers of the aligner's normal equations: the gradient,
/// column and residual of each valid pixel of one image row, and their
/// Jacobian rows.
struct ESMRowScratch {
  std::vector<float> gx, gy, x, e;
  std::vector<float> jacobians;
  /// Room for `width` pixels of `dimension` parameters.
  void reserve(int width, int dimension) {
    const size_t n = size_t(std::max(0, width));
    if (gx.size() < n) gx.resize(n), gy.resize(n), x.resize(n), e.resize(n);
    if (jacobians.size() < n * size_t(std::max(0, dimension))) jacobians.resize(n * size_t(std::max(0, dimension)));
  }
};

class ESMTracker {
 public:
  /// Most Gauss-Newton steps of one process() call.
  static constexpr int MAX_ITERATIONS = 3;
  /// process() stops once the norm of a step is at most this.
  static constexpr float MIN_STEP_NORM = 1e-5f;

  ESMTracker() = default;
  virtual ~ESMTracker() = default;
  ESMTracker(const ESMTracker&) = delete;
  ESMTracker& operator=(const ESMTracker&) = delete;

  /// Aligns current to reference, leaving the estimate in the model. False,
  /// doing nothing, when the sizes differ (or an image or the model is
  /// missing); true otherwise, whatever the residual.
  bool process(const GrayImage* reference, const GrayImage* current);

  /// (Re)creates the work images (zero-filled) and gradient arrays.
  void assignMemory(int width, int height);

  /// Central-difference gradient on the interior pixels, unscaled
  /// (I(x+1) - I(x-1)); 0 on the border. gx and gy hold width x height.
  static void calculateGradient(int32_t* gx, int32_t* gy, const GrayImage* image);
  /// The same, written only where mask is 255; 0 elsewhere.
  static void calculateGradient(int32_t* gx, int32_t* gy, const GrayImage* image, const GrayImage* mask);
  /// safe = 255 on interior pixels whose valid value and four neighbours are
  /// all 255, else 0.
  static void calculateSafeMask(GrayImage* safe, const GrayImage* valid);
  /// Resamples source through M (out pixel (x, y) reads source at the
  /// dehomogenised M (x, y, 1)); mask = 255 where that lies in
  /// [1, W - 1) x [1, H - 1), else mask and out are 0.
  static void warp(GrayImage* out, GrayImage* mask, const GrayImage* source, const Eigen::Matrix3f& M);

 protected:
  MotionModel* model_ = nullptr;  ///< Set and owned by the specialisation.

 private:
  /// Warps current through the model, refreshes the safe mask and the
  /// masked warped gradient.
  void warpCurrent(const GrayImage* current);

  std::unique_ptr<GrayImage> warped_;
  std::unique_ptr<GrayImage> valid_;
  std::unique_ptr<GrayImage> safe_;
  std::vector<int32_t> refGx_, refGy_;
  std::vector<int32_t> warpGx_, warpGy_;
  ESMRowScratch rowScratch_;
  bool memoryReady_ = false;
};

}  // namespace orvexAR
