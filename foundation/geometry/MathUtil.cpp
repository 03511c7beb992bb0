#include "foundation/geometry/MathUtil.h"

#include "foundation/geometry/SE3.h"

#include <Eigen/LU>
#include <Eigen/SVD>

#include <algorithm>
#include <climits>
#include <cmath>

namespace orvexAR {

namespace {

/// Pi in single precision.
constexpr float kPiF = 3.1415927f;
/// Pi in double precision.
constexpr double kPiD = 3.141592653589793;
/// sqrt(2 pi) in single precision.
constexpr float kSqrtTwoPi = 2.5066283f;
/// ln 2 in single precision.
constexpr float kLn2 = 0.6931472f;
/// Bound of the triangulated depth uncertainty.
constexpr float kMaxUncertainty = 100.0f;

/// Truncation toward zero with the int range made explicit.
int truncateToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return INT_MAX;
  if (v <= -2147483648.0) return INT_MIN;
  return static_cast<int>(v);
}

float clampUnit(float v) { return std::min(1.0f, std::max(-1.0f, v)); }

/// 3 x 3 determinant of rows i, j, k of the 4 x 3 matrix whose columns are
/// p1, p2, p3, expanded along its first column.
float minor3(const Eigen::Vector4f& p1, const Eigen::Vector4f& p2, const Eigen::Vector4f& p3, int i, int j,
             int k) {
  return p1(i) * (p2(j) * p3(k) - p3(j) * p2(k)) - p1(j) * (p2(i) * p3(k) - p3(i) * p2(k)) +
         p1(k) * (p2(i) * p3(j) - p3(i) * p2(j));
}

}  // namespace

int MathUtil::round(float x) { return truncateToInt(x + 0.5); }

int MathUtil::roundOff(float x) { return truncateToInt(x); }

float MathUtil::deg2rad(float x) { return x / 180.0f * kPiF; }

float MathUtil::rad2deg(float x) { return x / kPiF * 180.0f; }

float MathUtil::normInf(const Eigen::Matrix3f& m) { return m.cwiseAbs().rowwise().sum().maxCoeff(); }

Eigen::Matrix3f MathUtil::exp(const Eigen::Matrix3f& A) {
  Eigen::Matrix3f E = Eigen::Matrix3f::Zero();
  Eigen::Matrix3f T = Eigen::Matrix3f::Identity();
  float k = 1.0f;
  for (;;) {
    const Eigen::Matrix3f sum = E + T;
    const Eigen::Matrix3f change = sum - E;
    // Also false for non-finite values, which ends the series.
    if (!(normInf(change) > 0.0f)) break;
    E = sum;
    T = (A * T) / k;
    k += 1.0f;
  }
  return E;
}

Eigen::Matrix3f MathUtil::exp2(const Eigen::Matrix3f& A) {
  const float steps = std::ceil(std::log(normInf(A)) / kLn2);
  // Zero or non-finite norms take no squaring; a finite float norm needs
  // at most 128.
  const int n = steps > 0.0f ? std::min(truncateToInt(steps), 128) : 0;
  const Eigen::Matrix3f B = A * std::ldexp(1.0f, -n);  // A / 2^n, exact
  Eigen::Matrix3f E = exp(B);
  for (int i = 0; i < n; ++i) E = (E * E).eval();
  return E;
}

float MathUtil::calculatePolygonArea(const std::vector<Eigen::Vector3f>& points) {
  float area = 0.0f;
  if (points.size() < 3) return area;
  const float x0 = points[0](0);
  const float y0 = points[0](1);
  for (size_t i = 1; i + 1 < points.size(); ++i) {
    const float cross = (points[i](0) - x0) * (points[i + 1](1) - y0) - (points[i](1) - y0) * (points[i + 1](0) - x0);
    area += std::fabs(cross) * 0.5f;
  }
  return area;
}

bool MathUtil::calculateDepthFromTriangulation(const SE3& T, const Eigen::Vector3f& fRef,
                                               const Eigen::Vector3f& fCur, float& depth) {
  const Eigen::Vector3f a = T.getRotation() * fRef;
  Eigen::Matrix<double, 3, 2> A;
  A.col(0) = a.cast<double>();
  A.col(1) = fCur.cast<double>();
  const Eigen::Matrix2d N = A.transpose() * A;
  if (N.determinant() < static_cast<double>(float_epsilon)) return false;
  const Eigen::Vector2d x = -N.inverse() * (A.transpose() * T.getTranslation().cast<double>());
  depth = static_cast<float>(std::fabs(x(0)));
  return true;
}

float MathUtil::calculateTriangularUncertainty(const SE3& T, const Eigen::Vector3f& f, float z,
                                               float pixelErrorAngle) {
  const Eigen::Vector3f& t = T.getTranslation();
  const float tNorm = t.norm();
  const Eigen::Vector3f fHat = f.normalized();
  const Eigen::Vector3f a = f * z - t;
  const float aNorm = a.norm();
  // Rounding can push the cosines just past +-1; keep them in acos' domain.
  const float alpha = std::acos(clampUnit(fHat.dot(t) / tNorm));
  const float beta = std::acos(clampUnit((-t).dot(a) / (tNorm * aNorm)));
  const float betaPlus = beta + pixelErrorAngle;
  const float gammaPlus =
      static_cast<float>(kPiD - static_cast<double>(alpha) - static_cast<double>(betaPlus));
  float tau = tNorm * std::sin(betaPlus) / std::sin(gammaPlus) - z;
  if (tau < 0.0f) tau = z - tNorm * std::sin(beta - pixelErrorAngle) / std::sin(gammaPlus);
  // A zero baseline or zero-length bearing leaves no finite value.
  if (!(tau >= 0.0f && tau <= kMaxUncertainty)) return kMaxUncertainty;
  return tau;
}

float MathUtil::calculateNormalDistributionPdf(float x, float mean, float sigma) {
  const float d = x - mean;
  return std::exp(d * d / (-2.0f * sigma * sigma)) / (sigma * kSqrtTwoPi);
}

Eigen::Vector4f MathUtil::plane(const Eigen::Vector4f& p1, const Eigen::Vector4f& p2, const Eigen::Vector4f& p3) {
  return Eigen::Vector4f(minor3(p1, p2, p3, 1, 2, 3), -minor3(p1, p2, p3, 0, 2, 3), minor3(p1, p2, p3, 0, 1, 3),
                         -minor3(p1, p2, p3, 0, 1, 2));
}

Eigen::Vector4f MathUtil::plane(const Eigen::MatrixXf& P) {
  // With four or more rows the thin and full V are the same 4 x 4 matrix;
  // the full V also keeps the last column defined for fewer rows.
  const Eigen::JacobiSVD<Eigen::MatrixXf> svd(P, Eigen::ComputeFullV);
  const Eigen::MatrixXf& V = svd.matrixV();
  return V.col(V.cols() - 1);
}

void MathUtil::convertMatrix3fToMatrix3d(Eigen::Matrix3d& dst, const Eigen::Matrix3f& src) { dst = src.cast<double>(); }

void MathUtil::convertMatrix3dToMatrix3f(Eigen::Matrix3f& dst, const Eigen::Matrix3d& src) { dst = src.cast<float>(); }

void MathUtil::convertVector3fToVector3d(Eigen::Vector3d& dst, const Eigen::Vector3f& src) { dst = src.cast<double>(); }

void MathUtil::convertVector3dToVector3f(Eigen::Vector3f& dst, const Eigen::Vector3d& src) { dst = src.cast<float>(); }

void MathUtil::convertQuaternion3fToQuaternion3d(Eigen::Quaterniond& dst, const Eigen::Quaternionf& src) {
  dst.coeffs() = src.coeffs().cast<double>();
}

void MathUtil::convertQuaternion3dToQuaternion3f(Eigen::Quaternionf& dst, const Eigen::Quaterniond& src) {
  dst.coeffs() = src.coeffs().cast<float>();
}

void MathUtil::convertVectorXfToVectorXd(Eigen::VectorXd& dst, const Eigen::VectorXf& src) {
  const Eigen::Index n = std::min(dst.size(), src.size());
  dst.head(n) = src.head(n).cast<double>();
}

void MathUtil::convertVectorXdToVectorXf(Eigen::VectorXf& dst, const Eigen::VectorXd& src) {
  const Eigen::Index n = std::min(dst.size(), src.size());
  dst.head(n) = src.head(n).cast<float>();
}

float MathUtil::maxNorm(const Eigen::VectorXf& v) {
  if (v.size() == 0) return -1.0f;
  return v.cwiseAbs().maxCoeff();
}

double MathUtil::maxNormd(const Eigen::VectorXd& v) {
  if (v.size() == 0) return -1.0;
  return v.cwiseAbs().maxCoeff();
}

float MathUtil::getMedian(std::vector<float>& values) {
  if (values.empty()) return 0.0f;
  auto middle = values.begin() + values.size() / 2;
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

double MathUtil::getMediand(std::vector<double>& values) {
  if (values.empty()) return 0.0;
  auto middle = values.begin() + values.size() / 2;
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

}  // namespace orvexAR
