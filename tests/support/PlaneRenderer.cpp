/*
 * Warps a flat photo into a camera image through the homography of its plane, then degrades the
 * result in a fixed order: lighting, occluder, blur, noise. Supersampling runs the same render
 * with an enlarged camera and averages it down. The free functions build poses in the
 * world-to-camera form that the renderer expects.
 */
#include "tests/support/PlaneRenderer.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <random>
#include <vector>

namespace orvexAR::test {

// scale_ is computed from photo_, so photo_ must stay declared before it in the class. The maximum
// avoids dividing by zero for an empty photo.
PlaneRenderer::PlaneRenderer(cv::Mat photo, double widthWorld)
    : photo_(std::move(photo)), scale_(widthWorld / std::max(1, photo_.cols)) {}

cv::Matx33d PlaneRenderer::homography(const PinholeIntrinsics& K, const cv::Matx33d& R,
                                      const cv::Vec3d& t) const {
  // Image of plane point (X, Y, 0): K [r1 r2 t] (X, Y, 1)^T; photo pixel to plane: scale.
  const cv::Matx33d planeToCam(R(0, 0), R(0, 1), t[0], R(1, 0), R(1, 1), t[1], R(2, 0), R(2, 1),
                               t[2]);
  // With scale 1/500, the default camera, R the identity and t = (0, 0, 1), photo pixel (100, 0)
  // lies at X = 0.2 and lands at x = 500 * 0.2 + 320 = 420.
  const cv::Matx33d photoToPlane(scale_, 0, 0, 0, scale_, 0, 0, 0, 1);
  return K.matrix() * planeToCam * photoToPlane;
}

cv::Mat PlaneRenderer::renderSupersampled(const PinholeIntrinsics& K, const cv::Matx33d& R, const cv::Vec3d& t,
                                          int width, int height, int factor, const RenderOptions& options) const {
  PinholeIntrinsics big = K;
  big.fx *= factor;
  big.fy *= factor;
  // Pixel x becomes the block factor * x to factor * x + factor - 1, whose centre lies (factor -
  // 1) / 2 further on: cx = 320 at factor 2 becomes 640.5. Without this term the reduced image
  // would be shifted by a fraction of a pixel.
  big.cx = factor * K.cx + 0.5 * (factor - 1);
  big.cy = factor * K.cy + 0.5 * (factor - 1);
  const cv::Mat large = render(big, R, t, width * factor, height * factor, options);
  cv::Mat out;
  cv::resize(large, out, cv::Size(width, height), 0, 0, cv::INTER_AREA);
  return out;
}

cv::Mat PlaneRenderer::render(const PinholeIntrinsics& K, const cv::Matx33d& R,
                              const cv::Vec3d& t, int width, int height,
                              const RenderOptions& options) const {
  cv::Mat out;
  cv::warpPerspective(photo_, out, cv::Mat(homography(K, R, t)), cv::Size(width, height),
                      cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(options.background));
  // The width check keeps the ramp from dividing by zero.
  if (options.lightingGradient != 0.0 && width > 1) {
    cv::Mat ramp(1, width, CV_32F);
    for (int x = 0; x < width; ++x)
      ramp.at<float>(0, x) = static_cast<float>(1.0 - options.lightingGradient * x / (width - 1));
    cv::Mat f;
    out.convertTo(f, CV_32F);
    // The ramp has one channel and mul needs matching types, so colour images are scaled plane by
    // plane.
    std::vector<cv::Mat> planes;
    cv::split(f, planes);
    for (cv::Mat& plane : planes)
      for (int y = 0; y < plane.rows; ++y) plane.row(y) = plane.row(y).mul(ramp);
    cv::merge(planes, f);
    f.convertTo(out, photo_.type());
  }
  // Clipping to the frame lets the occluder hang over the edge; one wholly outside paints nothing.
  const cv::Rect occluded = options.occluder & cv::Rect(0, 0, width, height);
  if (!occluded.empty()) out(occluded).setTo(cv::Scalar::all(options.occluderValue));
  if (options.blurSigma > 0) cv::GaussianBlur(out, out, cv::Size(0, 0), options.blurSigma);
  if (options.noiseSigma > 0) {
    // The generator restarts on each call, so equal options repeat the same noise; frames that
    // need different noise need different seeds.
    std::mt19937 rng(options.seed);
    std::normal_distribution<double> noise(0.0, options.noiseSigma);
    cv::Mat f;
    out.convertTo(f, CV_32F);
    for (int y = 0; y < f.rows; ++y) {
      float* row = f.ptr<float>(y);
      for (int x = 0; x < f.cols * f.channels(); ++x) row[x] += static_cast<float>(noise(rng));
    }
    f.convertTo(out, photo_.type());
  }
  return out;
}

cv::Matx33d rotationFromVector(const cv::Vec3d& rvec) {
  cv::Matx33d R;
  cv::Rodrigues(rvec, R);
  return R;
}

// The rows of R are the camera's axes in world coordinates, and t sends `eye` to the origin. `eye`
// and `target` must differ, or there is no viewing direction.
void lookAt(const cv::Vec3d& eye, const cv::Vec3d& target, cv::Matx33d* R, cv::Vec3d* t) {
  const cv::Vec3d z = cv::normalize(target - eye);
  cv::Vec3d up(0, 1, 0);
  // Within about 8 degrees of the world's y axis the cross product below nears zero, so x takes
  // over as the reference.
  if (std::abs(z.dot(up)) > 0.99) up = cv::Vec3d(1, 0, 0);
  const cv::Vec3d x = cv::normalize(up.cross(z));
  const cv::Vec3d y = z.cross(x);
  *R = cv::Matx33d(x[0], x[1], x[2], y[0], y[1], y[2], z[0], z[1], z[2]);
  *t = -((*R) * eye);
}

}  // namespace orvexAR::test
