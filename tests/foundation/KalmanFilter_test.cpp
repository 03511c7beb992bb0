/*
 * Checks a filter that smooths the rotation vector of a pose and, with six measured components,
 * the translation as well. The usual order of calls is initialize, which sets the sizes and clears
 * the pose flag, then setInitialPose for the starting state, then filterPose, which overwrites the
 * pose passed in. Expected values come from the scalar Kalman equations applied to each axis
 * alone; several are written as literals that hold only for the configured covariance and noise
 * values.
 */
#include "foundation/filter/KalmanFilter.h"

#include <gtest/gtest.h>

#include <random>

#include "foundation/Configuration.h"

namespace orvexAR {
namespace {

// The direction of w is the rotation axis and its length the angle in radians.
SE3 poseOf(const Eigen::Vector3f& w, const Eigen::Vector3f& t) { return SE3(SO3::exp(w), t); }

TEST(KalmanFilter, InitialPoseFlag) {
  KalmanFilter filter;
  EXPECT_FALSE(filter.isSetInitialPose());
  ASSERT_TRUE(filter.initialize(3, 3));
  EXPECT_FALSE(filter.isSetInitialPose());
  filter.setInitialPose(poseOf({0.1f, 0, 0}, {1, 2, 3}));
  EXPECT_TRUE(filter.isSetInitialPose());
  ASSERT_TRUE(filter.initialize(3, 3));
  EXPECT_FALSE(filter.isSetInitialPose());
}

TEST(KalmanFilter, RefusesSizesThePoseCannotFill) {
  KalmanFilter filter;
  // Keeps anything printed by the refusals out of the test log; GetCapturedStdout must follow to
  // end the capture.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(filter.initialize(2, 2));
  EXPECT_FALSE(filter.initialize(7, 3));
  EXPECT_FALSE(filter.initialize(3, 4));
  EXPECT_FALSE(filter.initialize(3, 0));
  testing::internal::GetCapturedStdout();
  // Not initialised: the pose passes untouched.
  SE3 pose = poseOf({0.2f, 0, 0}, {1, 2, 3});
  const Eigen::Matrix4f before = pose.getMatrix();
  filter.setInitialPose(pose);
  filter.filterPose(pose);
  EXPECT_EQ(pose.getMatrix(), before);
  EXPECT_TRUE(filter.initialize(6, 6));
  EXPECT_TRUE(filter.initialize(6, 3));
}

TEST(KalmanFilter, SteadyPoseComesBackUnchanged) {
  KalmanFilter filter;
  filter.initialize(3, 3);
  const SE3 measured = poseOf({0.1f, 0, 0}, {1, 2, 3});
  filter.setInitialPose(measured);
  for (int i = 0; i < 5; ++i) {
    // A fresh copy each round, as filterPose writes its result into the argument.
    SE3 pose = measured;
    filter.filterPose(pose);
    EXPECT_LT((pose.getMatrix() - measured.getMatrix()).cwiseAbs().maxCoeff(), 1e-6f);
  }
}

TEST(KalmanFilter, StepResponseFollowsScalarGain) {
  KalmanFilter filter;
  filter.initialize(3, 3);
  filter.setInitialPose(SE3());
  // Per axis: P- = P + q, k = P- / (P- + r), x += k (z - x), P = P- (1 - k).
  double P = Configuration::Global::KALMAN_INITIAL_COVARIANCE;
  const double q = Configuration::Global::KALMAN_PROCESS_NOISE;
  const double r = Configuration::Global::KALMAN_MEASUREMENT_NOISE;
  double x = 0.0;
  const float step = 0.1f;
  // The gain starts at 0.0011 / 0.0031 = 0.355 and falls to 0.2: with q = 1e-4 and r = 0.002 the
  // predicted covariance settles at 5e-4, and 5e-4 / 2.5e-3 = 0.2.
  double k = 0.0;
  for (int i = 0; i < 60; ++i) {
    SE3 pose = poseOf({0, 0, step}, {0.5f, -0.5f, 2.0f});
    filter.filterPose(pose);
    const double Pm = P + q;
    k = Pm / (Pm + r);
    x += k * (step - x);
    P = Pm * (1.0 - k);
    const Eigen::Vector3f w = pose.getRotation().log();
    if (i == 0) {
      EXPECT_NEAR(w(2), 0.1 * 0.0011 / 0.0031, 1e-6);
    }
    EXPECT_NEAR(w(2), x, 1e-6) << "frame " << i;
    EXPECT_NEAR(w(0), 0.0f, 1e-7f);
    EXPECT_NEAR(w(1), 0.0f, 1e-7f);
  }
  EXPECT_NEAR(k, 0.2, 1e-6);  // the settled gain
  // After 60 updates less than 0.8^60, about 1.5e-6, of the initial error remains, so the state
  // sits at the step. The changed translation must not disturb it.
  SE3 pose = poseOf({0, 0, step}, {0, 0, 0});
  filter.filterPose(pose);
  EXPECT_NEAR(pose.getRotation().log()(2), step, 1e-5f);
}

TEST(KalmanFilter, TranslationPassesThroughUntouched) {
  KalmanFilter filter;
  filter.initialize(3, 3);
  std::mt19937 engine(Configuration::Global::RANDOM_SEED);
  std::normal_distribution<float> jitter(0.0f, 0.02f);
  std::uniform_real_distribution<float> position(-3.0f, 3.0f);
  filter.setInitialPose(poseOf({0.3f, -0.2f, 0.5f}, {0, 0, 1}));
  for (int i = 0; i < 200; ++i) {
    const Eigen::Vector3f w(0.3f + jitter(engine), -0.2f + jitter(engine), 0.5f + jitter(engine));
    const Eigen::Vector3f t(position(engine), position(engine), position(engine));
    SE3 pose = poseOf(w, t);
    filter.filterPose(pose);
    EXPECT_EQ(pose.getTranslation(), t);
    // The rotation is smoothed toward the mean, not just copied.
    if (i > 20) {
      // The settled gain of 0.2 cuts the jitter's deviation to a third, sqrt(0.2 / 1.8), or about
      // 0.007 per axis. Raw measurements, at 0.02 per axis, would exceed 0.04 in roughly a quarter
      // of the frames.
      EXPECT_LT((pose.getRotation().log() - Eigen::Vector3f(0.3f, -0.2f, 0.5f)).norm(), 0.04f);
    }
  }
}

TEST(KalmanFilter, FlippedRotationVectorRestarts) {
  KalmanFilter filter;
  filter.initialize(3, 3);
  filter.setInitialPose(poseOf({0.1f, 0, 0}, {0, 0, 0}));
  SE3 flipped = poseOf({-0.1f, 0, 0}, {1, 1, 1});
  const Eigen::Matrix4f before = flipped.getMatrix();
  filter.filterPose(flipped);
  EXPECT_EQ(flipped.getMatrix(), before);
  EXPECT_TRUE(filter.isSetInitialPose());
  // The filter now sits at the new rotation: the same pose stays put.
  SE3 again = poseOf({-0.1f, 0, 0}, {1, 1, 1});
  filter.filterPose(again);
  EXPECT_LT((again.getRotation().log() - Eigen::Vector3f(-0.1f, 0, 0)).norm(), 1e-6f);

  // Near 180 degrees the axis of a small turn flips sign.
  filter.setInitialPose(poseOf(3.1f * Eigen::Vector3f(0, 1, 0), {0, 0, 0}));
  // Turns of 3.1 about +y and about -y are only 2 pi - 6.2 = 0.08 radians apart, yet their vectors
  // differ by 6.2. Blending the vectors would pull the angle toward zero, so the pose has to come
  // back exactly as measured.
  SE3 across = poseOf(3.1f * Eigen::Vector3f(0, -1, 0) + Eigen::Vector3f(0.01f, 0, 0), {0, 0, 0});
  const Eigen::Matrix4f acrossBefore = across.getMatrix();
  filter.filterPose(across);
  EXPECT_EQ(across.getMatrix(), acrossBefore);
}

TEST(KalmanFilter, WithoutInitialPoseGainIsZero) {
  KalmanFilter filter;
  filter.initialize(3, 3);
  SE3 pose = poseOf({0.2f, 0.1f, 0.0f}, {4, 5, 6});
  filter.filterPose(pose);
  // The zero state replaces the measured rotation, so a caller who skips setInitialPose loses the
  // orientation while the translation still passes.
  EXPECT_EQ(pose.getRotation().log(), Eigen::Vector3f::Zero());
  EXPECT_EQ(pose.getTranslation(), Eigen::Vector3f(4, 5, 6));
}

TEST(KalmanFilter, SixComponentsFilterTranslationToo) {
  KalmanFilter filter;
  filter.initialize(6, 6);
  filter.setInitialPose(SE3());
  SE3 pose = poseOf({0, 0, 0}, {1, 0, 0});
  filter.filterPose(pose);
  EXPECT_NEAR(pose.getTranslation()(0), 0.0011 / 0.0031, 1e-6);

  // Three of six measured: the state's translation part only drifts with
  // the prediction, the pose's translation is the measured one.
  filter.initialize(6, 3);
  filter.setInitialPose(SE3());
  SE3 partial = poseOf({0, 0.05f, 0}, {1, 2, 3});
  filter.filterPose(partial);
  EXPECT_EQ(partial.getTranslation(), Eigen::Vector3f(1, 2, 3));
  EXPECT_NEAR(partial.getRotation().log()(1), 0.05 * 0.0011 / 0.0031, 1e-6);
}

TEST(KalmanFilter, PredictAndCorrectDirectly) {
  KalmanFilter filter;
  filter.initialize(3, 3);
  filter.setInitialPose(poseOf({0.2f, 0, 0}, {0, 0, 0}));
  const Eigen::VectorXd p1 = filter.predict();
  EXPECT_NEAR(p1(0), 0.2, 1e-7);
  // A second predict continues from the first (covariance keeps growing).
  const Eigen::VectorXd p2 = filter.predict();
  // Prediction leaves the mean exactly where it was, hence the comparison without a tolerance.
  EXPECT_EQ(p2, p1);
  // Two predictions raise the covariance from 0.001 to 0.0012, so the gain is 0.0012 / 0.0032 =
  // 0.375 and the result 0.2 + 0.375 x 0.1 = 0.2375.
  const Eigen::VectorXd c = filter.correct(Eigen::Vector3d(0.3, 0, 0));
  const double Pm = 0.001 + 2e-4;
  EXPECT_NEAR(c(0), p1(0) + Pm / (Pm + 0.002) * (0.3 - p1(0)), 1e-7);
}

}  // namespace
}  // namespace orvexAR
