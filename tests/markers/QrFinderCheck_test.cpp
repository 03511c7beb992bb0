// The finder check of the QR-code mode: a rendered code at a known pose,
// the pose kept, nudged or slid by whole modules.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "foundation/camera/Camera.h"
#include "foundation/image/GrayImage.h"
#include "markers/qr/QrFinderCheck.h"
#include "tests/support/QrCodeSequence.h"
#include "tests/support/TestData.h"

namespace orvexAR {
namespace {

TEST(QrFinderCheck, TheFindersShowUnderTheTruePoseOnly) {
  constexpr int kWidth = 640, kHeight = 480;
  const test::QrCodeSequence sequence("orvex:v3" + std::string(32, 'q'), test::loadTestImage("fruits.jpg"), kWidth,
                                      kHeight, 40);
  const int W = sequence.modules();
  // The last frame: the code at rest, nearly straight on.
  const test::QrCodeFrame f = sequence.frame(sequence.frameCount() - 1);
  ASSERT_TRUE(f.inView);
  cv::Mat gray, blank(kHeight, kWidth, CV_8UC1, cv::Scalar(128));
  cv::cvtColor(f.image, gray, cv::COLOR_BGR2GRAY);
  Camera camera;
  camera.setParameter(static_cast<float>(kWidth), static_cast<float>(kWidth), kWidth / 2.0f, kHeight / 2.0f);
  struct Case {
    const char* what;
    double dx, dy;  ///< where the pose puts the code off its place, in modules
    bool codeShown, behind, shows;
  };
  const Case cases[] = {
      {"true pose", 0, 0, true, false, true},
      {"a third of a module off", 0.33, -0.33, true, false, true},
      {"two modules to the right", 2, 0, true, false, false},
      {"two modules down", 0, 2, true, false, false},
      {"eight modules off", 8, 3, true, false, false},
      {"no code in the image", 0, 0, false, false, false},
      {"behind the camera", 0, 0, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const cv::Vec3d t = f.t + f.R * cv::Vec3d(c.dx / W, c.dy / W, 0.0);
    Eigen::Matrix3f R;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) R(i, j) = static_cast<float>(f.R(i, j));
    const float depth = static_cast<float>(c.behind ? -t[2] : t[2]);
    camera.setPose(SE3(SO3(R), Eigen::Vector3f(static_cast<float>(t[0]), static_cast<float>(t[1]), depth)));
    cv::Mat image = (c.codeShown ? gray : blank).clone();
    const GrayImage layer(image.cols, image.rows, image.data, false, false);
    EXPECT_EQ(qrFindersShow(camera, layer, 1.0f, W), c.shows);
  }
  // Too few modules for a QR code.
  camera.setPose(SE3());
  const GrayImage layer(gray.cols, gray.rows, gray.data, false, false);
  EXPECT_FALSE(qrFindersShow(camera, layer, 1.0f, 20));
}

}  // namespace
}  // namespace orvexAR
