// Frame pyramid build and camera projection side by side with OpenCV on the
// same input: <what>/ours and <what>/opencv.

#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/image/GrayImage.h"

namespace {

// The fixed seed gives both pyramid benchmarks the same pixels. The upper bound is exclusive, so
// bytes run from 0 to 255.
cv::Mat noise(int width, int height) {
  cv::Mat image(height, width, CV_8UC1);
  cv::RNG(7).fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

// A 1280 x 720 camera image: half to the 640 x 360 base, then four halvings.
void pyramidOurs(benchmark::State& state) {
  cv::Mat image = noise(1280, 720);
  orvexAR::GrayImage camera(1280, 720, image.data, false);
  orvexAR::Frame frame;
  frame.allocate(1280, 720);
  for (auto _ : state) {
    frame.setPyramid(&camera);
    // Layer 4 is the last of the five, and handing its data over keeps the build observable to the
    // optimizer.
    benchmark::DoNotOptimize(frame.getLayer(4)->getData());
  }
}
BENCHMARK(pyramidOurs)->Name("pyramid_1280x720/ours");

void pyramidOpenCv(benchmark::State& state) {
  cv::Mat image = noise(1280, 720);
  // The layers live outside the timed loop: resize allocates them in the first iteration and
  // reuses them while size and type stay the same.
  std::vector<cv::Mat> layers(5);
  for (auto _ : state) {
    cv::resize(image, layers[0], cv::Size(640, 360), 0, 0, cv::INTER_AREA);
    for (int i = 1; i < 5; ++i) {
      // Each layer is made from the one before, so order matters. Integer division rounds down:
      // 640 x 360, 320 x 180, 160 x 90, 80 x 45, then 40 x 22.
      cv::resize(layers[i - 1], layers[i], cv::Size(layers[i - 1].cols / 2, layers[i - 1].rows / 2),
                 0, 0, cv::INTER_AREA);
    }
    benchmark::DoNotOptimize(layers[4].data);
  }
}
BENCHMARK(pyramidOpenCv)->Name("pyramid_1280x720/opencv");

std::vector<cv::Point3f> worldPoints() {
  std::mt19937 engine(3);
  std::uniform_real_distribution<float> xy(-1.0f, 1.0f), z(1.0f, 5.0f);
  std::vector<cv::Point3f> points(1000);
  for (auto& p : points) p = cv::Point3f(xy(engine), xy(engine), z(engine));
  return points;
}

void projectOurs(benchmark::State& state) {
  const std::vector<cv::Point3f> points = worldPoints();
  orvexAR::Camera camera;
  camera.setParameter(640, 480);
  // The same rotation vector and translation as rvec and tvec in projectOpenCv; change them
  // together.
  camera.setPose(orvexAR::SE3(orvexAR::SO3::exp(Eigen::Vector3f(0.1f, 0.2f, 0.0f)),
                              Eigen::Vector3f(0.1f, 0.0f, 0.5f)));
  // Sized up front because the loop writes each result in place by index.
  std::vector<cv::Point2f> out(points.size());
  for (auto _ : state) {
    for (size_t i = 0; i < points.size(); ++i) {
      camera.project(out[i].x, out[i].y, Eigen::Vector3f(points[i].x, points[i].y, points[i].z));
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(projectOurs)->Name("project_1000/ours");

void projectOpenCv(benchmark::State& state) {
  const std::vector<cv::Point3f> points = worldPoints();
  const cv::Mat rvec = (cv::Mat_<double>(3, 1) << 0.1, 0.2, 0.0);
  const cv::Mat tvec = (cv::Mat_<double>(3, 1) << 0.1, 0.0, 0.5);
  // A camera-space point (0.5, 0, 2) lands at 320 * 0.5 / 2 + 160 = 240, 120.
  const cv::Mat K = (cv::Mat_<double>(3, 3) << 320, 0, 160, 0, 320, 120, 0, 0, 1);
  std::vector<cv::Point2f> out;
  for (auto _ : state) {
    // One call projects the whole vector; noArray means no lens distortion.
    cv::projectPoints(points, rvec, tvec, K, cv::noArray(), out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(projectOpenCv)->Name("project_1000/opencv");

}  // namespace
