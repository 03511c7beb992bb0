#include "tests/support/AttitudeStream.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>

namespace orvexAR::test {
namespace {

/// The engine's normalisation of a motion sample on a portrait device,
/// written out: M read row by row, S = A M^T B.
Eigen::Matrix3d normalise(const MotionSample& s) {
  Eigen::Matrix3d M;
  for (int i = 0; i < 9; ++i) M(i / 3, i % 3) = s[static_cast<size_t>(i)];
  Eigen::Matrix3d A, B;
  A << 0, -1, 0, -1, 0, 0, 0, 0, -1;
  B << 0, 1, 0, 1, 0, 0, 0, 0, -1;
  return A * M.transpose() * B;
}

double angleBetween(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
  return Eigen::AngleAxisd(a.transpose() * b).angle();
}

double angleOfVectors(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  return std::atan2(a.cross(b).norm(), a.dot(b));
}

ScenePose lookingStraightDownInPortrait() {
  ScenePose pose;
  pose.R << -1, 0, 0, 0, 1, 0, 0, 0, -1;
  pose.t = -pose.R * Eigen::Vector3d(0.1, 0.2, 1.5);
  return pose;
}

TEST(AttitudeStream, StraightDownAtHeadingZeroIsTheIdentityAttitude) {
  const ScenePose down = lookingStraightDownInPortrait();
  const CameraPath still("still", 1.0, [down](double) { return down; });
  const AttitudeStream stream(still);
  ASSERT_EQ(stream.samples().size(), 101u);
  const MotionSample s = stream.sampleAt(CameraPath::timestampUs(10));
  const MotionSample identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(s, identity);
  Eigen::Matrix3d expected;
  expected << -1, 0, 0, 0, -1, 0, 0, 0, 1;
  EXPECT_EQ(normalise(s), expected);
}

// The normalised samples are the rotation from the gravity frame (z down,
// the room's heading turned by the yaw) into the camera of the path.
TEST(AttitudeStream, NormalisedSamplesAreGravityToCamera) {
  const CameraPath orbit = *CameraPath::named("orbit");
  AttitudeOptions options;
  options.yaw = 0.3;
  const AttitudeStream stream(orbit, options);
  ASSERT_EQ(stream.samples().size(), 1501u);
  const Eigen::Vector3d down(0, 0, -1);
  for (const AttitudeSample& s : stream.samples()) {
    const ScenePose pose = orbit.pose(s.timestampUs * 1e-6);
    const Eigen::Matrix3d S = normalise(s.values);
    const Eigen::Matrix3d expected = pose.R * AttitudeStream::worldFromGravity(0.3);
    ASSERT_LT((S - expected).cwiseAbs().maxCoeff(), 1e-6) << s.timestampUs;
    // Its third column is gravity seen from the camera.
    ASSERT_LT((S.col(2) - pose.R * down).norm(), 1e-6);
  }
  // A frame carries the newest sample up to its time.
  EXPECT_EQ(stream.sampleAt(CameraPath::timestampUs(1)), stream.samples()[3].values);  // 33.3 ms -> 30 ms
  EXPECT_EQ(stream.sampleAt(20000), stream.samples()[2].values);
}

// Noise, bias, drift and latency change the samples by the stated amounts;
// dropouts remove the stated share.
TEST(AttitudeStream, ErrorsChangeSamplesByTheirAmounts) {
  const CameraPath orbit = *CameraPath::named("orbit");
  const AttitudeStream clean(orbit);
  const auto& reference = clean.samples();

  AttitudeOptions biased;
  biased.tiltBias = 0.05;
  AttitudeOptions drifting;
  drifting.headingDrift = 0.01;
  AttitudeOptions late;
  late.latency = 0.05;
  AttitudeOptions noisy;
  noisy.noiseSigma = 0.01;
  const AttitudeStream bias(orbit, biased), drift(orbit, drifting), latency(orbit, late), noise(orbit, noisy);

  double squared = 0;
  for (size_t k = 0; k < reference.size(); ++k) {
    const Eigen::Matrix3d S = normalise(reference[k].values);
    const Eigen::Matrix3d B = normalise(bias.samples()[k].values);
    ASSERT_NEAR(angleBetween(S, B), 0.05, 1e-5);
    ASSERT_NEAR(angleOfVectors(S.col(2), B.col(2)), 0.05, 1e-5);  // all of it tilts the vertical
    const Eigen::Matrix3d D = normalise(drift.samples()[k].values);
    ASSERT_NEAR(angleBetween(S, D), 0.01 * k / 100.0, 1e-5);
    ASSERT_LT(angleOfVectors(S.col(2), D.col(2)), 1e-5);  // heading only
    if (k >= 5) {
      // 50 ms late: the clean sample of 5 periods before.
      const Eigen::Matrix3d L = normalise(latency.samples()[k].values);
      ASSERT_LT((L - normalise(reference[k - 5].values)).cwiseAbs().maxCoeff(), 1e-6);
    }
    const double e = angleBetween(S, normalise(noise.samples()[k].values));
    squared += e * e;
  }
  EXPECT_NEAR(std::sqrt(squared / reference.size()), 0.01 * std::sqrt(3.0), 0.0015);

  AttitudeOptions lossy;
  lossy.dropoutRate = 0.2;
  const AttitudeStream dropped(orbit, lossy);
  EXPECT_NEAR(static_cast<double>(dropped.samples().size()) / reference.size(), 0.8, 0.04);
  // A frame carries the newest sample that did arrive.
  for (int f = 0; f < 60; ++f) {
    const uint64_t t = CameraPath::timestampUs(f);
    const MotionSample s = dropped.sampleAt(t);
    const auto newest = std::find_if(dropped.samples().rbegin(), dropped.samples().rend(),
                                     [t](const AttitudeSample& a) { return a.timestampUs <= t; });
    if (newest == dropped.samples().rend()) {
      EXPECT_EQ(s, AttitudeStream::noSample());
    } else {
      EXPECT_EQ(s, newest->values);
    }
  }
  AttitudeOptions silent;
  silent.dropoutRate = 1.0;
  EXPECT_EQ(AttitudeStream(orbit, silent).sampleAt(1000000)[0], 100.0f);
}

}  // namespace
}  // namespace orvexAR::test
