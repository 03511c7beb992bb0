#include "Tracker/UnifiedTracker/Initializer.h"

#include "Tracker/UnifiedTracker/DistortedCamera.h"
#include "Tracker/UnifiedTracker/EssentialPose.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "tests/support/CameraPath.h"
#include "tests/support/RoomScene.h"
#include "tests/support/ScanningViews.h"
#include "tests/support/SharedRoomScene.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace orvexAR {
namespace {

using test::PinholeIntrinsics;
using test::ScenePose;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kCell = 25;
constexpr double kHalfSide = 4.5;  // blobs are 9 x 9 pixels

PinholeIntrinsics blobIntrinsics() {
  PinholeIntrinsics K;
  K.fx = K.fy = 500.0;
  K.cx = 320.0;
  K.cy = 240.0;
  return K;
}

/// A blob: a bright square whose centre is at `ref` in the first view and
/// moves by `motion` pixels over the following views.
struct Blob {
  cv::Point2d ref;
  cv::Point2d motion;
};

/// Grey image with a 9 x 9 random texture per centre (the same texture for
/// the same blob in every view), drawn at 4 x 4 samples per pixel so that
/// quarter-pixel positions show.
cv::Mat blobImage(const std::vector<cv::Point2d>& centres) {
  constexpr int kSuper = 4;
  cv::Mat fine(kHeight * kSuper, kWidth * kSuper, CV_8UC1, cv::Scalar(90));
  for (size_t i = 0; i < centres.size(); ++i) {
    std::mt19937 random(uint32_t(1000 + i));
    std::uniform_int_distribution<int> value(20, 250);
    const int x0 = int(std::lround((centres[i].x - kHalfSide + 0.5) * kSuper));
    const int y0 = int(std::lround((centres[i].y - kHalfSide + 0.5) * kSuper));
    for (int ty = 0; ty < 9; ++ty) {
      for (int tx = 0; tx < 9; ++tx) {
        const cv::Rect texel(x0 + tx * kSuper, y0 + ty * kSuper, kSuper, kSuper);
        fine(texel & cv::Rect(0, 0, fine.cols, fine.rows)).setTo(value(random));
      }
    }
  }
  cv::Mat gray;
  cv::resize(fine, gray, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_AREA);
  return gray;
}

/// Centre of grid cell (row, column), where the extractor finds one corner.
cv::Point2d cellCentre(int row, int column) { return cv::Point2d(column * kCell + 12, row * kCell + 12); }

/// The motion of a point at depth z when the camera moves sideways by
/// `baseline` (x_cur = x_ref - (baseline, 0, 0)).
cv::Point2d sidewaysMotion(double z, double baseline) { return cv::Point2d(-500.0 * baseline / z, 0.0); }

/// Blobs in the cells of every second row and every second column from
/// column 3 on, at depths spread over [2.5, 4], the camera moving sideways
/// by `baseline`; `count` of them (at most 99).
std::vector<Blob> sidewaysBlobs(int count, double baseline, uint32_t seed = 3) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> depth(2.5, 4.0);
  std::vector<Blob> blobs;
  for (int row = 1; row < kHeight / kCell && int(blobs.size()) < count; row += 2) {
    for (int column = 3; column < kWidth / kCell - 1 && int(blobs.size()) < count; column += 2) {
      blobs.push_back({cellCentre(row, column), sidewaysMotion(depth(random), baseline)});
    }
  }
  EXPECT_EQ(int(blobs.size()), count);
  return blobs;
}

/// The blobs after a share s of their motion.
std::vector<cv::Point2d> blobsAt(const std::vector<Blob>& blobs, double s) {
  std::vector<cv::Point2d> out;
  for (const Blob& b : blobs) out.push_back(b.ref + s * b.motion);
  return out;
}

/// An initialiser on its own map and camera, and the frames it was fed
/// (the caller's frames outlive the calls, as in a scanning mode).
struct Rig {
  kvMap map;
  DistortedCamera camera;
  Initializer initializer;
  PinholeIntrinsics K;
  std::vector<std::unique_ptr<kvFrame>> frames;

  explicit Rig(const PinholeIntrinsics& intrinsics = blobIntrinsics(), int width = kWidth, int height = kHeight)
      : K(intrinsics) {
    camera.setParameter(width, height, float(K.fx), float(K.fy), float(K.cx), float(K.cy), nullptr);
    initializer.initialize();
    initializer.setMap(&map);
    initializer.setCamera(&camera);
  }
  kvFrame* frame(const cv::Mat& gray) {
    frames.push_back(test::makeScanningFrame(gray, K, ScenePose(), int(frames.size()) + 1));
    return frames.back().get();
  }
  /// The first view of the blobs as the first keyframe.
  bool first(const std::vector<Blob>& blobs) { return initializer.processFirstKeyframe(frame(blobImage(blobsAt(blobs, 0.0)))); }
  /// Follows the blobs in `steps` equal steps; the last result.
  int follow(const std::vector<Blob>& blobs, int steps = 8) {
    int result = Initializer::KEEP_FOLLOWING;
    for (int i = 1; i <= steps && result == Initializer::KEEP_FOLLOWING; ++i) {
      result = initializer.processSecondKeyframe(frame(blobImage(blobsAt(blobs, double(i) / steps))));
    }
    return result;
  }
  /// Measurements of the second keyframe that still have a point.
  std::vector<const kvMea*> linkedMeasurements(int keyframe) {
    std::vector<const kvMea*> out;
    kvFrame* kf = map.getFrame(keyframe);
    if (kf == nullptr) return out;
    for (const kvMea* m : kf->getMeasurements()) {
      if (m->point != nullptr) out.push_back(m);
    }
    return out;
  }
};

bool isIdentityBytes(const kvFrame& f) {
  const double q[4] = {0.0, 0.0, 0.0, 1.0};
  const double t[3] = {0.0, 0.0, 0.0};
  return std::memcmp(f.quaternion.coeffs().data(), q, sizeof(q)) == 0 &&
         std::memcmp(f.translation.data(), t, sizeof(t)) == 0;
}

double angleDeg(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  return std::acos(std::max(-1.0, std::min(1.0, a.normalized().dot(b.normalized())))) * 180.0 / M_PI;
}

// ---- First keyframe ----

TEST(Initializer, FirstKeyframeNeedsMoreThanSixtyCorners) {
  struct Case {
    int blobs;
    bool accepted;
  };
  for (const Case& c : {Case{60, false}, Case{61, true}, Case{0, false}}) {
    Rig rig;
    const std::vector<Blob> blobs = sidewaysBlobs(c.blobs, 0.25);
    kvFrame* frame = rig.frame(blobImage(blobsAt(blobs, 0.0)));
    frame->translation = Eigen::Vector3d(1.0, 2.0, 3.0);  // a stale pose is replaced
    EXPECT_EQ(rig.initializer.processFirstKeyframe(frame), c.accepted) << c.blobs;
    EXPECT_EQ(rig.initializer.getReferencePixels().size(), size_t(c.blobs));
    EXPECT_EQ(rig.map.getMappointCount(), c.blobs);  // display points
    ASSERT_EQ(rig.map.getFrames().size(), 1u);
    EXPECT_TRUE(isIdentityBytes(*rig.map.getFrame(0)));
    EXPECT_EQ(rig.map.getFrame(0)->measurementCount(), 0u);
    // The display point of a corner is its unit-plane position.
    for (kvPoint* p : rig.map.getMappoints()) {
      EXPECT_NEAR(p->bootstrapPosition[0], (p->bootstrapPixel[0] - 320.0) / 500.0, 1e-6);
      EXPECT_EQ(p->bootstrapPosition[2], 1.0f);
    }
  }
}

// A blank wall has no corners: the initialiser waits for a first keyframe
// however many frames come, and each attempt leaves one keyframe.
TEST(Initializer, BlankWallNeverGetsAFirstKeyframe) {
  Rig rig;
  const cv::Mat wall(kHeight, kWidth, CV_8UC1, cv::Scalar(128));
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(rig.initializer.process(rig.frame(wall)));
    EXPECT_FALSE(rig.initializer.isFirstKeyframeDone());
    EXPECT_EQ(rig.map.getFrames().size(), 1u);
  }
}

TEST(Initializer, WithoutMapOrCameraNothingHappens) {
  Initializer bare;
  bare.initialize();
  kvMap map;
  auto frame = test::makeScanningFrame(blobImage(blobsAt(sidewaysBlobs(70, 0.25), 0.0)), blobIntrinsics(),
                                       ScenePose());
  EXPECT_FALSE(bare.process(frame.get()));
  bare.setMap(&map);
  EXPECT_FALSE(bare.process(frame.get()));
  EXPECT_FALSE(bare.isFirstKeyframeDone());
  EXPECT_TRUE(map.getFrames().empty());
}

// ---- Following ----

// Identical frames do not move the corners: progress 0, keep following; a
// median motion of 15 pixels publishes 45 % and waits; 32 pixels proceeds.
TEST(Initializer, ProgressFollowsTheMedianDisparity) {
  struct Case {
    double pixels;
    float progress;
    int result;
  };
  for (const Case& c : {Case{0.0, 0.0f, Initializer::KEEP_FOLLOWING}, Case{15.0, 45.0f, Initializer::KEEP_FOLLOWING},
                        Case{32.0, 100.0f, Initializer::INITIALIZED}}) {
    Rig rig;
    // Half the blobs move by exactly `pixels`, the rest by more or less.
    std::vector<Blob> blobs = sidewaysBlobs(80, 0.25);
    std::mt19937 random(5);
    std::uniform_real_distribution<double> spread(0.8, 1.25);
    for (size_t i = 0; i < blobs.size(); ++i) {
      const double factor = i % 2 == 0 ? 1.0 : spread(random);
      blobs[i].motion = cv::Point2d(-c.pixels * factor, 0.0);
    }
    ASSERT_TRUE(rig.first(blobs));
    EXPECT_EQ(rig.follow(blobs, 4), c.result) << c.pixels;
    EXPECT_NEAR(rig.map.getInitializingProgress(), c.progress, 0.1) << c.pixels;
    if (c.result == Initializer::KEEP_FOLLOWING) {
      EXPECT_EQ(rig.map.getFrames().size(), 1u);
      EXPECT_EQ(rig.map.getMappointCount(), 80);  // display points of the followed corners
    }
  }
}

// Exactly 60 followed corners pass the first test and exactly 60 inliers
// succeed (a first keyframe of 60 corners is still in place to follow);
// 59 followed corners, or 59 inliers among outliers off the epipolar
// lines, start over.
TEST(Initializer, SixtyTracksAndSixtyInliersSucceed) {
  struct Case {
    int inliers;
    int outliers;
    int result;
  };
  for (const Case& c : {Case{60, 0, Initializer::INITIALIZED}, Case{59, 0, Initializer::START_OVER},
                        Case{60, 12, Initializer::INITIALIZED}, Case{59, 12, Initializer::START_OVER}}) {
    Rig rig;
    std::vector<Blob> blobs = sidewaysBlobs(c.inliers + c.outliers, 0.25);
    for (int i = 0; i < c.outliers; ++i) {
      Blob& b = blobs[size_t(c.inliers + i)];
      b.motion = cv::Point2d(-40.0, 20.0);  // across the epipolar lines
    }
    rig.first(blobs);
    ASSERT_EQ(rig.initializer.getReferencePixels().size(), size_t(c.inliers + c.outliers));
    const int result = rig.follow(blobs);
    EXPECT_EQ(result, c.result) << c.inliers << " inliers, " << c.outliers << " outliers";
    if (result != Initializer::INITIALIZED) continue;
    ASSERT_EQ(rig.map.getFrames().size(), 2u);
    EXPECT_EQ(rig.map.getMappointCount(), c.inliers);
    EXPECT_EQ(rig.linkedMeasurements(0).size(), size_t(c.inliers));
    EXPECT_EQ(rig.linkedMeasurements(1).size(), size_t(c.inliers));
    EXPECT_EQ(rig.map.getInitializingProgress(), Initializer::PROGRESS_DONE);
  }
}

// Corners whose flow fails leave every index-aligned vector in step.
TEST(Initializer, LostCornersLeaveTheVectorsInStep) {
  Rig rig;
  const std::vector<Blob> blobs = sidewaysBlobs(70, 0.25);
  kvFrame* ref = rig.frame(blobImage(blobsAt(blobs, 0.0)));
  kvFrame* cur = rig.frame(blobImage(blobsAt(blobs, 0.1)));
  std::vector<cv::Point2f> refPx, curPx;
  std::vector<Eigen::Vector3d> refF, curF;
  std::vector<double> disparities;
  for (const Blob& b : blobs) refPx.emplace_back(float(b.ref.x - 4), float(b.ref.y - 4));
  // Three corners start outside the image, where no flow can be found.
  refPx.insert(refPx.begin() + 5, cv::Point2f(-60.0f, 100.0f));
  refPx.insert(refPx.begin() + 20, cv::Point2f(100.0f, 900.0f));
  refPx.push_back(cv::Point2f(2000.0f, 2000.0f));
  for (const cv::Point2f& p : refPx) refF.push_back(rig.camera.cam2world(double(p.x), double(p.y)));
  curPx = refPx;
  EXPECT_EQ(rig.initializer.trackKlt(ref, cur, refPx, curPx, refF, curF, disparities), 70);
  ASSERT_EQ(refPx.size(), 70u);
  ASSERT_EQ(curPx.size(), 70u);
  ASSERT_EQ(refF.size(), 70u);
  ASSERT_EQ(curF.size(), 70u);
  ASSERT_EQ(disparities.size(), 70u);
  for (size_t i = 0; i < blobs.size(); ++i) {
    EXPECT_NEAR(refPx[i].x, blobs[i].ref.x - 4, 1e-6) << i;
    EXPECT_NEAR(curPx[i].x - refPx[i].x, 0.1 * blobs[i].motion.x, 0.2) << i;  // quarter-pixel rendering
    EXPECT_NEAR(curPx[i].y, refPx[i].y, 0.2) << i;
    EXPECT_LT((refF[i] - rig.camera.cam2world(double(refPx[i].x), double(refPx[i].y))).norm(), 1e-12);
    EXPECT_LT((curF[i] - rig.camera.cam2world(double(curPx[i].x), double(curPx[i].y))).norm(), 1e-12);
    EXPECT_NEAR(disparities[i], std::hypot(double(curPx[i].x) - refPx[i].x, double(curPx[i].y) - refPx[i].y), 1e-12);
  }
}

// ---- Two views ----

// A correspondence with a pixel within 10 pixels of the border, or one that
// triangulates behind the camera, gives no map point; every other inlier
// does, at scaled positions whose median depth in the current camera is 1,
// and the first keyframe keeps the identity.
TEST(Initializer, OnlyInliersInsideTheBorderAndInFrontBecomePoints) {
  Rig rig;
  // The camera moves to the left: the blobs move right by 25 to 40 pixels
  // (the median reaches 30 at the last of 8 steps).
  std::vector<Blob> blobs = sidewaysBlobs(70, -0.2);
  // Blobs at the left edge, whose corners start within 10 pixels of it.
  for (int row = 2; row < 18; row += 4) blobs.push_back({cv::Point2d(8.0, row * kCell + 12), sidewaysMotion(3.0, -0.2)});
  ASSERT_TRUE(rig.first(blobs));
  ASSERT_EQ(rig.follow(blobs), Initializer::INITIALIZED);
  const std::vector<cv::Point2f>& ref = rig.initializer.getReferencePixels();
  const std::vector<cv::Point2f>& cur = rig.initializer.getCurrentPixels();
  const std::vector<Eigen::Vector3d>& X = rig.initializer.getScaledPoints();
  ASSERT_EQ(X.size(), cur.size());
  ASSERT_EQ(ref.size(), cur.size());
  auto inside = [](const cv::Point2f& p) {
    const int x = int(p.x), y = int(p.y);
    return x >= 10 && y >= 10 && x < kWidth - 10 && y < kHeight - 10;
  };
  std::vector<const kvMea*> linked = rig.linkedMeasurements(1);
  int excluded = 0;
  for (size_t i = 0; i < cur.size(); ++i) {
    const bool expected = inside(ref[i]) && inside(cur[i]) && X[i].z() > 0.0;
    const bool made = std::any_of(linked.begin(), linked.end(), [&](const kvMea* m) {
      return m->u == double(cur[i].x) && m->v == double(cur[i].y);
    });
    EXPECT_EQ(made, expected) << i << ": " << ref[i] << " -> " << cur[i];
    excluded += expected ? 0 : 1;
  }
  EXPECT_GE(excluded, 1);
  EXPECT_EQ(rig.map.getMappointCount(), int(cur.size()) - excluded);
  std::vector<double> z;
  for (const Eigen::Vector3d& p : X) z.push_back(p.z());
  std::nth_element(z.begin(), z.begin() + z.size() / 2, z.end());
  EXPECT_NEAR(z[z.size() / 2], 1.0, 1e-12);
  EXPECT_TRUE(isIdentityBytes(*rig.map.getFrame(0)));

  for (const kvMea* m : linked) {
    EXPECT_EQ(m->frame, rig.map.getFrame(1));
    EXPECT_EQ(m->point->observations.size(), 2u);
    EXPECT_EQ(m->point->state, kvPoint::NEW);
    const double d = m->point->position.norm();
    EXPECT_NEAR(m->point->minDistance, 0.4 * d, 0.05 * d);  // the adjustment moves points a little
    EXPECT_NEAR(m->point->maxDistance, 2.4 * d, 0.3 * d);
  }
  // The second camera: the sideways move, scaled so that the median depth is 1.
  const kvFrame* kf1 = rig.map.getFrame(1);
  EXPECT_TRUE(kf1->overlappedSearch);
  EXPECT_TRUE(kf1->isKeyframe());
  EXPECT_LT(angleDeg(kf1->pos(), Eigen::Vector3d(-1.0, 0.0, 0.0)), 1.0);
}

// Pure rotation (no baseline) starts over without an exception; process
// then clears the map.
TEST(Initializer, PureRotationStartsOver) {
  // Pure rotation about the vertical axis: every ray pair is parallel.
  {
    Rig rig;
    std::vector<Blob> blobs = sidewaysBlobs(80, 0.25);
    const Eigen::Matrix3d R = Eigen::AngleAxisd(0.08, Eigen::Vector3d::UnitY()).toRotationMatrix();
    for (Blob& b : blobs) {
      const Eigen::Vector3d ray((b.ref.x - 320.0) / 500.0, (b.ref.y - 240.0) / 500.0, 1.0);
      const Eigen::Vector3d r = R * ray;
      b.motion = cv::Point2d(500.0 * r.x() / r.z() + 320.0 - b.ref.x, 500.0 * r.y() / r.z() + 240.0 - b.ref.y);
    }
    EXPECT_FALSE(rig.initializer.process(rig.frame(blobImage(blobsAt(blobs, 0.0)))));
    ASSERT_TRUE(rig.initializer.isFirstKeyframeDone());
    bool initialised = false;
    for (int i = 1; i <= 8 && rig.initializer.isFirstKeyframeDone(); ++i) {
      EXPECT_NO_THROW(initialised = rig.initializer.process(rig.frame(blobImage(blobsAt(blobs, i / 8.0)))));
      EXPECT_FALSE(initialised);
    }
    EXPECT_FALSE(rig.initializer.isFirstKeyframeDone());
    EXPECT_TRUE(rig.map.getFrames().empty());
    EXPECT_EQ(rig.map.getMappointCount(), 0);
  }
}

// The scale of the map: 1 / median depth of the finite points; points
// mostly behind the camera (a median at or behind it) or none finite give
// no scale.
TEST(Initializer, SceneScaleNeedsAMedianInFront) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<double> depths;
    bool scaled;
    double s;
  };
  const std::vector<Case> cases = {
      {"in front", {2.0, 4.0, 3.0, nan, 8.0, 1.0}, true, 1.0 / 3.0},  // NaN left out: median of 5
      {"mostly behind", {2.0, -4.0, -3.0, 5.0, -1.0}, false, 0.0},
      {"median at the camera", {0.0, 0.0, 0.0, 1.0}, false, 0.0},
      {"median 1e-7", {1e-7, 1e-7, 2.0}, false, 0.0},
      {"none finite", {nan, nan}, false, 0.0},
      {"empty", {}, false, 0.0},
  };
  for (const Case& c : cases) {
    std::vector<Eigen::Vector3d> X;
    for (double z : c.depths) X.emplace_back(0.1, -0.2, z);
    double s = -7.0;
    EXPECT_EQ(Initializer::sceneScale(X, s), c.scaled) << c.name;
    EXPECT_EQ(s, c.scaled ? c.s : -7.0) << c.name;
  }
}

TEST(EssentialPose, DegenerateTracksFailWithoutException) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<cv::Point2f> spread;
  for (int i = 0; i < 30; ++i) spread.emplace_back(0.02f * float(i % 6), 0.03f * float(i / 6));
  struct Case {
    const char* name;
    std::vector<cv::Point2f> ref, cur;
  };
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"four points", {spread.begin(), spread.begin() + 4}, {spread.begin(), spread.begin() + 4}},
      {"sizes differ", spread, {spread.begin(), spread.begin() + 20}},
      {"not finite", std::vector<cv::Point2f>(30, cv::Point2f(nan, 0.0f)), spread},
  };
  for (const Case& c : cases) {
    Eigen::Matrix3d R = Eigen::Matrix3d::Constant(7.0);
    Eigen::Vector3d t = Eigen::Vector3d::Constant(7.0);
    std::vector<uint8_t> mask;
    bool solved = true;
    EXPECT_NO_THROW(solved = solveEssentialPose(c.ref, c.cur, EssentialPoseOptions(), R, t, mask)) << c.name;
    EXPECT_FALSE(solved) << c.name;
    EXPECT_EQ(mask.size(), c.ref.size()) << c.name;
    EXPECT_EQ(std::count(mask.begin(), mask.end(), 0), std::ptrdiff_t(c.ref.size())) << c.name;
    EXPECT_EQ(R, Eigen::Matrix3d::Constant(7.0)) << c.name;
    EXPECT_EQ(t, Eigen::Vector3d::Constant(7.0)) << c.name;
  }
}

// Midpoint triangulation agrees with OpenCV's linear triangulation on exact
// bearings; parallel bearings give no point.
TEST(Initializer, TriangulateMatchesOpenCvAndRejectsParallelRays) {
  Initializer initializer;
  Eigen::Matrix3d R = Eigen::AngleAxisd(0.2, Eigen::Vector3d(0.3, -1.0, 0.2).normalized()).toRotationMatrix();
  Eigen::Vector3d t(-0.4, 0.05, 0.1);
  std::mt19937 random(17);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  cv::Mat P0 = cv::Mat::eye(3, 4, CV_64F), P1(3, 4, CV_64F);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) P1.at<double>(r, c) = R(r, c);
    P1.at<double>(r, 3) = t[r];
  }
  for (int i = 0; i < 50; ++i) {
    const Eigen::Vector3d Xref(u(random), u(random), 3.0 + u(random));
    const Eigen::Vector3d Xcur = R * Xref + t;
    Eigen::Vector3d fRef = Xref.normalized(), fCur = Xcur.normalized();
    const Eigen::Vector3d X = initializer.triangulate(R, t, fCur, fRef);
    cv::Mat a = (cv::Mat_<double>(2, 1) << fRef.x() / fRef.z(), fRef.y() / fRef.z());
    cv::Mat b = (cv::Mat_<double>(2, 1) << fCur.x() / fCur.z(), fCur.y() / fCur.z());
    cv::Mat h;
    cv::triangulatePoints(P0, P1, a, b, h);
    const Eigen::Vector3d Xcv(h.at<double>(0) / h.at<double>(3), h.at<double>(1) / h.at<double>(3),
                              h.at<double>(2) / h.at<double>(3));
    const Eigen::Vector3d cvInCur = R * Xcv + t;
    EXPECT_LT((X - cvInCur).norm() / cvInCur.norm(), 1e-9) << i;
    EXPECT_LT((X - Xcur).norm() / Xcur.norm(), 1e-9) << i;
  }
  // Parallel: the reference bearing rotated onto the current one.
  Eigen::Vector3d fCur = Eigen::Vector3d(0.1, -0.2, 1.0).normalized();
  Eigen::Vector3d fRef = R.transpose() * fCur;
  const Eigen::Vector3d parallel = initializer.triangulate(R, t, fCur, fRef);
  EXPECT_FALSE(std::isfinite(parallel.x()) && std::isfinite(parallel.y()) && std::isfinite(parallel.z()));
  Eigen::Vector3d zero = Eigen::Vector3d::Zero();
  const Eigen::Vector3d none = initializer.triangulate(R, t, zero, fRef);
  EXPECT_FALSE(std::isfinite(none.z()));
}

// ---- Rendered room ----

using test::roomScene;

// Frames of the orbit around the table, fed until the map is initialised:
// the second keyframe's rotation and direction of motion relative to the
// first agree with the truth within 2 degrees.
TEST(Initializer, OrbitFramesGiveTheRelativePose) {
  const auto path = test::CameraPath::named("orbit");
  ASSERT_TRUE(path.has_value());
  test::RoomRenderOptions options;
  options.width = kWidth;
  options.height = kHeight;
  Rig rig(options.resolvedIntrinsics());
  const ScenePose first = path->frame(0).pose;
  int used = -1;
  for (int i = 0; i < 120 && used < 0; i += 2) {
    const ScenePose pose = path->frame(i).pose;
    const test::RoomFrame render = roomScene().render(pose, options);
    if (rig.initializer.process(rig.frame(render.gray))) used = i;
  }
  ASSERT_GE(used, 0);
  const ScenePose truth = path->frame(used).pose;
  // Truth of the second camera relative to the first: x_cur = R x_ref + t.
  const Eigen::Matrix3d Rtrue = truth.R * first.R.transpose();
  const Eigen::Vector3d ttrue = truth.t - Rtrue * first.t;
  const kvFrame* kf0 = rig.map.getFrame(0);
  const kvFrame* kf1 = rig.map.getFrame(1);
  ASSERT_NE(kf1, nullptr);
  EXPECT_TRUE(isIdentityBytes(*kf0));
  SE3d pose;
  ASSERT_TRUE(kf1->getPose(pose));
  const double rotationError =
      Eigen::AngleAxisd(pose.rotationMatrix() * Rtrue.transpose()).angle() * 180.0 / M_PI;
  EXPECT_LT(rotationError, 2.0);
  EXPECT_LT(angleDeg(pose.translation(), ttrue), 2.0);
  EXPECT_GT(rig.map.getMappointCount(), 60);
  EXPECT_EQ(rig.map.getInitializingProgress(), Initializer::PROGRESS_DONE);
  std::vector<double> z;
  for (const Eigen::Vector3d& X : rig.initializer.getScaledPoints()) {
    if (std::isfinite(X.z())) z.push_back(X.z());
  }
  ASSERT_FALSE(z.empty());
  std::nth_element(z.begin(), z.begin() + z.size() / 2, z.end());
  EXPECT_NEAR(z[z.size() / 2], 1.0, 1e-12);
}

}  // namespace
}  // namespace orvexAR
