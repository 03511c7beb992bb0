// Image aligner: buffers and masks, the step count per call, and recovery of
// a known camera rotation and a known homography between rendered views of
// a photo on a plane (small coarse images, as the trackers align them).

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <Eigen/Geometry>

#include <cmath>
#include <vector>

#include "foundation/geometry/SO3.h"
#include "foundation/image/GrayImage.h"
#include "foundation/motion/HomographyESMTracker.h"
#include "foundation/motion/RotationESMTracker.h"
#include "tests/support/PlaneRenderer.h"
#include "tests/support/TestData.h"

namespace orvexAR {
namespace {

// The GrayImage constructor gets no row step, so a Mat with gaps between its rows is cloned first;
// a clone always has packed rows.
GrayImage toGray(const cv::Mat& m) {
  cv::Mat c = m.isContinuous() ? m : m.clone();
  return GrayImage(c.cols, c.rows, c.data, false);
}

// Records every step the aligner applies.
class RecordingModel : public HomographyModel {
 public:
  // The step is stored before the base class applies it, so steps lists the increments in order
  // while the model moves just as a plain HomographyModel would.
  void update(const Eigen::VectorXf& dx) override {
    steps.push_back(dx);
    HomographyModel::update(dx);
  }
  std::vector<Eigen::VectorXf> steps;
};

class RecordingTracker : public ESMTracker {
 public:
  // model_ points at a member of this same object, so the tracker has to stay where it was built.
  RecordingTracker() { model_ = &model; }
  RecordingModel model;
};

// The values stay between 18 and 238 (128 plus or minus 110), so saturate_cast never clips. One
// period is about 30 pixels in x and 37 in y, which keeps the shifts of 1 and 6 pixels used below
// well under half a period.
cv::Mat smoothTexture(int w, int h) {
  cv::Mat m(h, w, CV_8U);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      m.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(128 + 60 * std::sin(x * 0.21) + 50 * std::cos(y * 0.17 + x * 0.05));
  return m;
}

TEST(ESMTracker, SizeMismatchIsRefusedAndLeavesTheModel) {
  GrayImage a(40, 30, nullptr, false), b(41, 30, nullptr, false), c(40, 31, nullptr, false);
  HomographyESMTracker esm;
  Eigen::Matrix3f H;
  // A start other than the identity, so a model that was reset would differ from one left
  // untouched.
  H << 1, 0, 2, 0, 1, 3, 0, 0, 1;
  esm.setHomography(H);
  EXPECT_FALSE(esm.process(&a, &b));
  EXPECT_FALSE(esm.process(&a, &c));
  EXPECT_EQ(esm.getHomography(), H);
}

TEST(ESMTracker, IdenticalOrTinyImagesTakeOneZeroStep) {
  const cv::Mat tex = smoothTexture(64, 48);
  GrayImage ref = toGray(tex), cur = toGray(tex);
  RecordingTracker esm;
  EXPECT_TRUE(esm.process(&ref, &cur));
  ASSERT_EQ(esm.model.steps.size(), 1u);
  EXPECT_EQ(esm.model.steps[0].squaredNorm(), 0.0f);
  EXPECT_EQ(esm.model.getHomography(), Eigen::Matrix3f::Identity());

  // In a 2 x 2 image no pixel has neighbours on all four sides, yet process still has to succeed
  // and apply one zero step.
  uint8_t px[4] = {10, 200, 30, 90};
  GrayImage tiny(2, 2, px, false), tiny2(2, 2, px, false);
  RecordingTracker small;
  EXPECT_TRUE(small.process(&tiny, &tiny2));
  ASSERT_EQ(small.model.steps.size(), 1u);
  EXPECT_EQ(small.model.steps[0].squaredNorm(), 0.0f);

  // The same aligner on another size reallocates and behaves like new.
  EXPECT_TRUE(esm.process(&tiny, &tiny2));
  // The recorder is never cleared: one step from the first pair plus one from the tiny pair.
  EXPECT_EQ(esm.model.steps.size(), 2u);
  EXPECT_TRUE(esm.process(&ref, &cur));
  EXPECT_EQ(esm.model.getHomography(), Eigen::Matrix3f::Identity());
}

TEST(ESMTracker, SafeMaskErodesValidMask) {
  GrayImage valid(7, 5, nullptr, false), safe(7, 5, nullptr, false);
  std::fill(valid.getData(), valid.getData() + valid.getSize(), uint8_t(255));
  ESMTracker::calculateSafeMask(&safe, &valid);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      // Border pixels lack a neighbour, so even a fully valid 7 x 5 mask keeps just the 5 x 3
      // pixels inside.
      const bool interior = x > 0 && y > 0 && x < 6 && y < 4;
      EXPECT_EQ(safe.getData()[y * 7 + x], interior ? 255 : 0) << x << "," << y;
    }
  valid.getData()[2 * 7 + 3] = 0;  // one hole clears itself and its 4 neighbours
  ESMTracker::calculateSafeMask(&safe, &valid);
  EXPECT_EQ(safe.getData()[2 * 7 + 3], 0);
  EXPECT_EQ(safe.getData()[2 * 7 + 2], 0);
  EXPECT_EQ(safe.getData()[1 * 7 + 3], 0);
  // Pixel (2, 1) touches the hole at (3, 2) only by a corner. It stays 255 because the erosion
  // looks at a cross and not at the full 3 x 3 block.
  EXPECT_EQ(safe.getData()[1 * 7 + 2], 255);
}

TEST(ESMTracker, ShiftByOnePixelAndStepCap) {
  const cv::Mat tex = smoothTexture(80, 60);
  cv::Mat shifted = tex.clone();
  // Column x of the reference lands in column x + 1; column 0 keeps its old pixels.
  tex(cv::Rect(0, 0, 79, 60)).copyTo(shifted(cv::Rect(1, 0, 79, 60)));
  GrayImage ref = toGray(tex), cur = toGray(shifted);
  RecordingTracker esm;
  ASSERT_TRUE(esm.process(&ref, &cur));
  ASSERT_FALSE(esm.model.steps.empty());
  EXPECT_LE(esm.model.steps.size(), 3u);
  // The step has the opposite sign to the motion: content that moved right by 1 gives a first step
  // of about -1, while the homography ends with a translation of about +1.
  EXPECT_NEAR(esm.model.steps[0](0), -1.0f, 0.15f);
  EXPECT_NEAR(esm.model.getHomography()(0, 2), 1.0f, 0.05f);
  EXPECT_NEAR(esm.model.getHomography()(1, 2), 0.0f, 0.05f);

  // A large motion keeps stepping, but never more than three times a call.
  cv::Mat far = tex.clone();
  tex(cv::Rect(0, 0, 74, 60)).copyTo(far(cv::Rect(6, 0, 74, 60)));
  GrayImage cur2 = toGray(far);
  // A new tracker, because esm already holds the one-pixel result and its recorded steps.
  RecordingTracker esm2;
  ASSERT_TRUE(esm2.process(&ref, &cur2));
  EXPECT_EQ(esm2.model.steps.size(), 3u);
}

// Two views of graf1 on the plane z = 0, rendered small and blurred like a
// coarse pyramid layer.
class RenderedPair : public ::testing::Test {
 protected:
  static constexpr int W = 160, H = 120;
  void SetUp() override {
    photo_ = test::loadTestImage("graf1.png");
    // A fatal failure here keeps the test body from running, so no test renders from an empty
    // photo.
    ASSERT_FALSE(photo_.empty());
    K_.fx = K_.fy = W;
    K_.cx = W / 2.0;
    K_.cy = H / 2.0;
    // The camera is 0.25 in front of the plane and the focal length equals W, so the view covers
    // 0.25 x 0.1875 of the plane.
    test::lookAt({0.15, 0.12, -0.25}, {0.15, 0.12, 0.0}, &R_, &t_);
  }
  cv::Mat render(const cv::Matx33d& R, const cv::Vec3d& t) const {
    test::PlaneRenderer renderer(photo_, 0.3);
    test::RenderOptions options;
    options.blurSigma = 1.0;
    return renderer.render(K_, R, t, W, H, options);
  }
  cv::Mat photo_;
  test::PinholeIntrinsics K_;
  cv::Matx33d R_;
  cv::Vec3d t_;
};

// Returns the angle in radians of the rotation that leads from b to a, which is a times the
// transpose of b. An arc cosine of the trace would be poor here: at 0.001 rad the cosine differs
// from 1 by only 5e-7. q and -q are the same rotation, so the absolute value of w keeps the result
// between 0 and pi.
double angleBetween(const Eigen::Matrix3f& a, const Eigen::Matrix3d& b) {
  // From the quaternion: precise for the small angles compared here.
  const Eigen::Quaterniond q(Eigen::Matrix3d(a.cast<double>() * b.transpose()));
  return 2.0 * std::atan2(q.vec().norm(), std::abs(q.w()));
}

TEST_F(RenderedPair, RotationAlignerRecoversCameraRotation) {
  // With a focal length of 160, the last vector, 0.025 rad about y, moves the image centre by
  // about 4 pixels.
  const cv::Vec3d rotations[] = {{0.012, -0.018, 0.02}, {-0.02, 0.01, -0.03}, {0.0, 0.025, 0.0}};
  for (const cv::Vec3d& w : rotations) {
    const cv::Matx33d Rd = test::rotationFromVector(w);
    // The camera turns about its centre: X_cur = Rd X_ref.
    GrayImage ref = toGray(render(R_, t_)), cur = toGray(render(Rd * R_, Rd * t_));
    Eigen::Matrix3d expected;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) expected(r, c) = Rd(r, c);
    }

    RotationESMTracker esm;
    esm.setIntrinsic(float(K_.fx), float(K_.fy), float(K_.cx), float(K_.cy));
    esm.setRotation(SO3());
    // For the first vector this is about 0.0295 rad, so the first call has to bring the error
    // below about 0.0147.
    const double start = angleBetween(Eigen::Matrix3f::Identity(), expected);
    double err = start;
    // The tracker keeps its rotation between calls, so each call goes on from where the last one
    // ended.
    for (int call = 0; call < 8; ++call) {
      ASSERT_TRUE(esm.process(&ref, &cur));
      const double now = angleBetween(esm.getRotation().getMatrix(), expected);
      if (call == 0) {
        EXPECT_LT(now, 0.5 * start) << "first call did not converge";
      }
      err = now;
    }
    EXPECT_LT(err, 0.1 * start) << "rotation vector " << w;
    // The tighter of the two limits, as the starts lie between 0.025 and 0.037 rad. 0.001 rad is
    // about 0.16 pixel at the image centre.
    EXPECT_LT(err, 1e-3) << "rotation vector " << w;
  }
}

TEST_F(RenderedPair, HomographyAlignerRecoversHomographyFromPerturbedStart) {
  const cv::Matx33d R2 = test::rotationFromVector({0.02, -0.015, 0.03}) * R_;
  // The camera also moves, so a pure rotation could not explain the second view.
  const cv::Vec3d t2 = t_ + cv::Vec3d(0.004, -0.003, 0.006);
  test::PlaneRenderer renderer(photo_, 0.3);
  // The inverse takes a reference pixel back to the plane and the left factor projects that point
  // into the second view.
  const cv::Matx33d Htrue = renderer.homography(K_, R2, t2) * renderer.homography(K_, R_, t_).inv();
  GrayImage ref = toGray(render(R_, t_)), cur = toGray(render(R2, t2));

  Eigen::Matrix3f Ht;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) Ht(r, c) = float(Htrue(r, c) / Htrue(2, 2));
  // Largest distance in pixels between the two mappings over four points 10 pixels in from the
  // image corners. hnormalized divides by the third coordinate, so the scale of either matrix does
  // not matter.
  auto cornerError = [&](const Eigen::Matrix3f& Hm) {
    double worst = 0;
    for (const Eigen::Vector3f& p : {Eigen::Vector3f(10, 10, 1), Eigen::Vector3f(W - 10, 10, 1),
                                    Eigen::Vector3f(W - 10, H - 10, 1), Eigen::Vector3f(10, H - 10, 1)}) {
      const Eigen::Vector3f a = Hm * p, b = Ht * p;
      worst = std::max(worst, double((a.hnormalized() - b.hnormalized()).norm()));
    }
    return worst;
  };

  // Start off by a shift of two pixels and a 2 % scale.
  Eigen::Matrix3f perturb;
  // Multiplied from the left, this acts on pixels of the current image: (10, 10) goes to (12.2,
  // 8.7), about 2.6 pixels off, and points further out are off by more.
  perturb << 1.02f, 0, 2, 0, 1.02f, -1.5f, 0, 0, 1;
  HomographyESMTracker esm;
  esm.setHomography(perturb * Ht);
  const double start = cornerError(esm.getHomography());
  // Makes sure the start really is wrong; otherwise the final limit would prove nothing.
  ASSERT_GT(start, 2.0);
  for (int call = 0; call < 8; ++call) ASSERT_TRUE(esm.process(&ref, &cur));
  EXPECT_LT(cornerError(esm.getHomography()), 0.25) << "start error " << start;

  // From the identity too: the views differ by a few pixels.
  HomographyESMTracker fromIdentity;
  fromIdentity.setHomography(Eigen::Matrix3f::Identity());
  for (int call = 0; call < 8; ++call) ASSERT_TRUE(fromIdentity.process(&ref, &cur));
  EXPECT_LT(cornerError(fromIdentity.getHomography()), 0.25);
}

}  // namespace
}  // namespace orvexAR
