// Relocalisation of a scanning frame against a registered map beside the
// OpenCV route a user would otherwise write, one thread:
// Relocalisation/ours/<keyframes> and Relocalisation/opencv/<keyframes>.
//   The map: keyframes rendered along the orbit with up to 500 corner points
//   each (true 3-D positions), registered by the relocaliser (plain
//   variant), which describes every point. 40 unseen frames halfway between
//   keyframes are the queries. Ours: Relocalizer::relocalizeByORB. OpenCV:
//   bench/support/OpenCvRelocaliser.h (ORB of the query, ratio-test matches
//   against every keyframe's described points, the same descriptors, and
//   PnP RANSAC).
//   Counter `success`: queries whose pose is within 5 % of the scene depth
//   and 3 degrees of the truth, for both; `wrong`: queries reported found
//   whose pose is further off, for both; `register_ms`: registration time
//   per keyframe (ours); `verify_ms`: the database's geometric verification
//   per query (ours). Time is per query.
// Goal: success within 5 queries of the peer's, time at most 0.25x at 10
// keyframes and 0.1x at 100.

#include "Tracker/BoW/DB.h"
#include "Tracker/UnifiedTracker/DistortedCamera.h"
#include "Tracker/UnifiedTracker/Relocalizer.h"
#include "Tracker/UnifiedTracker/SE3d.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "bench/SingleThreadedOpenCV.h"
#include "bench/support/OpenCvRelocaliser.h"
#include "tests/support/CameraPath.h"
#include "tests/support/DescribedMap.h"
#include "tests/support/RoomScene.h"
#include "tests/support/ScanningViews.h"
#include "tests/support/TestData.h"

#include <benchmark/benchmark.h>


#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using orvexAR::kvFrame;
using orvexAR::kvMea;
using orvexAR::Relocalizer;
namespace test = orvexAR::test;

constexpr int kQueries = 40;
constexpr int kCorners = 500;

struct Query {
  std::unique_ptr<kvFrame> frame;
  cv::Mat gray;
  test::ScenePose truth;
  double depth = 0;
};

struct Scene {
  test::RoomScene room;
  test::RoomRenderOptions options;
  test::PinholeIntrinsics K;
  orvexAR::DistortedCamera camera;
  std::vector<std::unique_ptr<kvFrame>> keyframes;
  test::ScanningPoints points;
  std::vector<Query> queries;
  std::unique_ptr<Relocalizer> relocalizer;
  double registerMs = 0;
  cv::Mat trainDescriptors;              ///< every described point, for the peer
  std::vector<cv::Point3f> trainPoints;  ///< their positions
  bool ok = false;
};

bool withinGoal(const test::ScenePose& estimate, const Query& q) {
  const test::PoseError e = test::poseError(estimate, q.truth);
  return e.centre < 0.05 * q.depth && e.degrees < 3.0;
}

Scene* sceneOf(int keyframeCount) {
  static std::map<int, std::unique_ptr<Scene>> scenes;
  auto& slot = scenes[keyframeCount];
  if (slot) return slot.get();
  slot = std::make_unique<Scene>();
  Scene& s = *slot;
  std::string error;
  if (!s.room.build("room", test::testDataDir(), {}, &error)) {
    std::fprintf(stderr, "relocalisation bench: %s\n", error.c_str());
    return &s;
  }
  s.K = s.options.resolvedIntrinsics();
  s.camera.setParameter(s.options.width, s.options.height, float(s.K.fx), float(s.K.fy), float(s.K.cx),
                        float(s.K.cy), nullptr);
  const auto orbit = test::CameraPath::named("orbit");
  const double step = double(orbit->frameCount()) / keyframeCount;
  for (int k = 0; k < keyframeCount; ++k) {
    const test::ScenePose pose = orbit->frame(int(k * step)).pose;
    const test::RoomFrame render = s.room.render(pose, s.options);
    s.keyframes.push_back(test::makeScanningFrame(render.gray, s.K, pose, k + 1));
    const size_t first = s.points.size();
    test::addCornerPoints(*s.keyframes.back(), render, s.K, pose, kCorners, s.points);
    for (size_t i = first; i < s.points.size(); ++i) {
      s.points[i]->minDistance = 0.05;
      s.points[i]->maxDistance = 50.0;
    }
    s.keyframes.back()->setKeypoints();
  }
  for (int i = 0; i < kQueries; ++i) {
    Query q;
    const int frame = int((i + 0.5) * orbit->frameCount() / kQueries);
    q.truth = orbit->frame(frame).pose;
    test::RoomRenderOptions o = s.options;
    o.noiseSigma = 2.0;
    o.seed = 900u + uint32_t(i);
    const test::RoomFrame render = s.room.render(q.truth, o);
    q.gray = render.gray;
    q.depth = test::medianDepth(render.depth);
    q.frame = test::makeScanningFrame(render.gray, s.K, q.truth, 5000 + i);
    s.queries.push_back(std::move(q));
  }
  s.relocalizer = std::make_unique<Relocalizer>();
  s.relocalizer->setCamera(&s.camera);
  s.relocalizer->createVocabulary("/nonexistent/vocabulary.voc", true);
  const auto start = std::chrono::steady_clock::now();
  for (auto& kf : s.keyframes) s.relocalizer->addFrameByORB(kf.get());
  s.registerMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                 keyframeCount;
  for (auto& kf : s.keyframes) orvexAR::bench::addDescribedPoints(*kf, &s.trainDescriptors, &s.trainPoints);
  s.ok = true;
  return &s;
}

void relocaliseOurs(benchmark::State& state) {
  Scene* s = sceneOf(int(state.range(0)));
  if (!s->ok) {
    state.SkipWithError("no test photos");
    return;
  }
  int successes = 0, wrong = 0, runs = 0;
  size_t next = 0;
  const reloctoolkit::DB* db = s->relocalizer->getDatabase();
  const float verifyMs = db->verificationMilliseconds();
  const int queries = db->queryCount();
  for (auto _ : state) {
    Query& q = s->queries[next];
    const bool found = s->relocalizer->relocalizeByORB(q.frame.get());
    state.PauseTiming();
    if (found) {
      const orvexAR::SE3d pose = s->relocalizer->getPose();
      test::ScenePose estimate;
      estimate.R = pose.rotationMatrix();
      estimate.t = pose.translation();
      if (runs < kQueries) ++(withinGoal(estimate, q) ? successes : wrong);
    }
    ++runs;
    next = (next + 1) % s->queries.size();
    state.ResumeTiming();
  }
  state.counters["success"] = successes;
  state.counters["wrong"] = wrong;
  state.counters["register_ms"] = s->registerMs;
  // Processor time of the database's geometric verification per query.
  state.counters["verify_ms"] =
      db->queryCount() > queries ? (db->verificationMilliseconds() - verifyMs) / (db->queryCount() - queries) : 0.0;
  state.counters["points"] = double(s->trainPoints.size());
}

void relocaliseOpenCV(benchmark::State& state) {
  Scene* s = sceneOf(int(state.range(0)));
  if (!s->ok) {
    state.SkipWithError("no test photos");
    return;
  }
  const orvexAR::bench::SingleThreadedOpenCV single;
  orvexAR::bench::OpenCvRelocaliser relocaliser(s->K.matrix(), s->trainDescriptors, s->trainPoints);
  int successes = 0, wrong = 0, runs = 0;
  size_t next = 0;
  for (auto _ : state) {
    Query& q = s->queries[next];
    const std::optional<test::ScenePose> found = relocaliser.locate(q.gray);
    state.PauseTiming();
    if (found && runs < kQueries) ++(withinGoal(*found, q) ? successes : wrong);
    ++runs;
    next = (next + 1) % s->queries.size();
    state.ResumeTiming();
  }
  state.counters["success"] = successes;
  state.counters["wrong"] = wrong;
  state.counters["points"] = double(s->trainPoints.size());
}

}  // namespace

BENCHMARK(relocaliseOurs)->Name("Relocalisation/ours")->Arg(10)->Arg(100)->Iterations(kQueries)->Unit(benchmark::kMillisecond);
BENCHMARK(relocaliseOpenCV)->Name("Relocalisation/opencv")->Arg(10)->Arg(100)->Iterations(kQueries)->Unit(benchmark::kMillisecond);
