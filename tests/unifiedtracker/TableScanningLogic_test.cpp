// The table scanning mode: the camera of the first frame, silent save
// refusals, losses with few and many keyframes, the published points, the
// trackable and the anchor list, the nearest point, the saved observations
// of loaded keyframes and saving with keyframes still queued.

#include "Tracker/UnifiedTracker/TableScanningLogic.h"

#include "Tracker/UnifiedTracker/DistortedCamera.h"
#include "Tracker/UnifiedTracker/K2FMatcher.h"
#include "Tracker/UnifiedTracker/Relocalizer.h"
#include "Tracker/UnifiedTracker/TSMapper.h"
#include "Tracker/UnifiedTracker/TSTracker.h"
#include "Tracker/UnifiedTracker/kvKeyframe.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "runtime/ProjectionMatrix.h"
#include "runtime/TrackedInfo.h"
#include "runtime/TrackedObject.h"
#include "tests/unifiedtracker/RelocalizerFixture.h"
#include "tests/unifiedtracker/ScanModeFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace orvexAR {
namespace {

using test::ScanningPoints;

// The calibration store is one object for the whole process, so a calibration left by one test
// would be seen by the next. A stored size of 0 x 0 matches no camera size used here, which makes
// the next first frame take its fallback.
void resetCalibration() {
  const float zero[5] = {0, 0, 0, 0, 0};
  ProjectionMatrix::getInstance().setCalibrationParameter(0, 0, 0, 0, 0, 0, zero);
}

// One byte per pixel, rows without padding. The pattern is the same on every run: values step by 7
// and wrap at 256 (pixel 37 gives 259 & 255 = 3), and the seed shifts the whole pattern by 13 per
// step.
std::vector<unsigned char> grayImage(int width, int height, int seed = 0) {
  std::vector<unsigned char> pixels(size_t(width) * size_t(height));
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>((i * 7 + size_t(seed) * 13) & 0xFF);
  return pixels;
}

// EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. After a
// failed initialisation the test therefore carries on with this mode.
std::unique_ptr<TableScanningLogic> initialisedMode(int width, int height) {
  auto mode = std::make_unique<TableScanningLogic>();
  EXPECT_TRUE(mode->initialize(width, height, colorTypeOf(COLOR_FORMAT_GRAY8), nullptr, nullptr));
  return mode;
}

// Whatever the mode prints is captured and dropped. Captures do not nest, so a caller must not
// have one of its own open here. The pixels live only until this returns.
void trackOneFrame(TableScanningLogic& mode, int width, int height, int seed = 0) {
  std::vector<unsigned char> image = grayImage(width, height, seed);
  testing::internal::CaptureStdout();
  mode.trackFrame(image.data(), width, height, COLOR_FORMAT_GRAY8, nullptr);
  testing::internal::GetCapturedStdout();
}

// The keyframes carry no measurements; they only raise the count that the save and loss rules
// compare with four. The map gets the raw pointers and nothing is kept here.
void addEmptyKeyframes(TableScanningLogic& mode, int count) {
  for (int i = 0; i < count; ++i) mode.getSlamMap()->addFrame(new kvKeyframe());
}

// The process id keeps test processes that run side by side from touching each other's file;
// within one process the name has to differ.
std::string tempPath(const std::string& name) {
  return testing::TempDir() + "table_scanning_" + name + "_" + std::to_string(::getpid()) + ".3dmap";
}

// ---------------------------------------------------------------------------
// The camera chosen at the first frame.

struct Calibration {
  // The pixel size the other values refer to: focal lengths and centre scale with it, while k1,
  // the first of five distortion coefficients, does not.
  int width, height;
  float fx, fy, cx, cy, k1;
};

// Two sizes are in play: the camera size W x H and the layer the mode tracks on, which is half as
// large for 1280 x 960. The chosen camera is in layer pixels, the store in camera pixels. Fallback
// at 1280: f 520 on the layer, 520 x 2 = 1040 stored. Stored calibration: 1000, 1002, 630, 470
// halve to 500, 501, 315, 235, and k1 stays 0.1.
TEST(TableScanningCamera, FirstFrameChoosesStoredCalibrationOrFallback) {
  const struct {
    const char* what;
    int W, H;
    // What the store holds before the first frame; nullopt leaves it at the zeros of
    // resetCalibration.
    std::optional<Calibration> stored;
    Calibration camera;  // k1 0: undistorted
    // What the store must hold after the frame: the fallback is written back, and a matching
    // calibration stays as it was.
    Calibration storedAfter;
  } cases[] = {
      {"640 wide: f 520, centre", 640, 480, std::nullopt, {640, 480, 520, 520, 320, 240, 0},
       {640, 480, 520, 520, 320, 240, 0}},
      {"1280 camera, 640 layer: stored scaled by 2", 1280, 960, std::nullopt, {640, 480, 520, 520, 320, 240, 0},
       {1280, 960, 1040, 1040, 640, 480, 0}},
      {"720 wide: f 600", 720, 540, std::nullopt, {720, 540, 600, 600, 360, 270, 0},
       {720, 540, 600, 600, 360, 270, 0}},
      {"another width: f = width", 320, 240, std::nullopt, {320, 240, 320, 320, 160, 120, 0},
       {320, 240, 320, 320, 160, 120, 0}},
      {"calibration of the camera size, scaled to the layer", 1280, 960,
       Calibration{1280, 960, 1000, 1002, 630, 470, 0.1f}, {640, 480, 500, 501, 315, 235, 0.1f},
       {1280, 960, 1000, 1002, 630, 470, 0.1f}},
      {"calibration of another size ignored and replaced", 640, 480,
       Calibration{1280, 720, 1000, 1000, 640, 360, 0.1f}, {640, 480, 520, 520, 320, 240, 0},
       {640, 480, 520, 520, 320, 240, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The case before left its own result in the store, which would otherwise pass for a stored
    // calibration in this one.
    resetCalibration();
    if (c.stored) {
      const float d[5] = {c.stored->k1, 0, 0, 0, 0};
      ProjectionMatrix::getInstance().setCalibrationParameter(c.stored->width, c.stored->height, c.stored->fx,
                                                              c.stored->fy, c.stored->cx, c.stored->cy, d);
    }
    auto mode = initialisedMode(c.W, c.H);
    // Initialising alone settles nothing; the choice waits for the first tracked frame, so a
    // calibration stored in between would still count.
    EXPECT_FALSE(mode->isCameraChosen());
    trackOneFrame(*mode, c.W, c.H);
    ASSERT_TRUE(mode->isCameraChosen());
    const DistortedCamera& camera = *mode->getScanCamera();
    EXPECT_EQ(camera.getWidth(), c.camera.width);
    EXPECT_EQ(camera.getHeight(), c.camera.height);
    EXPECT_FLOAT_EQ(float(camera.getFx()), c.camera.fx);
    EXPECT_FLOAT_EQ(float(camera.getFy()), c.camera.fy);
    EXPECT_FLOAT_EQ(float(camera.getCx()), c.camera.cx);
    EXPECT_FLOAT_EQ(float(camera.getCy()), c.camera.cy);
    EXPECT_EQ(camera.isDistorted(), c.camera.k1 != 0.0f);
    if (camera.isDistorted()) {
      EXPECT_FLOAT_EQ(float(camera.getDistortion()[0]), c.camera.k1);
    }

    // Read the store back, to see that the frame left values in camera pixels and not in layer
    // pixels.
    int w = 0, h = 0;
    float fx = 0, fy = 0, cx = 0, cy = 0, d[5] = {};
    ProjectionMatrix::getInstance().getCalibrationParameter(w, h, fx, fy, cx, cy, d);
    EXPECT_EQ(w, c.storedAfter.width);
    EXPECT_EQ(h, c.storedAfter.height);
    EXPECT_FLOAT_EQ(fx, c.storedAfter.fx);
    EXPECT_FLOAT_EQ(fy, c.storedAfter.fy);
    EXPECT_FLOAT_EQ(cx, c.storedAfter.cx);
    EXPECT_FLOAT_EQ(cy, c.storedAfter.cy);
    EXPECT_FLOAT_EQ(d[0], c.storedAfter.k1);
  }
  resetCalibration();
}

// Only boot drops the choice and returns to state 1, so the next frame would choose again. The
// order matters: unboot comes first, while there is still a chosen camera it could have lost. The
// tracked frame also stored its fallback, hence the reset at the end.
TEST(TableScanningCamera, BootChoosesAgainUnbootKeepsIt) {
  resetCalibration();
  auto mode = initialisedMode(640, 480);
  trackOneFrame(*mode, 640, 480);
  EXPECT_TRUE(mode->isCameraChosen());
  mode->unboot();
  EXPECT_TRUE(mode->isCameraChosen());
  mode->boot();
  EXPECT_FALSE(mode->isCameraChosen());
  EXPECT_EQ(mode->getState(), 1);
  mode->unboot();
  resetCalibration();
}

// ---------------------------------------------------------------------------
// Saving is refused silently outside state 6 or with four keyframes or fewer.

TEST(TableScanningSave, RefusalsPrintNothingAndWriteNothing) {
  // Each row breaks one condition: the wrong state with plenty of keyframes (6), or state 6 with
  // too few. Four is the largest count still refused.
  const struct {
    IOStatus state;
    int keyframes;
  } cases[] = {{5, 6}, {6, 4}, {6, 0}, {4, 6}, {0, 6}, {1, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE("state " + std::to_string(c.state) + ", keyframes " + std::to_string(c.keyframes));
    auto mode = initialisedMode(test::kScanWidth, test::kScanHeight);
    addEmptyKeyframes(*mode, c.keyframes);
    mode->setMode(c.state);
    const std::string path = tempPath("refused");
    // Remove a file left by an earlier case, since the check below would take it for one written
    // by this save.
    std::remove(path.c_str());
    // Capturing starts only now, so output from setting up the mode does not count against save.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(mode->save(path.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(std::ifstream(path).good());
  }
}

// ---------------------------------------------------------------------------
// A loss restarts the scan with at most four keyframes, else relocalises.

TEST(TableScanningLoss, FewKeyframesRestartMoreRelocalise) {
  // Four against five keyframes is the boundary, and states 5 and 6 behave alike. With four the
  // map is emptied and the state goes back to 1; with five all keyframes are kept and the state
  // becomes 4.
  const struct {
    IOStatus state;
    int keyframes;
    IOStatus after;
    int keyframesAfter;
  } cases[] = {{5, 4, 1, 0}, {5, 5, 4, 5}, {6, 4, 1, 0}, {6, 5, 4, 5}, {5, 0, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE("state " + std::to_string(c.state) + ", keyframes " + std::to_string(c.keyframes));
    auto mode = initialisedMode(test::kScanWidth, test::kScanHeight);
    addEmptyKeyframes(*mode, c.keyframes);
    mode->setMode(c.state);
    // An idle tracker reports every frame lost.
    trackOneFrame(*mode, test::kScanWidth, test::kScanHeight);
    EXPECT_EQ(mode->getState(), c.after);
    EXPECT_EQ(mode->getKeyframeCount(), c.keyframesAfter);
  }
}

// ---------------------------------------------------------------------------
// Published points.

TEST(TableScanningPoints, BootstrapPublicationSkipsTheLastThreeAndEmptyEntries) {
  // Worked counts: 6 points leave indices 0 to 2, so 3 are published. With entry 1 null, 0 and 2
  // remain. A null entry 4 changes nothing, as it lies in the last three anyway. 1010 points leave
  // 1007, cut to 1000.
  const struct {
    int points;
    std::vector<int> empty;  // indices left null
    int published;
  } cases[] = {{0, {}, 0}, {3, {}, 0}, {4, {}, 1}, {6, {}, 3}, {6, {1}, 2}, {6, {4}, 3}, {1010, {}, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.points) + " points");
    kvMap map;
    std::vector<std::unique_ptr<kvPoint>> owned;
    for (int i = 0; i < c.points; ++i) {
      owned.push_back(std::make_unique<kvPoint>());
      kvPoint* p = owned.back().get();
      p->bootstrapPosition[0] = float(i);
      p->bootstrapPosition[1] = 0.5f;
      p->bootstrapPosition[2] = 1.0f;
      // States alternate with the index, so a published state also shows whether it came from the
      // right map entry.
      p->state = i % 2 ? kvPoint::GOOD : kvPoint::NEW;
      const bool empty = std::find(c.empty.begin(), c.empty.end(), i) != c.empty.end();
      // A null still takes up its place in the list, so later points keep their indices and the
      // last three are counted with it.
      map.addMappoint(empty ? nullptr : p);
    }
    TrackedObject out;
    EXPECT_EQ(publishBootstrapPoints(map, out), c.published);
    EXPECT_EQ(out.featureCount, c.published);
    EXPECT_EQ(out.featureIdCount, c.published);
    // Follows the map index while i follows the output index. With entry 1 null, output 1 comes
    // from map entry 2, yet its id is 1: ids number the output.
    int source = 0;
    for (int i = 0; i < c.published; ++i, ++source) {
      while (std::find(c.empty.begin(), c.empty.end(), source) != c.empty.end()) ++source;
      EXPECT_EQ(out.featurePoints[i][0], float(source));
      EXPECT_EQ(out.featureIds[i], i);
      EXPECT_EQ(out.featureStates[i], source % 2 ? kvPoint::GOOD : kvPoint::NEW);
    }
    // The points belong to `owned`, which is declared after the map and so destroyed before it.
    // Clearing the list keeps the map from being destroyed with dangling pointers in it.
    map.getMappoints().clear();
  }
}

// The frame and the camera must carry the same intrinsics. With focal length 100 and centre (80,
// 60), a camera-space point lands at (80 + 100 x / z, 60 + 100 y / z).
struct PointFrame {
  std::unique_ptr<kvFrame> frame;
  DistortedCamera camera;
  PointFrame() {
    const cv::Mat gray(test::kScanHeight, test::kScanWidth, CV_8UC1, cv::Scalar(100));
    const test::PinholeIntrinsics intrinsics{100, 100, 80, 60};
    frame = test::makeScanningFrame(gray, intrinsics, test::ScenePose(), 1);
    camera.setParameter(test::kScanWidth, test::kScanHeight, 100, 100, 80, 60, nullptr);
  }
};

// Entry 0 is a filler at the origin that is published even when no point is visible, so the count
// is one more than the points kept. Worked pixels: (-0.79, -0.59, 1) gives (1, 1), inside; (0.81,
// 0, 1) gives x = 161 and (0, 0.61, 1) gives y = 121, both outside.
TEST(TableScanningPoints, TrackedPublicationKeepsVisiblePointsBehindEntryZero) {
  PointFrame f;
  const struct {
    const char* what;
    Eigen::Vector3d X;
    bool published;
  } cases[] = {
      {"in front, centre", {0, 0, 2}, true},
      {"in front, near the corner", {-0.79, -0.59, 1}, true},
      {"behind the camera", {0, 0, -2}, false},
      {"outside the image to the right", {0.81, 0, 1}, false},
      {"outside the image below", {0, 0.61, 1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TrackedObject out;
    ProjectedPoints projected;
    const std::vector<Eigen::Vector3d> list = {c.X};
    const int count = publishTrackedPoints(*f.frame, SE3d(), f.camera, {&list}, out, projected);
    ASSERT_EQ(count, c.published ? 2 : 1);
    EXPECT_EQ(out.featurePoints[0][0], 0.0f);
    EXPECT_EQ(out.featurePoints[0][2], 0.0f);
    EXPECT_EQ(out.featureStates[0], 3);
    // The projected list has no filler, so its entry 0 corresponds to output entry 1.
    const std::vector<ProjectedPoint> kept = projected.points();
    ASSERT_EQ(kept.size(), c.published ? 1u : 0u);
    if (!c.published) continue;
    EXPECT_FLOAT_EQ(out.featurePoints[1][2], float(c.X.z()));
    EXPECT_EQ(out.featureIds[1], 1);
    EXPECT_EQ(out.featureStates[1], 3);
    EXPECT_NEAR(kept[0].pixel.x(), 80 + 100 * c.X.x() / c.X.z(), 1e-3);
    EXPECT_NEAR(kept[0].pixel.y(), 60 + 100 * c.X.y() / c.X.z(), 1e-3);
  }
}

TEST(TableScanningPoints, TwoThousandVisiblePointsPublishAThousandFromBothLists) {
  PointFrame f;
  std::vector<Eigen::Vector3d> first, second;
  // The depths tell the lists apart in the output: 2 for the first, 3 for the second. All points
  // project within 5 pixels of the centre, so only the limit can drop any.
  for (int i = 0; i < 1000; ++i) first.emplace_back(0.001 * (i % 100), 0.001 * (i / 100), 2.0);
  for (int i = 0; i < 1000; ++i) second.emplace_back(-0.001 * (i % 100), 0.0, 3.0);
  TrackedObject out;
  ProjectedPoints projected;
  EXPECT_EQ(publishTrackedPoints(*f.frame, SE3d(), f.camera, {&first, &second}, out, projected), 1000);
  EXPECT_EQ(out.featureIdCount, 1000);
  // The limit of 1000 includes the filler entry, which leaves room for 999 points.
  EXPECT_EQ(projected.points().size(), 999u);
  EXPECT_EQ(out.featureIds[999], 999);
  EXPECT_FLOAT_EQ(out.featurePoints[999][2], 2.0f);  // the first list fills the room

  TrackedObject again;
  // Ten points fill entries 1 to 10, so entry 11 is the first from the second list, and 989 of its
  // points fit.
  const std::vector<Eigen::Vector3d> few(first.begin(), first.begin() + 10);
  EXPECT_EQ(publishTrackedPoints(*f.frame, SE3d(), f.camera, {&few, &second}, again, projected), 1000);
  EXPECT_FLOAT_EQ(again.featurePoints[11][2], 3.0f);  // then the second list
}

// ---------------------------------------------------------------------------
// The nearest point.

TEST(TableScanningNearestPoint, ScreenToImageInBothOrientations) {
  // W x H is the screen, w x h the image. The portrait rows fit a quarter turn: u = y w / H and v
  // = h - x h / W, so (540, 960) gives 960 x 640 / 1920 = 320 and 480 - 540 x 480 / 1080 = 240. In
  // landscape both axes are only scaled.
  const struct {
    const char* what;
    float x, y;
    int W, H, w, h;
    float u, v;
  } cases[] = {
      {"portrait centre", 540, 960, 1080, 1920, 640, 480, 320, 240},
      {"portrait top left is the image's bottom left", 0, 0, 1080, 1920, 640, 480, 0, 480},
      {"landscape scaled", 960, 270, 1920, 1080, 640, 480, 320, 120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Eigen::Vector2f pixel;
    ASSERT_TRUE(screenToImage(c.x, c.y, c.W, c.H, c.w, c.h, pixel));
    EXPECT_FLOAT_EQ(pixel.x(), c.u);
    EXPECT_FLOAT_EQ(pixel.y(), c.v);
  }
  Eigen::Vector2f pixel;
  // A screen size that was never set is refused, as there is nothing to scale by.
  EXPECT_FALSE(screenToImage(1, 1, 0, 0, 640, 480, pixel));
}

TEST(TableScanningNearestPoint, NearestWithinThirtyPixels) {
  ProjectedPoints projected;
  {
    // appendLocked leaves the locking to its caller. The block ends the lock before nearest is
    // called.
    std::lock_guard<std::mutex> guard(projected.mutex());
    projected.appendLocked({{100, 100}, {1, 0, 0}});
    projected.appendLocked({{110, 100}, {2, 0, 0}});
    projected.appendLocked({{200, 200}, {3, 0, 0}});
  }
  Eigen::Vector3f world;
  // The first two points are 7 and 3 pixels away: both are within reach, and the closer one wins
  // although it was added later.
  ASSERT_TRUE(projected.nearest(107, 100, world));
  EXPECT_EQ(world.x(), 2.0f);
  ASSERT_TRUE(projected.nearest(200, 229.9f, world));
  EXPECT_EQ(world.x(), 3.0f);
  EXPECT_FALSE(projected.nearest(200, 230, world));  // exactly 30 pixels away
  EXPECT_FALSE(projected.nearest(150, 150, world));
}

TEST(TableScanningNearestPoint, BeforeAnyFrameTheAnswerIsTheOrigin) {
  // Gives the screen a real size, so the origin is not merely the result of an unset screen.
  ProjectionMatrix::getInstance().setScreenSize(640, 480);
  auto mode = initialisedMode(test::kScanWidth, test::kScanHeight);
  float screen[2] = {320, 240};
  // Filled with 7 to show that the call writes zeros instead of leaving the caller's values alone.
  float world[3] = {7, 7, 7};
  mode->getNearestPoint(screen, world);
  EXPECT_EQ(world[0], 0.0f);
  EXPECT_EQ(world[1], 0.0f);
  EXPECT_EQ(world[2], 0.0f);
}

// ---------------------------------------------------------------------------
// Publishing in state 6: the trackable, the anchor list and the nearest
// point. The state step is left out so that the test sets the tracked frame.


std::string addAnchorCommand(const std::string& name, const std::string& position) {
  // Name and position are spliced in as they are, so neither may contain a quote or a backslash.
  return R"({"medium_scanner":"add_anchor","anchor_name":")" + name + R"(","position":")" + position +
         R"(","rotation":"0,0,0","scale":"1,1,1"})";
}

// One mode runs through the whole sequence, and each step builds on the anchor count last handed
// over: none, one, removed, one again, a spell in state 4, then two. Steps cannot be reordered or
// dropped on their own.
TEST(TableScanningPublishing, TrackableAnchorsAndNearestPointInStateSix) {
  ProjectionMatrix::getInstance().setScreenSize(test::kScanWidth, test::kScanHeight);
  test::StateKeepingTableMode mode;
  ASSERT_TRUE(mode.initialize(test::kScanWidth, test::kScanHeight, colorTypeOf(COLOR_FORMAT_GRAY8), nullptr, nullptr));
  PointFrame f;
  const SE3d camFromWorld = test::poseLookingAt({0, 0, -1}, {0, 0, 1});
  f.frame->setPose(camFromWorld);
  // A turn and a shift together, so that leaving the conversion out or applying it the wrong way
  // round changes the expected numbers.
  SE3 convert(SO3(Eigen::Matrix3f(Eigen::AngleAxisf(0.3f, Eigen::Vector3f::UnitZ()))), Eigen::Vector3f(0.1f, 0.2f, 0));
  mode.getSlamMap()->setConvertPose(convert);
  // The tracker only borrows this frame. It is destroyed before the mode, so the pointer is taken
  // back at the end of the test.
  mode.getTracker()->setPrevFrame(f.frame.get());
  // Exactly one point is offered for publishing; the other list is emptied, so the nearest point
  // can only be this one.
  mode.getTracker()->keyframeMatcher().overlapPoints = {{0.0, 0.0, 1.0}};
  mode.getTracker()->keyframeMatcher().visiblePoints.clear();
  mode.setMode(6);
  TrackedInfo& guide = TrackedInfo::getInstance();
  guide.clear();

  std::vector<unsigned char> image = grayImage(test::kScanWidth, test::kScanHeight);
  std::vector<Trackable*> trackables =
      mode.trackFrame(image.data(), test::kScanWidth, test::kScanHeight, COLOR_FORMAT_GRAY8, nullptr);
  ASSERT_EQ(trackables.size(), 1u);
  EXPECT_STREQ(trackables[0]->getName(), "__medium__");
  EXPECT_STREQ(trackables[0]->getId(), "plane");
  // The published pose takes object coordinates through the map into the camera; both sides are
  // compared as 16 values in column order.
  const Eigen::Matrix4f expected = (toFloatPose(camFromWorld) * convert).getMatrix();
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(trackables[0]->getPose()[i], expected.data()[i], 1e-5) << i;
  EXPECT_EQ(guide.getTrackedStatus(), 6);
  EXPECT_EQ(guide.getTagAnchors(), "");  // no anchors: nothing handed over

  // The point at (0, 0, 1) lies 2 m ahead, at the image centre.
  float screen[2] = {80, 60};
  float world[3] = {};
  mode.getNearestPoint(screen, world);
  // The answer is in object coordinates, so the map point goes through the inverse of the
  // conversion.
  const Eigen::Vector3f object = convert.inverse() * Eigen::Vector3f(0, 0, 1);
  EXPECT_NEAR(world[0], object.x(), 1e-6);
  EXPECT_NEAR(world[1], object.y(), 1e-6);
  EXPECT_NEAR(world[2], object.z(), 1e-6);

  mode.analysisJsonCommand(addAnchorCommand("cup", "0.1,0,0.05"));
  mode.trackFrame(image.data(), test::kScanWidth, test::kScanHeight, COLOR_FORMAT_GRAY8, nullptr);
  const std::string one = guide.getTagAnchors();
  EXPECT_NE(one.find("\"cup\""), std::string::npos) << one;

  // The anchor is picked by its position, which must repeat the one it was added with; no name is
  // given.
  mode.analysisJsonCommand(R"({"medium_scanner":"remove_anchor","position":"0.1,0,0.05"})");
  mode.trackFrame(image.data(), test::kScanWidth, test::kScanHeight, COLOR_FORMAT_GRAY8, nullptr);
  const std::string none = guide.getTagAnchors();
  EXPECT_EQ(none.find("\"cup\""), std::string::npos) << none;
  // Going from one anchor to none is a change, so an empty list is handed over. At the start the
  // count was none already, and the text stayed empty.
  EXPECT_NE(none.find("Anchors"), std::string::npos) << none;

  // A spell in state 4 clears the guide data; the same count is not handed
  // over again.
  mode.analysisJsonCommand(addAnchorCommand("cup", "0.1,0,0.05"));
  mode.trackFrame(image.data(), test::kScanWidth, test::kScanHeight, COLOR_FORMAT_GRAY8, nullptr);
  EXPECT_NE(guide.getTagAnchors().find("\"cup\""), std::string::npos);
  mode.setMode(4);
  EXPECT_TRUE(mode.trackFrame(image.data(), test::kScanWidth, test::kScanHeight, COLOR_FORMAT_GRAY8, nullptr).empty());
  EXPECT_EQ(guide.getTagAnchors(), "");
  // The count is still one, as at the last handover, so the cleared text stays empty until the
  // second anchor makes it two.
  mode.setMode(6);
  mode.trackFrame(image.data(), test::kScanWidth, test::kScanHeight, COLOR_FORMAT_GRAY8, nullptr);
  EXPECT_EQ(guide.getTagAnchors(), "");
  mode.analysisJsonCommand(addAnchorCommand("plate", "0,0,0"));
  mode.trackFrame(image.data(), test::kScanWidth, test::kScanHeight, COLOR_FORMAT_GRAY8, nullptr);
  EXPECT_NE(guide.getTagAnchors().find("\"plate\""), std::string::npos);
  mode.getTracker()->setPrevFrame(nullptr);
  guide.clear();
}

}  // namespace
}  // namespace orvexAR
