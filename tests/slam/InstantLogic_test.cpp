// The instant mode: the bootstrap's closed forms, its failures, the map
// queries, publication with the jitter filter, and the loss back to the
// bootstrap map.

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <string>

#include "features/extract/KeypointGridExtractor.h"
#include "foundation/camera/Camera.h"
#include "foundation/image/GrayImage.h"
#include "foundation/frame/Mappoint.h"
#include "slam/VIOTracker.h"
#include "slam/vxMap.h"
#include "tests/slam/InstantMode.h"
#include "tests/slam/MapperScene.h"

namespace orvexAR::test {
namespace {

const float* noSample() {
  static const MotionSample none = AttitudeStream::noSample();
  return none.data();
}

/// The room view of the tests: the table seen from the keyframe eye.
cv::Mat tableImage() {
  RoomRenderOptions options;
  options.width = MODE_WIDTH;
  options.height = MODE_HEIGHT;
  return roomScene().render(tableView(keyEye()), options).gray;
}

/// Gravity-from-camera attitude: pitched `pitch` away from looking straight
/// down (gravity z), then turned `yaw` about the vertical; S is its inverse.
Eigen::Matrix3f attitude(double pitch, double yaw) {
  const Eigen::Matrix3d T = (Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) *
                             Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitX()))
                                .toRotationMatrix();
  return T.transpose().cast<float>();
}

/// A black image with n white 4 x 4 squares, each alone in its own 16 x 16
/// cell (every other cell, away from the border).
cv::Mat squares(int n) {
  cv::Mat image(MODE_HEIGHT, MODE_WIDTH, CV_8UC1, cv::Scalar(0));
  int made = 0;
  for (int row = 1; row < MODE_HEIGHT / 16 - 1 && made < n; row += 2) {
    for (int col = 1; col < MODE_WIDTH / 16 - 1 && made < n; col += 2, ++made) {
      image(cv::Rect(col * 16 + 6, row * 16 + 6, 4, 4)).setTo(255);
    }
  }
  return image;
}

int gridCorners(const cv::Mat& image) {
  Frame frame;
  fillFrame(frame, image);
  KeypointGridExtractor extractor;
  extractor.setGrid(MODE_HEIGHT / 16, MODE_WIDTH / 16);
  std::vector<Keypoint*> corners;
  extractor.extractByGridStrategy(&frame, corners, false);
  return static_cast<int>(corners.size());
}

class InstantLogicTest : public testing::Test {
 protected:
  void SetUp() override { initializeMode(mode); }
  InstantProbe mode;
};

TEST_F(InstantLogicTest, WithoutSampleThePlaneFacesTheCameraOneUnitAway) {
  const cv::Mat image = tableImage();
  // Before find surface nothing runs and nothing is published.
  EXPECT_TRUE(push(mode, image, noSample()).empty());
  EXPECT_EQ(mode.getState(), 0);
  EXPECT_EQ(mode.getKeyframeCount(), 0);

  mode.boot();
  EXPECT_EQ(mode.getState(), 1);
  testing::internal::CaptureStdout();
  const auto published = publishedPose(push(mode, image, noSample()));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("It's OK!!"), std::string::npos);
  ASSERT_EQ(mode.getState(), 6);
  ASSERT_TRUE(published.has_value());
  EXPECT_TRUE(published->R.isApprox(Eigen::Matrix3d::Identity(), 1e-6));
  EXPECT_TRUE(published->t.isApprox(Eigen::Vector3d(0, 0, 1), 1e-6));

  // Every point is its corner's ray met with z = 0 from (0, 0, -1): the
  // unit-plane position itself, so the principal point's corner is the origin.
  vxMap* map = mode.getWorkingMap();
  ASSERT_GT(map->getMappoints().size(), 15u);
  for (const Mappoint* p : map->getMappoints()) {
    EXPECT_EQ(p->position.z(), 0.0f);
    EXPECT_NEAR(p->position.x(), p->sourceUnitPlane.x(), 1e-5f);
    EXPECT_NEAR(p->position.y(), p->sourceUnitPlane.y(), 1e-5f);
    EXPECT_EQ(p->pointLevel, 3);
    EXPECT_TRUE(p->initialised);
    EXPECT_FALSE(p->optimised);
  }
  EXPECT_EQ(mode.getKeyframeCount(), 2);
  EXPECT_EQ(mode.getFeatureCount(), static_cast<int>(map->getMappoints().size()));
  EXPECT_TRUE(mode.getLocalizableMap()->isLocalizable());
  EXPECT_EQ(mode.getLocalizableMap()->getFrames().size(), 2u);
  EXPECT_EQ(mode.getMapCount(), 1);
  EXPECT_EQ(mode.getMapUuid(5), map->getUuid().substr(0, 32));
  EXPECT_NE(mode.getMapKeyframe(1), nullptr);
  EXPECT_EQ(mode.getMapKeyframe(2), nullptr);
  EXPECT_EQ(mode.getMapKeyframe(-1), nullptr);
  EXPECT_EQ(mode.getMapKeyframeWidth(0), MODE_WIDTH);
  EXPECT_EQ(mode.getMapKeyframeHeight(1), MODE_HEIGHT);
  EXPECT_GE(mode.getMapKeyframeSize(0), MODE_WIDTH * MODE_HEIGHT);
  EXPECT_EQ(mode.getMapKeyframeSize(2), 0);
  EXPECT_TRUE(mode.checkTrackable());

  mode.unboot();
  EXPECT_EQ(mode.getState(), 0);
  EXPECT_EQ(mode.getKeyframeCount(), 0);
  EXPECT_EQ(mode.getFeatureCount(), 0);
  EXPECT_TRUE(push(mode, image, noSample()).empty());
}

TEST_F(InstantLogicTest, FifteenCornersBootstrapFourteenDoNot) {
  struct Case {
    int squares;
    IOStatus state;
  };
  for (const Case& c : {Case{14, 0}, Case{15, 6}}) {
    SCOPED_TRACE(testing::Message() << c.squares << " squares");
    const cv::Mat image = squares(c.squares);
    ASSERT_EQ(gridCorners(image), c.squares);
    mode.boot();
    testing::internal::CaptureStdout();
    push(mode, image, noSample());
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(mode.getState(), c.state);
    EXPECT_EQ(log.find("fail to prepare instant map because of lack of features") != std::string::npos,
              c.state == 0);
  }
}

TEST_F(InstantLogicTest, APoolWithoutASecondKeyframeFailsLikeALackOfCorners) {
  MemoryPool::getInstance()->setSize(3000, 1, 1000);
  mode.boot();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(push(mode, tableImage(), noSample()).empty());
  EXPECT_NE(testing::internal::GetCapturedStdout().find("fail to prepare instant map because of lack of features"),
            std::string::npos);
  EXPECT_EQ(mode.getState(), 0);
  // The one keyframe stays in the working map: its pixels are there, the
  // size queries need a second keyframe.
  EXPECT_EQ(mode.getKeyframeCount(), 1);
  EXPECT_NE(mode.getMapKeyframe(0), nullptr);
  EXPECT_EQ(mode.getMapKeyframeSize(0), 0);
  EXPECT_EQ(mode.getMapKeyframeWidth(0), 0);
  mode.unboot();
  MemoryPool::getInstance()->setSize(3000, 45, 1000);
}

TEST(InstantGravityPose, AttitudesGiveAPlaneOneUnitAwayOrACleanFailure) {
  const double horizontalEdge = std::atan(2.0);  // the axis meets the plane 2 units out
  struct Case {
    const char* name;
    double pitch;
    bool finite;
  };
  const Case cases[] = {
      {"straight down", 0.0, true},          {"tilted 30 degrees", 0.5236, true},
      {"at the 2-unit edge", horizontalEdge, true}, {"tilted 70 degrees", 1.2217, true},
      {"straight up", M_PI, true},            {"horizontal", M_PI / 2, false},
  };
  for (const Case& c : cases) {
    for (double yaw : {0.0, 1.0, -2.5}) {
      SCOPED_TRACE(testing::Message() << c.name << ", yaw " << yaw);
      SE3 pose;
      ASSERT_EQ(InstantLogic::gravityPose(attitude(c.pitch, yaw), pose), c.finite);
      if (!c.finite) continue;
      const Eigen::Matrix3f R = pose.getRotation().getMatrix();
      const Eigen::Vector3f C = -(R.transpose() * pose.getTranslation());
      EXPECT_NEAR(std::fabs(C.z()), 1.0f, 1e-5f);
      const float horizontal = Eigen::Vector2f(C.x(), C.y()).norm();
      if (c.pitch > horizontalEdge + 1e-3 && c.pitch < M_PI / 2) {
        // The origin moved along the plane to 2 units from below the camera.
        EXPECT_NEAR(horizontal, 2.0f, 1e-4f);
      } else {
        // The origin is where the optical axis meets the plane.
        EXPECT_NEAR(pose.getTranslation().x(), 0.0f, 1e-5f);
        EXPECT_NEAR(pose.getTranslation().y(), 0.0f, 1e-5f);
      }
      // The heading is taken out: the device's turn about the vertical
      // changes nothing.
      SE3 unturned;
      ASSERT_TRUE(InstantLogic::gravityPose(attitude(c.pitch, 0.0), unturned));
      EXPECT_TRUE(R.isApprox(unturned.getRotation().getMatrix(), 1e-4f));
      if (c.pitch == 0.0 || c.pitch == M_PI) {
        // From the camera's x axis: it becomes the world's x axis.
        EXPECT_TRUE(R.row(0).isApprox(Eigen::RowVector3f(1, 0, 0), 1e-5f));
      } else {
        // From the optical axis: it points along the world's -y.
        EXPECT_NEAR(R(2, 0), 0.0f, 1e-5f);
        EXPECT_LT(R(2, 1), 0.0f);
      }
    }
  }
}

TEST_F(InstantLogicTest, AttitudesReachingNoPlaneFailCleanly) {
  struct Case {
    const char* name;
    double pitch;
  };
  for (const Case& c : {Case{"horizontal", M_PI / 2}, Case{"straight up", M_PI}}) {
    SCOPED_TRACE(c.name);
    const MotionSample sample = AttitudeStream::encode(attitude(c.pitch, 0.3).cast<double>());
    mode.boot();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(push(mode, tableImage(), sample.data()).empty());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("fail to prepare instant map because of lack of features"),
              std::string::npos);
    EXPECT_EQ(mode.getState(), 0);
  }
}

TEST(InstantCrop, CopiesOnlyRectanglesInsideTheImage) {
  GrayImage image(8, 6, nullptr, false);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) image.getData()[y * image.getStride() + x] = static_cast<uint8_t>(10 * y + x);
  }
  struct Case {
    InstantLogic::ROI from, to;
    bool made;
  };
  const Case cases[] = {
      {{2, 1}, {5, 4}, true},  {{0, 0}, {8, 6}, true},   {{3, 3}, {3, 5}, false},
      {{4, 2}, {2, 4}, false}, {{-1, 0}, {3, 3}, false}, {{5, 3}, {9, 6}, false},
      {{0, 4}, {2, 7}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from.x << "," << c.from.y << " - " << c.to.x << "," << c.to.y);
    const auto crop = InstantLogic::cropN(&image, c.from, c.to);
    ASSERT_EQ(crop != nullptr, c.made);
    if (!crop) continue;
    ASSERT_EQ(crop->getWidth(), c.to.x - c.from.x);
    ASSERT_EQ(crop->getHeight(), c.to.y - c.from.y);
    for (int y = 0; y < crop->getHeight(); ++y) {
      for (int x = 0; x < crop->getWidth(); ++x) {
        EXPECT_EQ(crop->getData()[y * crop->getStride() + x], 10 * (y + c.from.y) + x + c.from.x);
      }
    }
  }
  EXPECT_EQ(InstantLogic::cropN(nullptr, {0, 0}, {1, 1}), nullptr);
}

/// Frames of the table view sliding sideways, with samples.
class InstantTrackingTest : public InstantLogicTest {
 protected:
  SequenceFrame frameAt(int i) { return sequence.frame(i); }
  SceneSequence sequence{roomScene(), *CameraPath::named("orbit"), modeSequenceOptions(true)};
};

TEST_F(InstantTrackingTest, TheJitterFilterIsSeededOnTheFirstTrackedFrameAndUsedAfter) {
  mode.setJitterFiltering(true);
  mode.boot();
  SequenceFrame f = frameAt(0);
  ASSERT_TRUE(publishedPose(push(mode, f.gray, f.sample.data())).has_value());
  ASSERT_TRUE(mode.hasFilter());
  bool filtered = false;
  for (int i = 1; i < 8; ++i) {
    f = frameAt(i);
    const auto published = publishedPose(push(mode, f.gray, f.sample.data()));
    ASSERT_TRUE(published.has_value()) << "frame " << i;
    const SE3 raw = mode.getCamera()->getPose() * mode.getTracker()->getCompensationPrePose();
    const ScenePose unfiltered = toScenePose(raw);
    const double gap = (published->t - unfiltered.t).norm() + (published->R - unfiltered.R).norm();
    const int successive = mode.getTracker()->getSuccessivelyTrackedFrameCount();
    if (successive == 1) {
      EXPECT_LT(gap, 1e-6) << "frame " << i << ": seeded with the pose";
    }
    if (successive > 1 && gap > 1e-6) filtered = true;
  }
  EXPECT_TRUE(filtered);
  // Off and on again: the filter is gone until the next publication.
  mode.setJitterFiltering(false);
  mode.setJitterFiltering(true);
  EXPECT_FALSE(mode.hasFilter());
}

TEST_F(InstantTrackingTest, ALossReturnsTheWorkingMapToTheBootstrapMap) {
  mode.boot();
  SequenceFrame f = frameAt(0);
  push(mode, f.gray, f.sample.data());
  ASSERT_EQ(mode.getState(), 6);
  const cv::Mat black(MODE_HEIGHT, MODE_WIDTH, CV_8UC1, cv::Scalar(0));
  for (int i = 0; i < 5 && mode.getState() != 3; ++i) push(mode, black, noSample());
  ASSERT_EQ(mode.getState(), 3);
  EXPECT_EQ(mode.getKeyframeCount(), 2);
  EXPECT_EQ(mode.getWorkingMap()->getMappoints().size(), mode.getLocalizableMap()->getMappoints().size());
  // Localising a black frame fails: the mode stays there, unpublished.
  EXPECT_TRUE(push(mode, black, noSample()).empty());
  EXPECT_EQ(mode.getState(), 3);
  // The bootstrap view again: found, verified, tracking.
  for (int i = 0; i < 4 && mode.getState() != 6; ++i) push(mode, f.gray, f.sample.data());
  EXPECT_EQ(mode.getState(), 6);
}

}  // namespace
}  // namespace orvexAR::test
