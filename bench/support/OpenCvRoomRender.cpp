/*
 * Draws a scene by warping each surface's texture into an enlarged canvas, then shrinking the
 * canvas to the frame size. For each surface one homography G takes texels to large pixels, and
 * its inverse gives the depth used to decide which surface owns a pixel. The canvas and the
 * inverse-depth buffer are shared by all surfaces and must be updated together.
 */
#include "bench/support/OpenCvRoomRender.h"

#include <opencv2/imgproc.hpp>

#include <Eigen/LU>

#include <algorithm>
#include <vector>

namespace orvexAR::bench {

cv::Mat renderWithOpenCv(const test::RoomScene& scene, const test::ScenePose& pose,
                         const test::RoomRenderOptions& options) {
  const int n = std::max(1, options.supersampling);
  const int width = options.width * n;
  const int height = options.height * n;
  const test::PinholeIntrinsics k = options.resolvedIntrinsics();
  // Pixel centres of the large image: u_large = n u + (n - 1) / 2.
  Eigen::Matrix3d K;
  // For n = 2, output pixel 0 covers large pixels 0 and 1, whose middle is 0.5 = 2 * 0 + 0.5.
  K << n * k.fx, 0, n * k.cx + (n - 1) / 2.0, 0, n * k.fy, n * k.cy + (n - 1) / 2.0, 0, 0, 1;

  cv::Mat canvas(height, width, CV_8UC1, cv::Scalar(0));
  // Zero stands for infinitely far, so a surface must have a positive inverse depth to be drawn at
  // all.
  cv::Mat nearest(height, width, CV_32FC1, cv::Scalar(0));  // inverse depth
  cv::Mat warped, covered;
  for (const test::SceneSurface& surface : scene.surfaces()) {
    bool inFront = false;
    for (double a : {0.0, 1.0}) {
      for (double b : {0.0, 1.0}) inFront = inFront || pose.apply(surface.at(a, b)).z() > 0;
    }
    if (!inFront) continue;
    const cv::Mat texture = surface.texture.empty() ? cv::Mat(1, 1, CV_8UC1, cv::Scalar(surface.grey))
                                                    : surface.texture;
    const Eigen::Vector3d r = surface.right / texture.cols;
    const Eigen::Vector3d d = surface.down / texture.rows;
    Eigen::Matrix3d M;
    M.col(0) = pose.R * r;
    M.col(1) = pose.R * d;
    // Texel (s, t) maps to s * col0 + t * col1 + col2 in camera space. The half steps place texel
    // (0, 0) at its centre, not at the surface's corner.
    M.col(2) = pose.apply(surface.origin + 0.5 * r + 0.5 * d);
    const Eigen::Matrix3d G = K * M;  // texel -> large pixel
    // A surface whose plane passes through the camera centre is seen edge-on and has no usable
    // inverse.
    if (std::abs(G.determinant()) < 1e-12) continue;
    const Eigen::Matrix3d H = G.inverse();  // large pixel -> texel / depth
    cv::Matx33d g;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) g(i, j) = G(i, j);
    }
    cv::warpPerspective(texture, warped, g, canvas.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::warpPerspective(cv::Mat(texture.size(), CV_8UC1, cv::Scalar(255)), covered, g, canvas.size(),
                        cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar(0));
    for (int y = 0; y < height; ++y) {
      const uint8_t* mask = covered.ptr<uint8_t>(y);
      const uint8_t* src = warped.ptr<uint8_t>(y);
      uint8_t* dst = canvas.ptr<uint8_t>(y);
      float* depth = nearest.ptr<float>(y);
      for (int x = 0; x < width; ++x) {
        if (!mask[x]) continue;
        // Inverse depth of this surface at the pixel; behind the camera it is negative.
        const float inverse = static_cast<float>(H(2, 0) * x + H(2, 1) * y + H(2, 2));
        if (inverse > depth[x]) {
          depth[x] = inverse;
          dst[x] = src[x];
        }
      }
    }
  }
  cv::Mat out;
  cv::resize(canvas, out, cv::Size(options.width, options.height), 0, 0, cv::INTER_AREA);
  return out;
}

}  // namespace orvexAR::bench
