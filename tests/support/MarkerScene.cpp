/*
 * Renders a marker lying on a photo as a camera approaches it, along with the marker's true
 * corners in each frame. renderMarkerPath pastes the square into the photo once, then for each
 * frame builds a pose, projects the corners through the renderer's homography and adds the
 * disturbance chosen by kind. The seed fixes both the path and the image noise, so equal arguments
 * give equal frames. An unreadable photo yields an empty list.
 */
#include "tests/support/MarkerScene.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <random>

#include "foundation/image/GrayImage.h"
#include "markers/pose/MarkerPoser.h"
#include "tests/support/TestData.h"

namespace orvexAR::test {

namespace {

/// Photo width on the plane (world units = photo pixels) and marker side.
constexpr int kPhotoWidth = 1200;
// Twice the 180 px square of the generator's drawing, which makes the quiet zone 20 px wide.
constexpr int kMarkerSide = 360;
/// Quiet zone of our drawing: 10 canvas pixels around the 180-pixel square.
constexpr double kQuietZone = 10.0 / 180.0;

}  // namespace

const char* markerPathKindName(MarkerPathKind kind) {
  switch (kind) {
    case MarkerPathKind::Plain:
      return "plain";
    case MarkerPathKind::Blur:
      return "blur";
    case MarkerPathKind::Noise:
      return "noise";
    case MarkerPathKind::Gradient:
      return "gradient";
    case MarkerPathKind::Occlusion:
      return "occlusion";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

cv::Mat ourMarkerSquare(int id) {
  MarkerPoser poser;
  GrayImage drawing(200, 200, nullptr, false);
  poser.generateRectifyMarkerFromID(&drawing, id);
  // Cuts away the 10 px quiet zone, which renderMarkerPath paints itself. The clone keeps the
  // pixels after drawing goes out of scope.
  return cv::Mat(200, 200, CV_8UC1, drawing.getData())(cv::Rect(10, 10, 180, 180)).clone();
}

std::vector<MarkerPathFrame> renderMarkerPath(const cv::Mat& square, const std::string& photoName,
                                              MarkerPathKind kind, int frames, cv::Size size,
                                              uint32_t seed) {
  cv::Mat photo = loadTestImage(photoName);
  if (photo.empty()) return {};
  cv::resize(photo, photo, cv::Size(kPhotoWidth, kPhotoWidth * photo.rows / photo.cols), 0, 0,
             cv::INTER_AREA);
  const int quiet = static_cast<int>(std::lround(kQuietZone * kMarkerSide));
  const cv::Point origin((photo.cols - kMarkerSide) / 2, (photo.rows - kMarkerSide) / 2);
  // The white patch is 400 px square, so the photo must be at least that high after resizing to
  // 1200 px width, or OpenCV rejects the rectangle.
  photo(cv::Rect(origin.x - quiet, origin.y - quiet, kMarkerSide + 2 * quiet,
                 kMarkerSide + 2 * quiet))
      .setTo(255);
  cv::Mat scaled;
  // Nearest-neighbour enlargement keeps edges hard: a 180 px square simply has each pixel doubled.
  // Larger squares are averaged down instead.
  cv::resize(square, scaled, cv::Size(kMarkerSide, kMarkerSide), 0, 0,
             square.cols > kMarkerSide ? cv::INTER_AREA : cv::INTER_NEAREST);
  scaled.copyTo(photo(cv::Rect(origin, scaled.size())));
  // Outer corners in photo pixel coordinates (pixel centres at integers).
  const float x0 = static_cast<float>(origin.x) - 0.5f, y0 = static_cast<float>(origin.y) - 0.5f;
  const float x1 = x0 + kMarkerSide, y1 = y0 + kMarkerSide;
  const std::array<cv::Point2f, 4> photoCorners = {cv::Point2f(x0, y0), cv::Point2f(x1, y0),
                                                   cv::Point2f(x1, y1), cv::Point2f(x0, y1)};
  // Passing the width in pixels makes one world unit equal one photo pixel, which the distances
  // below rely on.
  const PlaneRenderer renderer(photo, static_cast<double>(photo.cols));
  PinholeIntrinsics K;
  K.fx = K.fy = 0.8 * size.width;
  K.cx = (size.width - 1) / 2.0;
  K.cy = (size.height - 1) / 2.0;
  const cv::Vec3d centre(origin.x + kMarkerSide / 2.0, origin.y + kMarkerSide / 2.0, 0.0);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> phase(0.0, 2 * M_PI);
  // These draws set the starting points of tilt, turn and roll; changing their order changes the
  // path belonging to every seed.
  const double tiltPhase = phase(rng), turnPhase = phase(rng), rollPhase = phase(rng);
  const double nearSide = 0.55 * size.height, farSide = 25.0;
  std::vector<MarkerPathFrame> out;
  for (int i = 0; i < frames; ++i) {
    const double s = frames > 1 ? static_cast<double>(i) / (frames - 1) : 0.0;
    // Grows by a constant factor per frame, so small sizes get as many frames as large ones. With
    // a height of 480 it runs from 25 to 264 px and passes about 81 px halfway.
    const double side = farSide * std::pow(nearSide / farSide, s);
    // Pinhole relation for a marker seen head-on; tilt makes the real side differ, so f.side is
    // measured from the projected corners.
    const double distance = K.fx * kMarkerSide / side;
    const double tilt =
        (0.1 + 0.45 * (0.5 + 0.5 * std::sin(tiltPhase + 5.0 * s)));  // radians, up to ~0.55
    const double turn = turnPhase + 3.0 * s;
    const double roll = 0.6 * std::sin(rollPhase + 4.0 * s);
    const cv::Vec3d eye =
        centre + distance * cv::Vec3d(std::sin(tilt) * std::cos(turn),
                                      std::sin(tilt) * std::sin(turn), -std::cos(tilt));
    // Aim off the marker a little so that it wanders through the frame.
    const cv::Vec3d aim =
        centre + cv::Vec3d(0.15 * kMarkerSide * std::sin(7.0 * s + turnPhase),
                           0.1 * kMarkerSide * std::cos(5.0 * s + tiltPhase), 0.0) *
                     (distance / (K.fx * 2.0));
    cv::Matx33d R;
    cv::Vec3d t;
    lookAt(eye, aim, &R, &t);
    const cv::Matx33d Rz(std::cos(roll), -std::sin(roll), 0, std::sin(roll), std::cos(roll), 0, 0,
                         0, 1);
    // Rolling about the optical axis must turn both R and t; turning R alone would also move the
    // camera.
    R = Rz * R;
    t = Rz * t;
    const cv::Matx33d H = renderer.homography(K, R, t);
    MarkerPathFrame f;
    for (size_t k = 0; k < 4; ++k) {
      // The homography gives homogeneous coordinates, so dividing by the third one yields pixels.
      const cv::Vec3d p = H * cv::Vec3d(photoCorners[k].x, photoCorners[k].y, 1.0);
      f.corners[k] = cv::Point2f(static_cast<float>(p[0] / p[2]), static_cast<float>(p[1] / p[2]));
    }
    for (size_t k = 0; k < 4; ++k)
      f.side += static_cast<float>(cv::norm(f.corners[(k + 1) % 4] - f.corners[k])) / 4;
    RenderOptions options;
    options.background = 90;
    // Gives each frame its own noise: seed 7 and frame 12 make 7012. Paths of neighbouring seeds
    // share no value up to 1000 frames.
    options.seed = seed * 1000u + static_cast<uint32_t>(i);
    // Every kind carries this slight noise; only Noise replaces it with a stronger one.
    options.noiseSigma = 2.0;
    switch (kind) {
      case MarkerPathKind::Plain:
        break;
      case MarkerPathKind::Blur:
        options.blurSigma = 1.2;
        break;
      case MarkerPathKind::Noise:
        options.noiseSigma = 10.0;
        break;
      case MarkerPathKind::Gradient:
        options.lightingGradient = 0.7;
        break;
      case MarkerPathKind::Occlusion: {
        // A bar over a sixth of the marker, across the middle of one side.
        const cv::Point2f a = f.corners[i % 4], b = f.corners[(i + 1) % 4];
        const cv::Point2f mid = (a + b) * 0.5f;
        // A side of 120 px gives 10, hence a 20 px square centred on the edge, about half of it
        // over the marker. The minimum of 2 keeps it visible on tiny markers.
        const int half = std::max(2, static_cast<int>(f.side / 12));
        options.occluder = cv::Rect(static_cast<int>(mid.x) - half, static_cast<int>(mid.y) - half,
                                    2 * half, 2 * half);
        break;
      }
    }
    f.image = renderer.render(K, R, t, size.width, size.height, options);
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace orvexAR::test
