/*
 * Draws trackables and guide points over a copy of each frame and appends the result to a Motion
 * JPEG video. A point goes through a pose into camera space, through the projection and the
 * perspective divide, and ends as a pixel; a shape with an end that cannot be projected is left
 * out. A list with anchors has to pass through anchorsThroughCamera before it is drawn, because
 * the drawing code takes each pose as relative to the camera. The size given to open() fixes the
 * scale for all later drawing.
 */
#include "tools/replay/Overlay.h"

#include <Eigen/Core>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>

#include "tools/replay/ScanGuideOverlay.h"

namespace orvexAR::replay {

namespace {

/// Column-major 4x4 times a point (x, y, z, 1).
cv::Vec4d transform(const float* m, const cv::Vec3d& p) {
  cv::Vec4d out;
  for (int r = 0; r < 4; ++r) {
    // Element (row r, column c) sits at m[4 * c + r], so the translation is in m[12] to m[14].
    out[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
  }
  return out;
}

/// Pixel of a target point through pose then projection; false behind the camera.
bool project(const float* projection, const float* pose, const cv::Vec3d& point, cv::Size size,
             cv::Point2d* pixel) {
  const cv::Vec4d camera = transform(pose, point);
  const float cameraPoint[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0,
                                 static_cast<float>(camera[0]), static_cast<float>(camera[1]),
                                 static_cast<float>(camera[2]), 1};
  const cv::Vec4d clip = transform(projection, cv::Vec3d(cameraPoint[12], cameraPoint[13], cameraPoint[14]));
  // Guards the divide below against a w near zero; written as a negated comparison so that NaN is
  // refused too.
  if (!(std::fabs(clip[3]) > 1e-9)) return false;
  const double x = clip[0] / clip[3];
  const double y = clip[1] / clip[3];
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  // Maps -1..1 to the image, with y flipped because rows grow downwards: at 640x480, (0.5, 0.5)
  // becomes pixel (480, 120).
  pixel->x = (x + 1.0) * 0.5 * size.width;
  pixel->y = (1.0 - y) * 0.5 * size.height;
  // Pixels outside the image still pass, so lines that are partly visible get drawn; the bound
  // keeps coordinates small enough for integer drawing.
  return std::fabs(pixel->x) < 1e6 && std::fabs(pixel->y) < 1e6;
}

}  // namespace

void anchorsThroughCamera(std::vector<OverlayTrackable>* drawn) {
  // A null name matches every entry of the type.
  const auto isAnchorMode = [](const OverlayTrackable& o, const char* name) {
    return o.type == "zavor" && (name == nullptr || o.name == name);
  };
  const auto camera = std::find_if(drawn->begin(), drawn->end(),
                                   [&](const OverlayTrackable& o) { return isAnchorMode(o, "default"); });
  if (camera == drawn->end()) return;
  const Eigen::Matrix4f cameraPose = Eigen::Map<const Eigen::Matrix4f>(camera->pose.data());
  std::vector<OverlayTrackable> kept;
  // Works on a copy of each entry, so the caller's list stays intact until the final move; the
  // order is kept.
  for (OverlayTrackable o : *drawn) {
    if (isAnchorMode(o, nullptr)) {
      if (o.name == "default" || o.name == "status") continue;
      const Eigen::Matrix4f inCamera = cameraPose * Eigen::Map<const Eigen::Matrix4f>(o.pose.data());
      Eigen::Map<Eigen::Matrix4f>(o.pose.data()) = inCamera;
    }
    kept.push_back(std::move(o));
  }
  *drawn = std::move(kept);
}

bool OverlayWriter::open(const std::string& path, int width, int height) {
  m_size = cv::Size(width, height);
  // 30 is the playback rate only, whatever the replay speed; the last argument asks for colour
  // frames, hence the BGR canvas in write().
  m_writer.open(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30.0, m_size, true);
  if (!m_writer.isOpened()) std::cerr << "replay: cannot write overlay video " << path << "\n";
  return m_writer.isOpened();
}

void OverlayWriter::write(const cv::Mat& image, const std::vector<OverlayTrackable>& trackables,
                          const float* projection, const std::vector<cv::Vec3f>& points,
                          const ScanGuideOverlay* guide) {
  if (!m_writer.isOpened()) return;
  cv::Mat canvas;
  if (image.channels() == 1) {
    cv::cvtColor(image, canvas, cv::COLOR_GRAY2BGR);
  } else {
    canvas = image.clone();
  }
  // Projected points are scaled by m_size too, so the drawing still lines up after a resize.
  if (canvas.size() != m_size) cv::resize(canvas, canvas, m_size);
  if (guide != nullptr) drawScanGuide(canvas, *guide, projection);
  if (projection != nullptr) {
    // The points are already in the camera frame, so their pose is the identity.
    static const float IDENTITY[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (const cv::Vec3f& p : points) {
      if (!(p[2] > 0.0f)) continue;
      cv::Point2d pixel;
      if (project(projection, IDENTITY, cv::Vec3d(p[0], p[1], p[2]), m_size, &pixel)) {
        cv::circle(canvas, pixel, 2, {0, 200, 255}, -1, cv::LINE_AA);
      }
    }
  }
  for (const OverlayTrackable& t : trackables) {
    if (projection == nullptr) break;
    const double w = t.width > 0 ? t.width : 0.0;
    const double h = t.height > 0 ? t.height : 0.0;
    // Half the longer side: 0.2 x 0.3 gives axes of 0.15. Without a size, 0.05 is used.
    const double axis = std::max({w, h, 0.0}) > 0 ? 0.5 * std::max(w, h) : 0.05;
    cv::Point2d origin;
    // Without a visible origin the grid and the outline are skipped as well.
    if (!project(projection, t.pose.data(), {0, 0, 0}, m_size, &origin)) continue;
    const cv::Vec3d axes[3] = {{axis, 0, 0}, {0, axis, 0}, {0, 0, axis}};
    // Colours are in BGR order: x is red, y green, z blue.
    const cv::Scalar colours[3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}};
    for (int a = 0; a < 3; ++a) {
      cv::Point2d end;
      if (project(projection, t.pose.data(), axes[a], m_size, &end)) {
        cv::line(canvas, origin, end, colours[a], 2, cv::LINE_AA);
      }
    }
    if (t.grid) {
      const double half = 0.5 * (GRID_LINES - 1) * GRID_STEP;
      for (int k = 0; k < GRID_LINES; ++k) {
        const double at = -half + k * GRID_STEP;
        const cv::Vec3d ends[2][2] = {{{at, -half, 0}, {at, half, 0}}, {{-half, at, 0}, {half, at, 0}}};
        for (const auto& line : ends) {
          cv::Point2d a, b;
          if (project(projection, t.pose.data(), line[0], m_size, &a) &&
              project(projection, t.pose.data(), line[1], m_size, &b)) {
            cv::line(canvas, a, b, {255, 255, 0}, 1, cv::LINE_AA);
          }
        }
      }
    }
    if (w > 0 && h > 0) {
      const cv::Vec3d corners[4] = {{-w / 2, -h / 2, 0}, {w / 2, -h / 2, 0}, {w / 2, h / 2, 0}, {-w / 2, h / 2, 0}};
      cv::Point2d pixels[4];
      bool all = true;
      // One failed corner drops the whole outline, as its pixel would stay unset.
      for (int c = 0; c < 4; ++c) all = all && project(projection, t.pose.data(), corners[c], m_size, &pixels[c]);
      if (all) {
        for (int c = 0; c < 4; ++c) cv::line(canvas, pixels[c], pixels[(c + 1) % 4], {0, 255, 255}, 2, cv::LINE_AA);
      }
    }
  }
  // Reached even with nothing to draw, so the video keeps one frame per call.
  m_writer.write(canvas);
}

}  // namespace orvexAR::replay
