/*
 * Fits a world-to-camera pose to 2-D to 3-D matches by solving small samples and counting how many
 * matches agree with each candidate. Callers give the intrinsics and call reset() before adding
 * correspondences, since reset() sizes the buffers that the later steps index without checks.
 * ransac() then loops: get3RandomIndices() picks a triple, estimateByKneip() turns it into
 * candidate poses through solveQuartic(), and calculateInliers() scores each into the work flags,
 * which are copied out when a candidate beats the best. estimateByGao() is a separate route
 * through estimateLengths(), align() and calculateJacobi4x4(); ransac() does not call it, and it
 * writes only to its output arguments.
 */
#include "foundation/estimation/P3PModelEstimator.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>

#include "foundation/geometry/PolynomialSolver.h"

namespace orvexAR {

namespace {

// Iteration bound after a better pose: the float h truncated toward zero,
// 0 for a non-positive h (minus infinity included).
int shrinkBound(float h, int bound) {
  // The negated test also catches a NaN h, which keeps the old bound. Whatever gets past it is
  // below bound, so the bound never grows and the cast below cannot exceed the int range.
  if (!(h < float(bound))) return bound;
  // With all correspondences as inliers and a confidence between 0 and 1, the caller divides a
  // finite logarithm by minus infinity; h is 0 and the search ends.
  if (!(h > 0.0f)) return 0;
  return static_cast<int>(h);
}

}  // namespace

// capacity_ is still 0 here, so addCorrespondence() drops its input until reset() has been called.
P3PModelEstimator::P3PModelEstimator(uint32_t seed) : rng_(seed) {}

// Must run before ransac(): fx_ starts at 0, and a positive threshold divided by it becomes an
// infinite limit that accepts any finite reprojection error.
void P3PModelEstimator::setCameraParameter(float fx, float fy, float cx, float cy) {
  fx_ = fx;
  fy_ = fy;
  cx_ = cx;
  cy_ = cy;
  invFx_ = 1.0f / fx;
  invFy_ = 1.0f / fy;
  cxOverFx_ = cx / fx;
  cyOverFy_ = cy / fy;
}

// A negative n counts as 0. The pose, the intrinsics and the sampler's state survive, so a second
// run continues the random sequence unless setRandomSeed() is called.
void P3PModelEstimator::reset(int n) {
  n = std::max(0, n);
  inlierCount_ = 0;
  corrCount_ = 0;
  capacity_ = n;
  order_.assign(size_t(n), 0);
  correspondences_.assign(size_t(n) * FLOATS_PER_CORRESPONDENCE, 0.0f);
  scores_.assign(size_t(n), 0.0f);
  inlierFlags_.assign(size_t(n), 0);
  workFlags_.assign(size_t(n), 0);
}

void P3PModelEstimator::addCorrespondence(float x, float y, float X, float Y, float Z, float score) {
  // The writes below go through a raw pointer, so this test is what keeps them inside the buffers
  // sized by reset().
  if (corrCount_ >= capacity_) return;
  float* c = correspondences_.data() + size_t(corrCount_) * FLOATS_PER_CORRESPONDENCE;
  c[0] = x;
  c[1] = y;
  c[2] = X;
  c[3] = Y;
  c[4] = Z;
  scores_[size_t(corrCount_)] = score;
  ++corrCount_;
}

// Sorts indices and leaves the correspondences in place: scores 7, 3, 5 give the order 1, 2, 0.
// Equal scores come out in no promised order, and a NaN score would break the ordering std::sort
// requires.
void P3PModelEstimator::sortCorrespondences() {
  std::iota(order_.begin(), order_.begin() + corrCount_, 0);
  std::sort(order_.begin(), order_.begin() + corrCount_,
            [this](int32_t a, int32_t b) { return scores_[size_t(a)] < scores_[size_t(b)]; });
}

// Draws by rejection: a repeated index is thrown away and drawn again. Each rejected draw also
// uses up an engine value, so changing the number or order of draws changes what a given seed
// replays.
void P3PModelEstimator::get3RandomIndices(int& i0, int& i1, int& i2, int range, bool prosac) {
  // Without this exit the loops below would never end for a range of 1 or 2, and a range of 0
  // would divide by zero. ransac() does not get here, as its range is at least 10.
  if (range < 3) {  // no three distinct indices exist
    i0 = i1 = i2 = 0;
    return;
  }
  const uint32_t r = uint32_t(range);
  i0 = int(rng_() % r);
  do i1 = int(rng_() % r);
  while (i1 == i0);
  do i2 = int(rng_() % r);
  while (i2 == i0 || i2 == i1);
  // The drawn numbers are ranks here, and order_ turns them into correspondence indices.
  // sortCorrespondences() must have run since the last change to the scores, or the ranks point to
  // the wrong entries.
  if (prosac && corrCount_ > MIN_CORRESPONDENCES) {
    i0 = order_[size_t(i0)];
    i1 = order_[size_t(i1)];
    i2 = order_[size_t(i2)];
  }
}

// Writes only workFlags_, so the flags of the best pose so far stay intact in inlierFlags_ while a
// new candidate is scored.
int P3PModelEstimator::calculateInliers(const float R[9], const float t[3], float threshold) {
  // The stored points have no intrinsics, so the pixel threshold is brought to the unit plane,
  // with fx serving both axes. At 4 pixels and fx = 800, s is 0.005 and the limit on the squared
  // distance is 0.000025.
  const float s = threshold / fx_;
  const float limit = s * s;
  int count = 0;
  for (int i = 0; i < corrCount_; ++i) {
    const float* c = correspondences_.data() + size_t(i) * FLOATS_PER_CORRESPONDENCE;
    const float u = R[0] * c[2] + R[1] * c[3] + R[2] * c[4] + t[0];
    const float v = R[3] * c[2] + R[4] * c[3] + R[5] * c[4] + t[1];
    const float w = R[6] * c[2] + R[7] * c[3] + R[8] * c[4] + t[2];
    // A depth w of 0 gives an infinite or NaN error, which fails the comparison below under a
    // finite limit, so no separate test is needed.
    const float dx = u / w - c[0], dy = v / w - c[1];
    const bool inlier = dx * dx + dy * dy < limit;
    workFlags_[size_t(i)] = inlier ? 255 : 0;
    count += inlier ? 1 : 0;
  }
  return count;
}

int P3PModelEstimator::ransac(float threshold, int maxIterations, float confidence, bool prosac) {
  if (corrCount_ < MIN_CORRESPONDENCES) return 0;
  // Old results are cleared only after the size check, so a call with too few correspondences
  // leaves the previous flags and count readable.
  std::fill(inlierFlags_.begin(), inlierFlags_.end(), 0);
  std::fill(workFlags_.begin(), workFlags_.end(), 0);
  inlierCount_ = 0;
  int range = prosac ? PROSAC_START_RANGE : corrCount_;
  if (prosac) sortCorrespondences();
  int bound = maxIterations;
  // Constant part of the iteration bound: log(1 - confidence) / log(1 - w^3) is the number of
  // samples after which a triple made only of inliers has been drawn with the wanted confidence, w
  // being the inlier ratio.
  const float c = std::log(1.0f - confidence);
  float rotations[4][9];
  float translations[4][3];
  for (int j = 0; j < bound; ++j) {
    int i0, i1, i2;
    get3RandomIndices(i0, i1, i2, range, prosac);
    // Grows after the draw, so the first sample uses the 10 starting entries. With 100
    // correspondences the pool covers them all from the 91st iteration on.
    if (prosac && range < corrCount_) ++range;
    const float* base = correspondences_.data();
    const int n = estimateByKneip(rotations, translations, base + size_t(i0) * FLOATS_PER_CORRESPONDENCE,
                                  base + size_t(i1) * FLOATS_PER_CORRESPONDENCE,
                                  base + size_t(i2) * FLOATS_PER_CORRESPONDENCE);
    for (int k = 0; k < n; ++k) {
      const int g = calculateInliers(rotations[k], translations[k], threshold);
      // A tie keeps the earlier pose. As the count starts at 0, a candidate without inliers is
      // never stored, and w below is always positive.
      if (g <= inlierCount_) continue;
      const float w = float(g) / float(corrCount_);
      // With 50 inliers of 100 and confidence 0.99, this is log(0.01) / log(0.875), about 34.5, so
      // the bound becomes 34 if it was higher. The loop test sees the new bound after the current
      // sample.
      const float h = c / std::log(1.0f - w * w * w);
      bound = shrinkBound(h, bound);
      inlierCount_ = g;
      // The flags must be copied now, because scoring the next candidate overwrites workFlags_.
      inlierFlags_ = workFlags_;
      Eigen::Matrix3f R;
      R << rotations[k][0], rotations[k][1], rotations[k][2], rotations[k][3], rotations[k][4], rotations[k][5],
          rotations[k][6], rotations[k][7], rotations[k][8];
      pose_ = SE3(SO3(R), Eigen::Vector3f(translations[k][0], translations[k][1], translations[k][2]));
      // A pose this well supported: the sample's other candidates are skipped.
      if (inlierCount_ >= ENOUGH_INLIERS) break;
    }
  }
  return inlierCount_;
}

// The leading coefficient a must not be 0, as the others are divided by it. Tracing x^4 - 5x^2 +
// 4: alpha = -5, beta = 0, gamma = 4, then y = 7, w = 3, plus = minus = 1, and the roots come out
// as 2, 1, -1, -2.
void P3PModelEstimator::solveQuartic(double a, double b, double c, double d, double e, double roots[4]) {
  using C = std::complex<double>;
  const double A = a, B = b, Cc = c, D = d, E = e;
  const double A2 = A * A, B2 = B * B, A3 = A2 * A, B3 = B2 * B, A4 = A3 * A, B4 = B3 * B;
  // Substituting x = u - B / (4A) removes the cubic term and leaves u^4 + alpha u^2 + beta u +
  // gamma; s below undoes the shift.
  const double alpha = -3.0 * B2 / (8.0 * A2) + Cc / A;
  const double beta = B3 / (8.0 * A3) - B * Cc / (2.0 * A2) + D / A;
  const double gamma = -3.0 * B4 / (256.0 * A4) + B2 * Cc / (16.0 * A3) - B * D / (4.0 * A2) + E / A;
  const double alpha2 = alpha * alpha, alpha3 = alpha2 * alpha, beta2 = beta * beta;
  // P and Q belong to the resolvent cubic, one root of which, y, splits the quartic into two
  // quadratics. They are complex because the square root in R may have a negative argument even
  // when all four roots are real.
  const C P(-alpha2 / 12.0 - gamma, 0.0);
  const C Q(-alpha3 / 108.0 + alpha * gamma / 3.0 - beta2 / 8.0, 0.0);
  const C R = -Q / 2.0 + std::sqrt(Q * Q / 4.0 + P * P * P / 27.0);
  const C U = std::exp(std::log(R) / 3.0);
  C y;
  // U is a principal cube root, whose real part is 0 only when U itself is 0; the other branch
  // would then divide by zero.
  if (U.real() == 0.0)
    y = -5.0 * alpha / 6.0 - std::pow(Q, 1.0 / 3.0);
  else
    y = -5.0 * alpha / 6.0 - P / (3.0 * U) + U;
  const C w = std::sqrt(alpha + 2.0 * y);
  const C s = -B / (4.0 * A);
  const C plus = std::sqrt(-(3.0 * alpha + 2.0 * y + 2.0 * beta / w));
  const C minus = std::sqrt(-(3.0 * alpha + 2.0 * y - 2.0 * beta / w));
  // Imaginary parts are dropped, so a complex pair such as 0.3 +/- 0.4i yields 0.3 twice, which
  // solves nothing. The caller must treat the values as candidates; ransac() does so by counting
  // inliers.
  roots[0] = (s + (w + plus) / 2.0).real();
  roots[1] = (s + (w - plus) / 2.0).real();
  roots[2] = (s + (-w + minus) / 2.0).real();
  roots[3] = (s + (-w - minus) / 2.0).real();
}

int P3PModelEstimator::estimateByKneip(float rotations[4][9], float translations[4][3], const float* c0,
                                       const float* c1, const float* c2) const {
  const Eigen::Vector3f W1(c0[2], c0[3], c0[4]), W2(c1[2], c1[3], c1[4]), W3(c2[2], c2[3], c2[4]);
  // The norm is twice the triangle's area, so the cut-off depends on the world unit: a right
  // triangle with legs of 0.005 gives 0.000025 and is rejected. Passing this test also keeps p2
  // above 0 further down.
  if ((W2 - W1).cross(W3 - W1).norm() < 0.0001f) return 0;

  Eigen::Vector3d P1 = W1.cast<double>(), P2 = W2.cast<double>(), P3 = W3.cast<double>();
  Eigen::Vector3d f1 = Eigen::Vector3f(c0[0], c0[1], 1.0f).normalized().cast<double>();
  Eigen::Vector3d f2 = Eigen::Vector3f(c1[0], c1[1], 1.0f).normalized().cast<double>();
  const Eigen::Vector3d f3 = Eigen::Vector3f(c2[0], c2[1], 1.0f).normalized().cast<double>();

  // Intermediate camera frame: e1 along f1, e3 normal to f1 and f2.
  auto cameraFrame = [](const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    // With the axes as rows, T takes camera coordinates into this frame, where a becomes (1, 0, 0)
    // and b has no third component.
    const Eigen::Vector3d e1 = a;
    const Eigen::Vector3d e3 = a.cross(b).normalized();
    const Eigen::Vector3d e2 = e3.cross(e1);
    Eigen::Matrix3d T;
    T.row(0) = e1.transpose();
    T.row(1) = e2.transpose();
    T.row(2) = e3.transpose();
    return T;
  };
  Eigen::Matrix3d T = cameraFrame(f1, f2);
  Eigen::Vector3d f3T = T * f3;
  // Keep theta in [0, pi]: the third bearing must lie on the negative side.
  if (f3T(2) > 0.0) {
    // Bearings and world points are swapped together to keep each pair matched. The swap reverses
    // e3 and with it the sign of f3T(2). It has to come before the world frame is built, since
    // that starts from P1 and P2.
    std::swap(f1, f2);
    std::swap(P1, P2);
    T = cameraFrame(f1, f2);
    f3T = T * f3;
  }

  // Intermediate world frame: n1 along P1P2, n3 normal to the plane.
  const Eigen::Vector3d n1 = (P2 - P1).normalized();
  const Eigen::Vector3d n3 = n1.cross(P3 - P1).normalized();
  const Eigen::Vector3d n2 = n3.cross(n1);
  Eigen::Matrix3d N;
  N.row(0) = n1.transpose();
  N.row(1) = n2.transpose();
  N.row(2) = n3.transpose();
  // P3 lies in the plane of n1 and n2, so two coordinates describe it. P1 = (0,0,0), P2 = (2,0,0),
  // P3 = (1,1,0) give d12 = 2, p1 = 1 and p2 = 1.
  const Eigen::Vector3d P3N = N * (P3 - P1);

  const double d12 = (P2 - P1).norm();
  const double phi1 = f3T(0) / f3T(2);
  const double phi2 = f3T(1) / f3T(2);
  const double p1 = P3N(0);
  const double p2 = P3N(1);
  const double cosBeta = f1.dot(f2);
  // b becomes the cotangent of the angle between the first two bearings, its sign taken from the
  // cosine. For cosBeta = 0.8, 1 / 0.36 - 1 is about 1.78 and its root 1.33, which is 0.8 / 0.6.
  double b = 1.0 / (1.0 - cosBeta * cosBeta) - 1.0;
  b = cosBeta < 0.0 ? -std::sqrt(b) : std::sqrt(b);

  const double phi1_2 = phi1 * phi1, phi2_2 = phi2 * phi2;
  const double p1_2 = p1 * p1, p1_3 = p1_2 * p1, p1_4 = p1_3 * p1;
  const double p2_2 = p2 * p2, p2_3 = p2_2 * p2, p2_4 = p2_3 * p2;
  const double d12_2 = d12 * d12, b_2 = b * b;

  // The five factors form a quartic in cos(theta), theta being the turn of the camera plane about
  // the line P1P2. This leading one is -p2^4 (phi1^2 + phi2^2 + 1), negative for p2 > 0, so
  // solveQuartic() can divide by it.
  const double factor4 = -phi2_2 * p2_4 - p2_4 * phi1_2 - p2_4;
  const double factor3 = 2 * p2_3 * d12 * b + 2 * phi2_2 * p2_3 * d12 * b - 2 * phi2 * p2_3 * phi1 * d12;
  const double factor2 = -phi2_2 * p2_2 * p1_2 - phi2_2 * p2_2 * d12_2 * b_2 - phi2_2 * p2_2 * d12_2 +
                         phi2_2 * p2_4 + p2_4 * phi1_2 + 2 * p1 * p2_2 * d12 +
                         2 * phi1 * phi2 * p1 * p2_2 * d12 * b - p2_2 * p1_2 * phi1_2 +
                         2 * p1 * p2_2 * phi2_2 * d12 - p2_2 * d12_2 * b_2 - 2 * p1_2 * p2_2;
  const double factor1 = 2 * p1_2 * p2 * d12 * b + 2 * phi2 * p2_3 * phi1 * d12 -
                         2 * phi2_2 * p2_3 * d12 * b - 2 * p1 * p2 * d12_2 * b;
  const double factor0 = -2 * phi2 * p2_2 * phi1 * p1 * d12 * b + phi2_2 * p2_2 * d12_2 + 2 * p1_3 * d12 -
                         p1_2 * d12_2 + phi2_2 * p2_2 * p1_2 - p1_4 - 2 * phi2_2 * p2_2 * p1 * d12 +
                         p2_2 * phi1_2 * p1_2 + phi2_2 * p2_2 * d12_2 * b_2;

  double roots[4];
  solveQuartic(factor4, factor3, factor2, factor1, factor0, roots);

  for (int i = 0; i < 4; ++i) {
    const double cosTheta = roots[i];
    const double cotAlpha = (-phi1 * p1 / phi2 - cosTheta * p2 + d12 * b) / (-phi1 * cosTheta * p2 / phi2 + p1 - d12);
    // The non-negative root is right because the swap above limits theta to [0, pi], where the
    // sine is not negative.
    const double sinTheta = std::sqrt(1.0 - cosTheta * cosTheta);
    // alpha lies between 0 and pi, so its sine is positive and the cosine takes the sign of the
    // cotangent: cotAlpha = -0.75 gives sinAlpha = 0.8 and cosAlpha = -0.6.
    const double sinAlpha = std::sqrt(1.0 / (cotAlpha * cotAlpha + 1.0));
    double cosAlpha = std::sqrt(1.0 - sinAlpha * sinAlpha);
    if (cotAlpha < 0.0) cosAlpha = -cosAlpha;

    const double k = d12 * sinAlpha * (sinAlpha * b + cosAlpha);
    const Eigen::Vector3d Cn(d12 * cosAlpha * (sinAlpha * b + cosAlpha), cosTheta * k, sinTheta * k);
    // Cn is the camera centre in the intermediate world frame. The transpose of N turns it back to
    // world axes, and the origin added is P1 as it stands after a possible swap.
    const Eigen::Vector3d C = P1 + N.transpose() * Cn;
    Eigen::Matrix3d Q;
    Q << -cosAlpha, -sinAlpha * cosTheta, -sinAlpha * sinTheta, sinAlpha, -cosAlpha * cosTheta,
        -cosAlpha * sinTheta, 0.0, -sinTheta, cosTheta;
    // Camera orientation in the world, then world to camera.
    const Eigen::Matrix3d Rc = N.transpose() * Q.transpose() * T;
    const Eigen::Matrix3d R = Rc.transpose();
    // Follows from X_cam = R (X - C), which sends the camera centre C to the origin.
    const Eigen::Vector3d t = -R * C;
    for (int r = 0; r < 3; ++r) {
      for (int col = 0; col < 3; ++col) rotations[i][r * 3 + col] = float(R(r, col));
      translations[i][r] = float(t(r));
    }
  }
  return 4;
}

int P3PModelEstimator::estimateByGao(float rotations[4][9], float translations[4][3], const float* c0,
                                     const float* c1, const float* c2) const {
  const float* c[3] = {c0, c1, c2};
  float bearing[3][3];
  for (int i = 0; i < 3; ++i) {
    const float n = 1.0f / std::sqrt(c[i][0] * c[i][0] + c[i][1] * c[i][1] + 1.0f);
    bearing[i][0] = c[i][0] * n;
    bearing[i][1] = c[i][1] * n;
    bearing[i][2] = n;
  }
  auto dist = [&](int i, int j) {
    const float dx = c[i][2] - c[j][2], dy = c[i][3] - c[j][3], dz = c[i][4] - c[j][4];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  };
  auto cosine = [&](int i, int j) {
    return bearing[i][0] * bearing[j][0] + bearing[i][1] * bearing[j][1] + bearing[i][2] * bearing[j][2];
  };
  // Entry i belongs to the pair that leaves out point i, in both arrays. estimateLengths() relies
  // on this pairing.
  const float distances[3] = {dist(1, 2), dist(0, 2), dist(0, 1)};
  const float cosines[3] = {cosine(1, 2), cosine(0, 2), cosine(0, 1)};
  float lengths[4][3];
  const int n = estimateLengths(lengths, distances, cosines);
  int count = 0;
  for (int s = 0; s < n; ++s) {
    float cam[3][3], world[3][3];
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) {
        cam[i][k] = lengths[s][i] * bearing[i][k];
        world[i][k] = c[i][2 + k];
      }
    // Writing to slot count, not s, keeps the results packed: a failed alignment leaves its slot
    // to be overwritten by the next solution.
    if (!align(cam, world, rotations[count], translations[count])) continue;
    ++count;
  }
  return count;
}

// Solves for the ratios x and y of the first two lengths to the third, which removes the scale; a
// and b are squared distances relative to distances[2], which must not be 0. The scale returns at
// the end through the law of cosines.
int P3PModelEstimator::estimateLengths(float lengths[4][3], const float distances[3], const float cosines[3]) {
  const float p = cosines[0] * 2, q = cosines[1] * 2, r = cosines[2] * 2;
  const float invD22 = 1.0f / (distances[2] * distances[2]);
  const float a = invD22 * distances[0] * distances[0];
  const float b = invD22 * distances[1] * distances[1];
  const float a2 = a * a, b2 = b * b, p2 = p * p, q2 = q * q, r2 = r * r;
  const float pr = p * r, pqr = q * pr;
  if (p2 + q2 + r2 - pqr - 1 == 0) return 0;  // the reality condition fails

  const float ab = a * b, a_2 = 2 * a;
  const float A = -2 * b + b2 + a2 + 1 + ab * (2 - r2) - a_2;
  // A is the quartic's leading coefficient; at 0 the equation would drop to a lower degree.
  if (A == 0) return 0;
  const float a_4 = 4 * a;
  const float B = q * (-2 * (ab + a2 + 1 - b) + r2 * ab + a_4) + pr * (b - b2 + ab);
  const float C = q2 + b2 * (r2 + p2 - 2) - b * (p2 + pqr) - ab * (r2 + pqr) + (a2 - a_2) * (2 + q2) + 2;
  const float D = pr * (ab - b2 + b) + q * ((p2 - 2) * b + 2 * (ab - a2) + a_4 - 2);
  const float E = 1 + 2 * (b - a - ab) + b2 - b * p2 + a2;

  const float temp = p2 * (a - 1 + b) + r2 * (a - 1 - b) + pqr - a * pqr;
  const float b0 = b * temp * temp;
  if (b0 == 0) return 0;

  double roots[4];
  const int nRoots = PolynomialSolver::solveDegree4(A, B, C, D, E, roots[0], roots[1], roots[2], roots[3]);
  if (nRoots == 0) return 0;

  int count = 0;
  const float r3 = r2 * r, pr2 = p * r2, r3q = r3 * q;
  const float invB0 = 1.0f / b0;
  for (int i = 0; i < nRoots; ++i) {
    const float x = float(roots[i]);
    // A length along a bearing must be positive, so both ratios must be too; the same holds for y
    // below.
    if (x <= 0) continue;
    const float x2 = x * x;
    // y is computed directly as b1 / b0, so each root x leads to at most one triple.
    const float b1 =
        ((1 - a - b) * x2 + (q * a - q) * x + 1 - a + b) *
        (((r3 * (a2 + ab * (2 - r2) - a_2 + b2 - 2 * b + 1)) * x +
          (r3q * (2 * (b - a2) + a_4 + ab * (r2 - 2) - 2) + pr2 * (1 + a2 + 2 * (ab - a - b) + r2 * (b - b2) + b2))) *
             x2 +
         (r3 * (q2 * (1 - 2 * a + a2) + r2 * (b2 - ab) - a_4 + 2 * (a2 - b2) + 2) +
          r * p2 * (b2 + 2 * (ab - b - a) + 1 + a2) + pr2 * q * (a_4 + 2 * (b - ab - a2) - 2 - r2 * b)) *
             x +
         2 * r3q * (a_2 - b - a2 + ab - 1) +
         pr2 * (q2 - a_4 + 2 * (a2 - b2) + r2 * b + q2 * (a2 - a_2) + 2) +
         p2 * (p * (2 * (ab - a - b) + a2 + b2 + 1) + 2 * q * r * (b + a_2 - a2 - ab - 1)));
    const float y = invB0 * b1;
    if (y <= 0) continue;
    // Law of cosines for the first two points with the third length set to 1; r already holds
    // twice the cosine. For x = y = 1, a cosine of 0.5 and distances[2] = 2, v is 1 and all three
    // lengths are 2.
    const float v = x2 + y * y - x * y * r;
    if (v <= 0) continue;
    const float Z = distances[2] / std::sqrt(v);
    lengths[count][0] = x * Z;
    lengths[count][1] = y * Z;
    lengths[count][2] = Z;
    ++count;
  }
  return count;
}

// Removes the centroids, finds the rotation as a quaternion, then derives the translation from it.
bool P3PModelEstimator::align(const float cam[3][3], const float world[3][3], float R[9], float t[3]) {
  float cc[3] = {0, 0, 0}, cw[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) {
      cc[k] += cam[i][k] / 3.0f;
      cw[k] += world[i][k] / 3.0f;
    }
  // S(a, b) = mean of world_a cam_b over the centred points.
  float S[3][3] = {};
  for (int i = 0; i < 3; ++i)
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) S[a][b] += (world[i][a] - cw[a]) * (cam[i][b] - cc[b]) / 3.0f;
  const float Sxx = S[0][0], Sxy = S[0][1], Sxz = S[0][2], Syx = S[1][0], Syy = S[1][1], Syz = S[1][2],
              Szx = S[2][0], Szy = S[2][1], Szz = S[2][2];
  // Symmetric matrix whose eigenvector for the largest eigenvalue is the quaternion, scalar part
  // first, that best turns world onto camera points. Swapping the roles in S would give the
  // inverse rotation.
  float N[16] = {Sxx + Syy + Szz, Syz - Szy,       Szx - Sxz,        Sxy - Syx,
                 Syz - Szy,       Sxx - Syy - Szz, Sxy + Syx,        Szx + Sxz,
                 Szx - Sxz,       Sxy + Syx,       -Sxx + Syy - Szz, Syz + Szy,
                 Sxy - Syx,       Szx + Sxz,       Syz + Szy,        -Sxx - Syy + Szz};
  float D[4], U[16];
  if (!calculateJacobi4x4(N, D, U)) return false;
  int best = 0;
  for (int i = 1; i < 4; ++i)
    if (D[i] > D[best]) best = i;
  // Eigenvectors are columns, hence the stride of 4. Their sign is arbitrary but harmless: R uses
  // only products of two components, so q and -q give the same matrix.
  const float q0 = U[0 * 4 + best], q1 = U[1 * 4 + best], q2 = U[2 * 4 + best], q3 = U[3 * 4 + best];
  const float q00 = q0 * q0, q11 = q1 * q1, q22 = q2 * q2, q33 = q3 * q3;
  const float q01 = q0 * q1, q02 = q0 * q2, q03 = q0 * q3, q12 = q1 * q2, q13 = q1 * q3, q23 = q2 * q3;
  R[0] = q00 + q11 - q22 - q33;
  R[1] = 2 * (q12 - q03);
  R[2] = 2 * (q13 + q02);
  R[3] = 2 * (q12 + q03);
  R[4] = q00 - q11 + q22 - q33;
  R[5] = 2 * (q23 - q01);
  R[6] = 2 * (q13 - q02);
  R[7] = 2 * (q23 + q01);
  R[8] = q00 - q11 - q22 + q33;
  // Makes the pose carry the world centroid exactly onto the camera centroid, so R has to be
  // complete first.
  for (int k = 0; k < 3; ++k) t[k] = cc[k] - (R[k * 3 + 0] * cw[0] + R[k * 3 + 1] * cw[1] + R[k * 3 + 2] * cw[2]);
  return true;
}

bool P3PModelEstimator::calculateJacobi4x4(float A[16], float D[4], float U[16]) {
  float B[4], Z[4];
  for (int i = 0; i < 16; ++i) U[i] = 0.0f;
  // D holds the working eigenvalues, B their values at the start of a sweep and Z the changes
  // within it. The diagonal of A is not updated, and only its upper triangle is used.
  for (int i = 0; i < 4; ++i) {
    U[i * 4 + i] = 1.0f;
    B[i] = D[i] = A[i * 4 + i];
    Z[i] = 0.0f;
  }
  auto rotate = [](float* m, int i, int j, int k, int l, float s, float tau) {
    const float g = m[i * 4 + j], h = m[k * 4 + l];
    m[i * 4 + j] = g - s * (h + g * tau);
    m[k * 4 + l] = h + s * (g - h * tau);
  };
  for (int sweep = 0; sweep < 50; ++sweep) {
    float sum = 0.0f;
    for (int p = 0; p < 4; ++p)
      for (int q = p + 1; q < 4; ++q) sum += std::fabs(A[p * 4 + q]);
    // Success needs the off-diagonal sum to be exactly 0, which the explicit zeroing below makes
    // reachable. A NaN entry keeps the sum from being 0, so such input ends in false after the
    // last sweep.
    if (sum == 0.0f) return true;
    // The first three sweeps skip small entries and spend their rotations on large ones: a sum of
    // 1.6 gives a cut-off of 0.02. Later sweeps rotate any non-zero entry.
    const float tresh = sweep < 3 ? 0.2f * sum / 16.0f : 0.0f;
    for (int p = 0; p < 4; ++p) {
      for (int q = p + 1; q < 4; ++q) {
        float& apq = A[p * 4 + q];
        const float g = 100.0f * std::fabs(apq);
        // From the fifth sweep on, an entry is dropped without a rotation when even 100 times its
        // size no longer changes either diagonal value in float precision.
        if (sweep > 3 && std::fabs(D[p]) + g == std::fabs(D[p]) && std::fabs(D[q]) + g == std::fabs(D[q])) {
          apq = 0.0f;
        } else if (std::fabs(apq) > tresh) {
          float h = D[q] - D[p];
          float t;
          // For a relatively tiny entry, apq / h equals 1 / (2 theta), the limit of the formula
          // below, and avoids squaring a huge theta.
          if (std::fabs(h) + g == std::fabs(h)) {
            t = apq / h;
          } else {
            const float theta = 0.5f * h / apq;
            // Takes the smaller of the two possible tangents, so a rotation never exceeds 45
            // degrees. With D[p] = D[q] = 2 and apq = 1, theta is 0 and t is 1, and the diagonal
            // becomes 1 and 3.
            t = 1.0f / (std::fabs(theta) + std::sqrt(1.0f + theta * theta));
            if (theta < 0.0f) t = -t;
          }
          const float c = 1.0f / std::sqrt(1.0f + t * t);
          const float s = t * c;
          const float tau = s / (1.0f + c);
          h = t * apq;
          Z[p] -= h;
          Z[q] += h;
          D[p] -= h;
          D[q] += h;
          apq = 0.0f;
          // Three loops are needed to stay in the upper triangle: the row and column positions
          // switch as j passes p and then q. U is not symmetric, so its rotation runs over all
          // four rows.
          for (int j = 0; j < p; ++j) rotate(A, j, p, j, q, s, tau);
          for (int j = p + 1; j < q; ++j) rotate(A, p, j, j, q, s, tau);
          for (int j = q + 1; j < 4; ++j) rotate(A, p, j, q, j, s, tau);
          for (int j = 0; j < 4; ++j) rotate(U, j, p, j, q, s, tau);
        }
      }
    }
    for (int p = 0; p < 4; ++p) {
      // Rebuilding D from the sweep's starting values plus the summed changes limits the rounding
      // error that many small updates would build up.
      B[p] += Z[p];
      D[p] = B[p];
      Z[p] = 0.0f;
    }
  }
  return false;
}

}  // namespace orvexAR
