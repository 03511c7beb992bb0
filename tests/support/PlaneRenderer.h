#pragma once
// Ground-truth fixture: a photo rendered onto the plane z = 0 of the world,
// seen by a pinhole camera with a known pose.
//
// The photo lies on the plane with the centre of its top-left pixel at the
// world origin, x to the right, y down: the photo pixel (u, v), integer u and
// v naming pixel centres, lies at world (u * s, v * s, 0) with
// s = widthWorld / photo.cols. Poses are world-to-camera:
// X_cam = R * X_world + t.

#include <opencv2/core.hpp>

#include <cstdint>

namespace orvexAR::test {

struct PinholeIntrinsics {
  double fx = 500, fy = 500, cx = 320, cy = 240;
  cv::Matx33d matrix() const { return {fx, 0, cx, 0, fy, cy, 0, 0, 1}; }
};

struct RenderOptions {
  double noiseSigma = 0.0;   ///< Gaussian pixel noise (gray levels), 0 for none.
  double blurSigma = 0.0;    ///< Gaussian blur before noise, 0 for none.
  uint8_t background = 0;    ///< Value outside the photo.
  uint32_t seed = 1;         ///< Seed of the noise.
  /// Lighting: brightness scales linearly from 1 at the left edge to
  /// 1 - lightingGradient at the right edge (before blur and noise).
  double lightingGradient = 0.0;
  /// Image rectangle painted over with `occluderValue` before blur and
  /// noise (an object in front of the plane); empty for none.
  cv::Rect occluder;
  uint8_t occluderValue = 128;
};

class PlaneRenderer {
 public:
  /// `photo` is 8-bit gray or BGR; `widthWorld` its width on the plane.
  PlaneRenderer(cv::Mat photo, double widthWorld);

  /// Homography from photo pixels to image pixels for the pose (R, t).
  cv::Matx33d homography(const PinholeIntrinsics& K, const cv::Matx33d& camFromWorldR,
                         const cv::Vec3d& camFromWorldT) const;

  /// Renders a width x height image of the plane seen from (R, t).
  cv::Mat render(const PinholeIntrinsics& K, const cv::Matx33d& camFromWorldR,
                 const cv::Vec3d& camFromWorldT, int width, int height,
                 const RenderOptions& options = {}) const;

  /// The same image rendered `factor` times larger (the camera scaled
  /// about pixel centres) and reduced by pixel area.
  cv::Mat renderSupersampled(const PinholeIntrinsics& K, const cv::Matx33d& camFromWorldR,
                             const cv::Vec3d& camFromWorldT, int width, int height, int factor,
                             const RenderOptions& options = {}) const;

  /// World point on the plane of photo pixel (u, v).
  cv::Vec3d worldOfPhotoPixel(double u, double v) const { return {u * scale_, v * scale_, 0.0}; }

  double widthWorld() const { return photo_.cols * scale_; }
  double heightWorld() const { return photo_.rows * scale_; }
  const cv::Mat& photo() const { return photo_; }

 private:
  cv::Mat photo_;
  double scale_;  ///< World units per photo pixel.
};

/// Pixel of point `X` under the pose (R, t) with the camera `K`.
inline cv::Point2f projectPoint(const PinholeIntrinsics& K, const cv::Matx33d& R, const cv::Vec3d& t,
                                const cv::Vec3d& X) {
  const cv::Vec3d c = R * X + t;
  return {static_cast<float>(K.fx * c[0] / c[2] + K.cx), static_cast<float>(K.fy * c[1] / c[2] + K.cy)};
}

/// Rotation from a rotation vector (Rodrigues), for building test poses.
cv::Matx33d rotationFromVector(const cv::Vec3d& rvec);

/// Pose looking at the plane point `target` from `eye` (world coordinates),
/// with the camera's y axis roughly along +y of the world.
void lookAt(const cv::Vec3d& eye, const cv::Vec3d& target, cv::Matx33d* camFromWorldR,
            cv::Vec3d* camFromWorldT);

}  // namespace orvexAR::test
