// Relocalisation against a stored map, ours against the OpenCV way. The map
// is the one the SLAM mode saves after the first 150 frames of "orbit"
// (320 x 240, the mode's own intrinsics); the queries are frames of
// "revisit" whose true view shows at least 100 of the map's points (the map
// taken into the truth by the SLAM run's fit). Ours: the localiser of the
// stored-object mode, then the object map tracker's verification on the
// same frame. OpenCV: ORB descriptors at each map point's source pixel in
// its keyframe; per frame ORB 1000, brute-force Hamming matches with the
// 0.8 ratio test, solvePnPRansac AP3P with 3 px. Counter "success": the
// share of frames localised within 3 degrees and 3% of the scene depth
// (the median depth of the visible map points); one thread.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include "bench/SingleThreadedOpenCV.h"
#include "bench/support/OpenCvRelocaliser.h"
#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/image/GrayImage.h"
#include "runtime/FileInfo.h"
#include "slam/Localizer.h"
#include "slam/MemoryPool.h"
#include "slam/ObjTracker.h"
#include "slam/VSMapper.h"
#include "slam/vxMap.h"
#include "tests/slam/SlamModeRun.h"

namespace orvexAR {
namespace {

constexpr int ORBIT_FRAMES = 150;
constexpr int REVISIT_FRAMES = 300;
constexpr int QUERY_STRIDE = 5;
constexpr int MIN_VISIBLE_POINTS = 100;

struct Query {
  test::ScenePose truth;  ///< in the map's frame (the fit undone)
  cv::Mat gray;
  double depth = 0;       ///< median depth of the visible map points, in map units
};

/// The saved map's file, its fit and the query frames, made once.
struct Setup {
  std::string path;
  std::vector<Query> queries;
  bool ok = false;
};

/// A truth pose taken into the map's frame: the fit y = s R x + t inverted
/// on the camera centre and rotation, the map's scale undone.
test::ScenePose intoMap(const test::ScenePose& truth, const test::Similarity& fit, double mapScale) {
  test::ScenePose out;
  out.R = truth.R * fit.R;
  const Eigen::Vector3d centre = fit.R.transpose() * (truth.centre() - fit.t) / fit.scale / mapScale;
  out.t = -out.R * centre;
  return out;
}

const Setup& setup() {
  static const Setup s = [] {
    Setup out;
    out.path = (std::filesystem::temp_directory_path() / "orvex_object_reloc_bench.vxmap").string();
    test::Similarity fit;
    {
      test::SlamModeRun run;
      const auto orbit = test::CameraPath::named("orbit");
      const test::SceneSequence sequence(test::roomScene(), *orbit, test::slamViewOptions(ORBIT_FRAMES));
      run.mode.boot();
      // The map is saved every tenth tracked frame (a loss near the end
      // returns the mode to its start, where nothing can be saved).
      bool saved = false;
      int tracked = 0;
      for (const test::SequenceFrame& f : test::renderAll(sequence)) {
        run.push(f);
        if (run.mode.getState() != SlamLogic::STATE_TRACKING || ++tracked % 10 != 0) continue;
        saved = run.mode.save(out.path.c_str()) || saved;
      }
      const test::TrajectoryScores scores = run.score(sequence);
      run.mode.getMapper()->stop();
      if (!scores.fitted || !saved) {
        std::fprintf(stderr, "the SLAM run made no map to relocalise in (%d of %d frames tracked)\n", scores.tracked,
                     scores.frames);
        return out;
      }
      fit = scores.fit;
    }
    MemoryPool::getInstance()->setSize(3000, 150, 1000);
    vxMap map;
    if (!map.load(FileInfo(out.path, false))) return out;
    const double scale = map.getScale();
    const test::PinholeIntrinsics K = test::viewOptions().resolvedIntrinsics();
    const auto revisit = test::CameraPath::named("revisit");
    const test::SceneSequence sequence(test::roomScene(), *revisit, test::slamViewOptions(REVISIT_FRAMES));
    for (int i = 0; i < REVISIT_FRAMES; i += QUERY_STRIDE) {
      const test::SequenceFrame f = sequence.frame(i);
      const test::ScenePose inMap = intoMap(f.pose, fit, scale);
      std::vector<double> depths;
      for (const Mappoint* p : map.getMappoints()) {
        const Eigen::Vector3d Y = inMap.R * p->position.cast<double>() + inMap.t;
        if (!(Y.z() > 1e-6)) continue;
        const double u = K.fx * Y.x() / Y.z() + K.cx, v = K.fy * Y.y() / Y.z() + K.cy;
        if (u >= 0 && v >= 0 && u < test::VIEW_WIDTH && v < test::VIEW_HEIGHT) depths.push_back(Y.z());
      }
      if (static_cast<int>(depths.size()) < MIN_VISIBLE_POINTS) continue;
      std::nth_element(depths.begin(), depths.begin() + static_cast<long>(depths.size() / 2), depths.end());
      out.queries.push_back({inMap, f.gray.clone(), depths[depths.size() / 2]});
    }
    map.clear();
    out.ok = !out.queries.empty();
    return out;
  }();
  return s;
}

/// ORB's patch side and the border its compute keeps free (its edge
/// threshold), and the mirrored margin the keyframe images get.
constexpr float ORB_PATCH_SIZE = 31.0f;
constexpr int ORB_MARGIN = 32;

/// ORB's keypoint orientation: the angle (degrees, 0 to 360, image y
/// downwards) of the intensity centroid of the disc of radius 15 around the
/// pixel nearest to `at`, which must lie at least 15 pixels inside.
float centroidAngle(const cv::Mat& gray, cv::Point2f at) {
  const int half = static_cast<int>(ORB_PATCH_SIZE) / 2;
  const int x0 = cvRound(at.x), y0 = cvRound(at.y);
  double m10 = 0, m01 = 0;
  for (int dy = -half; dy <= half; ++dy) {
    for (int dx = -half; dx <= half; ++dx) {
      if (dx * dx + dy * dy > half * half) continue;
      const double value = gray.at<uint8_t>(y0 + dy, x0 + dx);
      m10 += dx * value;
      m01 += dy * value;
    }
  }
  return cv::fastAtan2(static_cast<float>(m01), static_cast<float>(m10));
}

bool closeEnough(const test::ScenePose& estimate, const Query& q) {
  const test::PoseError e = test::poseError(estimate, q.truth);
  return e.degrees < 3.0 && e.centre < 0.03 * q.depth;
}

void relocaliseOurs(benchmark::State& state) {
  const Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("no map");
    return;
  }
  MemoryPool::getInstance()->setSize(3000, 150, 1000);
  vxMap map;
  map.load(FileInfo(s.path, false));
  Camera camera;
  test::setViewCamera(camera);
  Localizer localizer;
  localizer.initialize("none");
  localizer.setCamera(&camera);
  localizer.setMinInlierCount(Configuration::Object::object_min_ransac_inlier_count);
  localizer.setData(&map);
  ObjTracker tracker;
  tracker.setCamera(&camera);
  tracker.setMap(&map);
  std::vector<std::unique_ptr<Frame>> frames;
  for (const Query& q : s.queries) {
    frames.push_back(std::make_unique<Frame>());
    test::fillFrame(*frames.back(), q.gray);
    frames.back()->setFrameId(static_cast<int>(frames.size()));
  }
  size_t i = 0;
  double good = 0, tries = 0;
  for (auto _ : state) {
    const size_t n = i++ % frames.size();
    frames[n]->getMeasurements().clear();
    bool found = localizer.process(frames[n].get());
    if (found) {
      camera.setPose(localizer.getPose());
      tracker.setPrevFrame(nullptr);
      found = tracker.verify(frames[n].get());
    }
    benchmark::DoNotOptimize(found);
    tries += 1;
    good += found && closeEnough(test::toScenePose(camera.getPose()), s.queries[n]);
  }
  state.counters["success"] = tries > 0 ? good / tries : 0;
  state.counters["queries"] = static_cast<double>(frames.size());
  map.clear();
}
BENCHMARK(relocaliseOurs)->Name("ObjectRelocalisation/ours")->Unit(benchmark::kMillisecond);

void relocaliseOpenCV(benchmark::State& state) {
  const bench::SingleThreadedOpenCV single;
  const Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("no map");
    return;
  }
  MemoryPool::getInstance()->setSize(3000, 150, 1000);
  vxMap map;
  map.load(FileInfo(s.path, false));
  const test::PinholeIntrinsics intrinsics = test::viewOptions().resolvedIntrinsics();
  const cv::Matx33d K(intrinsics.fx, 0, intrinsics.cx, 0, intrinsics.fy, intrinsics.cy, 0, 0, 1);
  cv::Ptr<cv::ORB> orb = cv::ORB::create(1000);
  // An ORB descriptor at each point's source pixel in its keyframe, made as
  // ORB makes its own: oriented by the patch's intensity centroid (compute
  // keeps a given keypoint's angle), and on an image widened by a mirrored
  // border so that points near the edge are described too (compute drops
  // keypoints within its edge threshold of the border).
  cv::Mat trainDescriptors;
  std::vector<cv::Point3f> trainPoints;
  for (Frame* f : map.getFrames()) {
    const GrayImage* layer = f->getStandardLayer();
    if (layer == nullptr) continue;
    const cv::Mat image(layer->getHeight(), layer->getWidth(), CV_8UC1, const_cast<uint8_t*>(layer->getData()),
                        static_cast<size_t>(layer->getStride()));
    cv::Mat padded;
    cv::copyMakeBorder(image, padded, ORB_MARGIN, ORB_MARGIN, ORB_MARGIN, ORB_MARGIN, cv::BORDER_REFLECT_101);
    std::vector<cv::KeyPoint> keypoints;
    std::vector<const Mappoint*> owners;
    for (const Mappoint* p : map.getMappoints()) {
      if (p->sourceFrame != f) continue;
      const cv::Point2f at(p->sourcePixel.x() + ORB_MARGIN, p->sourcePixel.y() + ORB_MARGIN);
      keypoints.emplace_back(at, ORB_PATCH_SIZE, centroidAngle(padded, at));
      keypoints.back().class_id = static_cast<int>(owners.size());
      owners.push_back(p);
    }
    cv::Mat descriptors;
    orb->compute(padded, keypoints, descriptors);
    // compute may still drop a keypoint: the survivors name their owner.
    for (size_t j = 0; j < keypoints.size(); ++j) {
      const int owner = keypoints[j].class_id;
      if (owner < 0 || static_cast<size_t>(owner) >= owners.size()) continue;
      const Mappoint* p = owners[static_cast<size_t>(owner)];
      trainDescriptors.push_back(descriptors.row(static_cast<int>(j)));
      trainPoints.emplace_back(p->position.x(), p->position.y(), p->position.z());
    }
  }
  const double described = static_cast<double>(trainPoints.size());
  bench::RelocaliserOptions options;
  options.features = 1000;
  options.pnpError = 3.0f;
  bench::OpenCvRelocaliser peer(K, trainDescriptors, std::move(trainPoints), options);
  size_t i = 0;
  double good = 0, tries = 0;
  for (auto _ : state) {
    const Query& q = s.queries[i++ % s.queries.size()];
    int inliers = 0;
    const std::optional<test::ScenePose> estimate = peer.locate(q.gray, &inliers);
    benchmark::DoNotOptimize(estimate);
    tries += 1;
    good += estimate && inliers >= Configuration::Object::object_min_ransac_inlier_count && closeEnough(*estimate, q);
  }
  state.counters["success"] = tries > 0 ? good / tries : 0;
  state.counters["described"] = described;
  state.counters["map_points"] = static_cast<double>(map.getMappoints().size());
  map.clear();
}
BENCHMARK(relocaliseOpenCV)->Name("ObjectRelocalisation/opencv")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvexAR
