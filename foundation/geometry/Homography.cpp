/*
 * Keeps the model H_ and uses it in two ways. For tracking, the point form of project writes
 * cameraPosition, calculateJacobian reads it, and an increment made by exp can be fed back through
 * updateModel. For motion recovery, decompose fills hypotheses_, whose front entry serves the
 * plane Jacobian and the getFirst accessors; later changes to H_ do not refresh that list until
 * decompose runs again. setParameter must come before any work in pixels, because the intrinsics
 * start at zero.
 */
#include "foundation/geometry/Homography.h"

#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/geometry/MathUtil.h"

#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvexAR {

namespace {

/// Denominator below which a point counts as behind the current camera.
constexpr float kMinDepth = 0.001f;

/// Keep the second-best hypothesis only when its support is at least this
/// share of the best one's.
constexpr double kSecondHypothesisRatio = 0.9;

}  // namespace

Homography::Homography() {
  K_.setIdentity();
  H_.setIdentity();
}

// H_ works on unit-plane coordinates, so new intrinsics change only K_; the model and the
// hypotheses stay as they are.
void Homography::setParameter(int width, int height, float fx, float fy, float cx, float cy) {
  width_ = width;
  height_ = height;
  fx_ = fx;
  fy_ = fy;
  cx_ = cx;
  cy_ = cy;
  K_ << fx, 0.0f, cx, 0.0f, fy, cy, 0.0f, 0.0f, 1.0f;
}

void Homography::updateModel(const Eigen::Matrix3f& M) { H_ = (M * H_).eval(); }

void Homography::project(float& u, float& v, float x, float y) const {
  const Eigen::Vector3f q = K_ * (H_ * Eigen::Vector3f(x, y, 1.0f));
  u = q.x() / q.z();
  v = q.y() / q.z();
}

// The diagonal p4, -p4 - p5, p5 sums to zero, so the exponential has determinant 1 and an update
// keeps the determinant of H_ up to rounding.
Eigen::Matrix3f Homography::generator(const float* p) {
  Eigen::Matrix3f A;
  A << p[4], p[2], p[0],  //
      p[3], -p[4] - p[5], p[1],  //
      p[6], p[7], p[5];
  return A;
}

Eigen::Matrix3f Homography::exp(const std::vector<float>& p) {
  // Fewer than eight parameters break the contract; answer the identity
  // rather than read past the end.
  if (p.size() < 8) return Eigen::Matrix3f::Identity();
  return MathUtil::exp2(generator(p.data()));
}

Eigen::Matrix3f Homography::exp(const Eigen::Matrix<float, 8, 1>& p) {
  return MathUtil::exp2(generator(p.data()));
}

void Homography::getNormalizedVertices(float out[4][2]) const {
  const float w = static_cast<float>(width_);
  const float h = static_cast<float>(height_);
  const float corners[4][2] = {{0.0f, h - 1.0f}, {w - 1.0f, h - 1.0f}, {w - 1.0f, 0.0f}, {0.0f, 0.0f}};
  for (int i = 0; i < 4; ++i) {
    float u = 0.0f;
    float v = 0.0f;
    project(u, v, (corners[i][0] - cx_) / fx_, (corners[i][1] - cy_) / fy_);
    // Both axes are divided by the width, which keeps the aspect ratio. With an identity model and
    // a 640 x 480 layer, corner (0, 0) gives (-0.5, -0.375).
    out[i][0] = (u - w / 2.0f) / w;
    out[i][1] = (v - h / 2.0f) / w;
  }
}

bool Homography::decompose(SE3& pose, const std::vector<Eigen::Vector2f>& unitPlanePoints) {
  hypotheses_.clear();
  if (!H_.allFinite()) return false;

  const Eigen::JacobiSVD<Eigen::Matrix3f> svd(H_, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const Eigen::Vector3f sv = svd.singularValues();  // sorted, descending
  const float d1 = sv(0);
  const float d2 = sv(1);
  const float d3 = sv(2);
  const float rankThreshold = d1 * (3.0f * std::numeric_limits<float>::epsilon());
  if (!(d1 > 0.0f) || d2 < rankThreshold || d3 < rankThreshold) return false;
  // Equal values would make x1 or x3 zero, or divide zero by zero when all three match. A fresh
  // identity model (1, 1, 1) therefore ends here.
  if (d1 == d2 || d2 == d3) return false;

  const Eigen::Matrix3f U = svd.matrixU();
  const Eigen::Matrix3f V = svd.matrixV();
  // Plus or minus 1. Both forms of Rp below have determinant 1, so this factor makes R a proper
  // rotation even when U or V contains a reflection.
  const float s = U.determinant() * V.determinant();
  const float d1s = d1 * d1;
  const float d2s = d2 * d2;
  const float d3s = d3 * d3;
  // x1 and x3 satisfy x1^2 + x3^2 = 1, so the normals have unit length. Singular values 2, 1, 0.5
  // give x1^2 = 0.8 and x3^2 = 0.2; the first family then has cs = 0.8 and sn = 0.6 for equal
  // signs.
  const float x1 = std::sqrt((d1s - d2s) / (d1s - d3s));
  const float x3 = std::sqrt((d2s - d3s) / (d1s - d3s));
  const float signs[4][2] = {{1.0f, 1.0f}, {-1.0f, 1.0f}, {1.0f, -1.0f}, {-1.0f, -1.0f}};

  auto append = [&](const Eigen::Matrix3f& Rp, const Eigen::Vector3f& tp, const Eigen::Vector3f& np,
                    float d) {
    DecompHypothesis h;
    const Eigen::Matrix3f R = s * U * Rp * V.transpose();
    h.pose = SE3(SO3(R), U * tp);
    h.normal = V * np;
    h.score = 0;
    h.d = d;
    hypotheses_.push_back(h);
  };

  hypotheses_.reserve(8);
  // Flipping both signs negates t and n but leaves R and t n^T unchanged, so each family holds two
  // mirrored pairs that describe the same H.
  for (const auto& e : signs) {  // d = s d2
    const float e1 = e[0];
    const float e3 = e[1];
    const float sn = (d1 - d3) * x1 * x3 * e1 * e3 / d2;
    const float cs = (d1 * x3 * x3 + d3 * x1 * x1) / d2;
    Eigen::Matrix3f Rp;
    Rp << cs, 0.0f, -sn, 0.0f, 1.0f, 0.0f, sn, 0.0f, cs;
    append(Rp, Eigen::Vector3f((d1 - d3) * x1 * e1, 0.0f, -(d1 - d3) * x3 * e3),
           Eigen::Vector3f(x1 * e1, 0.0f, x3 * e3), s * d2);
  }
  for (const auto& e : signs) {  // d = -s d2
    const float e1 = e[0];
    const float e3 = e[1];
    const float sn = (d1 + d3) * x1 * x3 * e1 * e3 / d2;
    const float cs = (d3 * x1 * x1 - d1 * x3 * x3) / d2;
    Eigen::Matrix3f Rp;
    Rp << cs, 0.0f, sn, 0.0f, -1.0f, 0.0f, sn, 0.0f, -cs;
    append(Rp, Eigen::Vector3f((d1 + d3) * x1 * e1, 0.0f, (d1 + d3) * x3 * e3),
           Eigen::Vector3f(x1 * e1, 0.0f, x3 * e3), -s * d2);
  }

  // Points in front of the current camera.
  for (DecompHypothesis& h : hypotheses_) {
    int count = 0;
    for (const Eigen::Vector2f& r : unitPlanePoints) {
      // Only d differs between hypotheses here, so the four of one family share a count. When the
      // counts differ, the cut to four keeps exactly the family with more support.
      if ((H_(2, 0) * r.x() + H_(2, 1) * r.y() + H_(2, 2)) / h.d > 0.0f) ++count;
    }
    h.score = -count;
  }
  std::sort(hypotheses_.begin(), hypotheses_.end());
  hypotheses_.resize(4);

  // Points in front of the reference camera.
  for (DecompHypothesis& h : hypotheses_) {
    int count = 0;
    for (const Eigen::Vector2f& r : unitPlanePoints) {
      // Mirrored hypotheses have opposite normals and the same d, so a point can count for only
      // one of the pair.
      if (h.normal.dot(Eigen::Vector3f(r.x(), r.y(), 1.0f)) / h.d > 0.0f) ++count;
    }
    h.score = -count;
  }
  std::sort(hypotheses_.begin(), hypotheses_.end());
  hypotheses_.resize(2);
  // Both scores are negative counts, so the ratio is positive: 95 against 100 points keeps two, 80
  // against 100 keeps one. Without any support it is 0/0, the comparison is false and both stay.
  const float ratio = static_cast<float>(hypotheses_[1].score) / static_cast<float>(hypotheses_[0].score);
  if (static_cast<double>(ratio) < kSecondHypothesisRatio) hypotheses_.resize(1);

  pose = hypotheses_[0].pose;
  return true;
}

void Homography::project(float scale, Mappoint* point) const {
  const Eigen::Vector3f q = H_ * Eigen::Vector3f(point->sourceUnitPlane.x(), point->sourceUnitPlane.y(), 1.0f);
  point->cameraPosition = q;
  const Eigen::Vector3f p = K_ * q;
  point->projection = Eigen::Vector2f(scale * p.x() / p.z(), scale * p.y() / p.z());
}

void Homography::projectAndCalculateWarp(Frame* frame, std::vector<Mappoint*>& points) const {
  const int level = frame->getStandardLayerCount();
  for (Mappoint* point : points) {
    const Eigen::Vector3f q =
        H_ * Eigen::Vector3f(point->sourceUnitPlane.x(), point->sourceUnitPlane.y(), 1.0f);
    point->cameraPosition = q;
    // Written as a negation so that a NaN depth is rejected too. The point's projection and warp
    // then keep their earlier values.
    if (!(q.z() >= kMinDepth)) {
      point->searchable = false;
      continue;
    }
    const Eigen::Vector3f p = K_ * q;
    const float u = p.x() / p.z();
    const float v = p.y() / p.z();
    point->projection = Eigen::Vector2f(u, v);
    if (!(u >= 0.0f && v >= 0.0f && u <= static_cast<float>(width_ - 1) &&
          v <= static_cast<float>(height_ - 1))) {
      point->searchable = false;
      continue;
    }
    float a = 0.0f, b = 0.0f, c = 0.0f, d = 0.0f;
    // The x and y of rightPoint and downPoint are taken as unit-plane coordinates and their z is
    // ignored, which fits points created at depth 1.
    project(a, b, point->rightPoint.x(), point->rightPoint.y());
    project(c, d, point->downPoint.x(), point->downPoint.y());
    const Eigen::Vector2f D1(a - u, b - v);
    const Eigen::Vector2f D2(c - u, d - v);
    point->sourceLevel = level;
    point->searchLevel = level;
    point->searchable = true;
    // For a positive determinant the warp is the inverse of the matrix with columns D1 and D2. D1
    // = (2, 0) and D2 = (0, 2) give t = 0.25 and a warp of 0.5 on the diagonal: two current pixels
    // cover one source pixel.
    const float t = std::fabs(1.0f / (D1.x() * D2.y() - D1.y() * D2.x()));
    point->warp(0, 0) = D2.y() * t;
    point->warp(0, 1) = -D2.x() * t;
    point->warp(1, 0) = -D1.y() * t;
    point->warp(1, 1) = D1.x() * t;
  }
}

void Homography::calculateJacobian(float scale, Mappoint* point) const {
  const Eigen::Vector3f& q = point->cameraPosition;
  const float a = scale * fx_;
  const float b = scale * fy_;
  const float x = q.x() / q.z();
  const float y = q.y() / q.z();
  // Indexing through these pointers relies on the row-major layout of jacobian; columns 8 and 9
  // are not written.
  float* ju = &point->jacobian(0, 0);
  float* jv = &point->jacobian(1, 0);
  const float rowU[8] = {a, 0.0f, a * y, 0.0f, a * x, -a * x, -a * x * x, -a * x * y};
  // p5 enters v twice, as -y through the middle diagonal entry and as -y through the depth, hence
  // the factor 2.
  const float rowV[8] = {0.0f, b, 0.0f, b * x, -b * y, -2.0f * b * y, -b * x * y, -b * y * y};
  for (int i = 0; i < 8; ++i) {
    ju[i] = rowU[i];
    jv[i] = rowV[i];
  }
}

bool Homography::decompose(SE3& pose, const std::vector<Mappoint*>& points) {
  std::vector<Eigen::Vector2f> unitPlane;
  unitPlane.reserve(points.size());
  for (const Mappoint* point : points) unitPlane.push_back(point->sourceUnitPlane);
  return decompose(pose, unitPlane);
}

bool Homography::calculateJacobianWrtRTandPlane(std::vector<Mappoint*>& points) const {
  if (hypotheses_.empty()) return false;
  const DecompHypothesis& h = hypotheses_.front();
  const Eigen::Matrix3f& R = h.pose.getRotation().getMatrix();
  const Eigen::Vector3f& t = h.pose.getTranslation();
  const Eigen::Vector3f& n = h.normal;
  const Eigen::Matrix3f M = h.d * R + t * n.transpose();
  const float nx = n.x() / n.z();
  const float ny = n.y() / n.z();
  for (Mappoint* point : points) {
    if (!point->initialised) continue;
    const Eigen::Vector3f r(point->sourceUnitPlane.x(), point->sourceUnitPlane.y(), 1.0f);
    const Eigen::Vector3f p = M * r;
    point->cameraPosition = p;
    // Only the rotated part of the point, without t n^T: a left rotation increment turns R and
    // leaves t fixed.
    const Eigen::Vector3f q = h.d * (R * r);
    const float c = n.dot(r);
    Eigen::Matrix<float, 2, 3> Jproj;
    Jproj << fx_ / p.z(), 0.0f, -fx_ * p.x() / (p.z() * p.z()),  //
        0.0f, fy_ / p.z(), -fy_ * p.y() / (p.z() * p.z());
    Eigen::Matrix<float, 3, 8> B;
    B.block<3, 3>(0, 0) = -SO3::getSkewSymmetricMatrix(q);
    B.block<3, 3>(0, 3) = c * Eigen::Matrix3f::Identity();
    // A unit normal can only move at right angles to itself, so its z change is -(nx dx + ny dy).
    // Substituting this leaves two parameters and the offsets by nx and ny; n = (0, 0, 1) gives
    // plain t x and t y. n.z must not be zero.
    B.col(6) = t * (r.x() - nx);
    B.col(7) = t * (r.y() - ny);
    const Eigen::Matrix<float, 2, 8> J = Jproj * B;
    for (int i = 0; i < 8; ++i) {
      point->jacobian(0, i) = J(0, i);
      point->jacobian(1, i) = J(1, i);
    }
  }
  return true;
}

SE3 Homography::getFirstPose() const {
  if (hypotheses_.empty()) return SE3();
  return hypotheses_.front().pose;
}

Eigen::Vector3f Homography::getFirstPlaneNormal() const {
  if (hypotheses_.empty()) return Eigen::Vector3f(0.0f, 0.0f, 1.0f);
  return hypotheses_.front().normal;
}

}  // namespace orvexAR
