/*
 * Compares an estimated camera trajectory, and planes estimated with it, with the ground truth.
 * scoreTrajectory collects the centres of tracked frames, fits the similarity from estimate to
 * truth and derives the other errors from that fit. The same fit, kept in the scores, is what
 * planeError needs to bring a plane into the truth's frame. summaryLine turns the scores and frame
 * times into one JSON line.
 */
#include "tests/support/TrajectoryScore.h"

#include <Eigen/Geometry>
#include <Eigen/SVD>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orvexAR::test {

Eigen::Matrix4d Similarity::matrix() const {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  // Scale and rotation share the upper block, so multiplying (x, 1) by this matrix gives the same
  // point as apply(x).
  m.topLeftCorner<3, 3>() = scale * R;
  m.topRightCorner<3, 1>() = t;
  return m;
}

bool fitSimilarity(const std::vector<Eigen::Vector3d>& from, const std::vector<Eigen::Vector3d>& to,
                   Similarity* out) {
  const size_t n = from.size();
  if (n < 3 || to.size() != n) return false;
  Eigen::Vector3d mx = Eigen::Vector3d::Zero(), my = Eigen::Vector3d::Zero();
  for (size_t i = 0; i < n; ++i) {
    mx += from[i];
    my += to[i];
  }
  mx /= static_cast<double>(n);
  my /= static_cast<double>(n);
  Eigen::Matrix3d covariance = Eigen::Matrix3d::Zero();
  double varianceFrom = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const Eigen::Vector3d x = from[i] - mx;
    // The order matters: with `to` on the left, U belongs to the target and V to the source, so U
    // V^T turns source into target.
    covariance += (to[i] - my) * x.transpose();
    varianceFrom += x.squaredNorm();
  }
  covariance /= static_cast<double>(n);
  varianceFrom /= static_cast<double>(n);
  // Zero when all source points coincide; written as a negation so that NaN is rejected too.
  if (!(varianceFrom > 0.0)) return false;
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(covariance, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const Eigen::Vector3d sigma = svd.singularValues();
  // Points on a line leave the rotation about it undetermined.
  if (!(sigma(1) > 1e-12 * sigma(0))) return false;
  Eigen::Vector3d sign(1.0, 1.0, 1.0);
  // A negative product means U V^T would be a reflection. Flipping the last axis, that of the
  // smallest singular value, gives a proper rotation at the least cost in fit.
  if (svd.matrixU().determinant() * svd.matrixV().determinant() < 0.0) sign(2) = -1.0;
  out->R = svd.matrixU() * sign.asDiagonal() * svd.matrixV().transpose();
  // Example: targets twice the source, with source variance 1 per axis, give singular values 2, 2,
  // 2 and varianceFrom 3, so the scale is 6 / 3 = 2.
  out->scale = sigma.dot(sign) / varianceFrom;
  // Chosen so that the source centroid lands exactly on the target centroid.
  out->t = my - out->scale * (out->R * mx);
  return true;
}

namespace {

/// Scale of `from` relative to `to`: 1 / fitted scale; 0 when no fit.
double relativeSize(const std::vector<Eigen::Vector3d>& from, const std::vector<Eigen::Vector3d>& to) {
  Similarity s;
  if (!fitSimilarity(from, to, &s) || !(s.scale > 0)) return 0.0;
  // The fit shrinks an estimate that is too large: one at twice the true size fits with scale 0.5
  // and yields 2.
  return 1.0 / s.scale;
}

// Follows from putting X = Ra^T (X_a - ta) into b's pose. The world frame cancels out, so
// estimated and true motions can be compared without aligning their worlds.
ScenePose between(const ScenePose& a, const ScenePose& b) {
  // Motion from camera a to camera b: X_b = R X_a + t.
  ScenePose m;
  m.R = b.R * a.R.transpose();
  m.t = b.t - m.R * a.t;
  return m;
}

}  // namespace

TrajectoryScores scoreTrajectory(const std::vector<std::optional<ScenePose>>& estimated,
                                 const std::vector<ScenePose>& truth, const ScoreOptions& options) {
  TrajectoryScores scores;
  scores.frames = static_cast<int>(truth.size());
  std::vector<int> frames;
  std::vector<Eigen::Vector3d> est, real;
  for (size_t i = 0; i < truth.size() && i < estimated.size(); ++i) {
    if (!estimated[i]) continue;
    // est and real hold tracked frames only, so frames keeps the original frame number of each
    // entry for the pairing below.
    frames.push_back(static_cast<int>(i));
    est.push_back(estimated[i]->centre());
    real.push_back(truth[i].centre());
  }
  scores.tracked = static_cast<int>(frames.size());
  scores.trackedFraction = scores.frames > 0 ? static_cast<double>(scores.tracked) / scores.frames : 0.0;
  scores.fitted = fitSimilarity(est, real, &scores.fit);
  // Without a fit the errors keep their zero defaults, which do not mean a perfect score; check
  // fitted first.
  if (!scores.fitted) return scores;

  double squared = 0.0;
  for (size_t k = 0; k < est.size(); ++k) squared += (scores.fit.apply(est[k]) - real[k]).squaredNorm();
  scores.ate = std::sqrt(squared / static_cast<double>(est.size()));

  // Relative pose error between frames rpeFrames apart, both tracked; the
  // estimate's translations in the truth's scale.
  const int step = std::max(1, options.rpeFrames);
  double squaredT = 0.0, squaredR = 0.0;
  int pairs = 0;
  for (size_t k = 0; k < frames.size(); ++k) {
    // j is a frame number, not a position in est: with step 30, frame 12 pairs with frame 42, and
    // the pair is skipped if 42 was not tracked.
    const size_t j = static_cast<size_t>(frames[k] + step);
    if (j >= truth.size() || j >= estimated.size() || !estimated[j]) continue;
    const ScenePose e = between(*estimated[static_cast<size_t>(frames[k])], *estimated[j]);
    const ScenePose r = between(truth[static_cast<size_t>(frames[k])], truth[j]);
    // Both translations are in the axes of the later camera, so only the scale of the fit is
    // applied, not its rotation.
    squaredT += (scores.fit.scale * e.t - r.t).squaredNorm();
    const double angle = Eigen::AngleAxisd(r.R.transpose() * e.R).angle();
    squaredR += angle * angle;
    ++pairs;
  }
  if (pairs > 0) {
    scores.rpeTranslation = std::sqrt(squaredT / pairs);
    scores.rpeRotation = std::sqrt(squaredR / pairs);
  }

  // Thirds of the tracked frames, not of the time: 10 frames give parts 0 to 2 and 7 to 9, leaving
  // the rest unused. Three is the fewest fitSimilarity accepts.
  const size_t third = est.size() / 3;
  if (third >= 3) {
    const auto part = [&](size_t begin, size_t end, const std::vector<Eigen::Vector3d>& v) {
      return std::vector<Eigen::Vector3d>(v.begin() + static_cast<std::ptrdiff_t>(begin),
                                          v.begin() + static_cast<std::ptrdiff_t>(end));
    };
    const double first = relativeSize(part(0, third, est), part(0, third, real));
    const double last = relativeSize(part(est.size() - third, est.size(), est),
                                     part(est.size() - third, est.size(), real));
    // Sizes of 1.0 and then 1.1 give a drift of 0.1. If either third cannot be fitted, the drift
    // stays 0.
    if (first > 0 && last > 0) scores.scaleDrift = last / first - 1.0;
  }
  return scores;
}

// frameMs is taken by value, so sorting does not disturb the caller's order.
std::string summaryLine(const TrajectoryScores& scores, std::vector<double> frameMs) {
  std::sort(frameMs.begin(), frameMs.end());
  const auto quantile = [&](double q) {
    if (frameMs.empty()) return 0.0;
    // Picks the nearest sample without interpolating: of 5 times, 0.95 x 4 = 3.8 selects index 4;
    // of 4 times, the median position 1.5 rounds up to index 2.
    const double at = q * static_cast<double>(frameMs.size() - 1);
    return frameMs[static_cast<size_t>(std::lround(at))];
  };
  const auto number = [](double v) {
    // JSON has no NaN or infinity, so such values are written as null.
    if (!std::isfinite(v)) return std::string("null");
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%.6g", v);
    return std::string(buffer);
  };
  // Without a fit, ate and scale_drift become null, which keeps their zero defaults from reading
  // as results.
  return "{\"tracked_fraction\":" + number(scores.trackedFraction) + ",\"ate\":" +
         (scores.fitted ? number(scores.ate) : "null") + ",\"scale_drift\":" +
         (scores.fitted ? number(scores.scaleDrift) : "null") + ",\"median_ms\":" + number(quantile(0.5)) +
         ",\"p95_ms\":" + number(quantile(0.95)) + "}";
}

PlaneError planeError(const ScenePlane& estimated, const ScenePlane& truth, const Similarity& fit) {
  // n . x = d in the estimate; x = R^T (y - t) / s gives (R n) . y = s d + (R n) . t.
  const Eigen::Vector3d n = (fit.R * estimated.normal).normalized();
  // Dividing by the normal's length allows normals that are not unit. Example: normal z, offset 1,
  // scale 2, no rotation and t = (0, 0, 3) give d = 2 + 3 = 5.
  const double d = fit.scale * estimated.offset / estimated.normal.norm() + n.dot(fit.t);
  const Eigen::Vector3d m = truth.normal.normalized();
  // (n, d) and (-n, -d) are the same plane, so the sign must be applied to the normal and the
  // offset together.
  const double sign = n.dot(m) < 0.0 ? -1.0 : 1.0;
  PlaneError e;
  // atan2 stays accurate for tiny angles, where an arc cosine of the dot product loses digits or
  // leaves its domain through rounding.
  e.normalAngle = std::atan2((sign * n).cross(m).norm(), (sign * n).dot(m));
  e.offset = std::fabs(sign * d - truth.offset / truth.normal.norm());
  return e;
}

}  // namespace orvexAR::test
