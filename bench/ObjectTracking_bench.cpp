// Tracking a stored scan, ours against OpenCV tracking by detection, with
// 1, 3 and 10 maps loaded: ObjectTracking/ours/<maps> and
// ObjectTracking/opencv/<maps>.
//   The maps: scans by the table scanning mode, saved by the replay tool
//   (run once per scan, in a process of its own, with its ground truth):
//   the first of the "table" scene's lap's first 180 frames ("orbit"), six
//   more of that scene along other camera paths and lengths, some
//   overlapping the lap, and three of the "room" scene (the same room
//   without the box); a scan that saves no map is left out, counter "maps"
//   says how many loaded.
//   The frames: the lap's first 90 frames again (640 x 480, the render's
//   calibration stored for that size). A pose is scored in the map it is in
//   (ours: the published name; OpenCV: the map of most inliers) through the
//   similarity fitted to the truth in the run that saved that map;
//   "other_map" counts the poses in another map than the lap's.
//   Ours: the scanned-object mode (extended tracking off) given every frame.
//   OpenCV: per frame ORB (300), cv::BFMatcher(NORM_HAMMING) knn with the 0.8
//   ratio test against every loaded map's described points (ORB 1000 on each
//   keyframe, a keypoint within 2 px of a measured point describes that
//   point), cv::solvePnPRansac
//   (SOLVEPNP_AP3P, 5 px), a pose when it keeps as many inliers as the
//   engine's object relocalisation asks for; one thread.
// Counters: "maps" loaded, "posed" frames with a pose, "other_map" those in
// another map than the lap's, "first" the first posed frame (1 for the first
// frame), "centre_pct" the mean camera-centre error in % of the distance to
// the table top's centre and "degrees" the mean rotation error of the posed
// frames; "described" the peer's described points.
// Goal: ours at most 0.15x the peer's time per frame at no larger error, and
// no growth of our time per frame with the number of maps.

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>
#include <nlohmann/json.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Tracker/UnifiedTracker/NewObjectTrackingLogic.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "bench/SingleThreadedOpenCV.h"
#include "foundation/Configuration.h"
#include "foundation/geometry/SE3.h"
#include "foundation/image/GrayImage.h"
#include "runtime/ColorFormat.h"
#include "runtime/FileInfo.h"
#include "runtime/ProjectionMatrix.h"
#include "runtime/Trackable.h"
#include "tests/support/RoomScene.h"
#include "tests/support/SceneSequence.h"
#include "tests/support/TestData.h"

namespace orvexAR {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kScanFrames = 180;
constexpr int kTrackFrames = 90;

/// Camera to object frame of one line, or none.
struct ObjectPose {
  bool found = false;
  Eigen::Matrix3d R = Eigen::Matrix3d::Identity();  ///< object to camera
  Eigen::Vector3d t = Eigen::Vector3d::Zero();
  Eigen::Vector3d centre() const { return -R.transpose() * t; }
};

ObjectPose fromColumnMajor(const float* m) {
  ObjectPose pose;
  pose.found = true;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) pose.R(r, c) = m[c * 4 + r];
    pose.t(r) = m[12 + r];
  }
  return pose;
}

/// The similarity that carries a scan's object frame onto the world, fitted
/// to the truth in the run that saved it.
struct MapFit {
  std::string name;  ///< of the map (its file's name)
  Eigen::Matrix4d fit = Eigen::Matrix4d::Identity();
  Eigen::Matrix3d worldFromObject = Eigen::Matrix3d::Identity();  ///< its rotation
};

/// Fits `name`.jsonl's "__medium__" camera centres to `name`.csv's; false
/// with fewer than 20 tracked frames.
bool fitScan(const fs::path& dir, const std::string& name, MapFit& out) {
  std::vector<test::TruthRow> rows;
  std::string error;
  if (!test::readTruthCsv((dir / (name + ".csv")).string(), &rows, &error)) return false;
  std::ifstream lines(dir / (name + ".jsonl"));
  std::vector<Eigen::Vector3d> object, world;
  std::string text;
  size_t index = 0;
  while (std::getline(lines, text)) {
    const nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
    if (line.is_discarded() || !line.contains("input")) continue;
    const size_t i = index++;
    for (const auto& trackable : line["trackables"]) {
      if (trackable["name"] != "__medium__" || i >= rows.size()) continue;
      float m[16];
      for (int k = 0; k < 16; ++k) m[k] = trackable["pose"][k].get<float>();
      object.push_back(fromColumnMajor(m).centre());
      world.push_back(rows[i].pose.centre());
    }
  }
  if (object.size() < 20) return false;
  Eigen::Matrix3Xd src(3, object.size()), dst(3, world.size());
  for (size_t i = 0; i < object.size(); ++i) {
    src.col(Eigen::Index(i)) = object[i];
    dst.col(Eigen::Index(i)) = world[i];
  }
  out.fit = Eigen::umeyama(src, dst, true);
  out.worldFromObject = out.fit.block<3, 3>(0, 0) / out.fit.block<3, 1>(0, 0).norm();
  return true;
}

struct Setup {
  std::vector<std::string> maps;  ///< the lap's scan first, then the others
  std::vector<MapFit> fits;       ///< one per map
  test::RoomScene scene;
  std::vector<cv::Mat> frames;
  std::vector<test::ScenePose> truth;  ///< world to camera
  bool ok = false;
};

/// Runs the replay tool in `dir` (no shell), its lines to `name`.jsonl; its
/// exit code, -1 when it did not run.
int runReplayTool(const std::vector<std::string>& args, const fs::path& dir, const std::string& name) {
#ifdef ORVEX_REPLAY_TOOL
  std::vector<std::string> argv = {ORVEX_REPLAY_TOOL};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  const std::string out = (dir / (name + ".jsonl")).string();
  const std::string err = (dir / (name + ".err")).string();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr) || chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
#else
  (void)args;
  (void)dir;
  (void)name;
  return -1;
#endif
}

const Setup& setup() {
  static const Setup s = [] {
    Setup out;
    const fs::path dir = fs::temp_directory_path() / "orvex_object_tracking_bench";
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The scans: scene and camera path, and frames, the lap's first. The
    // paths that only turn the camera ("pan", "shake") initialise no map,
    // and the scan of "cover" relocalises after the cover at another scale,
    // so no similarity fits its run: the table-less "room" scene gives the
    // last three.
    const std::vector<std::pair<std::string, int>> scans = {
        {"table:orbit", kScanFrames}, {"table:walk", 200},  {"table:top", 200},
        {"table:away", 240},          {"table:revisit", 300}, {"table:walk", 300},
        {"table:away", 160},          {"room:orbit", kScanFrames}, {"room:walk", 200},
        {"room:revisit", 300}};
    for (size_t i = 0; i < scans.size(); ++i) {
      const std::string name = i == 0 ? std::string("lap") : "scan" + std::to_string(i);
      const int code = runReplayTool({"--no-progress", "--tracker", "512", "--scene", scans[i].first,
                                      "--find-surface", "1", "--frames", std::to_string(scans[i].second), "--truth",
                                      name + ".csv", "--save-map", name + ".3dmap"},
                                     dir, name);
      MapFit fit;
      if (code != 0 || !fs::exists(dir / (name + ".3dmap")) || !fitScan(dir, name, fit)) {
        std::fprintf(stderr, "the %s scan saved no map to track (replay tool exit %d)\n", scans[i].first.c_str(),
                     code);
        if (i == 0) return out;
        continue;
      }
      fit.name = name;
      out.maps.push_back((dir / (name + ".3dmap")).string());
      out.fits.push_back(fit);
    }

    std::string error;
    if (!out.scene.build("table", test::testDataDir(), {}, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return out;
    }
    test::SequenceOptions options;
    options.render.width = kWidth;
    options.render.height = kHeight;
    const double focal = Configuration::Global::DEFAULT_FOCAL_LENGTH_FACTOR * kWidth;
    options.render.intrinsics = {focal, focal, kWidth / 2.0, kHeight / 2.0};
    options.attitude = false;
    options.maxFrames = kTrackFrames;
    const test::SceneSequence sequence(out.scene, *test::CameraPath::named("orbit"), options);
    for (int i = 0; i < kTrackFrames; ++i) {
      const test::SequenceFrame f = sequence.frame(i);
      out.frames.push_back(f.gray.clone());
      out.truth.push_back(f.pose);
    }
    out.ok = true;
    return out;
  }();
  return s;
}

/// Accumulates the counters of the posed frames.
struct PoseErrors {
  int frames = 0;
  int posed = 0;
  int otherMap = 0;  ///< posed in another map than the lap's
  int first = 0;
  double centrePct = 0;
  double degrees = 0;

  /// A frame's pose, none or in map `map`, scored through that map's fit.
  void add(const ObjectPose& pose, size_t map, const Setup& s, size_t index) {
    ++frames;
    if (!pose.found || map >= s.fits.size()) return;
    if (map != 0) ++otherMap;
    if (posed++ == 0) first = static_cast<int>(index) + 1;
    const MapFit& fit = s.fits[map];
    const test::ScenePose& truth = s.truth[index];
    const Eigen::Vector3d centre = fit.fit.block<3, 3>(0, 0) * pose.centre() + fit.fit.block<3, 1>(0, 3);
    const double depth = (truth.centre() - Eigen::Vector3d(0, 0, 0.75)).norm();
    centrePct += 100.0 * (centre - truth.centre()).norm() / depth;
    degrees += Eigen::AngleAxisd(pose.R * fit.worldFromObject.transpose() * truth.R.transpose()).angle() * 180.0 / M_PI;
  }

  void report(benchmark::State& state, size_t maps) const {
    state.counters["maps"] = static_cast<double>(maps);
    state.counters["posed"] = posed;
    state.counters["other_map"] = otherMap;
    state.counters["first"] = first;
    state.counters["centre_pct"] = posed > 0 ? centrePct / posed : 0;
    state.counters["degrees"] = posed > 0 ? degrees / posed : 0;
  }
};

void setRenderCalibration() {
  const float focal = static_cast<float>(Configuration::Global::DEFAULT_FOCAL_LENGTH_FACTOR * kWidth);
  const float zero[5] = {0, 0, 0, 0, 0};
  ProjectionMatrix::getInstance().setCalibrationParameter(kWidth, kHeight, focal, focal, kWidth / 2.0f,
                                                          kHeight / 2.0f, zero);
}

void trackOurs(benchmark::State& state) {
  const Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("no scan to track");
    return;
  }
  const size_t maps = std::min(s.maps.size(), static_cast<size_t>(state.range(0)));
  setRenderCalibration();
  NewObjectTrackingLogic mode;
  mode.initialize(kWidth, kHeight, colorTypeOf(COLOR_FORMAT_GRAY8), nullptr, nullptr);
  mode.setVocabulary("/nonexistent/vocabulary.voc", false);  // the built-in vocabulary
  mode.enableNormalTracking();  // extended tracking is on by default
  for (size_t i = 0; i < maps; ++i) mode.addMap(FileInfo(s.maps[i], false));
  mode.boot();
  PoseErrors errors;
  size_t index = 0;
  for (auto _ : state) {
    cv::Mat& image = const_cast<cv::Mat&>(s.frames[index]);
    const std::vector<Trackable*> published =
        mode.trackFrame(image.data, kWidth, kHeight, COLOR_FORMAT_GRAY8, nullptr);
    ObjectPose pose;
    size_t map = maps;
    for (const Trackable* t : published) {
      for (size_t m = 0; m < maps; ++m) {
        if (s.fits[m].name != t->getName()) continue;
        pose = fromColumnMajor(t->getPose());
        map = m;
      }
    }
    errors.add(pose, map, s, index);
    index = (index + 1) % s.frames.size();
  }
  errors.report(state, maps);
  mode.unboot();
}
BENCHMARK(trackOurs)->Name("ObjectTracking/ours")->Arg(1)->Arg(3)->Arg(10)->Iterations(kTrackFrames)
    ->Unit(benchmark::kMillisecond);

void trackOpenCV(benchmark::State& state) {
  const bench::SingleThreadedOpenCV single;
  const Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("no scan to track");
    return;
  }
  const size_t maps = std::min(s.maps.size(), static_cast<size_t>(state.range(0)));
  cv::Ptr<cv::ORB> orb = cv::ORB::create(300);
  cv::Ptr<cv::ORB> describer = cv::ORB::create(1000);
  cv::BFMatcher matcher(cv::NORM_HAMMING);
  cv::Mat trainDescriptors;
  std::vector<cv::Point3f> trainPoints;  // in their map's object frame
  std::vector<size_t> trainMap;          // index of that map
  for (size_t i = 0; i < maps; ++i) {
    kvMap map;
    if (!map.load(s.maps[i].c_str(), false, false)) continue;
    const SE3 objectFromWorld = map.getConvertPose().inverse();
    for (kvFrame* f : map.getFrames()) {
      const GrayImage* layer = f->getStandardLayer();
      if (layer == nullptr) continue;
      const cv::Mat image(layer->getHeight(), layer->getWidth(), CV_8UC1, const_cast<uint8_t*>(layer->getData()),
                          static_cast<size_t>(layer->getStride()));
      std::vector<cv::KeyPoint> keypoints;
      cv::Mat descriptors;
      describer->detectAndCompute(image, cv::noArray(), keypoints, descriptors);
      const std::vector<kvMea*> measurements = f->getMeasurements();
      for (size_t k = 0; k < keypoints.size(); ++k) {
        const kvMea* owner = nullptr;
        double best = 4.0;  // squared pixels
        for (const kvMea* m : measurements) {
          if (m->point == nullptr) continue;
          const double du = m->u - keypoints[k].pt.x, dv = m->v - keypoints[k].pt.y;
          if (du * du + dv * dv < best) {
            best = du * du + dv * dv;
            owner = m;
          }
        }
        if (owner == nullptr) continue;
        const Eigen::Vector3f p = objectFromWorld * owner->point->position.cast<float>();
        trainDescriptors.push_back(descriptors.row(static_cast<int>(k)));
        trainPoints.emplace_back(p.x(), p.y(), p.z());
        trainMap.push_back(i);
      }
    }
  }
  const double focal = Configuration::Global::DEFAULT_FOCAL_LENGTH_FACTOR * kWidth;
  const cv::Matx33d K(focal, 0, kWidth / 2.0, 0, focal, kHeight / 2.0, 0, 0, 1);
  PoseErrors errors;
  size_t index = 0;
  for (auto _ : state) {
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    orb->detectAndCompute(s.frames[index], cv::noArray(), keypoints, descriptors);
    std::vector<std::vector<cv::DMatch>> knn;
    if (!descriptors.empty() && !trainDescriptors.empty()) matcher.knnMatch(descriptors, trainDescriptors, knn, 2);
    std::vector<cv::Point3f> object;
    std::vector<cv::Point2f> image;
    std::vector<size_t> objectMap;
    for (const auto& m : knn) {
      if (m.size() == 2 && m[0].distance < 0.8f * m[1].distance) {
        object.push_back(trainPoints[static_cast<size_t>(m[0].trainIdx)]);
        objectMap.push_back(trainMap[static_cast<size_t>(m[0].trainIdx)]);
        image.push_back(keypoints[static_cast<size_t>(m[0].queryIdx)].pt);
      }
    }
    cv::Mat rvec, tvec, inliers;
    const bool solved = object.size() >= 4 && cv::solvePnPRansac(object, image, K, cv::noArray(), rvec, tvec, false,
                                                                 100, 5.0f, 0.99, inliers, cv::SOLVEPNP_AP3P);
    ObjectPose pose;
    size_t map = maps;
    if (solved && inliers.rows >= Configuration::Object::object_min_ransac_inlier_count && cv::checkRange(rvec) &&
        cv::checkRange(tvec)) {
      // The map of most inliers: the frame the pose is in.
      std::vector<int> votes(maps, 0);
      for (int k = 0; k < inliers.rows; ++k) ++votes[objectMap[static_cast<size_t>(inliers.at<int>(k))]];
      map = static_cast<size_t>(std::max_element(votes.begin(), votes.end()) - votes.begin());
      cv::Matx33d R;
      cv::Rodrigues(rvec, R);
      pose.found = true;
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) pose.R(r, c) = R(r, c);
        pose.t(r) = tvec.at<double>(r);
      }
    }
    errors.add(pose, map, s, index);
    index = (index + 1) % s.frames.size();
  }
  errors.report(state, maps);
  state.counters["described"] = static_cast<double>(trainPoints.size());
}
BENCHMARK(trackOpenCV)->Name("ObjectTracking/opencv")->Arg(1)->Arg(3)->Arg(10)->Iterations(kTrackFrames)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvexAR
