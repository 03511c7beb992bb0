#pragma once
// Rendered sequences for the planar trackers: photos cut to 640 x 480 (the
// trainer's working width, so the trained keyframe is the photo itself),
// trained into maps, laid side by side on the plane z = 0 and rendered by
// the shared plane renderer with known poses. One photo pixel is 1/640 world
// units, so map units (one unit = the keyframe width) and world units agree
// up to the offset of each photo's centre.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <Eigen/Geometry>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/geometry/SE3.h"
#include "foundation/image/GrayImage.h"
#include "imagetarget/ImageTrainer.h"
#include "imagetarget/Map.h"
#include "tests/support/PlaneRenderer.h"
#include "tests/support/TestData.h"

namespace orvexAR::test {

constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 480;
/// Gap between photos laid side by side, in photo pixels.
constexpr int kGap = 64;

inline PinholeIntrinsics renderIntrinsics() {
  PinholeIntrinsics K;
  K.fx = K.fy = 500;
  K.cx = 320;
  K.cy = 240;
  return K;
}

/// A sample photo as 640 x 480 gray.
inline cv::Mat photo640(const std::string& name) {
  cv::Mat photo = loadTestImage(name), out;
  if (photo.empty()) return photo;
  cv::resize(photo, out, cv::Size(kFrameWidth, kFrameHeight), 0, 0, cv::INTER_AREA);
  return out;
}

/// The trained map of a 640 x 480 gray image; null when training fails.
inline std::unique_ptr<Map> trainMap(const cv::Mat& gray) {
  ImageTrainer trainer;
  Map* map = nullptr;
  cv::Mat copy = gray.clone();
  if (!trainer.trainDirectly(copy.data, copy.cols, copy.rows, 5, false, &map)) return nullptr;
  return std::unique_ptr<Map>(map);
}

/// Photos laid out with kGap pixels between them, and where each centre lies
/// in world units.
struct Board {
  cv::Mat image;
  std::vector<cv::Vec3d> centres;
  double widthWorld() const { return image.cols / double(kFrameWidth); }
};

/// Photos in rows of `columns` (all in one row when 0), kGap pixels apart.
inline Board makeBoard(const std::vector<cv::Mat>& photos, int columns = 0) {
  Board board;
  const int n = int(photos.size());
  if (columns <= 0) columns = n;
  const int rows = (n + columns - 1) / columns;
  board.image = cv::Mat(rows * kFrameHeight + (rows - 1) * kGap, columns * kFrameWidth + (columns - 1) * kGap,
                        CV_8UC1, cv::Scalar(0));
  for (int i = 0; i < n; ++i) {
    const int x = (i % columns) * (kFrameWidth + kGap), y = (i / columns) * (kFrameHeight + kGap);
    photos[size_t(i)].copyTo(board.image(cv::Rect(x, y, kFrameWidth, kFrameHeight)));
    board.centres.emplace_back((x + kFrameWidth / 2) / double(kFrameWidth), (y + kFrameHeight / 2) / double(kFrameWidth),
                               0.0);
  }
  return board;
}

/// A world-to-camera pose of the renderer.
struct View {
  cv::Matx33d R;
  cv::Vec3d t;
};

/// The same camera in the coordinates of a map whose centre lies at `centre`.
inline SE3 mapPose(const View& view, const cv::Vec3d& centre) {
  const cv::Vec3d t = view.R * centre + view.t;
  Eigen::Matrix3f R;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) R(r, c) = float(view.R(r, c));
  return SE3(SO3(R), Eigen::Vector3f(float(t[0]), float(t[1]), float(t[2])));
}

/// View from `eye` at the plane point `target`, turned by `roll` radians
/// about the optical axis.
inline View viewFrom(const cv::Vec3d& eye, const cv::Vec3d& target, double roll = 0.0) {
  View v;
  lookAt(eye, target, &v.R, &v.t);
  const cv::Matx33d turn = rotationFromVector({0, 0, roll});
  v.R = turn * v.R;
  v.t = turn * v.t;
  return v;
}

inline double rotationErrorDegrees(const SE3& a, const SE3& b) {
  const Eigen::Matrix3f d = a.getRotation().getMatrix() * b.getRotation().getMatrix().transpose();
  return Eigen::AngleAxisf(d).angle() * 180.0 / M_PI;
}

/// |t_a - t_b| over the distance |t_b| of the map origin.
inline double translationErrorRatio(const SE3& a, const SE3& b) {
  return (a.getTranslation() - b.getTranslation()).norm() / b.getTranslation().norm();
}

/// The tracker's camera with the render's intrinsics.
inline void setUpCamera(Camera& camera) {
  const PinholeIntrinsics K = renderIntrinsics();
  camera.setParameter(kFrameWidth, kFrameHeight);
  camera.setParameter(float(K.fx), float(K.fy), float(K.cx), float(K.cy));
}

/// Three recycled frames, as a tracking mode keeps them.
class FrameRing {
 public:
  FrameRing() {
    for (auto& f : frames_) f.allocate(kFrameWidth, kFrameHeight);
  }
  /// The next frame, filled from a 640 x 480 gray image.
  Frame* next(const cv::Mat& image, int id) {
    Frame& f = frames_[size_t(index_++ % frames_.size())];
    f.reset();
    f.setFrameId(id);
    GrayImage gray(image.cols, image.rows, image.data, false);
    f.setPyramid(&gray);
    return &f;
  }

 private:
  std::array<Frame, 3> frames_;
  size_t index_ = 0;
};

}  // namespace orvexAR::test
