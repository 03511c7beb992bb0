/*
 * Renders a marker board along a fixed camera path and computes the matching ground truth. The
 * constructor pastes the board card into the middle of an enlarged photo and hands the result to a
 * plane renderer, noting where the board centre lies in the renderer's world. Each call of frame()
 * derives a camera from the index alone, renders with the world pose, and reports pose and corners
 * relative to the board centre. Frames can therefore be asked for in any order and repeat exactly.
 */
#include "tests/support/MarkerBoardSequence.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

#include "foundation/image/GrayImage.h"
#include "markers/pose/MarkerPoser.h"
#include "tests/support/CalibrationBoardScene.h"

namespace orvexAR::test {

namespace {

/// Photo pixels per metre: the card's 180 px squares are 40 mm.
constexpr double kPixelsPerMetre = 180.0 / kSequenceMarkerSide;
/// The board centre on the card made by calibrationBoardPhoto.
constexpr double kCardCentreX = 720.5, kCardCentreY = 540.5;
/// The photo under the card, in photo pixels.
constexpr int kPhotoWidth = 2400, kPhotoHeight = 1800;
/// Frames are rendered this many times larger, then reduced by pixel area.
constexpr int kSupersample = 2;

/// The generator's 200 x 200 drawing of marker `id`.
cv::Mat generatedMarker(int id) {
  // The result is read from canvas, so this relies on GrayImage drawing into the buffer it is
  // given.
  cv::Mat canvas(MarkerPoser::MARKER_IMAGE_SIZE, MarkerPoser::MARKER_IMAGE_SIZE, CV_8UC1, cv::Scalar(255));
  GrayImage image(canvas.cols, canvas.rows, canvas.data, false, false);
  MarkerPoser poser;
  poser.generateRectifyMarkerFromID(&image, id);
  return canvas;
}

// Eases from 0 to 1 with zero slope at both ends (0.5 gives 0.5), so a motion starts and stops
// gently.
double smooth(double u) { return 0.5 - 0.5 * std::cos(M_PI * std::clamp(u, 0.0, 1.0)); }

}  // namespace

MarkerBoardSequence::MarkerBoardSequence(const cv::Mat& photo, int width, int height, int frames, double noise,
                                         const std::function<cv::Mat(int id)>& canvas)
    : m_width(width), m_height(height), m_frames(frames), m_noise(noise) {
  cv::Mat background;
  if (photo.channels() == 1) {
    cv::cvtColor(photo, background, cv::COLOR_GRAY2BGR);
  } else {
    // A clone, because resizing to an equal size would keep the caller's pixels and the card would
    // be pasted into them.
    background = photo.clone();
  }
  cv::resize(background, background, cv::Size(kPhotoWidth, kPhotoHeight), 0, 0, cv::INTER_LINEAR);
  const cv::Mat card = canvas ? calibrationBoardPhoto(canvas) : calibrationBoardPhoto(generatedMarker);
  cv::Mat cardBgr;
  cv::cvtColor(card, cardBgr, cv::COLOR_GRAY2BGR);
  const int x0 = (kPhotoWidth - card.cols) / 2, y0 = (kPhotoHeight - card.rows) / 2;
  cardBgr.copyTo(background(cv::Rect(x0, y0, card.cols, card.rows)));
  // The second argument is the photo's width in metres: 2400 px at 180 / 0.04 = 4500 px per metre
  // is about 0.533 m.
  m_renderer = std::make_unique<PlaneRenderer>(background, kPhotoWidth / kPixelsPerMetre);
  m_boardCentre = m_renderer->worldOfPhotoPixel(x0 + kCardCentreX, y0 + kCardCentreY);
  m_K.fx = m_K.fy = width;
  m_K.cx = width / 2.0;
  m_K.cy = height / 2.0;
}

cv::Vec3d MarkerBoardSequence::markerCentre(int id) {
  const auto& p = CalibrationData::getInstance().positions[static_cast<size_t>(id)];
  return {p[0], p[1], 0.0};
}

cv::Point2f MarkerBoardSequence::project(const PinholeIntrinsics& K, const cv::Matx33d& R, const cv::Vec3d& t,
                                         const cv::Vec3d& b) {
  return projectPoint(K, R, t, b);
}

MarkerBoardFrame MarkerBoardSequence::frame(int index) const {
  // Runs from 0 at the first frame to 1 at the last; a single frame sits at 0. The three parts
  // join without a jump, each meeting the next at 0.26 m, 10 degrees of tilt and azimuth 0.
  const double s = m_frames > 1 ? static_cast<double>(index) / (m_frames - 1) : 0.0;
  // Fly-in (first quarter), pan (second quarter), orbit with the tilt
  // rising to 60 degrees and back (second half).
  double distance = 0.26, tiltDeg = 10.0, azimuth = 0.0;
  cv::Vec3d target = m_boardCentre;
  if (s < 0.25) {
    distance = 0.6 + (0.26 - 0.6) * smooth(s / 0.25);
  } else if (s < 0.5) {
    // Only the aim point moves, through one full sine of 4 cm either way; the eye stays put, so
    // the camera turns.
    target += cv::Vec3d(0.04 * std::sin(2 * M_PI * (s - 0.25) / 0.25), 0.0, 0.0);
  } else {
    const double u = (s - 0.5) / 0.5;
    // Halfway round (u = 0.5) the tilt peaks at 10 + 50 = 60 degrees, with azimuth 180 degrees and
    // distance 0.30 m.
    tiltDeg = 10.0 + 50.0 * std::pow(std::sin(M_PI * u), 2);
    azimuth = 2 * M_PI * u;
    distance = 0.26 + 0.04 * std::sin(M_PI * u);
  }
  const double tilt = tiltDeg * M_PI / 180.0;
  const cv::Vec3d eye = m_boardCentre + distance * cv::Vec3d(std::sin(tilt) * std::cos(azimuth),
                                                             std::sin(tilt) * std::sin(azimuth), -std::cos(tilt));
  MarkerBoardFrame f;
  cv::Vec3d worldT;
  lookAt(eye, target, &f.R, &worldT);
  // A board point b lies at m_boardCentre + b in the world, so R * (centre + b) + worldT becomes R
  // * b + t with this t.
  f.t = worldT + f.R * m_boardCentre;

  RenderOptions options;
  options.background = 40;
  f.image = m_renderer->renderSupersampled(m_K, f.R, worldT, m_width, m_height, kSupersample, options);
  if (m_noise > 0) {
    // Signed 16-bit values hold negative noise and sums above 255; converting back clamps them to
    // a byte. Seeding by index gives each frame its own repeatable noise.
    cv::Mat noise(f.image.size(), CV_16SC3);
    cv::RNG rng(static_cast<uint64_t>(index) + 1);
    rng.fill(noise, cv::RNG::NORMAL, 0, m_noise);
    cv::Mat sum;
    f.image.convertTo(sum, CV_16SC3);
    sum += noise;
    sum.convertTo(f.image, CV_8UC3);
  }

  const double h = kSequenceMarkerSide / 2;
  const cv::Vec3d offsets[4] = {{-h, -h, 0}, {h, -h, 0}, {h, h, 0}, {-h, h, 0}};
  for (int k = 0; k < CalibrationData::MARKER_COUNT; ++k) {
    bool inside = true;
    for (int c = 0; c < 4; ++c) {
      const cv::Vec3d b = markerCentre(k) + offsets[c];
      const cv::Vec3d cam = f.R * b + f.t;
      const cv::Point2f p = project(m_K, f.R, f.t, b);
      f.corners[static_cast<size_t>(k)][static_cast<size_t>(c)] = p;
      // The depth test is needed because a point behind the camera can still project into the
      // frame. Corners are stored even when the marker is out of view.
      inside = inside && cam[2] > 0 && p.x >= 4 && p.y >= 4 && p.x <= m_width - 5 && p.y <= m_height - 5;
    }
    f.inView[static_cast<size_t>(k)] = inside;
  }
  return f;
}

}  // namespace orvexAR::test
