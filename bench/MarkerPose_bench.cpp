// Marker pose per marker and the calibration board's mean pose, each beside
// what a user would otherwise call in OpenCV, on one thread:
// - pose_initial: fresh poses of seeded views (0 to 75 degrees, 2 to 50
//   widths, 0.3 px noise on corners and cells): ours on corners and cells
//   against cv::aruco::estimatePoseSingleMarkers (corners), cv::solvePnP
//   SOLVEPNP_IPPE_SQUARE (corners) and SOLVEPNP_ITERATIVE (all points);
// - pose_continuous: the same views refined from the true pose of the view
//   before along a smooth path (ours: the continuous estimate; the
//   iterative peer with that pose as extrinsic guess; the others fresh);
// - pose_tracked: the pose pass over a whole tracked path (initial estimate
//   on the first view, continuous ones after), the peers as above;
// - board: the mean board pose of the 12-marker board against
//   cv::aruco::estimatePoseBoard on ArUco markers at the board positions,
//   on renders from the same camera poses (detection done beforehand).
// Counters: median rotation error (rot_deg) and translation error
// (trans_pct of the distance, or trans_mm for the board).

#include <benchmark/benchmark.h>

#include <opencv2/aruco.hpp>
#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bench/SingleThreadedOpenCV.h"
#include "foundation/image/GrayImage.h"
#include "markers/CalibrationData.h"
#include "markers/Marker.h"
#include "markers/MarkerLogic.h"
#include "markers/detect/MarkerRecognizer.h"
#include "markers/pose/MarkerPoser.h"
#include "tests/support/CalibrationBoardScene.h"
#include "tests/support/MarkerRaster.h"
#include "tests/support/MarkerViews.h"

namespace orvexAR {
namespace {

using test::MarkerView;

const test::MarkerViewOptions& viewOptions() {
  static const test::MarkerViewOptions options;
  return options;
}

const cv::Matx33d& cameraMatrix() {
  static const cv::Matx33d K(640, 0, 320, 0, 640, 240, 0, 0, 1);
  return K;
}

const std::vector<MarkerView>& randomViews() {
  static const auto views = test::randomMarkerViews(viewOptions(), 200, 41);
  return views;
}

/// Eight tracked paths of 25 views each.
const std::vector<std::vector<MarkerView>>& paths() {
  static const auto all = [] {
    std::vector<std::vector<MarkerView>> p;
    for (uint64_t s = 0; s < 8; ++s) p.push_back(test::trackedMarkerPath(viewOptions(), 25, 50 + s));
    return p;
  }();
  return all;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Score {
  std::vector<double> rotation, translation;
  void add(const cv::Matx33d& R, const cv::Vec3d& t, const MarkerView& truth) {
    rotation.push_back(test::rotationErrorDeg(R, truth.R));
    translation.push_back(100.0 * cv::norm(t - truth.t) / cv::norm(truth.t));
  }
  void report(benchmark::State& state, size_t markers) const {
    state.counters["rot_deg"] = median(rotation);
    state.counters["trans_pct"] = median(translation);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * markers));
  }
};

void readPose(const Marker& m, cv::Matx33d* R, cv::Vec3d* t) {
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) (*R)(r, c) = m.pose[static_cast<size_t>(4 * c + r)];
  *t = cv::Vec3d(m.pose[12], m.pose[13], m.pose[14]);
}

void writePose(Marker& m, const cv::Matx33d& R, const cv::Vec3d& t) {
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) m.pose[static_cast<size_t>(4 * c + r)] = static_cast<float>(R(r, c));
  for (int r = 0; r < 3; ++r) m.pose[static_cast<size_t>(12 + r)] = static_cast<float>(t[r]);
  m.pose[15] = 1;
}

/// How each run poses the views: fresh, from the view before, or as a pass
/// over a tracked path.
enum class Run { Initial, Continuous, Tracked };

/// The views of a run, in path order for the path runs; `fresh[i]` tells
/// that view i has no view of its path before it (always, for the initial
/// run). The view before a path view is the element before it.
void runViews(Run run, std::vector<const MarkerView*>* views, std::vector<bool>* fresh) {
  if (run == Run::Initial) {
    for (const auto& v : randomViews()) {
      views->push_back(&v);
      fresh->push_back(true);
    }
    return;
  }
  for (const auto& path : paths()) {
    for (size_t i = 0; i < path.size(); ++i) {
      // The continuous run skips each path's first view, which has none before it.
      if (run == Run::Continuous && i == 0) continue;
      views->push_back(&path[i]);
      fresh->push_back(i == 0);
    }
  }
}

void BM_Ours(benchmark::State& state, Run run) {
  std::vector<const MarkerView*> views;
  std::vector<bool> fresh;
  runViews(run, &views, &fresh);
  MarkerPoser poser;
  poser.setIntrinsic(640, 320, 240);
  std::vector<std::shared_ptr<Marker>> markers;
  for (const MarkerView* v : views) {
    markers.push_back(std::make_shared<Marker>(1));
    test::fillMarker(*markers.back(), *v);
  }
  Score score;
  for (auto _ : state) {
    score = Score();
    for (size_t i = 0; i < markers.size(); ++i) {
      std::shared_ptr<Marker>& m = markers[i];
      if (run == Run::Initial) {
        poser.calcInitPoseNPoints(m);
      } else if (run == Run::Continuous) {
        // Each continuous view starts from the true pose of its path's view before.
        const MarkerView* before = views[i] - 1;
        writePose(*m, before->R, before->t);
        poser.calcContinuousPoseNPoints(m);
      } else {
        if (fresh[i]) {
          m->needsInitialPose = true;
        } else {
          m->pose = markers[i - 1]->pose;
          m->needsInitialPose = false;
        }
        poser.estimatePose(m, false);
      }
      cv::Matx33d R;
      cv::Vec3d t;
      readPose(*m, &R, &t);
      score.add(R, t, *views[i]);
    }
  }
  score.report(state, markers.size());
}

enum class Peer { Aruco, Ippe, Iterative };

void BM_Peer(benchmark::State& state, Run run, Peer peer) {
  bench::SingleThreadedOpenCV oneThread;
  std::vector<const MarkerView*> views;
  std::vector<bool> fresh;
  runViews(run, &views, &fresh);
  std::vector<cv::Point3f> corners3, all3;
  for (int i = 0; i < 4; ++i) corners3.push_back(test::markerCornerModel(i));
  std::vector<std::vector<cv::Point2f>> corners(views.size()), all(views.size());
  std::vector<std::vector<cv::Point3f>> allModel(views.size());
  for (size_t k = 0; k < views.size(); ++k) {
    corners[k].assign(views[k]->corners.begin(), views[k]->corners.end());
    all[k] = corners[k];
    allModel[k] = corners3;
    for (int j = 0; j < 9; ++j) {
      if (!views[k]->found[static_cast<size_t>(j)]) continue;
      all[k].push_back(views[k]->cells[static_cast<size_t>(j)]);
      allModel[k].push_back(test::markerCellModel(j));
    }
  }
  const cv::Mat K(cameraMatrix());
  Score score;
  std::vector<cv::Vec3d> rvecs(1), tvecs(1);
  std::vector<std::vector<cv::Point2f>> one(1);
  for (auto _ : state) {
    score = Score();
    cv::Vec3d rvec, tvec;
    for (size_t k = 0; k < views.size(); ++k) {
      if (peer == Peer::Aruco) {
        one[0] = corners[k];
        cv::aruco::estimatePoseSingleMarkers(one, 40.0f, K, cv::noArray(), rvecs, tvecs);
        rvec = rvecs[0];
        tvec = tvecs[0];
      } else if (peer == Peer::Ippe) {
        cv::solvePnP(corners3, corners[k], K, cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_IPPE_SQUARE);
      } else {
        // Guided by the pose before: the true one (continuous run) or its own
        // previous estimate on the same path (tracked run).
        const bool guess = !fresh[k];
        if (run == Run::Continuous) {
          const MarkerView* before = views[k] - 1;
          cv::Rodrigues(before->R, rvec);
          tvec = before->t;
        }
        cv::solvePnP(allModel[k], all[k], K, cv::noArray(), rvec, tvec, guess, cv::SOLVEPNP_ITERATIVE);
      }
      cv::Matx33d R;
      cv::Rodrigues(rvec, R);
      score.add(R, tvec, *views[k]);
    }
  }
  score.report(state, views.size());
}

BENCHMARK_CAPTURE(BM_Ours, initial, Run::Initial)->Name("pose_initial/ours");
BENCHMARK_CAPTURE(BM_Peer, initial_aruco, Run::Initial, Peer::Aruco)->Name("pose_initial/aruco");
BENCHMARK_CAPTURE(BM_Peer, initial_ippe, Run::Initial, Peer::Ippe)->Name("pose_initial/ippe");
BENCHMARK_CAPTURE(BM_Peer, initial_iterative, Run::Initial, Peer::Iterative)->Name("pose_initial/iterative");
BENCHMARK_CAPTURE(BM_Ours, continuous, Run::Continuous)->Name("pose_continuous/ours");
BENCHMARK_CAPTURE(BM_Peer, continuous_aruco, Run::Continuous, Peer::Aruco)->Name("pose_continuous/aruco");
BENCHMARK_CAPTURE(BM_Peer, continuous_ippe, Run::Continuous, Peer::Ippe)->Name("pose_continuous/ippe");
BENCHMARK_CAPTURE(BM_Peer, continuous_iterative, Run::Continuous, Peer::Iterative)
    ->Name("pose_continuous/iterative");
BENCHMARK_CAPTURE(BM_Ours, tracked, Run::Tracked)->Name("pose_tracked/ours");
BENCHMARK_CAPTURE(BM_Peer, tracked_aruco, Run::Tracked, Peer::Aruco)->Name("pose_tracked/aruco");
BENCHMARK_CAPTURE(BM_Peer, tracked_ippe, Run::Tracked, Peer::Ippe)->Name("pose_tracked/ippe");
BENCHMARK_CAPTURE(BM_Peer, tracked_iterative, Run::Tracked, Peer::Iterative)->Name("pose_tracked/iterative");

// ---- The calibration board ----

constexpr int kBoardFrames = 16;

/// The board frames with our markers or with ArUco 4 x 4 markers (their
/// black squares the same 4 cm) at the board positions.
std::vector<test::BoardFrame> boardFrames(bool aruco) {
  const auto dictionary = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_50);
  const cv::Mat photo = test::calibrationBoardPhoto([&](int id) {
    if (!aruco) return test::rasterMarker(id, 200);
    cv::Mat canvas(200, 200, CV_8UC1, cv::Scalar(255)), square;
    cv::aruco::drawMarker(dictionary, id, 180, square, 1);
    square.copyTo(canvas(cv::Rect(10, 10, 180, 180)));
    return canvas;
  });
  return test::calibrationBoardPath(photo, kBoardFrames);
}

struct BoardScore {
  std::vector<double> rotation, translation;
  void add(const cv::Matx33d& R, const cv::Vec3d& t, const test::BoardFrame& f) {
    rotation.push_back(test::rotationErrorDeg(R, f.R));
    translation.push_back(1000.0 * cv::norm(t - f.t));
  }
  void report(benchmark::State& state) const {
    state.counters["rot_deg"] = median(rotation);
    state.counters["trans_mm"] = median(translation);
    state.counters["frames"] = static_cast<double>(rotation.size());
  }
};

/// One board marker as the recogniser left it in one frame.
struct Sighting {
  int id;
  bool fresh;  ///< needed an initial pose
  std::array<Point2f, 4> vertices;
  std::array<bool, 9> cellFound;
  std::array<Point2f, 9> cellPoints;
};

void BM_Board_Ours(benchmark::State& state) {
  const auto frames = boardFrames(false);
  std::vector<std::vector<Sighting>> sightings;
  {
    MarkerRecognizer recognizer;
    recognizer.seed(3);
    for (const test::BoardFrame& f : frames) {
      cv::Mat pixels = f.image.clone();
      GrayImage layer(pixels.cols, pixels.rows, pixels.data, false, false);
      recognizer.recognize(&layer, false);
      sightings.emplace_back();
      for (const auto& m : recognizer.foundMarkers()) {
        if (!m->visible || m->id < 0 || m->id >= CalibrationData::MARKER_COUNT) continue;
        sightings.back().push_back({m->id, m->needsInitialPose, m->vertices, m->cellFound, m->cellPoints});
        m->needsInitialPose = false;  // as the pose pass leaves it
      }
    }
  }
  MarkerPoser poser;
  poser.setIntrinsic(640, 320, 240);
  MarkerLogic logic;
  std::vector<std::shared_ptr<Marker>> markers;
  for (int id = 0; id < CalibrationData::MARKER_COUNT; ++id) markers.push_back(std::make_shared<Marker>(id));
  const float scale = static_cast<float>(test::kBoardMarkerSide);
  BoardScore score;
  std::vector<std::shared_ptr<Marker>> seen;
  std::vector<Trackable> list;
  for (auto _ : state) {
    score = BoardScore();
    for (size_t k = 0; k < frames.size(); ++k) {
      seen.clear();
      for (const Sighting& s : sightings[k]) {
        Marker& m = *markers[static_cast<size_t>(s.id)];
        m.vertices = s.vertices;
        m.cellFound = s.cellFound;
        m.cellPoints = s.cellPoints;
        m.needsInitialPose = s.fresh;
        m.setVisible(true);
        seen.push_back(markers[static_cast<size_t>(s.id)]);
      }
      poser.estimatePose(seen, false);
      list.clear();
      for (const auto& m : seen)
        if (m->visible) list.push_back(test::publishedMarkerTrackable(*m, scale));
      logic.calculatingMeanPoseUseQuaternion(list);
      if (list.empty()) continue;
      const float* p = list[0].getPose();
      const cv::Matx33d R(p[0], p[4], p[8], p[1], p[5], p[9], p[2], p[6], p[10]);
      score.add(R, cv::Vec3d(p[12], p[13], p[14]), frames[k]);
    }
  }
  score.report(state);
}
BENCHMARK(BM_Board_Ours)->Name("board/ours");

void BM_Board_Aruco(benchmark::State& state) {
  bench::SingleThreadedOpenCV oneThread;
  const auto frames = boardFrames(true);
  const auto dictionary = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_50);
  std::vector<std::vector<cv::Point3f>> objPoints;
  std::vector<int> ids;
  const auto& layout = CalibrationData::getInstance();
  const float h = static_cast<float>(test::kBoardMarkerSide / 2);
  for (int id = 0; id < CalibrationData::MARKER_COUNT; ++id) {
    const float cx = layout.positions[static_cast<size_t>(id)][0], cy = layout.positions[static_cast<size_t>(id)][1];
    // Board frame: x right, y down; corners from the top-left, clockwise.
    objPoints.push_back({{cx - h, cy - h, 0}, {cx + h, cy - h, 0}, {cx + h, cy + h, 0}, {cx - h, cy + h, 0}});
    ids.push_back(id);
  }
  const auto board = cv::aruco::Board::create(objPoints, dictionary, ids);
  std::vector<std::vector<std::vector<cv::Point2f>>> corners(frames.size());
  std::vector<std::vector<int>> found(frames.size());
  const auto parameters = cv::aruco::DetectorParameters::create();
  parameters->cornerRefinementMethod = cv::aruco::CORNER_REFINE_SUBPIX;
  for (size_t k = 0; k < frames.size(); ++k)
    cv::aruco::detectMarkers(frames[k].image, dictionary, corners[k], found[k], parameters);
  const cv::Mat K(cameraMatrix());
  BoardScore score;
  for (auto _ : state) {
    score = BoardScore();
    for (size_t k = 0; k < frames.size(); ++k) {
      cv::Vec3d rvec, tvec;
      if (cv::aruco::estimatePoseBoard(corners[k], found[k], board, K, cv::noArray(), rvec, tvec) <= 0) continue;
      cv::Matx33d R;
      cv::Rodrigues(rvec, R);
      score.add(R, tvec, frames[k]);
    }
  }
  score.report(state);
}
BENCHMARK(BM_Board_Aruco)->Name("board/aruco");

}  // namespace
}  // namespace orvexAR
