// Marker identification, mouth location and four-corner approximation on
// one thread, each beside what a user would otherwise write with OpenCV:
// - identify: our identification of one warped candidate (its mouth search
//   included; mouths/ours times that part alone) against
//   cv::getPerspectiveTransform + cv::warpPerspective onto 40 x 40 and the
//   same 36 samples;
// - mouths: our mouth search of the eight cells against cv::matchTemplate
//   on each cell of the rectified 40 x 40 marker;
// - approx: our approximation of every contour of a 640 x 480 frame of
//   markers against cv::approxPolyDP(contour, threshold, true).

#include <benchmark/benchmark.h>

#include <memory>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "bench/SingleThreadedOpenCV.h"
#include "foundation/image/GrayImage.h"
#include "markers/Marker.h"
#include "markers/detect/ApproxPolyDouglasPeucker.h"
#include "markers/detect/MarkerRecognizer.h"
#include "tests/support/MarkerRaster.h"

namespace orvexAR {
namespace {

// Times three marker-reading steps in pairs, the project's routine and an OpenCV equivalent, on
// the same synthetic input. warpedCandidate renders one marker and warps it into a frame; that
// frame and its corner quad feed the identify and mouth pairs. frameContours draws six markers and
// hands their contours to the approximation pair. Inputs are prepared before the timed loops, and
// results go through DoNotOptimize so the work is not discarded. The OpenCV variants create a
// SingleThreadedOpenCV object first and hold it until they return.
struct Candidate {
  cv::Mat frame;
  std::vector<cv::Point2f> quad;
};

Candidate warpedCandidate() {
  const cv::Mat raster = test::rasterMarker(1234, 200, 2);
  const auto src = test::markerSquareCorners(200);
  Candidate c;
  // Corner i is where src[i] lands. The sides differ in length and slope, so the frame shows true
  // perspective, not just a scaled square.
  c.quad = {{62, 48}, {238, 60}, {250, 244}, {45, 230}};
  const cv::Mat H = cv::getPerspectiveTransform(std::vector<cv::Point2f>(src.begin(), src.end()), c.quad);
  // Frame pixels that fall outside the raster become 255, so the marker stands on a white
  // background.
  cv::warpPerspective(raster, c.frame, H, cv::Size(300, 300), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(255));
  return c;
}

std::vector<Point2f> toQuad(const std::vector<cv::Point2f>& pts) {
  std::vector<Point2f> q;
  for (const auto& p : pts) q.push_back(Point2f{p.x, p.y});
  return q;
}

void BM_Identify_Ours(benchmark::State& state) {
  const Candidate c = warpedCandidate();
  MarkerRecognizer recognizer;
  // c lives until the function returns, so the pixel pointer stays valid for the whole loop. The
  // image takes no row stride; that fits because warpPerspective allocated the frame with
  // contiguous rows.
  recognizer.setImage(std::make_shared<GrayImage>(c.frame.cols, c.frame.rows, c.frame.data, false));
  recognizer.setThreshold(128);
  const auto quad = toQuad(c.quad);
  std::shared_ptr<Marker> marker;
  // No return is needed: after SkipWithError the range loop over state runs zero times.
  if (!recognizer.isSquareBasic(quad, marker)) state.SkipWithError("not identified");
  // isSquareBasic ends with the mouth search, which mouths/ours times
  // alone: the identification proper is the difference.
  for (auto _ : state) {
    std::shared_ptr<Marker> m;
    benchmark::DoNotOptimize(recognizer.isSquareBasic(quad, m));
  }
}
BENCHMARK(BM_Identify_Ours)->Name("identify/ours");

void BM_Identify_OpenCV(benchmark::State& state) {
  bench::SingleThreadedOpenCV oneThread;
  const Candidate c = warpedCandidate();
  // Corners sit at 0 and 39, the centres of the outermost pixels of a 40 x 40 image, so quad
  // corner (62, 48) maps to pixel (0, 0).
  const std::vector<cv::Point2f> model = {{0, 0}, {39, 0}, {39, 39}, {0, 39}};
  const auto& pattern = MarkerRecognizer::basicPattern();
  cv::Mat rectified;
  for (auto _ : state) {
    // The homography stays inside the loop because it depends on the candidate's quad and is part
    // of the cost per candidate.
    const cv::Mat H = cv::getPerspectiveTransform(c.quad, model);
    cv::warpPerspective(c.frame, rectified, H, cv::Size(40, 40));
    float sum = 0;
    // Mat::at takes the row first, hence y before x. The casts drop fractions, so samples are
    // single pixels without interpolation.
    for (const Point2f& p : pattern) sum += rectified.at<uchar>(static_cast<int>(p.y), static_cast<int>(p.x));
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_Identify_OpenCV)->Name("identify/opencv");

void BM_Mouths_Ours(benchmark::State& state) {
  const Candidate c = warpedCandidate();
  MarkerRecognizer recognizer;
  recognizer.setImage(std::make_shared<GrayImage>(c.frame.cols, c.frame.rows, c.frame.data, false));
  recognizer.setThreshold(128);
  std::shared_ptr<Marker> marker;
  // calcPacmanMouse works on the Marker that identification fills in, so this runs once, untimed,
  // and the loop repeats only the search.
  if (!recognizer.isSquareBasic(toQuad(c.quad), marker)) {
    state.SkipWithError("not identified");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(recognizer.calcPacmanMouse(*marker));
}
BENCHMARK(BM_Mouths_Ours)->Name("mouths/ours");

void BM_Mouths_OpenCV(benchmark::State& state) {
  bench::SingleThreadedOpenCV oneThread;
  const Candidate c = warpedCandidate();
  const std::vector<cv::Point2f> model = {{0, 0}, {39, 0}, {39, 39}, {0, 39}};
  MarkerRecognizer recognizer;
  cv::Mat tmpl(5, 5, CV_32FC1);
  // The 25 template values are laid out row by row: i = 7 goes to row 1, column 2.
  for (int i = 0; i < 25; ++i) tmpl.at<float>(i / 5, i % 5) = recognizer.normalizedTemplate(0)[i];
  const cv::Mat H = cv::getPerspectiveTransform(c.quad, model);
  cv::Mat rectified, rectifiedF, result;
  cv::warpPerspective(c.frame, rectified, H, cv::Size(40, 40));
  // matchTemplate needs image and template of the same depth, and the template is float.
  rectified.convertTo(rectifiedF, CV_32FC1);
  const int centres[3] = {9, 19, 29};
  for (auto _ : state) {
    double best = 0;
    for (int j = 0; j < 9; ++j) {
      // j = 7 is column 1, row 2, centre (19, 29): the lower middle cell, left out so that eight
      // remain.
      if (j == 7) continue;
      // Each cell reaches 5 pixels either side of its centre: centre 9 covers 4 to 14 and centre
      // 29 covers 24 to 34, inside the 40 pixels.
      const cv::Rect cell(centres[j % 3] - 5, centres[j / 3] - 5, 11, 11);
      // A 5 x 5 template in an 11 x 11 cell gives a 7 x 7 score map, whose peak is the best
      // placement.
      cv::matchTemplate(rectifiedF(cell), tmpl, result, cv::TM_CCOEFF_NORMED);
      double maxValue;
      cv::minMaxLoc(result, nullptr, &maxValue);
      best += maxValue;
    }
    benchmark::DoNotOptimize(best);
  }
}
BENCHMARK(BM_Mouths_OpenCV)->Name("mouths/opencv");

/// Every contour (list mode, every point) of a 640 x 480 frame of markers.
std::vector<std::vector<cv::Point>> frameContours() {
  cv::Mat frame(480, 640, CV_8UC1, cv::Scalar(255));
  // The fixed seed gives both approximation benchmarks the same markers, and so the same contours.
  std::mt19937 rng(4);
  for (int k = 0; k < 6; ++k) {
    const cv::Mat raster = test::rasterMarker(static_cast<int>(rng() % 8192), 140, 2);
    // Markers form a 3 x 2 grid: k = 5 goes to (430, 260) and ends at (570, 400), inside the
    // frame. The raster must match the region's size and type, or copyTo would allocate a new
    // image instead of writing into frame.
    raster.copyTo(frame(cv::Rect(30 + (k % 3) * 200, 40 + (k / 3) * 220, 140, 140)));
  }
  cv::Mat bright = frame > 128;
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(bright, contours, cv::RETR_LIST, cv::CHAIN_APPROX_NONE);
  return contours;
}

void BM_Approx_Ours(benchmark::State& state) {
  const auto contours = frameContours();
  std::vector<std::vector<Point2i>> ours;
  // Points are converted to the project's type before the loop, so the conversion is not timed.
  for (const auto& c : contours) {
    std::vector<Point2i> points;
    for (const cv::Point& p : c) points.push_back(Point2i{p.x, p.y});
    ours.push_back(points);
  }
  ApproxPolyDouglasPeucker approx;
  std::vector<Point2f> corners;
  for (auto _ : state) {
    int quads = 0;
    for (const auto& c : ours) quads += approx.approxPolyDouglasPeuckerSquare(c, &corners) ? 1 : 0;
    benchmark::DoNotOptimize(quads);
  }
  state.counters["contours"] = static_cast<double>(ours.size());
}
BENCHMARK(BM_Approx_Ours)->Name("approx/ours");

void BM_Approx_OpenCV(benchmark::State& state) {
  bench::SingleThreadedOpenCV oneThread;
  const auto contours = frameContours();
  std::vector<cv::Point> polygon;
  for (auto _ : state) {
    int quads = 0;
    for (const auto& c : contours) {
      cv::Rect box = cv::boundingRect(c);
      // The tolerance grows with the bounding box but never drops below 10: a 140 x 140 box gives
      // 280 / 30 = 9.3 and so uses 10, while 640 x 480 gives 37.3. The box is computed inside the
      // loop because the tolerance depends on it.
      cv::approxPolyDP(c, polygon, std::max((box.width + box.height) / 30.0, 10.0), true);
      quads += polygon.size() == 4 ? 1 : 0;
    }
    benchmark::DoNotOptimize(quads);
  }
  state.counters["contours"] = static_cast<double>(contours.size());
}
BENCHMARK(BM_Approx_OpenCV)->Name("approx/opencv");

}  // namespace
}  // namespace orvexAR
