/*
 * Checks the patch search step by step: affine warp, choice of pyramid level, patch score,
 * alignment, triangulation, then the complete match and epipolar search. The early tests work on
 * photos and synthetic arrays and compare with OpenCV or with formulas computed in place. The
 * later ones render a textured plane from known camera positions, so that the right pixel and
 * depth follow from simple geometry. A matcher keeps its patch buffers and last result between
 * calls. Several tests therefore reuse one matcher, or fill outputs with marker values, to show
 * that a failed call neither uses nor overwrites old state.
 */
#include <gtest/gtest.h>

#include "Tracker/UnifiedTracker/PatchMatcher.h"
#include "Tracker/UnifiedTracker/DistortedCamera.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "foundation/image/GrayImage.h"
#include "tests/support/RoomScene.h"
#include "tests/support/ScanningViews.h"
#include "tests/support/TestData.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace orvexAR {
namespace {

using test::PinholeIntrinsics;
using test::RoomFrame;
using test::RoomRenderOptions;
using test::RoomScene;
using test::ScanningPoints;
using test::ScenePose;

// Compared with the captured standard output character by character, newline included, so it has
// to change together with the message in the matcher. The tests expect it for a finite singular
// matrix as well as for NaN.
constexpr char kNanWarpLine[] = "Affine warp is NaN, probably camera has no translation\n";

std::unique_ptr<GrayImage> grayImageOf(const cv::Mat& gray) {
  // GrayImage receives a width, a height and a pointer but no row stride, so the rows must lie
  // back to back. A matrix with gaps between its rows is cloned first, which packs them.
  const cv::Mat c = gray.isContinuous() ? gray : gray.clone();
  return std::make_unique<GrayImage>(c.cols, c.rows, c.data, false);
}

/// Ten strong corners of a photo, 40 pixels apart and 30 inside its border.
std::vector<cv::Point2f> strongCorners(const cv::Mat& photo) {
  std::vector<cv::Point2f> corners;
  cv::Mat mask = cv::Mat::zeros(photo.size(), CV_8UC1);
  // The mask keeps corners 30 pixels inside, so a 10 x 10 patch moved by the few pixels the tests
  // use stays in the image. The detector may return fewer than ten corners, which is why the
  // callers ask for at least eight.
  mask(cv::Rect(30, 30, photo.cols - 60, photo.rows - 60)).setTo(255);
  cv::goodFeaturesToTrack(photo, corners, 10, 0.05, 40, mask);
  return corners;
}

DistortedCamera camera640() {
  DistortedCamera camera;
  // No distortion is passed, because the homography test describes this camera by its 3 x 3 matrix
  // alone.
  camera.setParameter(640, 480, 640.0f, 640.0f, 320.0f, 240.0f, nullptr);
  return camera;
}

ScenePose translatedBy(const Eigen::Vector3d& centre) {
  ScenePose pose;
  // Poses map world to camera, x = R X + t, so a camera centre C gives t = -R C, which is -C
  // without rotation. A camera moved to x = 0.3 has t.x = -0.3, and the picture moves to the left.
  pose.t = -centre;
  return pose;
}

// A photo on the plane z = 2 in front of a camera at the origin looking
// along +z; the views are renders of it from cameras moved in the plane
// z = 0 (so that the warp between views is the identity).
class PlaneViews : public ::testing::Test {
 protected:
  static constexpr double kPlaneDepth = 2.0;

  void SetUp() override {
    const cv::Mat photo = test::loadTestImage("graf1.png");
    ASSERT_FALSE(photo.empty());
    // The plane reaches 1.6 to each side and 1.2 up and down. At depth 2 and a focal length of 640
    // pixels a view covers only 1.0 and 0.75, so the camera can move by 0.6 in x or 0.45 in y
    // before an edge of the photo shows. The tests move it by at most 0.3.
    scene_.addSurface("plane", Eigen::Vector3d(-1.6, -1.2, kPlaneDepth), Eigen::Vector3d(3.2, 0, 0),
                      Eigen::Vector3d(0, 2.4, 0), photo);
    options_.width = 640;
    options_.height = 480;
    K_ = options_.resolvedIntrinsics();
  }

  // The id defaults to 1 for the reference view; tests holding more views at once pass other ids
  // for them.
  std::unique_ptr<kvFrame> view(const ScenePose& pose, int id = 1) {
    const RoomFrame render = scene_.render(pose, options_);
    return test::makeScanningFrame(render.gray, K_, pose, id);
  }

  /// A measurement of a new point on the plane at whole pixel (u, v) of ref
  /// (whose pose is a translation in z = 0).
  kvMea* planeMeasurement(kvFrame& ref, double u, double v) {
    const ScenePose pose = test::scenePoseOf(ref);
    // Back-projects the pixel to the plane in camera coordinates; the next line takes it to the
    // world with the inverse pose. With a focal length of 640 and the centre at (320, 240), pixel
    // (200, 150) gives (-0.375, -0.28125, 2). Using the plane depth as camera z is right only
    // while the reference camera stays in z = 0 without rotation.
    const Eigen::Vector3d cam((u - K_.cx) / K_.fx * kPlaneDepth, (v - K_.cy) / K_.fy * kPlaneDepth, kPlaneDepth);
    return test::addPointMeasurement(ref, u, v, pose.R.transpose() * (cam - pose.t), points_);
  }

  /// Depth along m's bearing of its point.
  static double trueDepth(const kvMea& m) {
    // This is the length of the ray, not the z coordinate. For a point at (-0.375, -0.28125, 2)
    // seen from the origin it is about 2.054, and the matcher's depths are measured the same way.
    return (m.point->position - m.frame->pos()).norm();
  }

  /// Depths along m's bearing whose epipolar segment in cur (moved by
  /// `baseline` along x from ref) is `length` pixels long, centred in inverse
  /// depth on the true depth.
  void intervalOfLength(const kvMea& m, double baseline, double length, double& dMin, double& dMax) const {
    const double z = trueDepth(m) * m.f().z();
    // A sideways move shifts a pixel by fx * baseline / z, which is linear in inverse depth, so
    // equal steps of 1/z to both sides give equal pixel lengths. For 70 pixels, a baseline of 0.3
    // and fx = 640, half is 70 / 384 = 0.182, and z = 2 becomes the range 1.466 to 3.148. The
    // length must stay below twice the shift of the point itself, here 192 pixels, or the far end
    // turns negative.
    const double half = length / (2.0 * K_.fx * baseline);
    // Dividing by the z of the bearing turns a camera z back into a length along the ray.
    dMin = 1.0 / (1.0 / z + half) / m.f().z();
    dMax = 1.0 / (1.0 / z - half) / m.f().z();
  }

  RoomScene scene_;
  RoomRenderOptions options_;
  PinholeIntrinsics K_;
  ScanningPoints points_;
};

TEST(PatchMatcherWarp, WarpMatchesOpenCvInverseMapWarp) {
  const cv::Mat photo = test::loadTestImage("graf1.png");
  ASSERT_FALSE(photo.empty());
  cv::Mat half;
  // Area averaging by two makes the image that stands for pyramid level 1.
  cv::resize(photo, half, cv::Size(photo.cols / 2, photo.rows / 2), 0, 0, cv::INTER_AREA);
  struct Case {
    double a00, a01, a10, a11;
    int levelRef, searchLevel;
  };
  const Case cases[] = {
      {1.0, 0.0, 0.0, 1.0, 0, 0},
      {1.2, 0.3, -0.2, 0.9, 0, 0},
      {0.8, -0.25, 0.15, 1.1, 1, 0},
      {2.1, 0.4, -0.3, 1.9, 0, 1},
      {3.5, 0.2, 0.1, 4.2, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a00);
    const cv::Mat& level = c.levelRef == 0 ? photo : half;
    const auto img = grayImageOf(level);
    const Eigen::Vector2d pxRef(401.3, 297.7);
    Eigen::Matrix2d A;
    A << c.a00, c.a01, c.a10, c.a11;
    uint8_t ours[100];
    ASSERT_TRUE(PatchMatcher::warpAffine(A, img.get(), pxRef, c.levelRef, c.searchLevel, 5, ours));

    // The patch is laid out in the search image, so sampling needs the inverse warp. One patch
    // pixel at search level 2 spans 4 pixels of the full-size image, hence the factor
    // 2^searchLevel.
    const Eigen::Matrix2d Ainv = A.inverse() * std::ldexp(1.0, c.searchLevel);
    // The reference pixel is given at level 0, while the samples come from the level image: at
    // level 1 (401.3, 297.7) becomes (200.65, 148.85).
    const Eigen::Vector2d centre = pxRef / std::ldexp(1.0, c.levelRef);
    // Puts patch pixel (5, 5), not the middle between pixels, on the reference position, as the
    // matcher does with a half size of 5.
    const Eigen::Vector2d origin = centre - Ainv * Eigen::Vector2d(5, 5);
    const cv::Mat M = (cv::Mat_<double>(2, 3) << Ainv(0, 0), Ainv(0, 1), origin.x(), Ainv(1, 0), Ainv(1, 1),
                       origin.y());
    cv::Mat theirs;
    cv::warpAffine(level, theirs, M, cv::Size(10, 10), cv::WARP_INVERSE_MAP | cv::INTER_LINEAR);
    int compared = 0;
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 10; ++x) {
        const Eigen::Vector2d q = Ainv * Eigen::Vector2d(x - 5, y - 5) + centre;
        const int qx = int(std::floor(q.x())), qy = int(std::floor(q.y()));
        const uint8_t n[4] = {level.at<uint8_t>(qy, qx), level.at<uint8_t>(qy, qx + 1), level.at<uint8_t>(qy + 1, qx),
                              level.at<uint8_t>(qy + 1, qx + 1)};
        // OpenCV rounds sampling positions to 1/32 pixel, so the two results drift apart where the
        // neighbours differ strongly. Only samples whose four neighbours lie within 31 grey levels
        // are compared, which keeps the rounding error inside the tolerance of 2.
        if (*std::max_element(n, n + 4) - *std::min_element(n, n + 4) >= 32) continue;
        EXPECT_LE(std::abs(int(ours[y * 10 + x]) - int(theirs.at<uint8_t>(y, x))), 2) << x << ", " << y;
        ++compared;
      }
    }
    // Keeps the comparison from passing on a patch where nearly every sample was skipped.
    EXPECT_GT(compared, 30);
  }
}

TEST(PatchMatcherWarp, OutsideSamplesAreZeroAndASingularWarpKeepsThePatch) {
  cv::Mat flat(40, 40, CV_8UC1, cv::Scalar(100));
  const auto img = grayImageOf(flat);
  uint8_t patch[100];
  ASSERT_TRUE(PatchMatcher::warpAffine(Eigen::Matrix2d::Identity(), img.get(), Eigen::Vector2d(2.0, 20.0), 0, 0, 5,
                                       patch));
  // Columns 0 to 2 sample x = -3 to -1.
  for (int x = 0; x < 10; ++x) EXPECT_EQ(patch[50 + x], x < 3 ? 0 : 100) << x;

  // A marker value: a refused warp must leave all 100 bytes as they were.
  std::fill(patch, patch + 100, uint8_t(7));
  Eigen::Matrix2d singular;
  // The determinant is 1 * 4 - 2 * 2 = 0, so no inverse exists although every entry is finite.
  singular << 1.0, 2.0, 2.0, 4.0;
  const Eigen::Matrix2d broken = Eigen::Matrix2d::Constant(std::nan(""));
  for (const Eigen::Matrix2d& A : {singular, broken}) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(PatchMatcher::warpAffine(A, img.get(), Eigen::Vector2d(20.0, 20.0), 0, 0, 5, patch));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kNanWarpLine);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(patch[i], 7);
  }
}

// The warp against the derivative of the homography that the plane
// n^T X = d (n = (0, 0, 1) in the reference camera) induces between the two
// views, at the reference pixel.
TEST(PatchMatcherWarp, AffineWarpIsTheDerivativeOfThePlaneHomography) {
  const DistortedCamera camera = camera640();
  const Eigen::Matrix3d K = camera.getCameraMatrix();
  struct Case {
    Vector6d motion;
    double u, v, d;
    int level;
  };
  const Case cases[] = {
      {(Vector6d() << 0.2, -0.1, 0.05, 0.02, 0.1, -0.03).finished(), 250, 300, 2.0, 0},
      {(Vector6d() << -0.3, 0.05, 0.2, -0.1, 0.05, 0.2).finished(), 420, 130, 1.5, 1},
      {(Vector6d() << 0.1, 0.1, -0.1, 0.05, -0.08, 0.0).finished(), 330, 250, 3.0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    const SE3d T = SE3d::exp(c.motion);
    const Eigen::Vector2d pxRef(c.u, c.v);
    const Eigen::Vector3d f = camera.cam2world(pxRef);
    Eigen::Matrix2d A;
    // The plane fixes the z of the point at d, while the function takes the depth along the unit
    // bearing, hence the division by f.z.
    PatchMatcher::getWarpMatrixAffine(&camera, &camera, pxRef, f, c.d / f.z(), T, c.level, A);

    // For points on the plane n^T X / d = 1, so R X + t can be written (R + t n^T / d) X, a linear
    // map that needs no depth per pixel.
    const Eigen::Matrix3d H =
        K * (T.rotationMatrix() + T.translation() * Eigen::Vector3d(0, 0, 1).transpose() / c.d) * K.inverse();
    const Eigen::Vector3d w = H * Eigen::Vector3d(c.u, c.v, 1.0);
    Eigen::Matrix2d Jh;
    for (int r = 0; r < 2; ++r) {
      // Quotient rule for the projected pixel w(r) / w.z: its derivative by u (k = 0) or v (k =
      // 1).
      for (int k = 0; k < 2; ++k) Jh(r, k) = (H(r, k) * w.z() - H(2, k) * w(r)) / (w.z() * w.z());
    }
    // One pixel step at the reference level is 2^level pixels at level 0, so the warp of a level 2
    // patch is four times the derivative.
    const Eigen::Matrix2d expected = Jh * std::ldexp(1.0, c.level);
    EXPECT_LT((A - expected).norm(), 0.01 * expected.norm()) << A << "\n" << expected;
  }
}

TEST(PatchMatcherWarp, SearchLevelFollowsTheWarpsArea) {
  struct Case {
    double det;
    int maxLevel, level;
  };
  // Each level divides the area by 4, and the level rises while the area is above 3. So 12 / 4 = 3
  // stops at level 1, but 12.5 / 4 = 3.125 goes on to level 2. The cap wins for 500, and a cap of
  // 0 or below, or a negative determinant, gives level 0.
  const Case cases[] = {{1.0, 2, 0}, {3.0, 2, 0}, {3.5, 2, 1}, {12.0, 2, 1}, {12.5, 2, 2},
                        {48.0, 2, 2}, {500.0, 2, 2}, {48.0, 0, 0}, {48.0, -1, 0}, {-5.0, 2, 0}};
  for (const Case& c : cases) {
    const Eigen::Matrix2d A = Eigen::Vector2d(c.det, 1.0).asDiagonal();
    EXPECT_EQ(PatchMatcher::getBestSearchLevel(A, c.maxLevel), c.level) << c.det << " " << c.maxLevel;
  }
}

TEST(PatchScore, IsTheZeroMeanSumOfSquaredDifferences) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  struct Case {
    int stride;
    int lo, hi;  // value range of the current image
  };
  // The strides cover tightly packed and padded rows, an odd width among them; the value ranges
  // cover full contrast, low contrast and the constant extremes 0 and 255.
  const Case cases[] = {{8, 0, 255}, {37, 0, 255}, {64, 120, 130}, {11, 255, 255}, {8, 0, 0}};
  for (const Case& c : cases) {
    uint8_t A[64];
    for (uint8_t& a : A) a = uint8_t(byte(rng));
    std::vector<uint8_t> image(size_t(c.stride) * 12);
    std::uniform_int_distribution<int> value(c.lo, c.hi);
    for (uint8_t& b : image) b = uint8_t(value(rng));
    // Starts two rows down and about midway along the row, so that a wrong stride reads different
    // pixels. With stride 37 the column is 14, with stride 8 it is 0.
    const uint8_t* B = image.data() + 2 * c.stride + (c.stride - 8) / 2;
    int sumD = 0, sumD2 = 0;
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        const int d = int(B[y * c.stride + x]) - int(A[y * 8 + x]);
        sumD += d;
        sumD2 += d * d;
      }
    }
    const PatchScore score(A);
    // The division by 64 truncates, and the scores are compared exactly, so the order of the
    // integer operations matters. The largest sum, 64 * 255 = 16320, has a square of about 2.7 *
    // 10^8, which fits an int.
    EXPECT_EQ(score.computeScore(B, c.stride), sumD2 - sumD * sumD / 64) << c.stride;
  }
  uint8_t A[64];
  // The values end at 189, so adding 20 does not wrap a byte. The difference sum is then 1280, and
  // 64 * 400 - 1280^2 / 64 = 0.
  for (int i = 0; i < 64; ++i) A[i] = uint8_t(3 * i);
  uint8_t shifted[64];
  for (int i = 0; i < 64; ++i) shifted[i] = uint8_t(A[i] + 20);
  EXPECT_EQ(PatchScore(A).computeScore(shifted, 8), 0);  // an offset costs nothing
}

// Sub-pixel shifts of patches at the corners of a photo, the search image
// brighter by 10 grey levels.
TEST(PatchMatcherAlign, Align2DRecoversShiftAndOffset) {
  const cv::Mat original = test::loadTestImage("graf1.png");
  ASSERT_FALSE(original.empty());
  // Scaled down first, so that the brighter copy does not saturate.
  cv::Mat photo, brighter;
  // White becomes 204, and 214 after the offset, still below 255.
  original.convertTo(photo, CV_8U, 0.8);
  cv::add(photo, cv::Scalar(10), brighter);
  const auto img = grayImageOf(photo);
  const auto search = grayImageOf(brighter);
  const std::vector<cv::Point2f> corners = strongCorners(photo);
  ASSERT_GE(corners.size(), 8u);
  const Eigen::Vector2d shifts[] = {{0.3, -0.4}, {1.5, 0.7}, {-2.0, 1.0}, {0.0, 2.0}, {-1.2, -1.6}};
  int converged = 0, total = 0;
  for (const cv::Point2f& corner : corners) {
    // The fraction makes the reference patch an interpolated one, so the right answer is never a
    // whole pixel.
    const Eigen::Vector2d truth(corner.x + 0.37, corner.y + 0.61);
    PatchMatcher matcher;
    ASSERT_TRUE(PatchMatcher::warpAffine(Eigen::Matrix2d::Identity(), img.get(), truth, 0, 0, 5,
                                         matcher.patchWithBorder));
    // Derives the inner patch from the bordered one, so it has to follow each new warp. Both are
    // then reused for all shifts of this corner.
    matcher.createPatchFromPatchWithBorder();
    for (const Eigen::Vector2d& shift : shifts) {
      Eigen::Vector2d px = truth + shift;
      ++total;
      // A start that does not converge is only counted; one that converges to a wrong place fails
      // the test below. With ten corners, 45 of the 50 starts must converge.
      if (!matcher.align2D(search.get(), matcher.patchWithBorder, matcher.patch, 10, px, 0.03)) continue;
      ++converged;
      EXPECT_LT((px - truth).norm(), 0.05) << corner << " shift " << shift.transpose();
      // The offset the alignment adds to the search patch (the reference is
      // also truncated, half a grey level darker on average).
      EXPECT_NEAR(matcher.meanOffset, -10.5, 1.5);
    }
  }
  EXPECT_GE(converged, total * 9 / 10);
}

TEST(PatchMatcherAlign, Align1DRecoversAShiftAlongItsDirection) {
  const cv::Mat photo = test::loadTestImage("graf1.png");
  ASSERT_FALSE(photo.empty());
  const auto img = grayImageOf(photo);
  const std::vector<cv::Point2f> corners = strongCorners(photo);
  ASSERT_GE(corners.size(), 8u);
  // Unit vectors, so that the distances below are in pixels.
  const Eigen::Vector2f directions[] = {{1.0f, 0.0f}, {0.6f, 0.8f}, {-0.28f, 0.96f}};
  int converged = 0, total = 0;
  for (const cv::Point2f& corner : corners) {
    const Eigen::Vector2d truth(corner.x + 0.21, corner.y - 0.33);
    PatchMatcher matcher;
    ASSERT_TRUE(PatchMatcher::warpAffine(Eigen::Matrix2d::Identity(), img.get(), truth, 0, 0, 5,
                                         matcher.patchWithBorder));
    matcher.createPatchFromPatchWithBorder();
    for (const Eigen::Vector2f& dir : directions) {
      for (double along : {-1.5, 0.8}) {
        // The start is displaced exactly along the search direction, since a search on a line
        // cannot correct an error across it. For (0.6, 0.8) and -1.5 the displacement is (-0.9,
        // -1.2).
        Eigen::Vector2d px = truth + along * dir.cast<double>();
        ++total;
        if (!PatchMatcher::align1D(img.get(), dir, matcher.patchWithBorder, matcher.patch, 10, px, 0.03)) continue;
        ++converged;
        EXPECT_LT((px - truth).norm(), 0.05) << corner << " along " << along;
      }
    }
  }
  EXPECT_GE(converged, total * 9 / 10);
}

TEST(PatchMatcherAlign, FailsOnBadPositionsAndDarkPatches) {
  cv::Mat dark(60, 60, CV_8UC1, cv::Scalar(5));
  cv::Mat textured(60, 60, CV_8UC1);
  cv::RNG(9).fill(textured, cv::RNG::UNIFORM, 40, 200);
  const auto darkImg = grayImageOf(dark);
  const auto img = grayImageOf(textured);
  PatchMatcher matcher;
  ASSERT_TRUE(PatchMatcher::warpAffine(Eigen::Matrix2d::Identity(), img.get(), Eigen::Vector2d(30, 30), 0, 0, 5,
                                       matcher.patchWithBorder));
  matcher.createPatchFromPatchWithBorder();
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // In turn: NaN, infinity, 3.5 pixels from the left edge, 3.8 from the bottom edge of the 60
  // pixel image, and coordinates too large for an int.
  const Eigen::Vector2d starts[] = {{nan, 30.0}, {30.0, inf}, {3.5, 30.0}, {30.0, 56.2}, {-1e12, 1e12}};
  for (const Eigen::Vector2d& start : starts) {
    Eigen::Vector2d px = start;
    EXPECT_FALSE(matcher.align2D(img.get(), matcher.patchWithBorder, matcher.patch, 10, px, 0.03)) << start;
    px = start;
    EXPECT_FALSE(PatchMatcher::align1D(img.get(), Eigen::Vector2f(1, 0), matcher.patchWithBorder, matcher.patch, 10,
                                       px, 0.03))
        << start;
  }
  Eigen::Vector2d px(30.0, 30.0);
  EXPECT_FALSE(matcher.align2D(darkImg.get(), matcher.patchWithBorder, matcher.patch, 10, px, 0.03));
  px = Eigen::Vector2d(30.0, 30.0);
  EXPECT_FALSE(PatchMatcher::align1D(darkImg.get(), Eigen::Vector2f(1, 0), matcher.patchWithBorder, matcher.patch, 10,
                                     px, 0.03));
  // The counterpart to the failures above: the same patch and start succeed on the textured image,
  // so it was the positions and the dark image that were refused.
  px = Eigen::Vector2d(30.0, 30.0);
  EXPECT_TRUE(matcher.align2D(img.get(), matcher.patchWithBorder, matcher.patch, 10, px, 0.03));
}

TEST(PatchMatcherGeometry, TriangulationAgreesWithOpenCv) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int i = 0; i < 20; ++i) {
    const SE3d T = SE3d::exp((Vector6d() << 0.3 * unit(rng), 0.3 * unit(rng), 0.1 * unit(rng), 0.1 * unit(rng),
                              0.1 * unit(rng), 0.1 * unit(rng))
                                 .finished());
    const Eigen::Vector3d X(unit(rng), unit(rng), 3.0 + unit(rng));
    const Eigen::Vector3d Xc = T * X;
    double depth = 0.0;
    // The transform takes the first camera's coordinates to the second's, both bearings have unit
    // length, and the result is the distance along the first one.
    ASSERT_TRUE(PatchMatcher::depthFromTriangulation(T, X.normalized(), Xc.normalized(), depth));

    const Eigen::Matrix<double, 3, 4> P2 = T.matrix().topRows<3>();
    // The first camera is [I | 0] and the second [R | t]. Without a camera matrix the image points
    // have to be normalised coordinates, x / z and y / z.
    cv::Mat P1cv = (cv::Mat_<double>(3, 4) << 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0);
    cv::Mat P2cv(3, 4, CV_64F);
    for (int r = 0; r < 3; ++r) {
      for (int k = 0; k < 4; ++k) P2cv.at<double>(r, k) = P2(r, k);
    }
    cv::Mat x1 = (cv::Mat_<double>(2, 1) << X.x() / X.z(), X.y() / X.z());
    cv::Mat x2 = (cv::Mat_<double>(2, 1) << Xc.x() / Xc.z(), Xc.y() / Xc.z());
    cv::Mat h4;
    cv::triangulatePoints(P1cv, P2cv, x1, x2, h4);
    cv::Mat h;
    h4.convertTo(h, CV_64F);
    const Eigen::Vector3d Xcv(h.at<double>(0) / h.at<double>(3), h.at<double>(1) / h.at<double>(3),
                              h.at<double>(2) / h.at<double>(3));
    // OpenCV's point is compared with a relative tolerance; the known point, with noise-free
    // bearings, is held to 1e-9.
    EXPECT_NEAR(depth, Xcv.norm(), 1e-6 * Xcv.norm());
    EXPECT_NEAR(depth, X.norm(), 1e-9);
  }
  // No baseline: the rays are parallel.
  const SE3d rotation(SO3d::exp(Eigen::Vector3d(0.1, 0.0, 0.0)), Eigen::Vector3d::Zero());
  const Eigen::Vector3d f = Eigen::Vector3d(0.1, 0.2, 1.0).normalized();
  double depth = -1.0;
  // Both bearings describe one direction seen by a turned camera, so any depth fits. The -1 set
  // before must survive the refusal.
  EXPECT_FALSE(PatchMatcher::depthFromTriangulation(rotation, f, rotation.so3() * f, depth));
  EXPECT_EQ(depth, -1.0);
}

TEST_F(PlaneViews, MatchFindsAPointNearItsPrediction) {
  auto ref = view(ScenePose());
  // With a focal length of 640, moves of 0.1 and -0.05 at depth 2 shift the picture by -32 and +16
  // pixels.
  auto cur = view(translatedBy({0.1, -0.05, 0.0}), 2);
  const double offsets[][2] = {{1.2, -0.8}, {-0.6, 1.7}, {0.0, 0.0}};
  int found = 0;
  for (const cv::Point2i p : {cv::Point2i(200, 150), cv::Point2i(320, 240), cv::Point2i(450, 330)}) {
    kvMea* m = planeMeasurement(*ref, p.x, p.y);
    // On the plane the move shifts every pixel by (-32, 16).
    const Eigen::Vector2d truth(p.x - 32.0, p.y + 16.0);
    for (const auto& o : offsets) {
      // A new matcher for each start, so no result can come from an earlier patch.
      PatchMatcher matcher;
      Eigen::Vector2d px = truth + Eigen::Vector2d(o[0], o[1]);
      if (!matcher.match(m->point, cur.get(), px)) continue;
      ++found;
      EXPECT_EQ(matcher.referenceMeasurement, m);
      // The views differ by a shift only, so the warp has area 1 and the search stays at level 0.
      EXPECT_EQ(matcher.searchLevel, 0);
      EXPECT_LT((px - truth).norm(), 0.1) << p;
    }
  }
  // One of the nine starts may fail to converge.
  EXPECT_GE(found, 8);
}

TEST_F(PlaneViews, MatchFailsWhenEveryViewIsBeyondSixtyDegrees) {
  auto ref = view(ScenePose());
  kvMea* m = planeMeasurement(*ref, 320, 240);
  // A camera beside the point, looking at it from 61 degrees off the
  // reference view.
  const Eigen::Vector3d point = m->point->position;
  const double angle = 61.0 * M_PI / 180.0;
  // Two units from the point and turned by 61 degrees, just past the limit of 60.
  const Eigen::Vector3d centre = point + 2.0 * Eigen::Vector3d(std::sin(angle), 0.0, -std::cos(angle));
  const ScenePose side = test::lookAtZUp(centre, point);
  auto cur = test::makeScanningFrame(cv::Mat(480, 640, CV_8UC1, cv::Scalar(128)), K_, side, 2);
  PatchMatcher matcher;
  Eigen::Vector2d px(320, 240);
  EXPECT_FALSE(matcher.match(m->point, cur.get(), px));
  // A failed match leaves the caller's prediction as it was.
  EXPECT_EQ(px, Eigen::Vector2d(320, 240));
}

// The warp of a reference measurement whose bearing is zero cannot be
// inverted: after a successful match of the same patch, the search must
// fail instead of aligning the previous call's patch.
TEST_F(PlaneViews, SingularWarpFailsEvenAfterASuccessfulCall) {
  auto ref = view(ScenePose());
  auto same = view(ScenePose(), 2);
  kvMea* good = planeMeasurement(*ref, 320, 240);
  kvMea* bad = planeMeasurement(*ref, 320, 240);
  // With a zero bearing all the points back-projected along it coincide, so the warp loses its
  // rank. Each measurement has a point of its own, so the match of this point cannot fall back on
  // the good one.
  bad->f() = Eigen::Vector3d::Zero();

  PatchMatcher matcher;
  Eigen::Vector2d px(320.8, 239.4);
  ASSERT_TRUE(matcher.match(good->point, same.get(), px));
  // The same start, one pixel from the right answer, that has just succeeded: if the failed warp
  // were ignored, the patch left in the matcher would align again and return true.
  px = Eigen::Vector2d(320.8, 239.4);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(matcher.match(bad->point, same.get(), px));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kNanWarpLine);
  EXPECT_EQ(px, Eigen::Vector2d(320.8, 239.4));

  // matchEpipolar: a successful search, then one with an estimated depth of
  // 0 between views without translation.
  auto moved = view(translatedBy({0.3, 0.0, 0.0}), 3);
  double dMin = 0, dMax = 0, depth = 0;
  intervalOfLength(*good, 0.3, 40.0, dMin, dMax);
  ASSERT_TRUE(matcher.matchEpipolar(ref.get(), moved.get(), good, trueDepth(*good), dMin, dMax, depth));
  const Eigen::Vector2d matched = matcher.matchedPixel;
  testing::internal::CaptureStdout();
  // At depth 0 the point falls on the camera centre that both views share, and its projection has
  // no defined value. The pixel of the search before must remain.
  EXPECT_FALSE(matcher.matchEpipolar(ref.get(), same.get(), good, 0.0, dMin, dMax, depth));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), kNanWarpLine);
  EXPECT_EQ(matcher.matchedPixel, matched);
}

TEST_F(PlaneViews, EpipolarSearchFindsTheDepth) {
  auto ref = view(ScenePose());
  auto cur = view(translatedBy({0.3, 0.0, 0.0}), 2);
  struct Case {
    int u, v;
    double length;
  };
  // Segments of 70 pixels (100 steps) are walked, 1.5 pixels are aligned
  // from their midpoint.
  const Case cases[] = {{200, 200, 70.0}, {300, 260, 70.0}, {420, 180, 40.0}, {260, 320, 1.5}, {380, 300, 1.5},
                        {330, 150, 12.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.u) + ", " + std::to_string(c.v) + ": " + std::to_string(c.length));
    kvMea* m = planeMeasurement(*ref, c.u, c.v);
    double dMin = 0, dMax = 0, depth = 0;
    intervalOfLength(*m, 0.3, c.length, dMin, dMax);
    PatchMatcher matcher;
    // The estimate is the middle of the interval, not the truth. For 70 pixels it is 2.31 in z
    // instead of 2, so the depth has to come from the image.
    ASSERT_TRUE(matcher.matchEpipolar(ref.get(), cur.get(), m, 0.5 * (dMin + dMax), dMin, dMax, depth));
    EXPECT_NEAR(depth, trueDepth(*m), 0.01 * trueDepth(*m));
    EXPECT_EQ(matcher.searchLevel, 0);
    // The move of 0.3 shifts the plane's pixels by 640 x 0.3 / 2 = 96.
    EXPECT_LT((matcher.matchedPixel - Eigen::Vector2d(c.u - 96.0, c.v)).norm(), 0.1);
  }
}

TEST_F(PlaneViews, EpipolarSearchRefusesBadSegments) {
  auto ref = view(ScenePose());
  auto cur = view(translatedBy({0.3, 0.0, 0.0}), 2);
  kvMea* m = planeMeasurement(*ref, 300, 220);
  kvMea* edgelet = planeMeasurement(*ref, 300, 220);
  edgelet->type = kvMea::EDGELET;
  const double d = trueDepth(*m);
  double dMin = 0, dMax = 0, depth = 0;
  // Not a possible result inside the image, so any write to the matched pixel shows.
  const Eigen::Vector2d untouched(-7.0, -7.0);

  // 70.7 pixels would take 101 steps.
  intervalOfLength(*m, 0.3, 70.7 * (1.0 + 1e-9), dMin, dMax);
  PatchMatcher matcher;
  matcher.matchedPixel = untouched;
  EXPECT_FALSE(matcher.matchEpipolar(ref.get(), cur.get(), m, d, dMin, dMax, depth));
  EXPECT_EQ(matcher.matchedPixel, untouched);

  // Edgelets: the segment runs along x; the agreement of the gradient with
  // it decides before any sample is taken (a short segment sets the
  // matched pixel to its midpoint at once).
  intervalOfLength(*m, 0.3, 1.5, dMin, dMax);
  for (double cosine : {0.71, 0.69, -0.71, -0.69}) {
    SCOPED_TRACE(cosine);
    // The segment runs along x, so the first component of this unit gradient is the cosine between
    // the two. The sign does not count, only whether its size exceeds 0.7.
    edgelet->grad() = Eigen::Vector2d(cosine, std::sqrt(1.0 - cosine * cosine));
    matcher.matchedPixel = untouched;
    // The return value is left out on purpose of the check, as the alignment after the gradient
    // test may succeed or fail; only the write to the matched pixel tells whether the search went
    // on.
    matcher.matchEpipolar(ref.get(), cur.get(), edgelet, d, dMin, dMax, depth);
    EXPECT_EQ(matcher.matchedPixel != untouched, std::fabs(cosine) > 0.7);
  }

  // Interval ends behind the new camera, at a depth near 0, or giving an
  // enormous or non-finite segment.
  struct Case {
    const char* what;
    Eigen::Vector3d centre;  // of the new camera
    double dMin, dMax;
  };
  // Divides a wanted camera z to give the length along the bearing that reaches it.
  const double z = m->f().z();
  const double inf = std::numeric_limits<double>::infinity();
  // The camera centre's z is subtracted from the depth: a centre at 0.5 and an end at 0.5 + 1e-5
  // leave 1e-5 in front of the camera. In the fourth case a sideways move of 30 seen at 2e-6 gives
  // 640 * 30 / 2e-6, about 10^10 pixels, more than an int holds.
  const Case cases[] = {
      {"near end behind", {0.0, 0.0, 1.0}, 0.5, 3.0},
      {"near end at 1e-7", {0.0, 0.0, 0.5}, (0.5 + 1e-7) / z, 3.0},
      {"near end at 1e-5: 10^7 pixels", {0.3, 0.0, 0.5}, (0.5 + 1e-5) / z, 3.0},
      {"near end at 2e-6: beyond int", {30.0, 0.0, 0.5}, (0.5 + 2e-6) / z, 3.0},
      {"infinite far end", {0.3, 0.0, 0.0}, 1.0, inf},
      {"NaN near end", {0.3, 0.0, 0.0}, std::nan(""), 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto moved = test::makeScanningFrame(cv::Mat(480, 640, CV_8UC1, cv::Scalar(128)), K_, translatedBy(c.centre), 3);
    // One matcher serves all the cases, so the marker is set again before each.
    matcher.matchedPixel = untouched;
    EXPECT_FALSE(matcher.matchEpipolar(ref.get(), moved.get(), m, d, c.dMin, c.dMax, depth));
    EXPECT_EQ(matcher.matchedPixel, untouched);
  }
}

}  // namespace
}  // namespace orvexAR
