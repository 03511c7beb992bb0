#include "cloud/CameraMonitor.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/CameraFrame.h"
#include "runtime/TrackedImage.h"
#include "tests/support/PlaneRenderer.h"
#include "tests/support/TestData.h"

namespace orvexAR {
namespace {

// Gray views of the photo on a plane 0.5 in front of a camera that turns
// about its vertical axis; focal length one image width.
class CameraMonitorTest : public testing::Test {
 protected:
  static constexpr int W = 320, H = 240;

  void SetUp() override {
    photo_ = test::loadTestImage("graf1.png");
    ASSERT_FALSE(photo_.empty());
  }

  std::unique_ptr<TrackedImageImpl> view(double yaw, int index, int length = W * H) {
    test::PlaneRenderer renderer(photo_, 0.8);
    test::PinholeIntrinsics K{W, W, W / 2.0, H / 2.0};
    const cv::Matx33d R = test::rotationFromVector({0, yaw, 0});
    // Camera centre at (0.4, 0.32, -0.5): t = -R c.
    const cv::Vec3d c(0.4, 0.32, -0.5);
    const cv::Mat image = renderer.render(K, R, -(R * c), W, H);
    std::vector<unsigned char> pixels(image.data, image.data + W * H);
    pixels.resize(static_cast<size_t>(length));
    CameraFrame frame(pixels.data(), length, W, H, COLOR_FORMAT_GRAY8, index, nullptr, 0);
    auto tracked = std::make_unique<TrackedImageImpl>();
    EXPECT_TRUE(tracked->setData(frame));
    return tracked;
  }

  cv::Mat photo_;
};

TEST_F(CameraMonitorTest, FirstImageThenTurnThenSettle) {
  CameraMonitor monitor;
  int index = 0;
  double yaw = 0;
  EXPECT_TRUE(monitor.checkCameraMove(view(yaw, index).get()));  // first image
  EXPECT_FALSE(monitor.checkCameraMove(view(yaw, index).get()));  // same index
  // Turn by 0.02 rad a frame for four frames (0.08 rad in all).
  for (int i = 0; i < 4; ++i) {
    yaw += 0.02;
    EXPECT_FALSE(monitor.checkCameraMove(view(yaw, ++index).get())) << "turning, frame " << index;
  }
  // Held still: true once, more than 5 frames after the threshold was
  // passed (frame 3 or 4), then false.
  std::vector<int> trueAt;
  for (int i = 0; i < 10; ++i) {
    if (monitor.checkCameraMove(view(yaw, ++index).get())) trueAt.push_back(index);
  }
  ASSERT_EQ(trueAt.size(), 1u);
  EXPECT_GE(trueAt[0], 9);
  EXPECT_LE(trueAt[0], 10);
}

TEST_F(CameraMonitorTest, AKeptTurnNeverSettlesAndStillCameraNeverFires) {
  CameraMonitor monitor;
  EXPECT_TRUE(monitor.checkCameraMove(view(0, 0).get()));
  for (int i = 1; i < 6; ++i) EXPECT_FALSE(monitor.checkCameraMove(view(0, i).get()));
  double yaw = 0;
  for (int i = 6; i < 20; ++i) {
    yaw += 0.03;
    EXPECT_FALSE(monitor.checkCameraMove(view(yaw, i).get())) << i;
  }
}

TEST_F(CameraMonitorTest, ClearWhileMovingKeepsTheSettleAndBadImagesAreRefused) {
  CameraMonitor monitor;
  EXPECT_FALSE(monitor.checkCameraMove(nullptr));
  EXPECT_FALSE(monitor.checkCameraMove(view(0, 0, W * H / 2).get()));  // short luma plane
  EXPECT_TRUE(monitor.checkCameraMove(view(0, 1).get()));
  EXPECT_FALSE(monitor.checkCameraMove(view(0.06, 2).get()));  // passes the threshold
  monitor.clear();
  bool settled = false;
  for (int i = 3; i < 12; ++i) settled = settled || monitor.checkCameraMove(view(0.06, i).get());
  EXPECT_TRUE(settled);
}

}  // namespace
}  // namespace orvexAR
