#include "tests/support/RoomScene.h"

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <Eigen/Geometry>

#include <cmath>
#include <set>

#include "tests/support/PlaneRenderer.h"
#include "tests/support/TestData.h"

namespace orvexAR::test {
namespace {

ScenePose fromCv(const cv::Matx33d& R, const cv::Vec3d& t) {
  ScenePose p;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) p.R(r, c) = R(r, c);
    p.t(r) = t[r];
  }
  return p;
}

/// Pixels whose whole 7 x 7 neighbourhood shows surface `id`.
cv::Mat interiorOf(const cv::Mat& surface, int id) {
  cv::Mat mask = surface == id;
  cv::erode(mask, mask, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7)));
  return mask;
}

RoomScene namedScene(const std::string& name, const RoomSceneOptions& options = {}) {
  RoomScene scene;
  std::string error;
  EXPECT_TRUE(scene.build(name, testDataDir(), options, &error)) << error;
  return scene;
}

// One rectangle with one ray per pixel is the plane renderer's warp of the
// same photo; its depth is the analytic depth of the plane.
TEST(RoomScene, SingleRectangleMatchesWarpAndPlaneDepth) {
  const cv::Mat photo = loadTestImage("graf1.png");
  ASSERT_FALSE(photo.empty());
  const PlaneRenderer plane(photo, 0.3);
  const double s = 0.3 / photo.cols;
  RoomScene scene;
  // The plane renderer puts photo pixel centres at (u s, v s, 0).
  scene.addSurface("photo", {-s / 2, -s / 2, 0}, {photo.cols * s, 0, 0}, {0, photo.rows * s, 0}, photo);

  cv::Matx33d R;
  cv::Vec3d t;
  lookAt({0.22, 0.05, -0.32}, {0.15, 0.12, 0.0}, &R, &t);
  PinholeIntrinsics K;  // 500, 500, 320, 240
  RoomRenderOptions options;
  options.intrinsics = K;
  options.supersampling = 1;
  const RoomFrame frame = scene.render(fromCv(R, t), options);
  const cv::Mat warped = plane.render(K, R, t, 640, 480);

  const cv::Mat interior = interiorOf(frame.surface, 0);
  ASSERT_GT(cv::countNonZero(interior), 50000);
  cv::Mat diff;
  cv::absdiff(frame.gray, warped, diff);
  EXPECT_LT(cv::mean(diff, interior)[0], 1.0);

  // Depth of the plane z = 0 along the ray K^-1 (u, v, 1).
  const ScenePose pose = fromCv(R, t);
  const Eigen::Vector3d n = pose.R.col(2);
  const double offset = n.dot(pose.t);
  double worst = 0;
  for (int v = 0; v < 480; v += 7) {
    for (int u = 0; u < 640; u += 7) {
      if (!interior.at<uint8_t>(v, u)) continue;
      const Eigen::Vector3d ray((u - K.cx) / K.fx, (v - K.cy) / K.fy, 1.0);
      const double z = offset / n.dot(ray);
      worst = std::max(worst, std::fabs(frame.depth.at<float>(v, u) - z) / z);
    }
  }
  EXPECT_LT(worst, 1e-5);
}

// The texels land where the camera model puts their points: the inner
// corners of a chessboard on a slanted rectangle, found in a supersampled
// render, sit at cv::projectPoints of their 3-D positions.
TEST(RoomScene, ChessboardCornersLandWhereProjected) {
  const int square = 40;
  cv::Mat board(7 * square, 9 * square, CV_8UC1);
  for (int y = 0; y < board.rows; ++y) {
    for (int x = 0; x < board.cols; ++x) board.at<uint8_t>(y, x) = ((x / square + y / square) % 2) ? 220 : 30;
  }
  RoomScene scene;
  const Eigen::Vector3d origin(-0.2, 0.3, 1.4);
  const Eigen::Vector3d right = Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitZ()) * Eigen::Vector3d(0.45, 0, 0);
  const Eigen::Vector3d down(0.05, 0.1, -0.33);
  scene.addSurface("board", origin, right, down, board);
  const Eigen::Vector3d centre = origin + 0.5 * right + 0.5 * down;
  const ScenePose pose = lookAtZUp(centre + Eigen::Vector3d(0.25, -0.9, 0.3), centre, 0.2);

  RoomRenderOptions options;  // nominal intrinsics, 2 x 2 rays
  const RoomFrame frame = scene.render(pose, options);
  std::vector<cv::Point3d> corners;
  for (int j = 1; j < 7; ++j) {
    for (int i = 1; i < 9; ++i) {
      const Eigen::Vector3d X = origin + (i / 9.0) * right + (j / 7.0) * down;
      corners.emplace_back(X.x(), X.y(), X.z());
    }
  }
  cv::Mat rvec;
  cv::Mat R(3, 3, CV_64F);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) R.at<double>(r, c) = pose.R(r, c);
  }
  cv::Rodrigues(R, rvec);
  const cv::Mat tvec = (cv::Mat_<double>(3, 1) << pose.t.x(), pose.t.y(), pose.t.z());
  std::vector<cv::Point2d> projected;
  cv::projectPoints(corners, rvec, tvec, cv::Mat(options.resolvedIntrinsics().matrix()), cv::noArray(),
                    projected);
  std::vector<cv::Point2f> found;
  for (const cv::Point2d& p : projected) found.emplace_back(static_cast<float>(p.x + 0.8), static_cast<float>(p.y - 0.7));
  cv::cornerSubPix(frame.gray, found, cv::Size(5, 5), cv::Size(-1, -1),
                   cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 50, 1e-4));
  for (size_t k = 0; k < found.size(); ++k) {
    EXPECT_LT(std::hypot(found[k].x - projected[k].x, found[k].y - projected[k].y), 0.5)
        << "corner " << k << " projected at " << projected[k];
  }
}

// A hand-placed ray: from in front of the table, the centre pixel meets the
// table's near side, which hides the floor behind the table.
TEST(RoomScene, TableHidesTheFloorBehindIt) {
  const RoomScene scene = namedScene("room");
  const Eigen::Vector3d eye(0, -1.5, 0.6);
  const ScenePose pose = lookAtZUp(eye, {0, 0, 0.2});
  RoomRenderOptions options;
  const RoomFrame frame = scene.render(pose, options);
  // The axis meets y = -0.35 at 1.15 / 1.5 of the way; the floor would be at 1.5.
  const Eigen::Vector3d hit = eye + (1.15 / 1.5) * Eigen::Vector3d(0, 1.5, -0.4);
  EXPECT_EQ(frame.surface.at<int>(240, 320), scene.surfaceId("table.-y"));
  EXPECT_NEAR(frame.depth.at<float>(240, 320), (hit - eye).norm(), 1e-5);
  // The same ray with the table gone ends on the floor, farther away.
  RoomScene floorOnly;
  const SceneSurface& floor = scene.surfaces()[static_cast<size_t>(scene.surfaceId("floor"))];
  floorOnly.addSurface("floor", floor.origin, floor.right, floor.down, floor.texture);
  const RoomFrame bare = floorOnly.render(pose, options);
  EXPECT_EQ(bare.surface.at<int>(240, 320), 0);
  EXPECT_NEAR(bare.depth.at<float>(240, 320), (1.5 * Eigen::Vector3d(0, 1.5, -0.4)).norm(), 1e-5);
}

TEST(RoomScene, NamedScenesShowEachPhotoOnce) {
  struct Case {
    const char* name;
    size_t surfaces;
  } cases[] = {{"room", 11}, {"table", 16}};
  for (const Case& c : cases) {
    const RoomScene scene = namedScene(c.name);
    EXPECT_EQ(scene.surfaces().size(), c.surfaces) << c.name;
    std::set<std::string> photos;
    for (const SceneSurface& s : scene.surfaces()) {
      EXPECT_FALSE(s.texture.empty()) << c.name << " " << s.name;
      EXPECT_TRUE(photos.insert(s.photo).second) << c.name << ": " << s.photo << " twice";
    }
    EXPECT_EQ(scene.surfaces()[static_cast<size_t>(scene.surfaceId("target"))].photo, room::TARGET_PHOTO);
  }
  RoomSceneOptions plain;
  plain.plainGrey = true;
  const RoomScene grey = namedScene("table", plain);
  for (const SceneSurface& s : grey.surfaces()) EXPECT_EQ(s.texture.empty(), s.name != "target") << s.name;

  RoomScene unknown;
  std::string error;
  EXPECT_FALSE(unknown.build("attic", testDataDir(), {}, &error));
  EXPECT_NE(error.find("attic"), std::string::npos);
  EXPECT_FALSE(unknown.build("room", "/nonexistent", {}, &error));
  EXPECT_NE(error.find("fetch-testdata"), std::string::npos);
}

// Gain, offset, noise and a covered lens change the image by the stated
// amounts; the same options give the same image.
TEST(RoomScene, PhotometricOptionsAndDeterminism) {
  const RoomScene scene = namedScene("room");
  const ScenePose pose = lookAtZUp({0.9, -1.1, 1.5}, room::tableCentre());
  RoomRenderOptions options;
  options.width = 320;
  options.height = 240;
  const RoomFrame clean = scene.render(pose, options);
  EXPECT_EQ(cv::countNonZero(clean.surface < 0), 0);  // inside the room every ray hits

  RoomRenderOptions exposed = options;
  exposed.gain = 0.5;
  exposed.offset = 20;
  cv::Mat expected;
  const RoomFrame dim = scene.render(pose, exposed);
  clean.gray.convertTo(expected, CV_16S, 0.5, 20);
  cv::Mat dimWide;
  dim.gray.convertTo(dimWide, CV_16S);
  EXPECT_LE(cv::norm(dimWide, expected, cv::NORM_INF), 1.0);

  RoomRenderOptions noisy = options;
  noisy.noiseSigma = 4.0;
  noisy.seed = 7;
  const RoomFrame a = scene.render(pose, noisy);
  const RoomFrame b = scene.render(pose, noisy);
  EXPECT_EQ(cv::norm(a.gray, b.gray, cv::NORM_INF), 0.0);
  noisy.seed = 8;
  EXPECT_GT(cv::norm(a.gray, scene.render(pose, noisy).gray, cv::NORM_INF), 0.0);
  cv::Mat d;
  cv::subtract(a.gray, clean.gray, d, cv::noArray(), CV_32F);
  cv::Scalar mean, sd;
  cv::meanStdDev(d, mean, sd, (clean.gray > 20) & (clean.gray < 235));
  EXPECT_NEAR(mean[0], 0.0, 0.1);
  EXPECT_NEAR(sd[0], 4.0, 0.3);

  RoomRenderOptions covered = options;
  covered.black = true;
  const RoomFrame black = scene.render(pose, covered);
  EXPECT_EQ(cv::countNonZero(black.gray), 0);
  EXPECT_EQ(cv::norm(black.depth, clean.depth, cv::NORM_INF), 0.0);
}

// Distance to the geometry, as reconstructed points are scored: over the
// inside it is the height above the plane, past an edge or a corner the
// distance to that edge or corner; edges at an angle (a parallelogram) and
// the nearest of several surfaces.
TEST(RoomScene, DistanceToSurfaces) {
  RoomScene scene;
  // A 2 x 1 rectangle in z = 0 over x in [0, 2], y in [-1, 0].
  scene.addSurface("floor", {0, 0, 0}, {2, 0, 0}, {0, -1, 0}, cv::Mat());
  // A sheared one in the plane x = 5: edges (0, 1, 0) and (0, 1, -1).
  scene.addSurface("slant", {5, 0, 0}, {0, 1, 0}, {0, 1, -1}, cv::Mat());
  struct Case {
    const char* what;
    Eigen::Vector3d point;
    double distance;
  };
  const Case cases[] = {
      {"above the inside", {1.0, -0.5, 0.3}, 0.3},
      {"below the inside", {0.5, -0.2, -0.25}, 0.25},
      {"on the surface", {1.5, -0.9, 0.0}, 0.0},
      {"past an edge, in the plane", {2.4, -0.5, 0.0}, 0.4},
      {"past an edge, above", {1.0, 0.3, 0.4}, 0.5},
      {"past a corner", {-0.3, 0.4, 0.0}, 0.5},
      // Foot (5, 1.5, -1) at a = 0.5, b = 1: inside, though its projection
      // on the edge `right` alone is past that edge's end.
      {"inside a sheared rectangle", {5.2, 1.5, -1.0}, 0.2},
      // Foot (5, 0.5, -0.5) halfway along the edge `down`, not where the
      // photo coordinates clamped one by one would put it.
      {"past a sheared edge", {5.0, 0.3, -0.7}, 0.2 * std::sqrt(2.0)},
      {"nearest of two", {3.5, -0.5, 0.0}, 1.5},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(scene.distanceToSurfaces(c.point), c.distance, 1e-12) << c.what;
  }
  EXPECT_TRUE(std::isinf(RoomScene().distanceToSurfaces({0, 0, 0})));
}

// The named scene's table top and box: points on them are at 0, a point
// over the box top is at its height above it.
TEST(RoomScene, DistanceToTheTableScene) {
  const RoomScene scene = namedScene("table");
  const Eigen::Vector3d boxTop(room::BOX_CENTRE_X, 0.0, room::TABLE_HEIGHT + room::BOX_HEIGHT);
  EXPECT_NEAR(scene.distanceToSurfaces(room::tableCentre() + Eigen::Vector3d(-0.2, 0.1, 0.0)), 0.0, 1e-12);
  EXPECT_NEAR(scene.distanceToSurfaces(boxTop), 0.0, 1e-12);
  EXPECT_NEAR(scene.distanceToSurfaces(boxTop + Eigen::Vector3d(0, 0, 0.02)), 0.02, 1e-12);
  EXPECT_NEAR(scene.distanceToSurfaces(room::tableCentre() + Eigen::Vector3d(-0.3, 0.0, 0.01)), 0.01, 1e-12);
}

}  // namespace
}  // namespace orvexAR::test
