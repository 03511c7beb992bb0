#pragma once
// Image targets for the trainer, recognition and localisation tests:
// textures, test-data photos and crops of them trained once per test
// binary, and frames that show one of them with a known pose.
//
// A target photo is rendered as the plane renderer lays it out (one world
// unit = the photo's width, its top-left pixel at the origin). The trained
// map puts its origin at the photo's centre with the same unit and axes, so
// a render pose (R, t) is the target pose (R, R c + t), c the photo centre.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>

#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/geometry/SE3.h"
#include "foundation/image/GrayImage.h"
#include "imagetarget/ImageTrainer.h"
#include "imagetarget/Map.h"
#include "tests/support/PlaneRenderer.h"
#include "tests/support/TestData.h"

namespace orvexAR {
namespace test {

/// A textured gray image: random blocks of several sizes, blurred a little.
inline cv::Mat texture(int width, int height, uint32_t seed) {
  std::mt19937 random(seed);
  cv::Mat image(height, width, CV_8UC1, cv::Scalar(128));
  std::uniform_int_distribution<int> x(0, width - 1), y(0, height - 1), side(4, 40), value(0, 255);
  for (int i = 0; i < width * height / 300; ++i) {
    cv::rectangle(image, cv::Rect(x(random), y(random), side(random), side(random)), cv::Scalar(value(random)),
                  cv::FILLED);
  }
  cv::GaussianBlur(image, image, cv::Size(3, 3), 0.8);
  return image;
}

/// The standard size of the image-target mode, and its frame size.
constexpr int kStandardWidth = 400;
constexpr int kStandardHeight = 300;
constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 480;

struct TrainedTarget {
  std::string label;
  cv::Mat photo;  ///< 8-bit gray, as trained
  std::unique_ptr<Map> map;
};

/// Photo name and crop (fractions of the photo; the whole photo when empty).
struct TargetSource {
  const char* name;
  cv::Rect2d crop;
};

/// Twenty targets: photos of different content, then crops of photos.
inline const std::vector<TargetSource>& targetSources() {
  static const std::vector<TargetSource> sources = {
      {"graf1.png", {}},
      {"baboon.jpg", {}},
      {"building.jpg", {}},
      {"fruits.jpg", {}},
      {"starry_night.jpg", {}},
      {"box_in_scene.png", {}},
      {"aloeL.jpg", {}},
      {"4_barcodes.jpg", {}},
      {"singlemarkersoriginal.jpg", {}},
      {"left01.jpg", {}},
      {"graf3.png", {0.0, 0.0, 0.5, 0.5}},
      {"baboon.jpg", {0.5, 0.5, 0.5, 0.5}},
      {"building.jpg", {0.0, 0.5, 0.6, 0.5}},
      {"fruits.jpg", {0.4, 0.0, 0.6, 0.6}},
      {"starry_night.jpg", {0.5, 0.4, 0.5, 0.6}},
      {"aloeL.jpg", {0.0, 0.0, 0.6, 0.6}},
      {"box_in_scene.png", {0.4, 0.3, 0.6, 0.7}},
      {"graf3.png", {0.5, 0.5, 0.5, 0.5}},
      {"left01.jpg", {0.3, 0.2, 0.6, 0.6}},
      {"fruits.jpg", {0.0, 0.5, 0.5, 0.5}},
  };
  return sources;
}

inline cv::Mat targetPhoto(const TargetSource& source) {
  cv::Mat photo = loadTestImage(source.name);
  if (photo.empty() || source.crop.area() <= 0.0) return photo;
  const cv::Rect rect(static_cast<int>(source.crop.x * photo.cols), static_cast<int>(source.crop.y * photo.rows),
                      static_cast<int>(source.crop.width * photo.cols),
                      static_cast<int>(source.crop.height * photo.rows));
  return photo(rect & cv::Rect(0, 0, photo.cols, photo.rows)).clone();
}

/// The first `count` targets (at most 20), trained once under the mode's
/// standard size.
inline const std::vector<TrainedTarget>& trainedTargets(size_t count) {
  static std::vector<TrainedTarget> targets;
  Frame::setStandardSize(kStandardWidth, kStandardHeight);
  ImageTrainer trainer;
  while (targets.size() < count && targets.size() < targetSources().size()) {
    const TargetSource& source = targetSources()[targets.size()];
    TrainedTarget target;
    target.label = std::string(source.name) + (source.crop.area() > 0.0 ? " (crop)" : "");
    target.photo = targetPhoto(source);
    Map* map = nullptr;
    if (!target.photo.empty()) {
      trainer.trainDirectly(target.photo.data, target.photo.cols, target.photo.rows, 5, false, &map);
    }
    target.map.reset(map);
    targets.push_back(std::move(target));
  }
  return targets;
}

/// A view of a target: the camera looks at the photo's centre from
/// `distance` (photo widths), `tilt` degrees off the normal towards the
/// direction `azimuth` degrees (0 = +x), turned `roll` degrees about its axis.
/// A view pose may move the look point off the centre (by `shift`, in photo
/// widths on the plane); the camera then moves with it.
struct View {
  double tilt, azimuth, distance, roll;
};

/// Render pose of a view, and the matching target pose (see above).
struct ViewPose {
  cv::Matx33d R;
  cv::Vec3d t;
  SE3 targetToCamera;
  double distance;
};

inline ViewPose viewPose(const cv::Mat& photo, const View& view, const cv::Vec3d& shift = cv::Vec3d()) {
  const double deg = 3.14159265358979323846 / 180.0;
  const cv::Vec3d centre(0.5, 0.5 * photo.rows / photo.cols, 0.0);
  const cv::Vec3d look = centre + shift;
  const double tilt = view.tilt * deg, azimuth = view.azimuth * deg;
  const cv::Vec3d eye = look + view.distance * cv::Vec3d(std::sin(tilt) * std::cos(azimuth),
                                                           std::sin(tilt) * std::sin(azimuth), -std::cos(tilt));
  ViewPose pose;
  lookAt(eye, look, &pose.R, &pose.t);
  pose.R = rotationFromVector(cv::Vec3d(0, 0, view.roll * deg)) * pose.R;
  pose.t = -(pose.R * eye);
  const cv::Vec3d targetT = pose.R * centre + pose.t;
  Eigen::Matrix3f rotation;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) rotation(r, c) = static_cast<float>(pose.R(r, c));
  pose.targetToCamera.setRotation(SO3(rotation));
  pose.targetToCamera.setTranslation(
      Eigen::Vector3f(static_cast<float>(targetT[0]), static_cast<float>(targetT[1]), static_cast<float>(targetT[2])));
  pose.distance = view.distance;
  return pose;
}

/// The render intrinsics at the frame size.
inline PinholeIntrinsics frameIntrinsics() { return PinholeIntrinsics{500, 500, 319.5, 239.5}; }

/// A kFrameWidth x kFrameHeight frame of the photo seen from the pose.
inline cv::Mat renderView(const cv::Mat& photo, const ViewPose& pose, const RenderOptions& options = {}) {
  PlaneRenderer renderer(photo, 1.0);
  return renderer.render(frameIntrinsics(), pose.R, pose.t, kFrameWidth, kFrameHeight, options);
}

/// A frame pyramid over a copy of the gray image.
inline std::unique_ptr<Frame> frameOf(const cv::Mat& gray) {
  std::unique_ptr<Frame> frame(new Frame());
  const cv::Mat continuous = gray.isContinuous() ? gray : gray.clone();
  frame->setLayersWithoutClone(new GrayImage(continuous.cols, continuous.rows, continuous.data, false));
  return frame;
}

/// A camera of the frame's standard layer with the render's intrinsics
/// carried over (a layer pixel covers 2^level frame pixels, centres moved).
inline void setStandardIntrinsics(Camera& camera, Frame& frame) {
  const int level = frame.getStandardLayerCount();
  const GrayImage* layer = frame.getStandardLayer();
  const float s = 1.0f / static_cast<float>(1 << level);
  const PinholeIntrinsics K = frameIntrinsics();
  camera.setDirectImageSize(layer->getWidth(), layer->getHeight());
  camera.setParameter(static_cast<float>(K.fx) * s, static_cast<float>(K.fy) * s,
                      (static_cast<float>(K.cx) + 0.5f) * s - 0.5f, (static_cast<float>(K.cy) + 0.5f) * s - 0.5f);
}

/// Rotation angle in degrees between two poses, and the distance of their
/// translations.
inline double rotationErrorDegrees(const SE3& a, const SE3& b) {
  const Eigen::Matrix3f d = a.getRotation().getMatrix() * b.getRotation().getMatrix().transpose();
  const double c = std::max(-1.0, std::min(1.0, (static_cast<double>(d.trace()) - 1.0) / 2.0));
  return std::acos(c) * 180.0 / 3.14159265358979323846;
}
inline double translationError(const SE3& a, const SE3& b) {
  return static_cast<double>((a.getTranslation() - b.getTranslation()).norm());
}

}  // namespace test
}  // namespace orvexAR
