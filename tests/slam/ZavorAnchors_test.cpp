// The anchor mode's commands, the placement of waiting anchors and their
// geometry, on a mode whose state, camera, frame and working map the test
// sets by hand.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/image/GrayImage.h"
#include "slam/MemoryPool.h"
#include "slam/ZavorLogic.h"

namespace orvexAR {
namespace {

/// A mode with a settable state, camera, screen and camera sizes and a
/// hand-built working map and current frame.
class ZavorProbe : public ZavorLogic {
 public:
  // screenAndCameraSize and findDepth work on whatever the test sets, but setCameraPose
  // dereferences m_camera, so the camera has to exist before a test's first call.
  ZavorProbe() { m_camera = std::make_unique<Camera>(); }
  void setState(IOStatus state) { m_state = state; }
  void setCameraPose(const SE3& pose) { m_camera->setPose(pose); }
  // The order is screen width and height, then camera width and height. screenAndCameraSize hands
  // them back in the same order, and zero or negative values are stored as they are, so tests can
  // feed unusable sizes.
  void setSizes(float sw, float sh, float cw, float ch) {
    m_sizes[0] = sw;
    m_sizes[1] = sh;
    m_sizes[2] = cw;
    m_sizes[3] = ch;
  }
  vxMap& map() { return *m_map; }
  /// Makes the current frame: 640 x 480, no measurements.
  Frame* makeFrame() {
    auto frame = std::make_unique<Frame>();
    frame->allocate(640, 480);
    // The list is emptied first, so the new frame is at the front. The list owns it, and the
    // returned pointer is good only while the frame stays in the list.
    m_frames.clear();
    m_frames.push_back(std::move(frame));
    return m_frames.front().get();
  }
  // Gives the list itself, as waiting() does, so a test can add or change an anchor without going
  // through a command and its state check.
  std::vector<Anchor>& placed() { return m_anchors; }
  std::vector<Anchor>& waiting() { return m_readyAnchors; }
  using ZavorLogic::followTrackerAnswer;

 protected:
  void screenAndCameraSize(float& sw, float& sh, float& cw, float& ch) override {
    sw = m_sizes[0];
    sh = m_sizes[1];
    cw = m_sizes[2];
    ch = m_sizes[3];
  }

 private:
  // Unless a test calls setSizes, pixel anchors are converted for a portrait screen over a
  // landscape camera image.
  float m_sizes[4] = {1080.0f, 1920.0f, 640.0f, 480.0f};
};

// Starts a test with a new mode in state 6, the state in which the live, add and set commands are
// accepted. Tests that loop over cases call TearDown and SetUp by hand, so that one case's map
// points, anchors and state do not reach the next.
class ZavorAnchors : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pool is a shared instance that outlives the mode, so it is sized again for each start,
    // before the mode is built and before a point or keyframe is taken from it.
    MemoryPool::getInstance()->setSize(256, 8, 0);
    mode = std::make_unique<ZavorProbe>();
    mode->setState(6);
  }
  // Destroys the mode before a following SetUp sizes the pool again, because the mode's map holds
  // points that came from that pool.
  void TearDown() override { mode.reset(); }

  /// A map point of `level` at `position`, in the working map (level 0: a
  /// candidate).
  Mappoint* point(int level, const Eigen::Vector3f& position) {
    Mappoint* p = MemoryPool::getInstance()->allocateMappoint();
    EXPECT_NE(p, nullptr);
    p->position = position;
    // Level 0 is a request and is not stored: the point gets pointLevel 2 and goes to the
    // candidate list. Other levels are stored as given and the point joins the map's own list.
    if (level == 0) {
      p->pointLevel = 2;
      mode->map().addCandidate(p);
    } else {
      p->pointLevel = level;
      mode->map().addMappoint(p);
    }
    return p;
  }
  /// A point seen at normalised (x, y) at depth d by the identity camera.
  Mappoint* pointAt(int level, float x, float y, float d) {
    // Undoes the projection: dividing by the depth gives (x, y) back. For example, x = -0.1 at
    // depth 4 is the point (-0.4, 0, 4).
    return point(level, Eigen::Vector3f(x * d, y * d, d));
  }

  std::unique_ptr<ZavorProbe> mode;
};

// Both coordinates are offsets from the screen centre divided by the padded width of the camera
// image. In portrait the axes swap: x comes from the screen's y, (0 - 960) / 1920 = -0.5, and y
// from the negated screen x, (540 - 0) / 1920 = 0.28125. For the padded long side the divisor is
// 1600 + 2 * 800 / 3 = 2133.3, so x is -800 / 2133.3 = -0.375.
TEST_F(ZavorAnchors, ScreenToLocalPadsTheCoveredSide) {
  struct Case {
    const char* what;
    float sw, sh, cw, ch, sx, sy;
    float x, y;
  };
  // Worked by hand: portrait pads the short side by 180 (1080 x 1920 over
  // 640 x 480), landscape the same; a 4:3 landscape screen over a 16:9
  // camera pads the long side by 800 / 3.
  const Case cases[] = {
      {"portrait centre", 1080, 1920, 640, 480, 540, 960, 0.0f, 0.0f},
      {"portrait top left", 1080, 1920, 640, 480, 0, 0, -0.5f, 0.28125f},
      {"portrait bottom right", 1080, 1920, 640, 480, 1080, 1920, 0.5f, -0.28125f},
      {"landscape top left", 1920, 1080, 640, 480, 0, 0, -0.5f, -0.28125f},
      {"landscape long side padded", 1600, 1200, 640, 360, 0, 0, -0.375f, -0.28125f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mode->setSizes(c.sw, c.sh, c.cw, c.ch);
    Anchor anchor;
    // A depth other than the default -1 shows that the conversion keeps z and multiplies x and y
    // by it. The portrait top left becomes (1.0, -0.5625, -2).
    anchor.localPose.setTranslation(Eigen::Vector3f(0.0f, 0.0f, -2.0f));
    ASSERT_TRUE(mode->screenToLocal(anchor, c.sx, c.sy));
    EXPECT_NEAR(anchor.xPos, c.x, 1e-5f);
    EXPECT_NEAR(anchor.yPos, c.y, 1e-5f);
    const Eigen::Vector3f t = anchor.localPose.getTranslation();
    EXPECT_NEAR(t.x(), -2.0f * c.x, 1e-5f);
    EXPECT_NEAR(t.y(), -2.0f * c.y, 1e-5f);
    EXPECT_FLOAT_EQ(t.z(), -2.0f);
  }
}

// One bad size out of the four is enough for a refusal, and a negative one counts like zero.
TEST_F(ZavorAnchors, ScreenToLocalWithoutSizesLeavesTheAnchor) {
  const float sizes[][4] = {{0, 1920, 640, 480}, {1080, 0, 640, 480}, {1080, 1920, 0, 480},
                            {1080, 1920, 640, -1}};
  for (const auto& s : sizes) {
    mode->setSizes(s[0], s[1], s[2], s[3]);
    Anchor anchor;
    anchor.xPos = 0.25f;
    EXPECT_FALSE(mode->screenToLocal(anchor, 10.0f, 10.0f));
    // 0.25 is a marker: it survives only if the refusal comes before anything is written to the
    // anchor.
    EXPECT_EQ(anchor.xPos, 0.25f);
    EXPECT_EQ(anchor.localPose.getTranslation(), Eigen::Vector3f(0.0f, 0.0f, -1.0f));
  }
  // A waiting screen-pixel anchor is dropped at placement.
  ASSERT_EQ(mode->waiting().size(), 0u);
  // The mode still has the last sizes of the loop, with camera height -1. The command is accepted
  // all the same, since the pixels are not converted until placement.
  mode->processAnchor(R"({"zavor":"add_live_anchor","name":"a","x_pos":5,"y_pos":5})");
  ASSERT_EQ(mode->waiting().size(), 1u);
  mode->placeReadyAnchors();
  EXPECT_TRUE(mode->waiting().empty());
  EXPECT_TRUE(mode->placed().empty());
}

// The kind of point is decided before the distance: level 4, then level 3, then candidates. The
// points pile up in one map through the test, so every answer is given against the points added
// before it.
TEST_F(ZavorAnchors, FindDepthPrefersEstablishedThenInstantThenCandidates) {
  // Nothing near: 1.0.
  EXPECT_FLOAT_EQ(mode->findDepth(0.1f, 0.0f), 1.0f);
  // A candidate alone gives its depth.
  pointAt(0, 0.1f, 0.0f, 5.0f);
  EXPECT_FLOAT_EQ(mode->findDepth(0.1f, 0.0f), 5.0f);
  // An instant-map point, even a worse one, hides the candidate.
  pointAt(3, 0.12f, 0.0f, 3.0f);
  // This point is 0.02 off the query while the candidate lies exactly on it, yet depth 3 is the
  // answer.
  EXPECT_FLOAT_EQ(mode->findDepth(0.1f, 0.0f), 3.0f);
  // An established point hides both, though the instant one lies nearer.
  pointAt(4, 0.13f, 0.0f, 2.0f);
  pointAt(3, 0.1f, 0.0f, 7.0f);
  // The level 4 point is 0.03 away and the new level 3 point 0, so a search by distance alone
  // would answer 7.
  EXPECT_FLOAT_EQ(mode->findDepth(0.1f, 0.0f), 2.0f);
  // The nearest of one kind wins.
  pointAt(4, 0.1f, 0.001f, 4.0f);
  // Among level 4 points the squared error decides: 0.001 squared is 0.000001 against 0.03
  // squared, 0.0009.
  EXPECT_FLOAT_EQ(mode->findDepth(0.1f, 0.0f), 4.0f);
}

// The bound is on the squared distance in normalised coordinates, so the points are offset by
// square roots: about 0.051 is too far and 0.049 is near enough.
TEST_F(ZavorAnchors, FindDepthBoundAndSkippedPoints) {
  // Squared error 0.0026 is outside the bound, 0.0024 inside.
  pointAt(4, 0.1f + std::sqrt(0.0026f), 0.0f, 2.0f);
  EXPECT_FLOAT_EQ(mode->findDepth(0.1f, 0.0f), 1.0f);
  pointAt(4, 0.1f + std::sqrt(0.0024f), 0.0f, 6.0f);
  EXPECT_FLOAT_EQ(mode->findDepth(0.1f, 0.0f), 6.0f);
  // Behind the camera or at no depth: skipped (no division by zero).
  ZavorAnchors::TearDown();
  ZavorAnchors::SetUp();
  point(4, Eigen::Vector3f(0.0f, 0.0f, -1.0f));
  point(4, Eigen::Vector3f(0.0f, 0.0f, 0.0f));
  // Without the skip, these three points would be hard to miss: the first and this one project
  // exactly onto the query and would answer -1 and 1e-7, and the zero one would give 0 / 0. This
  // depth is positive, so the limit must lie above zero.
  point(4, Eigen::Vector3f(0.0f, 0.0f, 1e-7f));
  EXPECT_FLOAT_EQ(mode->findDepth(0.0f, 0.0f), 1.0f);
}

// The pose takes world points into the view: (0, 0, 2) becomes (-1, 0, 2), which projects to x =
// -1 / 2 = -0.5. The call without a pose must agree once the camera has the same pose.
TEST_F(ZavorAnchors, FindDepthInAGivenView) {
  pointAt(4, 0.0f, 0.0f, 2.0f);
  // The camera moved 1 along x: the point lies at -0.5 there.
  SE3 moved(SO3(), Eigen::Vector3f(-1.0f, 0.0f, 0.0f));
  EXPECT_FLOAT_EQ(mode->findDepth(moved, -0.5f, 0.0f), 2.0f);
  // From the centre of the moved view the point is 0.5 away, a squared error of 0.25, so the
  // fallback depth 1.0 is returned.
  EXPECT_FLOAT_EQ(mode->findDepth(moved, 0.0f, 0.0f), 1.0f);
  // The current camera is the same view.
  mode->setCameraPose(moved);
  EXPECT_FLOAT_EQ(mode->findDepth(-0.5f, 0.0f), 2.0f);
}

// The anchor is moved along its own ray: the whole local translation is scaled until its depth
// equals that of the chosen point, so it still covers the same image position.
TEST_F(ZavorAnchors, CompensateLocalTakesTheNearestMeasuredPointsDepth) {
  Frame* frame = mode->makeFrame();
  const float w = static_cast<float>(frame->getStandardLayer()->getWidth());
  const float h = static_cast<float>(frame->getStandardLayer()->getHeight());
  Anchor anchor;
  anchor.xPos = 0.1f;
  anchor.yPos = 0.0f;
  anchor.localPose.setTranslation(Eigen::Vector3f(-0.1f, 0.0f, -1.0f));
  // Normalised x is a fraction of the width counted from the centre. On a layer 640 wide, 0.1 is
  // pixel 64 + 320 = 384. The y of 0 is simply half the height.
  const float tx = 0.1f * w + w / 2.0f;
  const float ty = h / 2.0f;
  // Within 16 px: the nearer of two state-3/4 points; a nearer candidate-level
  // point does not count; 16 px away does not count.
  Mappoint* far = point(3, Eigen::Vector3f(0.0f, 0.0f, 5.0f));
  // The points share one line of sight and differ in depth, so the resulting depth tells which one
  // was chosen. Nearness comes from the measured pixel, not from the position.
  Mappoint* nearer = point(4, Eigen::Vector3f(0.0f, 0.0f, 3.0f));
  Mappoint* young = point(0, Eigen::Vector3f(0.0f, 0.0f, 9.0f));
  Mappoint* outside = point(4, Eigen::Vector3f(0.0f, 0.0f, 11.0f));
  // The pixel distances are 10, 4, 0 and 16. The one at 0 is a candidate and the one at exactly 16
  // is past the limit, which leaves 4 px and its depth of 3.
  frame->addMeasurement(far, Measurement(tx + 10.0f, ty, far, frame));
  frame->addMeasurement(nearer, Measurement(tx, ty + 4.0f, nearer, frame));
  frame->addMeasurement(young, Measurement(tx, ty, young, frame));
  frame->addMeasurement(outside, Measurement(tx + 16.0f, ty, outside, frame));
  mode->compensateLocal(anchor);
  const Eigen::Vector3f t = anchor.localPose.getTranslation();
  // The scale is 3 / 1, so (-0.1, 0, -1) becomes (-0.3, 0, -3).
  EXPECT_NEAR(t.x(), -0.3f, 1e-6f);
  EXPECT_NEAR(t.z(), -3.0f, 1e-6f);
  EXPECT_NEAR(anchor.depth, 3.0f, 1e-6f);
}

TEST_F(ZavorAnchors, CompensateLocalKeepsTheAnchorWithoutAScale) {
  Frame* frame = mode->makeFrame();
  const float w = static_cast<float>(frame->getStandardLayer()->getWidth());
  const float h = static_cast<float>(frame->getStandardLayer()->getHeight());
  // The point sits at the camera's own centre and is measured at the middle of the image, where an
  // anchor at normalised (0, 0) looks for it, so it is found and its zero depth is really tried.
  Mappoint* flat = point(4, Eigen::Vector3f(0.0f, 0.0f, 0.0f));
  frame->addMeasurement(flat, Measurement(w / 2.0f, h / 2.0f, flat, frame));
  struct Case {
    const char* what;
    float z;
  };
  // A point at depth 0 in the reference view, or an anchor at local depth
  // 0: no scale, the anchor stays where it was.
  for (const Case& c : {Case{"point at no depth", -1.0f}, Case{"anchor at no depth", 0.0f}}) {
    SCOPED_TRACE(c.what);
    Anchor anchor;
    anchor.localPose.setTranslation(Eigen::Vector3f(0.0f, 0.0f, c.z));
    mode->compensateLocal(anchor);
    EXPECT_EQ(anchor.localPose.getTranslation(), Eigen::Vector3f(0.0f, 0.0f, c.z));
    // A division by zero could leave the translation alone and still put an infinity or NaN in the
    // depth.
    EXPECT_TRUE(std::isfinite(anchor.depth));
  }
  // No frame at all: nothing changes.
  auto bare = std::make_unique<ZavorProbe>();
  Anchor anchor;
  // This mode has a camera but no call to makeFrame, so there are no measurements to search.
  bare->compensateLocal(anchor);
  EXPECT_EQ(anchor.localPose.getTranslation(), Eigen::Vector3f(0.0f, 0.0f, -1.0f));
}

// An anchor in an earlier view brings its own pose and does not depend on the current camera, so
// it is accepted in every state tried here. The other commands are accepted in state 6 alone.
TEST_F(ZavorAnchors, CommandsByState) {
  struct Case {
    const char* command;
    const char* name;
    bool acceptedWhenTracking;
    bool acceptedOtherwise;
  };
  const char* pose = R"("search_pose":"1,0,0,0,0,1,0,0,0,0,1,0,0,0,2,1")";
  // The case table keeps a pointer into this string, so the string has to live as long as the
  // table.
  const std::string prev =
      std::string(R"({"zavor":"add_prev_anchor_normalized","name":"p","x_pos":0.1,"y_pos":0,)") + pose + "}";
  const Case cases[] = {
      {R"({"zavor":"add_anchor","name":"a"})", "a", true, false},
      {R"({"zavor":"set_anchor","name":"a","x_pos":1,"y_pos":2})", "a", true, false},
      {R"({"zavor":"set_anchor_normalized","name":"a","x_pos":0.1,"y_pos":0.2})", "a", true, false},
      {R"({"zavor":"add_live_anchor","name":"a","x_pos":1,"y_pos":2})", "a", true, false},
      {R"({"zavor":"add_live_anchor_normalized","name":"a","x_pos":0.1,"y_pos":0.2})", "a", true, false},
      {prev.c_str(), "p", true, true},
  };
  // Each pair of state and command gets a new mode, because an accepted add or set command for an
  // unknown name changes the state and the lists.
  for (IOStatus state : {0, 1, 3, 6, 7, 8}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.command) + " in state " + std::to_string(state));
      ZavorAnchors::TearDown();
      ZavorAnchors::SetUp();
      mode->setState(state);
      mode->processAnchor(c.command);
      const bool accepted = state == 6 ? c.acceptedWhenTracking : c.acceptedOtherwise;
      ASSERT_EQ(mode->getReadyAnchors().size(), accepted ? 1u : 0u);
      if (accepted) {
        EXPECT_EQ(mode->getReadyAnchors()[0].name, c.name);
      }
    }
  }
}

// A set command restarts only when no placed anchor has its name. Here the name is new, so it acts
// like "add_anchor": both lists are emptied, the state goes to 1 and the new anchor waits.
TEST_F(ZavorAnchors, RestartCommandsEmptyTheListsAndBoot) {
  for (const char* command : {R"({"zavor":"add_anchor","name":"new"})",
                              R"({"zavor":"set_anchor","name":"new","x_pos":10.7,"y_pos":20.2})",
                              R"({"zavor":"set_anchor_normalized","name":"new","x_pos":0.1,"y_pos":0})"}) {
    SCOPED_TRACE(command);
    ZavorAnchors::TearDown();
    ZavorAnchors::SetUp();
    // One anchor is placed and another left waiting, so that the restart has something to remove
    // from both lists.
    mode->processAnchor(R"({"zavor":"add_live_anchor_normalized","name":"old","x_pos":0,"y_pos":0})");
    mode->placeReadyAnchors();
    mode->processAnchor(R"({"zavor":"add_live_anchor_normalized","name":"wait","x_pos":0,"y_pos":0})");
    ASSERT_EQ(mode->getAnchors().size(), 1u);
    mode->processAnchor(command);
    EXPECT_EQ(mode->getState(), 1);
    EXPECT_TRUE(mode->getAnchors().empty());
    ASSERT_EQ(mode->getReadyAnchors().size(), 1u);
    EXPECT_EQ(mode->getReadyAnchors()[0].name, "new");
  }
  // "set_anchor" reads its pixels as integers.
  EXPECT_EQ(mode->getReadyAnchors()[0].addType, SetNormalizedAnchor);
  ZavorAnchors::TearDown();
  ZavorAnchors::SetUp();
  mode->processAnchor(R"({"zavor":"set_anchor","name":"new","x_pos":10.7,"y_pos":-20.9})");
  ASSERT_EQ(mode->getReadyAnchors().size(), 1u);
  // The fraction is cut towards zero, not rounded down: 10.7 gives 10 and -20.9 gives -20. The
  // waiting anchor still holds raw pixels.
  EXPECT_EQ(mode->getReadyAnchors()[0].xPos, 10.0f);
  EXPECT_EQ(mode->getReadyAnchors()[0].yPos, -20.0f);
  EXPECT_EQ(mode->getReadyAnchors()[0].addType, SetAnchor);
}

// With the name already placed, a set command changes that anchor at once: no restart, no waiting
// entry and no placement pass.
TEST_F(ZavorAnchors, SetAnchorMovesAPlacedAnchorToTheIntegerPixel) {
  mode->processAnchor(R"({"zavor":"add_live_anchor_normalized","name":"a","x_pos":0,"y_pos":0})");
  mode->placeReadyAnchors();
  mode->processAnchor(R"({"zavor":"set_anchor","name":"a","x_pos":10.7,"y_pos":20.2})");
  ASSERT_EQ(mode->getAnchors().size(), 1u);
  Anchor expected;
  // With the default sizes, pixel (10, 20) gives x = (20 - 960) / 1920 = -0.4896 and y = (540 -
  // 10) / 1920 = 0.2760.
  ASSERT_TRUE(mode->screenToLocal(expected, 10.0f, 20.0f));
  EXPECT_FLOAT_EQ(mode->getAnchors()[0].xPos, expected.xPos);
  EXPECT_FLOAT_EQ(mode->getAnchors()[0].yPos, expected.yPos);
  EXPECT_EQ(mode->getState(), 6);

  // The local depth of -1 from placement is kept, and x and y are multiplied by it, hence the
  // changed signs in (-0.1, 0.2, -1).
  mode->processAnchor(R"({"zavor":"set_anchor_normalized","name":"a","x_pos":0.1,"y_pos":-0.2})");
  const Eigen::Vector3f t = mode->getAnchors()[0].localPose.getTranslation();
  EXPECT_NEAR(t.x(), -0.1f, 1e-6f);
  EXPECT_NEAR(t.y(), 0.2f, 1e-6f);
  EXPECT_FLOAT_EQ(t.z(), -1.0f);
}

// The inputs go from broken JSON through missing or mistyped fields to numbers that do not fit.
// 1e300 and -1e39 are valid doubles but beyond a float, and 1e300 does not fit an integer pixel
// either. The poses fail for lacking a proper rotation, such as axes of length 0.7, or for a
// translation that is not finite.
TEST_F(ZavorAnchors, CancellingInputsChangeNothing) {
  const char* cases[] = {
      "not json",
      "[1,2]",
      R"({"name":"a"})",
      R"({"zavor":5,"name":"a"})",
      R"({"zavor":"add_anchor"})",
      R"({"zavor":"add_anchor","name":7})",
      R"({"zavor":"unknown","name":"a"})",
      R"({"zavor":"Remove_anchor","name":"a"})",
      R"({"zavor":"add_live_anchor_normalized","name":"a","x_pos":0})",
      R"({"zavor":"add_live_anchor_normalized","name":"a","x_pos":"0","y_pos":0})",
      R"({"zavor":"add_live_anchor_normalized","name":"a","x_pos":nan,"y_pos":0})",
      R"({"zavor":"add_live_anchor_normalized","name":"a","x_pos":1e999,"y_pos":0})",
      R"({"zavor":"add_live_anchor","name":"a","x_pos":0,"y_pos":1e300})",
      R"({"zavor":"set_anchor","name":"a","x_pos":1e300,"y_pos":0})",
      R"({"zavor":"set_anchor_normalized","name":"a","x_pos":-1e39,"y_pos":0})",
      R"({"zavor":"add_prev_anchor_normalized","name":"a","x_pos":0,"y_pos":0})",
      R"({"zavor":"add_prev_anchor_normalized","name":"a","x_pos":0,"y_pos":0,"search_pose":"1"})",
      R"({"zavor":"add_prev_anchor_normalized","name":"a","x_pos":0,"y_pos":0,"search_pose":5})",
      R"({"zavor":"add_prev_anchor_normalized","name":"a","x_pos":0,"y_pos":0,)"
      R"("search_pose":"0.7,0,0,0,0,0.7,0,0,0,0,0.7,0,0,0,0,1"})",
      R"({"zavor":"add_prev_anchor_normalized","name":"a","x_pos":0,"y_pos":0,)"
      R"("search_pose":"1,0,0,0,0,1,0,0,0,0,1,0,nan,0,0,1"})",
      R"({"zavor":"add_prev_anchor_normalized","name":"a","x_pos":0,"y_pos":0,)"
      R"("search_pose":"1,0,0,0,0,1,0,0,0,0,1,0,1e999,0,0,1"})",
      R"({"zavor":"add_prev_anchor_normalized","name":"a","x_pos":0,"y_pos":0,)"
      R"("search_pose":"1,0,0,0,0,1,0,0,0,0,1,0,1e300,0,0,1"})",
  };
  // One mode serves the whole loop, so a change made by one input would also show in the checks
  // that follow.
  for (const char* command : cases) {
    SCOPED_TRACE(command);
    mode->processAnchor(command);
    EXPECT_TRUE(mode->getReadyAnchors().empty());
    EXPECT_TRUE(mode->getAnchors().empty());
    // The state shows that a set command's numbers are checked before its restart, which would
    // have gone to state 1 and emptied the lists.
    EXPECT_EQ(mode->getState(), 6);
  }
}

// The letter case of JSON keys is ignored, but the command text has to match exactly, so the
// second command adds nothing and the count stays at 1.
TEST_F(ZavorAnchors, KeysWithoutCaseCommandsExactly) {
  mode->processAnchor(R"({"ZAVOR":"add_live_anchor_normalized","Name":"a","X_POS":0.1,"y_Pos":0.2})");
  ASSERT_EQ(mode->getReadyAnchors().size(), 1u);
  EXPECT_EQ(mode->getReadyAnchors()[0].name, "a");
  EXPECT_FLOAT_EQ(mode->getReadyAnchors()[0].xPos, 0.1f);
  mode->processAnchor(R"({"zavor":"Add_live_anchor_normalized","name":"b","x_pos":0,"y_pos":0})");
  EXPECT_EQ(mode->getReadyAnchors().size(), 1u);
}

// Names are not unique for live anchors: both are kept, in the order they came, and removal takes
// the first match from the placed list and the first from the waiting list.
TEST_F(ZavorAnchors, TwoLiveAnchorsOfOneNameAndRemoval) {
  pointAt(4, 0.1f, 0.0f, 2.0f);
  pointAt(4, -0.1f, 0.0f, 4.0f);
  mode->processAnchor(R"({"zavor":"add_live_anchor_normalized","name":"cup","x_pos":0.1,"y_pos":0})");
  mode->processAnchor(R"({"zavor":"add_live_anchor_normalized","name":"cup","x_pos":-0.1,"y_pos":0})");
  mode->placeReadyAnchors();
  ASSERT_EQ(mode->getAnchors().size(), 2u);
  EXPECT_TRUE(mode->getReadyAnchors().empty());
  const Eigen::Vector3f first = mode->getAnchors()[0].localPose.getTranslation();
  // The local translation is the negated view position: x = 0.1 at depth 2 gives -(0.2, 0, 2).
  // Publishing turns the sign back.
  EXPECT_NEAR((first - Eigen::Vector3f(-0.2f, 0.0f, -2.0f)).norm(), 0.0f, 1e-6f);
  EXPECT_FLOAT_EQ(mode->getAnchors()[1].depth, 4.0f);
  std::vector<PublishedAnchor> published = mode->publishedAnchors();
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0].name, "cup");
  EXPECT_EQ(published[1].name, "cup");
  // The world position is the marked point; the first two axes scale by depth.
  const Eigen::Matrix4f pose = published[0].pose;
  EXPECT_NEAR((pose.col(3).head<3>() - Eigen::Vector3f(0.2f, 0.0f, 2.0f)).norm(), 0.0f, 1e-5f);
  // The first axis has the length of the anchor's depth, 2, while the third stays at 1.
  EXPECT_NEAR(pose.col(0).head<3>().norm(), 2.0f, 1e-5f);
  EXPECT_NEAR(pose.col(2).head<3>().norm(), 1.0f, 1e-5f);

  // A waiting anchor of the name goes too, but only the first of each list.
  mode->processAnchor(R"({"zavor":"add_live_anchor_normalized","name":"cup","x_pos":0,"y_pos":0})");
  mode->processAnchor(R"({"zavor":"add_live_anchor_normalized","name":"cup","x_pos":0.3,"y_pos":0})");
  mode->processAnchor(R"({"zavor":"remove_anchor","name":"cup"})");
  ASSERT_EQ(mode->getAnchors().size(), 1u);
  // The placed anchor of depth 2 is gone and the one of depth 4 remains. Of the waiting pair, the
  // one at 0 is gone and the one at 0.3 remains.
  EXPECT_FLOAT_EQ(mode->getAnchors()[0].depth, 4.0f);
  ASSERT_EQ(mode->getReadyAnchors().size(), 1u);
  EXPECT_FLOAT_EQ(mode->getReadyAnchors()[0].xPos, 0.3f);
}

TEST_F(ZavorAnchors, PlacementByKind) {
  // "add_anchor" places unpositioned (not published) as the only anchor.
  mode->processAnchor(R"({"zavor":"add_anchor","name":"a"})");
  // The command has just sent the mode back to state 1. Setting 6 by hand stands for tracking
  // having been reached again.
  mode->setState(6);
  mode->placeReadyAnchors();
  ASSERT_EQ(mode->getAnchors().size(), 1u);
  EXPECT_FALSE(mode->getAnchors()[0].positioned);
  EXPECT_TRUE(mode->publishedAnchors().empty());
  // The anchor is already placed under this name, so the command gives it a position without a
  // restart, and from then on it is published.
  mode->processAnchor(R"({"zavor":"set_anchor_normalized","name":"a","x_pos":0.1,"y_pos":0})");
  EXPECT_EQ(mode->getState(), 6);
  ASSERT_EQ(mode->publishedAnchors().size(), 1u);

  // The restart threw the map away: the point comes after it.
  pointAt(4, 0.0f, 0.0f, 2.0f);
  // An earlier view: placed in the pass of an untracked frame, logged, while a
  // live anchor keeps waiting.
  mode->setState(3);
  mode->processAnchor(R"({"zavor":"add_prev_anchor_normalized","name":"p","x_pos":-0.5,"y_pos":0,)"
                      R"("search_pose":"1,0,0,0,0,1,0,0,0,0,1,0,-1,0,0,1"})");
  // Pushed straight into the list, because a live command would be refused in state 3.
  mode->waiting().push_back(Anchor("live", SE3(), SE3(SO3(), Eigen::Vector3f(0, 0, -1))));
  mode->waiting().back().addType = AddLiveNormalizedAnchor;
  testing::internal::CaptureStdout();
  mode->placeEarlierViewAnchors();
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("OrvexAR-Native: not tracking - readyAnchor.addType == AddPrevNormalizedAnchor"),
            std::string::npos);
  // In the search pose the point (0, 0, 2) becomes (-1, 0, 2), which projects to the asked x of
  // -0.5, so its depth is taken.
  EXPECT_NE(log.find("OrvexAR-Native: prev depth 2.000000"), std::string::npos);
  ASSERT_EQ(mode->getAnchors().size(), 2u);
  EXPECT_EQ(mode->getAnchors()[1].name, "p");
  EXPECT_TRUE(mode->getAnchors()[1].positioned);
  ASSERT_EQ(mode->getReadyAnchors().size(), 1u);
  EXPECT_EQ(mode->getReadyAnchors()[0].name, "live");

  // An unknown kind is dropped.
  mode->waiting().back().addType = 9;
  // The unknown kind leaves the waiting list without joining the placed one, so it does not come
  // up again in later passes.
  mode->placeReadyAnchors();
  EXPECT_TRUE(mode->getReadyAnchors().empty());
  EXPECT_EQ(mode->getAnchors().size(), 2u);
}

TEST_F(ZavorAnchors, TrackerAnswersSetTheStateAndThePlacementPass) {
  // A live and an earlier-view anchor wait; the answer decides the state
  // and whether the live one is placed (a tracked frame) or keeps waiting
  // (only the earlier-view pass runs).
  struct Case {
    IOStatus before;
    VIOTrackerMode answer;
    IOStatus after;
    bool livePlaced;
  };
  // Tracking and sensor answers lead to state 6 and the reserved answer to 7, whichever state came
  // before. Idle and reconstructing keep the state. The live anchor is placed exactly where the
  // resulting state is 6.
  const Case cases[] = {
      {6, VIO_MODE_TRACKING, 6, true},  {6, VIO_MODE_SENSOR, 6, true},   {6, VIO_MODE_RESERVED, 7, false},
      {7, VIO_MODE_RESERVED, 7, false}, {7, VIO_MODE_TRACKING, 6, true}, {7, VIO_MODE_SENSOR, 6, true},
      {6, VIO_MODE_IDLE, 6, true},      {7, VIO_MODE_IDLE, 7, false},    {7, VIO_MODE_RECONSTRUCTING, 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("state " + std::to_string(c.before) + ", answer " + std::to_string(c.answer));
    ZavorAnchors::TearDown();
    ZavorAnchors::SetUp();
    pointAt(4, 0.0f, 0.0f, 2.0f);
    Frame* frame = mode->makeFrame();
    mode->processAnchor(R"({"zavor":"add_live_anchor_normalized","name":"live","x_pos":0,"y_pos":0})");
    mode->processAnchor(R"({"zavor":"add_prev_anchor_normalized","name":"prev","x_pos":0,"y_pos":0,)"
                        R"("search_pose":"1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1"})");
    ASSERT_EQ(mode->getReadyAnchors().size(), 2u);
    // Set after the commands, since the live one is accepted only in state 6.
    mode->setState(c.before);
    mode->followTrackerAnswer(frame, c.answer);
    EXPECT_EQ(mode->getState(), c.after);
    std::vector<std::string> placed;
    for (const Anchor& a : mode->getAnchors()) placed.push_back(a.name);
    // Placement follows the waiting order, so "live" comes before "prev" when both are placed.
    EXPECT_EQ(placed, c.livePlaced ? (std::vector<std::string>{"live", "prev"}) : std::vector<std::string>{"prev"});
    EXPECT_EQ(mode->getReadyAnchors().size(), c.livePlaced ? 0u : 1u);
    // Either way the anchors sit on the point straight ahead.
    for (const Anchor& a : mode->getAnchors()) EXPECT_FLOAT_EQ(a.depth, 2.0f) << a.name;
  }
}

TEST_F(ZavorAnchors, KeyframeSizesNeedTwoKeyframes) {
  // With one keyframe its pixels are there but no size is answered; with a
  // second both answer theirs.
  const auto addKeyframe = [&](int w, int h) {
    Keyframe* k = MemoryPool::getInstance()->allocateKeyframe();
    // Inside the lambda a failed ASSERT leaves the lambda and not the test.
    ASSERT_NE(k, nullptr);
    k->allocate(w, h);
    mode->map().addFrame(k);
  };
  EXPECT_EQ(mode->getMapKeyframe(0), nullptr);
  EXPECT_EQ(mode->getMapKeyframeSize(0), 0);
  addKeyframe(64, 48);
  EXPECT_NE(mode->getMapKeyframe(0), nullptr);
  EXPECT_EQ(mode->getMapKeyframeSize(0), 0);
  EXPECT_EQ(mode->getMapKeyframeWidth(0), 0);
  EXPECT_EQ(mode->getMapKeyframeHeight(0), 0);
  addKeyframe(64, 48);
  EXPECT_EQ(mode->getKeyframeCount(), 2);
  for (int i : {0, 1}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(mode->getMapKeyframeWidth(i), 64);
    EXPECT_EQ(mode->getMapKeyframeHeight(i), 48);
    // Only a lower limit, 64 * 48 = 3072, so stored rows wider than the image also pass.
    EXPECT_GE(mode->getMapKeyframeSize(i), 64 * 48);
  }
  EXPECT_EQ(mode->getMapKeyframeSize(2), 0);
}

// The limit belongs to publication and not to placement: all 100 anchors are placed, the first 98
// are published in order, and n98 and n99 stay in the list unpublished.
TEST_F(ZavorAnchors, PublicationKeepsAtMost98Anchors) {
  for (int i = 0; i < 100; ++i) {
    mode->processAnchor(R"({"zavor":"add_live_anchor_normalized","name":"n)" + std::to_string(i) +
                        R"(","x_pos":0,"y_pos":0})");
  }
  mode->placeReadyAnchors();
  ASSERT_EQ(mode->getAnchors().size(), 100u);
  const std::vector<PublishedAnchor> published = mode->publishedAnchors();
  ASSERT_EQ(published.size(), 98u);
  EXPECT_EQ(published.front().name, "n0");
  EXPECT_EQ(published.back().name, "n97");
}

// Missing trailing values repeat the last one read, an empty or unreadable field counts as 0, and
// values after the sixteenth are ignored. In "x,,-1.5" the first two become 0 and -1.5 fills the
// rest.
TEST_F(ZavorAnchors, ParseStringPose) {
  struct Case {
    const char* text;
    float expected[16];
  };
  const Case cases[] = {
      {"1", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {"1,2", {1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
      {"0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"x,,-1.5", {0, 0, -1.5, -1.5, -1.5, -1.5, -1.5, -1.5, -1.5, -1.5, -1.5, -1.5, -1.5, -1.5, -1.5, -1.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    float out[16];
    ZavorLogic::parseStringPose(out, c.text);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], c.expected[i]) << i;
  }
  float out[16];
  // Numbers beyond a float's range and infinities become NaN, so a single check for finite values
  // can refuse the pose. The last field, "inf", also covers the twelve missing values.
  ZavorLogic::parseStringPose(out, "1e300,1e999,-1e39,inf");
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isnan(out[i])) << i;
}

TEST_F(ZavorAnchors, EarlierViewPoseReadsTheMatrixColumnMajor) {
  pointAt(4, 0.0f, 0.0f, 2.0f);
  // The reference view sits 1 to the left: translation (1, 0, 0) in
  // elements 12 to 14, last row ignored.
  mode->processAnchor(R"({"zavor":"add_prev_anchor_normalized","name":"p","x_pos":0.5,"y_pos":0,)"
                      R"("search_pose":"1,0,0,7,0,1,0,7,0,0,1,7,1,0,0,7"})");
  ASSERT_EQ(mode->getReadyAnchors().size(), 1u);
  // Read row by row, the translation would come from elements 3, 7 and 11 and be (7, 7, 7). The
  // sevens also show that the last element of each column is not used.
  EXPECT_EQ(mode->getReadyAnchors()[0].searchPose.getTranslation(), Eigen::Vector3f(1.0f, 0.0f, 0.0f));
  testing::internal::CaptureStdout();
  mode->placeReadyAnchors();
  const std::string log = testing::internal::GetCapturedStdout();
  // The prefix is part of the searched text, so the "not tracking" message of the other pass
  // cannot match.
  EXPECT_NE(log.find("OrvexAR-Native: tracking - readyAnchor.addType == AddPrevNormalizedAnchor"),
            std::string::npos);
  ASSERT_EQ(mode->getAnchors().size(), 1u);
  // In the reference view the point is at (1, 0, 2), which projects to 0.5, the asked x, and so
  // its depth of 2 is found.
  EXPECT_FLOAT_EQ(mode->getAnchors()[0].depth, 2.0f);
}

// The rectangle is left, top, right, bottom, with right and bottom not included: {1, 2, 4, 4} is 3
// wide and 2 high. A pixel's value is y * 6 + x, so the first is 2 * 6 + 1 = 13 and the last 3 * 6
// + 3 = 21.
TEST_F(ZavorAnchors, CropN) {
  std::vector<uint8_t> pixels(6 * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i);
  GrayImage image(6, 4, pixels.data(), false);
  std::unique_ptr<GrayImage> crop = ZavorLogic::cropN(&image, CropRect{1, 2, 4, 4});
  ASSERT_NE(crop, nullptr);
  ASSERT_EQ(crop->getWidth(), 3);
  ASSERT_EQ(crop->getHeight(), 2);
  EXPECT_EQ(crop->getData()[0], 13);
  // Rows are stepped by the crop's own stride, which may be larger than its width of 3.
  EXPECT_EQ(crop->getData()[crop->getStride() + 2], 21);
  for (const CropRect& bad : {CropRect{2, 2, 2, 3}, CropRect{3, 1, 1, 3}, CropRect{-1, 0, 2, 2},
                              CropRect{0, 0, 7, 2}, CropRect{0, 3, 2, 5}}) {
    // The rectangles are, in order, of no width, reversed, starting at a negative column, one
    // column too wide and one row too low. None of them is cut down to fit; the answer is null.
    EXPECT_EQ(ZavorLogic::cropN(&image, bad), nullptr);
  }
  EXPECT_EQ(ZavorLogic::cropN(nullptr, CropRect{0, 0, 1, 1}), nullptr);
}

TEST_F(ZavorAnchors, TexturenessWithoutLayerAndTrackableAxis) {
  // Never allocated, so it has no layer to measure. The result is 0, the same as for a null frame.
  Frame empty;
  EXPECT_EQ(mode->measureTextureness(&empty), 0.0f);
  EXPECT_EQ(mode->measureTextureness(nullptr), 0.0f);
  struct Case {
    float degrees;
    bool trackable;
  };
  // The tilt limit lies between 50 and 70 degrees. At 180 degrees the axis lies on the same line
  // again, pointing the other way, and that is accepted, so the sign of the direction does not
  // count.
  for (const Case& c : {Case{0.0f, true}, Case{50.0f, true}, Case{70.0f, false}, Case{180.0f, true}}) {
    SCOPED_TRACE(c.degrees);
    const float radians = c.degrees * static_cast<float>(M_PI) / 180.0f;
    mode->setCameraPose(SE3(SO3::exp(Eigen::Vector3f(radians, 0.0f, 0.0f)), Eigen::Vector3f::Zero()));
    EXPECT_EQ(mode->checkTrackable(), c.trackable);
  }
}

}  // namespace
}  // namespace orvexAR
