// The anchor mode's tracking states: the bootstrap and its failures, the
// initial map and its described copy, the map queries, publication per
// state, the loss back to the bootstrap map, and commands run against a
// mode that really tracks.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "features/extract/KeypointExtractor.h"
#include "features/records/Feature.h"
#include "foundation/camera/Camera.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "slam/VVIOTracker.h"
#include "slam/vxMap.h"
#include "tests/slam/MapperScene.h"
#include "tests/slam/ZavorMode.h"

namespace orvexAR::test {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

/// The room view of the tests: the table seen from the keyframe eye.
cv::Mat tableImage() {
  RoomRenderOptions options;
  options.width = ZAVOR_WIDTH;
  options.height = ZAVOR_HEIGHT;
  return roomScene().render(tableView(keyEye()), options).gray;
}

/// A black image with n white 4 x 4 squares on a 16-pixel lattice, away
/// from the border.
cv::Mat squares(int n) {
  cv::Mat image(ZAVOR_HEIGHT, ZAVOR_WIDTH, CV_8UC1, cv::Scalar(0));
  int made = 0;
  for (int row = 1; row < ZAVOR_HEIGHT / 16 - 1 && made < n; ++row) {
    for (int col = 1; col < ZAVOR_WIDTH / 16 - 1 && made < n; ++col, ++made) {
      image(cv::Rect(col * 16 + 6, row * 16 + 6, 4, 4)).setTo(255);
    }
  }
  return image;
}

/// The corners the bootstrap finds in the image (its grid, budget, border).
int bootstrapCorners(const cv::Mat& image) {
  Frame frame;
  fillFrame(frame, image);
  KeypointExtractor extractor;
  extractor.setGrid(ZavorLogic::BOOTSTRAP_ROWS, ZavorLogic::BOOTSTRAP_COLS);
  std::vector<Keypoint*> corners;
  return extractor.extractWithBorder(&frame, frame.getStandardLayerCount(), 0, ZavorLogic::BOOTSTRAP_MAX_CORNERS,
                                     corners);
}

class ZavorLogicTest : public testing::Test {
 protected:
  void SetUp() override { initializeZavor(mode); }
  void TearDown() override { mode.unboot(); }
  ZavorModeProbe mode;
};

TEST_F(ZavorLogicTest, TheBootstrapMapsAFacingPlaneOneUnitAway) {
  const cv::Mat image = tableImage();
  // Before find surface nothing runs; the status says so.
  EXPECT_EQ(entryNames(pushZavor(mode, image, noMotionSample())), (Entries{{"status", "not_working"}}));
  EXPECT_EQ(mode.getKeyframeCount(), 0);

  mode.boot();
  EXPECT_EQ(mode.getState(), 1);
  const auto published = pushZavor(mode, image, noMotionSample());
  ASSERT_EQ(mode.getState(), 6);
  EXPECT_EQ(entryNames(published), (Entries{{"status", "tracking"}, {"default", "nothing"}}));
  const auto pose = entryPose(published, "default");
  ASSERT_TRUE(pose.has_value());
  Eigen::Matrix4f expected = Eigen::Matrix4f::Identity();
  expected(2, 3) = 1.0f;
  EXPECT_TRUE(pose->isApprox(expected, 1e-6f)) << *pose;
  EXPECT_TRUE(entryPose(published, "status")->isIdentity());

  // Every point is its corner's ray met with z = 0 from (0, 0, -1).
  vxMap* map = mode.getWorkingMap();
  // At least fifty corners; at most the extractor's budget for 250 over the
  // 8 x 6 grid (250 / 48 + 1 a cell).
  ASSERT_GE(map->getMappoints().size(), 50u);
  ASSERT_LE(map->getMappoints().size(), 48u * 6u);
  for (const Mappoint* p : map->getMappoints()) {
    EXPECT_EQ(p->position.z(), 0.0f);
    // The companions lie one pixel (1 / f at depth 1) right of and below it.
    EXPECT_NEAR(p->rightPoint.x() - p->position.x(), 1.0f / ZAVOR_WIDTH, 1e-5f);
    EXPECT_NEAR(p->downPoint.y() - p->position.y(), 1.0f / ZAVOR_WIDTH, 1e-5f);
    EXPECT_EQ(p->rightPoint.z(), 0.0f);
    EXPECT_NEAR(p->position.x(), p->sourceUnitPlane.x(), 1e-5f);
    EXPECT_NEAR(p->position.y(), p->sourceUnitPlane.y(), 1e-5f);
    EXPECT_EQ(p->pointLevel, 3);
    EXPECT_TRUE(p->initialised);
    EXPECT_FALSE(p->optimised);
  }
  // Two keyframes of the one image and pose.
  ASSERT_EQ(map->getFrames().size(), 2u);
  const Frame* a = map->getFrames()[0];
  const Frame* b = map->getFrames()[1];
  EXPECT_TRUE(a->getPose().getMatrix().isApprox(b->getPose().getMatrix()));
  ASSERT_EQ(mode.getMapKeyframeSize(0), mode.getMapKeyframeSize(1));
  EXPECT_EQ(std::memcmp(mode.getMapKeyframe(0), mode.getMapKeyframe(1),
                        static_cast<size_t>(mode.getMapKeyframeSize(0))),
            0);
  // The localizable map: a described copy.
  vxMap* localizable = mode.getLocalizableMap();
  EXPECT_TRUE(localizable->isLocalizable());
  EXPECT_EQ(localizable->getDescriptionCount(), 1);
  EXPECT_FALSE(localizable->getFeatures().empty());
  EXPECT_EQ(localizable->getFrames().size(), 2u);
  ASSERT_EQ(localizable->getMappoints().size(), map->getMappoints().size());
  for (size_t i = 0; i < map->getMappoints().size(); ++i) {
    EXPECT_EQ(localizable->getMappoints()[i]->position, map->getMappoints()[i]->position);
  }

  // The queries.
  EXPECT_EQ(mode.getKeyframeCount(), 2);
  EXPECT_EQ(mode.getFeatureCount(), static_cast<int>(map->getMappoints().size()));
  EXPECT_EQ(mode.getMapCount(), 1);
  EXPECT_EQ(mode.getMapUuid(7), map->getUuid().substr(0, 32));
  EXPECT_NE(mode.getMapKeyframe(1), nullptr);
  EXPECT_EQ(mode.getMapKeyframe(2), nullptr);
  EXPECT_EQ(mode.getMapKeyframe(-1), nullptr);
  EXPECT_EQ(mode.getMapKeyframeWidth(0), ZAVOR_WIDTH);
  EXPECT_EQ(mode.getMapKeyframeHeight(1), ZAVOR_HEIGHT);
  EXPECT_GE(mode.getMapKeyframeSize(0), ZAVOR_WIDTH * ZAVOR_HEIGHT);
  EXPECT_EQ(mode.getMapKeyframeSize(2), 0);
  EXPECT_EQ(mode.getMapKeyframeWidth(-1), 0);
  EXPECT_FALSE(mode.save("/nonexistent/dir/map.bin"));
  EXPECT_EQ(mode.getSaveStatus(), 0);
  EXPECT_TRUE(mode.checkTrackable());

  mode.unboot();
  EXPECT_EQ(mode.getState(), 0);
  EXPECT_EQ(mode.getKeyframeCount(), 0);
  EXPECT_EQ(mode.getFeatureCount(), 0);
  EXPECT_TRUE(mode.getLocalizableMap()->getMappoints().empty());
  EXPECT_EQ(entryNames(pushZavor(mode, image, noMotionSample())), (Entries{{"status", "not_working"}}));
}

TEST_F(ZavorLogicTest, FiftyCornersBootstrapFewerDoNotAndTakeNothing) {
  // The lattice images nearest below and at fifty bootstrap corners.
  int below = -1, atOrAbove = -1;
  for (int n = 1; n <= 240 && atOrAbove < 0; ++n) {
    const int count = bootstrapCorners(squares(n));
    if (count < 50) below = n;
    if (count >= 50) atOrAbove = n;
  }
  ASSERT_GT(below, 0);
  ASSERT_GT(atOrAbove, 0);
  const int pool = MemoryPool::getInstance()->getRemainKeyframeCount();
  struct Case {
    int squares;
    IOStatus state;
  };
  for (const Case& c : {Case{below, 0}, Case{below, 0}, Case{atOrAbove, 6}}) {
    const cv::Mat image = squares(c.squares);
    SCOPED_TRACE(testing::Message() << bootstrapCorners(image) << " corners");
    mode.boot();
    testing::internal::CaptureStdout();
    const auto published = pushZavor(mode, image, noMotionSample());
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(mode.getState(), c.state);
    EXPECT_EQ(log.find("fail to prepare instant map because of lack of features") != std::string::npos,
              c.state == 0);
    if (c.state == 0) {
      EXPECT_EQ(entryNames(published), (Entries{{"status", "not_working"}}));
      EXPECT_EQ(mode.getKeyframeCount(), 0);
      // A plain view keeps no keyframe from the pool.
      EXPECT_EQ(MemoryPool::getInstance()->getRemainKeyframeCount(), pool);
    } else {
      EXPECT_EQ(mode.getKeyframeCount(), 2);
    }
  }
}

TEST_F(ZavorLogicTest, APoolWithoutASecondKeyframeFailsAndGivesTheFirstBack) {
  MemoryPool::getInstance()->setSize(3000, 1, 1000);
  mode.boot();
  testing::internal::CaptureStdout();
  EXPECT_EQ(entryNames(pushZavor(mode, tableImage(), noMotionSample())), (Entries{{"status", "not_working"}}));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("fail to prepare instant map because of lack of features"),
            std::string::npos);
  EXPECT_EQ(mode.getState(), 0);
  EXPECT_EQ(mode.getKeyframeCount(), 0);
  EXPECT_EQ(mode.getFeatureCount(), 0);
  EXPECT_EQ(MemoryPool::getInstance()->getRemainKeyframeCount(), 1);
  EXPECT_EQ(MemoryPool::getInstance()->getRemainMappointCount(), 3000);
  mode.unboot();
  MemoryPool::getInstance()->setSize(3000, 75, 1000);
}

TEST_F(ZavorLogicTest, AMotionSampleChangesOnlyTheSensorReference) {
  const Eigen::Matrix3d attitude = Eigen::AngleAxisd(0.6, Eigen::Vector3d(1, 2, 0).normalized()).toRotationMatrix();
  const MotionSample sample = AttitudeStream::encode(attitude);
  mode.boot();
  const auto published = pushZavor(mode, tableImage(), sample.data());
  ASSERT_EQ(mode.getState(), 6);
  EXPECT_TRUE(mode.getInitialPose().getRotation().getMatrix().isIdentity());
  EXPECT_TRUE(mode.getInitialPose().getTranslation().isApprox(Eigen::Vector3f(0, 0, 1)));
  EXPECT_FALSE(mode.getSensorRotation().getMatrix().isIdentity(1e-3f));
  Eigen::Matrix3f expected;
  ASSERT_TRUE(mode.normalizeSensorData(expected, sample.data()));
  EXPECT_TRUE(mode.getSensorRotation().getMatrix().isApprox(expected, 1e-5f));
  for (const Mappoint* p : mode.getWorkingMap()->getMappoints()) EXPECT_EQ(p->position.z(), 0.0f);
}

TEST_F(ZavorLogicTest, TwoBootstrapsOfOneFrameDescribeTheSameFeatures) {
  const cv::Mat image = tableImage();
  std::vector<std::vector<int>> runs;
  for (int run = 0; run < 2; ++run) {
    mode.boot();
    pushZavor(mode, image, noMotionSample());
    ASSERT_EQ(mode.getState(), 6);
    std::vector<int> described;
    for (const Feature* f : mode.getLocalizableMap()->getFeatures()) {
      described.insert(described.end(), {f->x, f->y, f->level, f->orientation, f->mappoint != nullptr});
      if (f->descriptor != nullptr) described.insert(described.end(), f->descriptor, f->descriptor + 36);
    }
    ASSERT_FALSE(described.empty());
    runs.push_back(described);
    mode.unboot();
  }
  EXPECT_EQ(runs[0], runs[1]);
}

TEST_F(ZavorLogicTest, ALossRebuildsTheWorkingMapAndTheModeComesBack) {
  const cv::Mat image = tableImage();
  mode.boot();
  pushZavor(mode, image, noMotionSample());
  ASSERT_EQ(mode.getState(), 6);
  const size_t points = mode.getLocalizableMap()->getMappoints().size();
  const cv::Mat black(ZAVOR_HEIGHT, ZAVOR_WIDTH, CV_8UC1, cv::Scalar(0));
  // An anchor from the bootstrap view (column-major world-to-camera pose):
  // placed by whichever pass the next frames take, at the plane's depth.
  mode.processAnchor(
      R"({"zavor":"add_prev_anchor_normalized","name":"prev","x_pos":0,"y_pos":0,)"
      R"("search_pose":"1,0,0,0,0,1,0,0,0,0,1,0,0,0,1,1"})");
  ASSERT_EQ(mode.m_readyAnchors.size(), 1u);
  std::vector<Trackable*> published;
  for (int i = 0; i < 5 && mode.getState() != 3; ++i) published = pushZavor(mode, black, noMotionSample());
  ASSERT_EQ(mode.getState(), 3);
  EXPECT_TRUE(mode.m_readyAnchors.empty());
  ASSERT_EQ(mode.m_anchors.size(), 1u);
  EXPECT_EQ(mode.m_anchors[0].name, "prev");
  EXPECT_TRUE(mode.m_anchors[0].positioned);
  EXPECT_NEAR(mode.m_anchors[0].depth, 1.0f, 0.01f);
  EXPECT_EQ(entryNames(published), (Entries{{"status", "relocalizing"}}));
  // The working map is the bootstrap map again.
  EXPECT_EQ(mode.getKeyframeCount(), 2);
  ASSERT_EQ(mode.getWorkingMap()->getMappoints().size(), points);
  for (size_t i = 0; i < points; ++i) {
    EXPECT_EQ(mode.getWorkingMap()->getMappoints()[i]->position,
              mode.getLocalizableMap()->getMappoints()[i]->position);
  }
  // A black frame is not found: still localising.
  EXPECT_EQ(entryNames(pushZavor(mode, black, noMotionSample())), (Entries{{"status", "relocalizing"}}));
  EXPECT_EQ(mode.getState(), 3);
  // The bootstrap view: found, verified, tracking.
  bool verified = false;
  for (int i = 0; i < 4 && mode.getState() != 6; ++i) {
    published = pushZavor(mode, image, noMotionSample());
    if (mode.getState() == 8) {
      verified = true;
      EXPECT_EQ(entryNames(published), (Entries{{"status", "relocalizing"}}));
    }
  }
  EXPECT_TRUE(verified);
  ASSERT_EQ(mode.getState(), 6);
  EXPECT_EQ(entryNames(published), (Entries{{"status", "tracking"}, {"default", "nothing"}, {"prev", "nothing"}}));
}

TEST_F(ZavorLogicTest, CommandsOnATrackingModePlaceAndRestart) {
  const cv::Mat image = tableImage();
  mode.boot();
  pushZavor(mode, image, noMotionSample());
  ASSERT_EQ(mode.getState(), 6);
  const std::string uuid = mode.getMapUuid(0);

  // Two live anchors, placed on the next tracked frame, published in order.
  mode.processAnchor(R"({"zavor":"add_live_anchor_normalized","name":"cup","x_pos":0,"y_pos":0})");
  mode.processAnchor(R"({"zavor":"add_live_anchor_normalized","name":"pen","x_pos":0.1,"y_pos":-0.1})");
  EXPECT_EQ(mode.m_readyAnchors.size(), 2u);
  auto published = pushZavor(mode, image, noMotionSample());
  ASSERT_EQ(mode.getState(), 6);
  EXPECT_TRUE(mode.m_readyAnchors.empty());
  EXPECT_EQ(entryNames(published),
            (Entries{{"status", "tracking"}, {"default", "nothing"}, {"cup", "nothing"}, {"pen", "nothing"}}));
  // The centre anchor lies on the plane z = 0, straight in front.
  const auto cup = entryPose(published, "cup");
  ASSERT_TRUE(cup.has_value());
  EXPECT_NEAR((*cup)(2, 3), 0.0f, 0.05f);
  EXPECT_EQ(mode.getMapUuid(0), uuid);

  // A restart throws the map away: a new bootstrap, then the one anchor.
  mode.processAnchor(R"({"zavor":"add_anchor","name":"box"})");
  EXPECT_EQ(mode.getState(), 1);
  EXPECT_TRUE(mode.m_anchors.empty());
  published = pushZavor(mode, image, noMotionSample());
  ASSERT_EQ(mode.getState(), 6);
  EXPECT_EQ(entryNames(published), (Entries{{"status", "tracking"}, {"default", "nothing"}}));
  pushZavor(mode, image, noMotionSample());
  ASSERT_EQ(mode.m_anchors.size(), 1u);
  EXPECT_EQ(mode.m_anchors[0].name, "box");
}

}  // namespace
}  // namespace orvexAR::test
