// The SLAM mode's state machine and publication on small hand-made maps:
// when the mapper is synchronised, the start from a frame with too few
// keypoints, the feature entries and projected points per state, the
// 1000-entry cap, the published pose's scale, saving in state 0, the
// keyframe queries and the screen-to-world query.

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <orvexAR/ColorFormat.h>

#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/image/GrayImage.h"
#include "runtime/ColorFormat.h"
#include "runtime/ProjectionMatrix.h"
#include "runtime/TrackedInfo.h"
#include "slam/MemoryPool.h"
#include "slam/SlamLogic.h"
#include "slam/VSMapper.h"
#include "slam/VSTracker.h"
#include "slam/records/Bundle.h"
#include "slam/vxMap.h"
#include "tests/slam/MapperScene.h"

namespace orvexAR {
namespace {

namespace fs = std::filesystem;

/// The mode with its frame steps reachable.
class SlamLogicProbe : public SlamLogic {
 public:
  using SlamLogic::_finalize;
  using SlamLogic::_process;
};

// Builds a pose from an axis-angle vector, whose direction is the axis and whose length is the
// angle in radians: (0, 0.1, 0) turns 0.1 rad about y.
SE3 poseOf(const Eigen::Vector3f& axisAngle, const Eigen::Vector3f& t) {
  SE3 pose;
  pose.setRotation(SO3::exp(axisAngle));
  pose.setTranslation(t);
  return pose;
}

// Gives each test a freshly initialised mode and direct access to its map. Tests put keyframes and
// points into the map by hand, force a state with setMode, then run a whole frame through
// trackFrame or only the publishing step through _finalize.
class SlamLogicCases : public ::testing::Test {
 protected:
  void SetUp() override {
    Frame::setStandardSize(400, 300);
    // A fatal failure here makes gtest skip the test body, so the tests can use `map` without
    // checking it again. TearDown still runs.
    ASSERT_TRUE(mode.initialize(test::VIEW_WIDTH, test::VIEW_HEIGHT, COLOR_TYPE_GRAY, nullptr, nullptr));
    map = static_cast<vxMap*>(mode.getMap());
    ASSERT_NE(map, nullptr);
    // One byte per pixel, matching COLOR_FORMAT_GRAY8. A uniform image offers no keypoints, which
    // drives the failing branch of each state.
    black = std::vector<unsigned char>(static_cast<size_t>(test::VIEW_WIDTH * test::VIEW_HEIGHT), 0);
    ProjectionMatrix& projection = ProjectionMatrix::getInstance();
    // The projection is a singleton shared by all tests in the process, so its screen size is
    // saved here and put back in TearDown.
    screenWidth = projection.getScreenWidth();
    screenHeight = projection.getScreenHeight();
  }
  void TearDown() override {
    // Ends the mode's run first, so the mapping thread is stopped even when a test body returned
    // early from a failed assertion.
    mode.unboot();
    ProjectionMatrix::getInstance().setScreenSize(screenWidth, screenHeight);
  }

  /// A pool keyframe of the table view, added to the map.
  Keyframe* addKeyframe() {
    // The pool can answer null. This helper returns a value, so it cannot use ASSERT macros
    // itself; it passes the null on and the callers assert.
    Keyframe* k = MemoryPool::getInstance()->allocateKeyframe();
    if (k == nullptr) return nullptr;
    const test::ScenePose pose = test::tableView(test::keyEye());
    test::fillView(*k, test::roomScene().render(pose, test::viewOptions()), pose, 1);
    map->addFrame(k);
    return k;
  }
  /// A pool point at X in state `level` with search counter `validity`.
  Mappoint* addPoint(const Eigen::Vector3f& X, int level, int validity) {
    // The point's fields are set before it joins the map. Tests later find points by insertion
    // order, so the i-th call gives getMappoints()[i] on an empty map.
    Mappoint* p = MemoryPool::getInstance()->allocateMappoint();
    if (p == nullptr) return nullptr;
    p->position = X;
    p->pointLevel = level;
    p->validity = validity;
    map->addMappoint(p);
    return p;
  }
  /// One frame of black pixels through the mode.
  void pushBlack() {
    // The last argument is the motion sample; null means the frame comes without one.
    mode.trackFrame(black.data(), test::VIEW_WIDTH, test::VIEW_HEIGHT, COLOR_FORMAT_GRAY8, nullptr);
  }
  /// One rendered table view through the mode.
  void pushView() {
    const test::RoomFrame render =
        test::roomScene().render(test::tableView(test::keyEye()), test::viewOptions());
    // trackFrame gets a pointer, a width and a height but no row stride, so the rows must lie back
    // to back. A clone is continuous and also gives a writable buffer, as the render is const.
    cv::Mat gray = render.gray.clone();
    mode.trackFrame(gray.data, gray.cols, gray.rows, COLOR_FORMAT_GRAY8, nullptr);
  }

  SlamLogicProbe mode;
  vxMap* map = nullptr;
  std::vector<unsigned char> black;
  int screenWidth = 0;
  int screenHeight = 0;
};

// Leaves a finished bundle result waiting, pushes one frame and checks whether the keyframe took
// the adjusted pose. State 0 must leave both the pose and the pending flag alone; states 1, 5 and
// 6 must apply the result and clear the flag.
TEST_F(SlamLogicCases, MapperIsSynchronisedOutsideStateZeroOnly) {
  struct Case {
    IOStatus state;
    bool synchronised;
  };
  const SE3 adjusted = poseOf(Eigen::Vector3f(0.0f, 0.1f, 0.0f), Eigen::Vector3f(0.3f, 0.0f, 0.0f));
  for (const Case& c : {Case{0, false}, Case{1, true}, Case{5, true}, Case{6, true}}) {
    SCOPED_TRACE(c.state);
    map->clear();
    Keyframe* k = addKeyframe();
    ASSERT_NE(k, nullptr);
    // Starts at the identity, so the translation tells the outcomes apart: (0, 0, 0) if the result
    // was ignored, (0.3, 0, 0) if it was applied.
    k->setPose(SE3());
    // A pending adjustment that moves the keyframe.
    Bundle& bundle = *mode.getMapper()->getBundle();
    // The bundle belongs to the mapper and outlives the loop pass, so the previous case's entries
    // go first. The keyframe and its camera are pushed as a pair, and the pending flag is raised
    // only once both are in place.
    bundle.clear();
    bundle.keyframes.push_back(k);
    BundleCamera camera;
    camera.pose = adjusted;
    bundle.cameras.push_back(camera);
    bundle.resultPending.store(true);
    // Sets the state directly instead of going through boot, so the mapping thread is not started
    // and cannot touch the bundle meanwhile.
    mode.setMode(static_cast<int>(c.state));
    // A black frame: no first keyframe, no homography, so the map is not
    // rebuilt except as each state's step does.
    pushBlack();
    const Eigen::Vector3f moved = k->getPose().getTranslation();
    EXPECT_EQ(moved.isApprox(adjusted.getTranslation()), c.synchronised);
    EXPECT_EQ(bundle.resultPending.load(), !c.synchronised);
    // Every case ends in state 0, because none of the states can go on from a black frame.
    EXPECT_EQ(mode.getState(), 0u);
    EXPECT_FALSE(mode.getMapper()->isRunning());
  }
}

// Boot alone only moves to state 1 with an empty map; the next frame decides. A black frame drops
// back to state 0 with nothing started, while a textured one becomes the first keyframe, starts
// the mapper and leads to state 5.
TEST_F(SlamLogicCases, BootStartsFromAFrameWithKeypointsOnly) {
  struct Case {
    const char* name;
    bool textured;
    IOStatus state;
    int keyframes;
    bool mapping;
  };
  for (const Case& c : {Case{"too few keypoints", false, 0, 0, false}, Case{"table view", true, 5, 1, true}}) {
    SCOPED_TRACE(c.name);
    mode.boot();
    EXPECT_EQ(mode.getState(), 1u);
    EXPECT_EQ(mode.getKeyframeCount(), 0);
    if (c.textured) {
      pushView();
    } else {
      pushBlack();
    }
    EXPECT_EQ(mode.getState(), c.state);
    EXPECT_EQ(mode.getKeyframeCount(), c.keyframes);
    EXPECT_EQ(mode.getMapper()->isRunning(), c.mapping);
    EXPECT_EQ(mode.getTracker()->getMode(), c.textured ? VS_MODE_RECONSTRUCTING : VS_MODE_IDLE);
    // Must undo the boot completely, as the next case boots the same mode again and expects zero
    // keyframes.
    mode.unboot();
    EXPECT_FALSE(mode.getMapper()->isRunning());
    EXPECT_EQ(mode.getKeyframeCount(), 0);
  }
}

// Publishes one fixed set of points in each state and checks which come out. States 0, 1 and 5
// take any level as long as validity is not negative, so points 3 and 4 drop out. State 6 wants
// level 4 and validity above 0, which leaves only point 1: point 2 has the level but validity 0.
TEST_F(SlamLogicCases, FeatureEntriesAndProjectedPointsPerState) {
  struct PointCase {
    int level;
    int validity;
  };
  // Points at depth 2 in front of the identity camera.
  const std::vector<PointCase> points = {{2, 30}, {4, 30}, {4, 0}, {3, -1}, {4, -5}, {1, 1}};
  for (size_t i = 0; i < points.size(); ++i) {
    ASSERT_NE(addPoint(Eigen::Vector3f(0.1f * static_cast<float>(i), 0.05f, 2.0f), points[i].level,
                       points[i].validity),
              nullptr);
  }
  struct Case {
    IOStatus state;
    std::vector<int> published;  ///< point indices, in order
    bool projected;              ///< they join the projected-point list
  };
  const std::vector<Case> cases = {{0, {0, 1, 2, 5}, false},
                                   {1, {0, 1, 2, 5}, false},
                                   {5, {0, 1, 2, 5}, false},
                                   {6, {1}, true},
                                   {3, {}, false}};
  // The cases share one map and run in order, so each pass also shows that the entries of the
  // state before are replaced.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    mode.setMode(static_cast<int>(c.state));
    mode.getCamera()->setPose(SE3());
    mode._finalize();
    const TrackedObject& published = *mode.getTrackedObject();
    ASSERT_EQ(published.featureCount, static_cast<int>(c.published.size()));
    EXPECT_EQ(published.featureIdCount, published.featureCount);
    for (size_t e = 0; e < c.published.size(); ++e) {
      const Mappoint* p = map->getMappoints()[static_cast<size_t>(c.published[e])];
      // The id is the place in the published list, not the index in the map: in state 0 the fourth
      // entry is map point 5, yet its id is 3.
      EXPECT_EQ(published.featureIds[e], static_cast<int16_t>(e));
      EXPECT_EQ(published.featureStates[e], c.state == 6 ? 4 : p->pointLevel);
      EXPECT_EQ(Eigen::Vector3f(published.featurePoints[e][0], published.featurePoints[e][1],
                                published.featurePoints[e][2]),
                p->position);
    }
    EXPECT_EQ(TrackedInfo::getInstance().getFeatureVertexCount(), published.featureCount);
    EXPECT_EQ(TrackedInfo::getInstance().getTrackedStatus(), c.state);
    const std::vector<Measurement> projected = mode.getProjectedPoints();
    if (!c.projected) {
      // The list is emptied in every publishing state; state 3 leaves it be.
      if (c.state != 3) {
        EXPECT_TRUE(projected.empty());
      }
      continue;
    }
    ASSERT_EQ(projected.size(), c.published.size());
    const Mappoint* p = map->getMappoints()[static_cast<size_t>(c.published[0])];
    // Point 1 lies at (0.1, 0.05, 2), so with focal length 320 and centre (160, 120) it lands at u
    // = 160 + 320 * 0.05 = 176 and v = 120 + 320 * 0.025 = 128.
    const Eigen::Vector3f pixel = mode.getCamera()->project(p->position);
    EXPECT_FLOAT_EQ(projected[0].u, pixel.x());
    EXPECT_FLOAT_EQ(projected[0].v, pixel.y());
    // The bearing is the point in camera coordinates, not scaled to unit length. It equals the map
    // position only because the camera pose is the identity.
    EXPECT_EQ(Eigen::Vector3f(projected[0].bearingX, projected[0].bearingY, projected[0].bearingZ), p->position);
    EXPECT_EQ(projected[0].level, 1);
    EXPECT_EQ(projected[0].mappoint, nullptr);
    EXPECT_EQ(projected[0].frame, nullptr);
  }
}

// The cap applies to the published entries, which have fixed room, and keeps the first points in
// map order.
TEST_F(SlamLogicCases, OverAThousandPointsPublishTheFirstThousand) {
  constexpr int POINTS = 1200;
  for (int i = 0; i < POINTS; ++i) {
    // Level 4 with validity 5 passes the filters of both state 0 and state 6, so only the cap can
    // shorten the list.
    ASSERT_NE(addPoint(Eigen::Vector3f(0.001f * static_cast<float>(i), 0.0f, 2.0f), 4, 5), nullptr);
  }
  for (IOStatus state : {0u, 6u}) {
    SCOPED_TRACE(state);
    mode.setMode(static_cast<int>(state));
    mode._finalize();
    const TrackedObject& published = *mode.getTrackedObject();
    EXPECT_EQ(published.featureCount, 1000);
    EXPECT_EQ(published.featureIdCount, 1000);
    // The last entry is index 999, and it must still be map point 999, showing that nothing was
    // skipped or reordered before the cap.
    EXPECT_EQ(published.featurePoints[999][0], map->getMappoints()[999]->position.x());
    EXPECT_EQ(published.featureIds[999], 999);
    EXPECT_EQ(TrackedInfo::getInstance().getFeatureVertexCount(), 1000);
    // The projected-point list is not capped.
    EXPECT_EQ(mode.getProjectedPoints().size(), state == 6 ? static_cast<size_t>(POINTS) : 0u);
  }
}

// A trackable appears in state 6 only. Its pose is the camera pose times the convert pose, with
// the translation then multiplied by the map scale. Both poses carry a rotation and a translation,
// so swapping the factors would give another result.
TEST_F(SlamLogicCases, PublishedPoseScalesTheTranslationOnly) {
  const SE3 cameraPose = poseOf(Eigen::Vector3f(0.2f, -0.1f, 0.3f), Eigen::Vector3f(0.1f, 0.2f, 1.5f));
  const SE3 convert = poseOf(Eigen::Vector3f(-0.4f, 0.0f, 0.1f), Eigen::Vector3f(0.5f, -0.2f, 0.3f));
  const float scale = 2.5f;
  map->setConvertPose(convert);
  map->setScale(scale);
  struct Case {
    IOStatus state;
    size_t trackables;
  };
  for (const Case& c : {Case{6, 1}, Case{5, 0}, Case{0, 0}}) {
    SCOPED_TRACE(c.state);
    mode.setMode(static_cast<int>(c.state));
    mode.getCamera()->setPose(cameraPose);
    mode._finalize();
    const std::vector<Trackable*> trackables = mode.getTrackedObject()->getTrackables();
    ASSERT_EQ(trackables.size(), c.trackables);
    if (c.trackables == 0) continue;
    const Trackable& t = *trackables[0];
    EXPECT_STREQ(t.getName(), "__slam__");
    EXPECT_STREQ(t.getId(), "plane");
    EXPECT_EQ(t.getType(), "slam");
    const Eigen::Matrix4f expected = (cameraPose * convert).getMatrix();
    // Eigen maps the 16 floats column by column, so the translation sits in elements 12 to 14.
    const Eigen::Map<const Eigen::Matrix4f> pose(t.getPose());
    const Eigen::Matrix3f rotation = pose.block<3, 3>(0, 0);
    const Eigen::Vector3f translation = pose.block<3, 1>(0, 3);
    EXPECT_TRUE(rotation.isApprox(expected.block<3, 3>(0, 0), 1e-6f));
    EXPECT_TRUE(translation.isApprox(scale * expected.block<3, 1>(0, 3), 1e-6f));
    // The corner stays 1: multiplying the whole matrix by 2.5 would break this and the rotation.
    EXPECT_EQ(pose(3, 3), 1.0f);
  }
}

TEST_F(SlamLogicCases, SaveInStateZeroAnswersZeroSilently) {
  // With a keyframe in the map, the refusal comes from the state and not from an empty map.
  ASSERT_NE(addKeyframe(), nullptr);
  const fs::path path = fs::path(::testing::TempDir()) / "slam_state0.vxmap";
  // Clears a file left by an earlier run, which would otherwise make the last check fail.
  fs::remove(path);
  ASSERT_EQ(mode.getState(), 0u);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(mode.save(path.string().c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(fs::exists(path));
}

// Queries the map with zero, one and two keyframes. The image is available from the first keyframe
// on, but size, width and height stay 0 until there are two. An index below 0 or at the count
// gives null and zeros.
TEST_F(SlamLogicCases, KeyframeQueriesAnswerSizesFromTwoKeyframesOn) {
  EXPECT_EQ(mode.getMapCount(), 1);
  EXPECT_EQ(mode.getMapKeyframe(0), nullptr);
  ASSERT_NE(addKeyframe(), nullptr);
  const GrayImage* layer = map->getFrame(0)->getStandardLayer();
  struct Expect {
    bool image;
    int size, width, height;
  };
  // The trace carries the index, so a failure inside the lambda shows which query it came from.
  auto check = [&](int i, const Expect& e) {
    SCOPED_TRACE(i);
    EXPECT_EQ(mode.getMapKeyframe(i) != nullptr, e.image);
    EXPECT_EQ(mode.getMapKeyframeSize(i), e.size);
    EXPECT_EQ(mode.getMapKeyframeWidth(i), e.width);
    EXPECT_EQ(mode.getMapKeyframeHeight(i), e.height);
  };
  // One keyframe: the image, but no sizes.
  EXPECT_EQ(mode.getKeyframeCount(), 1);
  check(0, {true, 0, 0, 0});
  check(1, {false, 0, 0, 0});
  check(-1, {false, 0, 0, 0});
  // Pointer equality: the query hands out the layer's own buffer, not a copy.
  EXPECT_EQ(mode.getMapKeyframe(0), layer->getData());

  ASSERT_NE(addKeyframe(), nullptr);
  EXPECT_EQ(mode.getKeyframeCount(), 2);
  check(0, {true, layer->getSize(), layer->getWidth(), layer->getHeight()});
  // The first keyframe's layer serves as the expectation for the second too, since both are
  // rendered at the same size.
  check(1, {true, layer->getSize(), layer->getWidth(), layer->getHeight()});
  check(2, {false, 0, 0, 0});
  check(-1, {false, 0, 0, 0});
  EXPECT_EQ(layer->getWidth(), test::VIEW_WIDTH);

  ASSERT_NE(addPoint(Eigen::Vector3f(0, 0, 1), 2, 30), nullptr);
  EXPECT_EQ(mode.getFeatureCount(), 1);
  // An index without a map gives the text "__null" rather than an empty string or a null pointer.
  EXPECT_EQ(mode.getMapUuid(7), "__null");
  EXPECT_EQ(mode.getSaveStatus(), 0);
}

TEST_F(SlamLogicCases, NearestPointSkipsFarPointsAndFallsBackToTheOrigin) {
  // The identity camera (fx = width = 320, centre (160, 120)) sees
  //  near: (170, 120) at depth 2, within range;
  //  far:  (165, 120) at depth 60, nearer the query but beyond 50.
  const Eigen::Vector3f nearPoint(10.0f / 320.0f * 2.0f, 0.0f, 2.0f);
  // Inverts the projection: pixel offset from the centre, divided by the focal length, times
  // depth. That gives x = 5 / 320 * 60 = 0.9375 here and 10 / 320 * 2 = 0.0625 for the near point.
  const Eigen::Vector3f farPoint(5.0f / 320.0f * 60.0f, 0.0f, 60.0f);
  ASSERT_NE(addPoint(nearPoint, 4, 5), nullptr);
  ASSERT_NE(addPoint(farPoint, 4, 5), nullptr);
  const SE3 convert = poseOf(Eigen::Vector3f(0.3f, 0.1f, -0.2f), Eigen::Vector3f(0.4f, 0.1f, -0.6f));
  const float scale = 1.7f;
  map->setConvertPose(convert);
  map->setScale(scale);

  // The sevens are markers: a call that writes nothing leaves them in place.
  float world[3] = {7.0f, 7.0f, 7.0f};
  float screen[2] = {165.0f, 120.0f};
  ProjectionMatrix::getInstance().setScreenSize(test::VIEW_WIDTH, test::VIEW_HEIGHT);
  // Nothing tracked yet: untouched.
  mode.getNearestPoint(screen, world);
  EXPECT_EQ(Eigen::Vector3f(world[0], world[1], world[2]), Eigen::Vector3f(7, 7, 7));

  mode.setMode(6);
  mode.getCamera()->setPose(SE3());
  // Projects the points with the state and camera pose set just above, so both must come first.
  // The query then searches these projections.
  mode._finalize();
  Frame drawn;
  drawn.allocate(test::VIEW_WIDTH, test::VIEW_HEIGHT);
  mode.getTracker()->setDrawableFrame(&drawn);

  // The answer is in the published frame: the inverse convert pose takes the map point there, then
  // the scale is applied. The fallback is the map's origin taken the same way, so it is not (0, 0,
  // 0).
  const Eigen::Vector3f atNear = (convert.inverse() * nearPoint) * scale;
  const Eigen::Vector3f atOrigin = convert.inverse().getTranslation() * scale;
  struct Case {
    const char* name;
    int screenWidth, screenHeight;
    float x, y;
    Eigen::Vector3f expected;
  };
  // Landscape 640 x 480: image = screen / 2. Portrait 480 x 640: image u =
  // y / 2, v = (480 - x) / 2.
  const std::vector<Case> cases = {
      {"landscape, far point skipped", 640, 480, 330.0f, 240.0f, atNear},
      {"portrait, far point skipped", 480, 640, 480.0f - 240.0f, 330.0f, atNear},
      {"landscape, nothing within 30 px", 640, 480, 10.0f, 10.0f, atOrigin},
      {"only the far point within 30 px", 640, 480, 274.0f, 240.0f, atOrigin},
  };
  // The first two cases both reach image pixel (165, 120): 330 / 2 and 240 / 2 in landscape, 330 /
  // 2 and (480 - 240) / 2 in portrait. The far point is 0 px away but too deep, so the near one at
  // 5 px wins. The last case maps to (137, 120), 28 px from the far point and 33 px from the near
  // one, so nothing usable is in reach.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectionMatrix::getInstance().setScreenSize(c.screenWidth, c.screenHeight);
    float s[2] = {c.x, c.y};
    // Reset for every case, so an answer left from the case before cannot pass.
    float out[3] = {7.0f, 7.0f, 7.0f};
    mode.getNearestPoint(s, out);
    EXPECT_TRUE(Eigen::Vector3f(out[0], out[1], out[2]).isApprox(c.expected, 1e-5f))
        << out[0] << " " << out[1] << " " << out[2];
  }
  // Guards the test's own numbers: the origin must land clearly away from zero, or the fallback
  // cases could not tell it from an all-zero output.
  EXPECT_GT(atOrigin.norm(), 0.1f);
}

}  // namespace
}  // namespace orvexAR
