/*
 * Fits a homography from first to second points to matches that contain outliers, and can turn it
 * into a pose. After reset_correspondences and the adding of matches, ransac normalizes them,
 * tries homographies from four matches each, keeps the largest inlier set and refits to it. H_ is
 * shared working state: a new estimate is in normalized coordinates, so denormalize and then
 * set_bottom_right_coefficient_to_one must run before it is judged or applied to raw points.
 * estimatePose reads H_ and belongs after a ransac that returned nonzero.
 */
#include "foundation/estimation/ModelEstimator.h"

#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "runtime/Statistics.h"

namespace orvexAR {

ModelEstimator::ModelEstimator(uint32_t seed)
    : H_(Eigen::Matrix3f::Identity()),
      T1_(Eigen::Matrix3f::Identity()),
      T2inv_(Eigen::Matrix3f::Identity()),
      rng_(seed) {}

void ModelEstimator::reset_correspondences(int n) {
  n = std::max(0, n);
  capacity_ = n;
  corrCount_ = 0;
  correspondences_.assign(size_t(n) * 4, 0.0f);
  normalized_.assign(size_t(n) * 4, 0.0f);
  scores_.assign(size_t(n), 0.0f);
  order_.assign(size_t(n), 0);
  H_.setIdentity();
}

void ModelEstimator::add_correspondence(float x1, float y1, float x2, float y2) {
  add_correspondence(x1, y1, x2, y2, 0.0f);
}

void ModelEstimator::add_correspondence(float x1, float y1, float x2, float y2, float score) {
  // Matches beyond the capacity set by reset_correspondences are dropped without notice.
  if (corrCount_ >= capacity_) return;
  float* c = correspondences_.data() + size_t(corrCount_) * 4;
  c[0] = x1;
  c[1] = y1;
  c[2] = x2;
  c[3] = y2;
  scores_[size_t(corrCount_)] = score;
  ++corrCount_;
}

void ModelEstimator::transform_point(const Eigen::Matrix3f& H, float x, float y, float& u, float& v) {
  const float w = 1.0f / (H(2, 0) * x + H(2, 1) * y + H(2, 2));
  u = w * (H(0, 0) * x + H(0, 1) * y + H(0, 2));
  v = w * (H(1, 0) * x + H(1, 1) * y + H(1, 2));
}

// Moves each point set's centroid to the origin and its mean distance to sqrt(2), which keeps the
// linear systems well conditioned. First points (0, 0) and (4, 0) have a distance sum of 4, so s1_
// = 2 * 1.414 / 4 = 0.707 and their x becomes -1.414 and 1.414.
void ModelEstimator::normalize() {
  const int n = corrCount_;
  float c1x = 0, c1y = 0, c2x = 0, c2y = 0;
  for (int i = 0; i < n; ++i) {
    const float* c = correspondences_.data() + size_t(i) * 4;
    c1x += c[0];
    c1y += c[1];
    c2x += c[2];
    c2y += c[3];
  }
  const float inv = n > 0 ? 1.0f / float(n) : 0.0f;
  c1x *= inv;
  c1y *= inv;
  c2x *= inv;
  c2y *= inv;
  float d1 = 0, d2 = 0;
  for (int i = 0; i < n; ++i) {
    const float* c = correspondences_.data() + size_t(i) * 4;
    float* o = normalized_.data() + size_t(i) * 4;
    o[0] = c[0] - c1x;
    o[1] = c[1] - c1y;
    o[2] = c[2] - c2x;
    o[3] = c[3] - c2y;
    d1 += std::sqrt(o[0] * o[0] + o[1] * o[1]);
    d2 += std::sqrt(o[2] * o[2] + o[3] * o[3]);
  }
  const float sqrt2 = 1.4142135f;
  s1_ = float(n) * sqrt2 / d1;
  s2_ = float(n) * sqrt2 / d2;
  for (int i = 0; i < n; ++i) {
    float* o = normalized_.data() + size_t(i) * 4;
    o[0] *= s1_;
    o[1] *= s1_;
    o[2] *= s2_;
    o[3] *= s2_;
  }
  T1_ << s1_, 0, -s1_ * c1x, 0, s1_, -s1_ * c1y, 0, 0, 1;
  T2inv_ << 1.0f / s2_, 0, c2x, 0, 1.0f / s2_, c2y, 0, 0, 1;
}

void ModelEstimator::denormalize() {
  const Eigen::Matrix3f A = T2inv_ * H_;
  H_ = A * T1_;
}

// Must precede nice_homography, whose limits mean something only at a fixed scale. A zero H_(2, 2)
// leaves infinite or NaN entries, which that test then rejects.
void ModelEstimator::set_bottom_right_coefficient_to_one() {
  const float k = 1.0f / H_(2, 2);
  H_ *= k;
  H_(2, 2) = 1.0f;
}

// The column lengths of the upper left block stand for the scaling of x and y; a plain fivefold
// enlargement fails the limit of 4. Mirroring is not tested.
bool ModelEstimator::nice_homography() const {
  const float a = std::sqrt(H_(0, 0) * H_(0, 0) + H_(1, 0) * H_(1, 0));
  const float b = std::sqrt(H_(0, 1) * H_(0, 1) + H_(1, 1) * H_(1, 1));
  // Written so that non-finite norms fail.
  return double(a) >= 0.1 && a <= 4.0f && double(b) >= 0.1 && b <= 4.0f;
}

void ModelEstimator::sort_correspondences() {
  // Only the index list is sorted, lowest score first, so low scores count as better matches and
  // the inlier flags keep their positions.
  std::iota(order_.begin(), order_.begin() + corrCount_, 0);
  std::sort(order_.begin(), order_.begin() + corrCount_,
            [this](int32_t a, int32_t b) { return scores_[size_t(a)] < scores_[size_t(b)]; });
}

void ModelEstimator::get_4_random_indices(int n, int& i0, int& i1, int& i2, int& i3) {
  if (n < 4) {  // no four distinct indices exist
    i0 = i1 = i2 = i3 = 0;
    return;
  }
  const uint32_t r = uint32_t(n);
  i0 = int(rng_() % r);
  do i1 = int(rng_() % r);
  while (i1 == i0);
  do i2 = int(rng_() % r);
  while (i2 == i0 || i2 == i1);
  do i3 = int(rng_() % r);
  while (i3 == i0 || i3 == i1 || i3 == i2);
}

void ModelEstimator::get_4_prosac_indices(int k, int& i0, int& i1, int& i2, int& i3) {
  get_4_random_indices(std::min(k, corrCount_), i0, i1, i2, i3);
  i0 = order_[size_t(i0)];
  i1 = order_[size_t(i1)];
  i2 = order_[size_t(i2)];
  i3 = order_[size_t(i3)];
}

Eigen::Matrix3f ModelEstimator::homography_from_4pt(const float p[2], const float q[2], const float r[2],
                                                    const float s[2]) {
  // Unit square (u, v): (0,0) -> p, (1,0) -> s, (1,1) -> r, (0,1) -> q.
  const float x0 = p[0], y0 = p[1], x1 = s[0], y1 = s[1], x2 = r[0], y2 = r[1], x3 = q[0], y3 = q[1];
  // Both sums vanish for a parallelogram, leaving g = h = 0 and an affine map. For p (0, 0), s (4,
  // 0), r (3, 2), q (1, 2): sx = -2, sy = 0, den = -4, g = 0, h = 1, and the corner (1, 1) maps to
  // (6, 4) / 2 = r.
  const float sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
  const float dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
  const float den = dx1 * dy2 - dx2 * dy1;
  const float g = (sx * dy2 - dx2 * sy) / den;
  const float h = (dx1 * sy - sx * dy1) / den;
  Eigen::Matrix3f H;
  H << x1 - x0 + g * x1, x3 - x0 + h * x3, x0,
       y1 - y0 + g * y1, y3 - y0 + h * y3, y0,
       g, h, 1.0f;
  return H;
}

void ModelEstimator::homography_from_4corresp(const float A1[2], const float B1[2], const float C1[2],
                                              const float D1[2], const float A2[2], const float B2[2],
                                              const float C2[2], const float D2[2], Eigen::Matrix3f& H) {
  // Both quadruples are treated as images of one unit square, so going back through G1 and on
  // through G2 links first to second points.
  const Eigen::Matrix3f G1 = homography_from_4pt(A1, B1, C1, D1);
  const Eigen::Matrix3f G2 = homography_from_4pt(A2, B2, C2, D2);
  // Inverse of G1 by its adjugate.
  Eigen::Matrix3f adj;
  adj(0, 0) = G1(1, 1) * G1(2, 2) - G1(1, 2) * G1(2, 1);
  adj(0, 1) = G1(0, 2) * G1(2, 1) - G1(0, 1) * G1(2, 2);
  adj(0, 2) = G1(0, 1) * G1(1, 2) - G1(0, 2) * G1(1, 1);
  adj(1, 0) = G1(1, 2) * G1(2, 0) - G1(1, 0) * G1(2, 2);
  adj(1, 1) = G1(0, 0) * G1(2, 2) - G1(0, 2) * G1(2, 0);
  adj(1, 2) = G1(0, 2) * G1(1, 0) - G1(0, 0) * G1(1, 2);
  adj(2, 0) = G1(1, 0) * G1(2, 1) - G1(1, 1) * G1(2, 0);
  adj(2, 1) = G1(0, 1) * G1(2, 0) - G1(0, 0) * G1(2, 1);
  adj(2, 2) = G1(0, 0) * G1(1, 1) - G1(0, 1) * G1(1, 0);
  const float det = G1(0, 0) * adj(0, 0) + G1(0, 1) * adj(1, 0) + G1(0, 2) * adj(2, 0);
  H = G2 * (adj / det);
}

void ModelEstimator::estimate(int i0, int i1, int i2, int i3) {
  const float* a = normalized_.data() + size_t(i0) * 4;
  const float* b = normalized_.data() + size_t(i1) * 4;
  const float* c = normalized_.data() + size_t(i2) * 4;
  const float* d = normalized_.data() + size_t(i3) * 4;
  homography_from_4corresp(a, b, c, d, a + 2, b + 2, c + 2, d + 2, H_);
}

int ModelEstimator::compute_inliers(std::vector<bool>& flags, float threshold) const {
  if (flags.size() < size_t(corrCount_)) flags.resize(size_t(corrCount_), false);
  const float limit = threshold * threshold;
  int count = 0;
  for (int i = 0; i < corrCount_; ++i) {
    const float* c = correspondences_.data() + size_t(i) * 4;
    float u, v;
    transform_point(H_, c[0], c[1], u, v);
    const float du = c[2] - u, dv = c[3] - v;
    const bool inlier = du * du + dv * dv < limit;
    flags[size_t(i)] = inlier;
    count += inlier ? 1 : 0;
  }
  return count;
}

bool ModelEstimator::estimate_from_inliers() {
  if (inliers_.size() < size_t(corrCount_)) return false;  // no flags for some correspondences
  int m = 0;
  for (int i = 0; i < corrCount_; ++i) m += inliers_[size_t(i)] ? 1 : 0;
  if (m < MIN_REFIT_INLIERS) return false;
  Eigen::MatrixXf A(2 * m, 9);
  int row = 0;
  for (int i = 0; i < corrCount_; ++i) {
    if (!inliers_[size_t(i)]) continue;
    const float* o = normalized_.data() + size_t(i) * 4;
    const float a = o[0], b = o[1], c = o[2], d = o[3];
    A.row(row++) << 0, 0, 0, -a, -b, -1, a * d, b * d, d;
    A.row(row++) << a, b, 1, 0, 0, 0, -c * a, -c * b, -c;
  }
  // The unit h minimizing |A h| is the right singular vector of the smallest singular value, which
  // Eigen puts last. V must be full: four inliers would give 8 rows, and a thin V would then lack
  // column 8.
  Eigen::JacobiSVD<Eigen::MatrixXf> svd(A, Eigen::ComputeFullV);
  const Eigen::VectorXf h = svd.matrixV().col(8);
  H_ << h(0), h(1), h(2), h(3), h(4), h(5), h(6), h(7), h(8);
  denormalize();
  set_bottom_right_coefficient_to_one();
  return nice_homography();
}

int ModelEstimator::ransac(float threshold, int maxIterations, float confidence, bool prosac) {
  if (corrCount_ < MIN_CORRESPONDENCES) return 0;
  normalize();
  inlierCount_ = 0;
  inliers_.assign(size_t(corrCount_), false);
  candidateInliers_.assign(size_t(corrCount_), false);
  if (prosac) sort_correspondences();

  const double L = double(std::log(1.0f - confidence));
  int k = PROSAC_START_RANGE;
  int i = 0;
  for (; i < maxIterations; ++i) {
    int i0, i1, i2, i3;
    if (prosac) {
      get_4_prosac_indices(k, i0, i1, i2, i3);
      // The pool widens by one match per iteration until it holds them all, so the lowest scores
      // are tried first.
      if (k < corrCount_) ++k;
    } else {
      get_4_random_indices(corrCount_, i0, i1, i2, i3);
    }
    estimate(i0, i1, i2, i3);
    denormalize();
    set_bottom_right_coefficient_to_one();
    if (!nice_homography()) continue;
    const int C = compute_inliers(candidateInliers_, threshold);
    if (C <= inlierCount_) continue;
    const double w = double(C) / double(corrCount_);
    // With confidence 0.99 and half the matches inliers, w^4 = 0.0625 and N = -4.605 / -0.0645,
    // about 71 iterations. If all are inliers the logarithm is minus infinity, N is 0 and the loop
    // ends once this sample is stored.
    const float N = float(L / std::log(1.0 - w * w * w * w));
    if (N < float(maxIterations)) {
      // A bound of minus infinity or below zero ends the search; one that
      // does not fit an int keeps the current bound.
      if (!(N > 0.0f)) {
        maxIterations = 0;
      } else if (N < float(std::numeric_limits<int32_t>::max())) {
        maxIterations = static_cast<int>(N);
      }
    }
    inlierCount_ = C;
    inliers_ = candidateInliers_;
  }
  Statistics::Add(Statistics::RANSAC_INTER, maxIterations < 1 ? 0.0 : double(i));

  if (inlierCount_ < MIN_CORRESPONDENCES) return 0;
  int previous;
  // H_ holds the last sample here, not necessarily the best, so the refit relies on inliers_
  // alone. It repeats while the count grows, which the number of matches bounds. The last refit
  // stays even if it found fewer, so H_, inliers_ and the count agree.
  do {
    if (!estimate_from_inliers()) return 0;
    previous = inlierCount_;
    inlierCount_ = compute_inliers(inliers_, threshold);
  } while (inlierCount_ > previous);
  return inlierCount_;
}

void ModelEstimator::estimatePose() {
  const Eigen::Vector3f h1 = H_.col(0), h2 = H_.col(1), h3 = H_.col(2);
  const float l1 = h1.norm(), l2 = h2.norm();
  Eigen::Matrix3f M;
  M.col(0) = h1 / l1;
  M.col(1) = h2 / l2;
  M.col(2) = h1.cross(h2).normalized();
  Eigen::JacobiSVD<Eigen::Matrix3f> svd(M, Eigen::ComputeFullU | Eigen::ComputeFullV);
  // The measured columns need not be orthogonal; U V^T is the nearest rotation, and not a
  // reflection, because the third column is the cross product of the first two.
  const Eigen::Matrix3f R = svd.matrixU() * svd.matrixV().transpose();
  // First points are taken at depth 1: R (x, y, 1) + t has to match x h1 + y h2 + h3 up to scale,
  // so the third column of R is subtracted from the scaled h3. An identity H_ gives t = (0, 0, 1)
  // - (0, 0, 1) = 0.
  const Eigen::Vector3f t = h3 / std::sqrt(l1 * l2) - R.col(2);
  pose_ = SE3(SO3(R), t);
}

}  // namespace orvexAR
