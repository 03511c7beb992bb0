// Extended image tracking after the hand-over, beside the OpenCV odometry
// (bench/support/OpenCvOdometry.h): <what>/ours and <what>/opencvOdometry.
//   ExtendedAfterHandOver: the room's "away" path, 640 x 480 gray frames
//     rendered with f = width; graf1 on the table trained as the target
//     (0.30 m wide). Ours: SuperImageLogic in the extended mode from the
//     first frame; the mapper is let finish its step after every frame (as
//     it does between frames at 30 frames a second); the frames from the
//     one after the hand-over to the path's end (or to a loss) are timed:
//     trackFrame on the tracking thread, and the CPU the rest of the
//     process (the mapping thread) spends meanwhile. The peer starts from
//     the same two frames at the same planar poses (the frame that seeded
//     our map and the hand-over frame, at the poses our planar tracker
//     published for them, in target units) and tracks the frames from the
//     one after the hand-over to the path's end; cv::setNumThreads(1).
// Counters: frames timed, trackMs (tracking thread per frame), mapperCpuMs
// (ours: mapping thread CPU per frame), driftPerMetre (camera-centre error
// at the last posed frame per metre the camera travelled since the
// hand-over), maxDeg (largest rotation error), posed (frames with a pose).
// Goals: at most 0.2 of the peer's time, 0.8 of its drift.

#include "bench/SingleThreadedOpenCV.h"
#include "bench/support/OpenCvOdometry.h"
#include "foundation/frame/Frame.h"
#include "imagetarget/SuperImageLogic.h"
#include "runtime/Trackable.h"
#include "slam/VOMapper.h"
#include "tests/support/CameraPath.h"
#include "tests/support/RoomScene.h"
#include "tests/support/SharedRoomScene.h"
#include "tests/support/TestData.h"

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>

#include <chrono>
#include <cmath>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace orvexAR;
namespace t = orvexAR::test;

constexpr int W = 640;
constexpr int H = 480;
constexpr int STANDARD_WIDTH = 400;
constexpr int STANDARD_HEIGHT = 300;

struct Sequence {
  std::vector<cv::Mat> gray;
  std::vector<t::ScenePose> truth;  ///< world-to-camera in the room
};

const Sequence& sequence() {
  static const Sequence s = [] {
    Sequence out;
    const t::CameraPath path = *t::CameraPath::named("away");
    t::RoomRenderOptions options;
    options.width = W;
    options.height = H;
    for (int i = 0; i < path.frameCount(); ++i) {
      out.truth.push_back(path.frame(i).pose);
      out.gray.push_back(t::roomScene().render(out.truth.back(), options).gray);
    }
    return out;
  }();
  return s;
}

/// The target's axes in the room: x along the photo's rows (+x), y down
/// the photo (-y), z = x cross y; origin at the table top's centre.
Eigen::Matrix3d targetAxes() { return Eigen::Vector3d(1, -1, -1).asDiagonal(); }

/// Camera centre (metres) and rotation of a target-to-camera pose in
/// target units.
struct TargetView {
  Eigen::Matrix3d R;
  Eigen::Vector3d centreMetres;
};

TargetView trueView(const t::ScenePose& camFromWorld) {
  return {camFromWorld.R * targetAxes(),
          targetAxes().transpose() * (camFromWorld.centre() - t::room::tableCentre())};
}

TargetView viewOf(const t::ScenePose& targetUnits) {
  return {targetUnits.R, -targetUnits.R.transpose() * targetUnits.t * t::room::TARGET_WIDTH};
}

/// A published pose (column-major, translation in metres) in target units.
t::ScenePose publishedPose(const float* m) {
  t::ScenePose p;
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) p.R(r, c) = m[c * 4 + r];
    p.t(c) = m[12 + c] / t::room::TARGET_WIDTH;
  }
  return p;
}

double degreesBetween(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
  return Eigen::AngleAxisd(a * b.transpose()).angle() * 180.0 / 3.14159265358979323846;
}

double cpuMs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

/// Scores one side's posed frames after the hand-over.
struct Score {
  int frames = 0;
  int posed = 0;
  double trackMs = 0;
  double maxDegrees = 0;
  double travelled = 0;
  double lastError = 0;
  double travelledAtLast = 0;
  void add(int i, const std::optional<t::ScenePose>& estimate, const Sequence& s) {
    ++frames;
    travelled += (s.truth[static_cast<size_t>(i)].centre() - s.truth[static_cast<size_t>(i) - 1].centre()).norm();
    if (!estimate) return;
    ++posed;
    const TargetView truth = trueView(s.truth[static_cast<size_t>(i)]);
    const TargetView view = viewOf(*estimate);
    maxDegrees = std::max(maxDegrees, degreesBetween(view.R, truth.R));
    lastError = (view.centreMetres - truth.centreMetres).norm();
    travelledAtLast = travelled;
  }
  void report(benchmark::State& state) const {
    state.counters["frames"] = frames;
    state.counters["posed"] = posed;
    state.counters["trackMs"] = frames > 0 ? trackMs / frames : 0.0;
    state.counters["driftPerMetre"] = travelledAtLast > 0 ? lastError / travelledAtLast : 0.0;
    state.counters["maxDeg"] = maxDegrees;
  }
};

/// Our run: where the map was seeded and handed over, with the planar poses
/// published there, and the score of the frames after the hand-over.
struct ModeRun {
  int seeded = -1;
  int handedOver = -1;
  t::ScenePose seededPose, handOverPose;
  Score score;
  double mapperCpuMs = 0;
};

void letTheMapperKeepPace(SuperImageLogic& mode) {
  VOMapper* mapper = mode.getVOMapper();
  for (int i = 0; i < 5000 && mapper != nullptr; ++i) {
    if (mapper->getWaitingFrames().empty() && !mapper->isBusy()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

ModeRun runOurs(const Sequence& s) {
  Frame::setStandardSize(STANDARD_WIDTH, STANDARD_HEIGHT);
  ModeRun run;
  SuperImageLogic mode;
  if (!mode.initialize(W, H, COLOR_TYPE_GRAY, nullptr, nullptr)) return run;
  mode.addMap(FileInfo("{\"image\":\"add_image\",\"image_path\":\"" + t::testDataPath(t::room::TARGET_PHOTO) +
                           "\",\"image_width\":0.3}",
                       false));
  mode.boot();
  mode.enableExtendedTracking();
  double processStart = 0, threadStart = 0;
  for (int i = 0; i < static_cast<int>(s.gray.size()); ++i) {
    unsigned char* pixels = const_cast<unsigned char*>(s.gray[static_cast<size_t>(i)].data);
    const bool after = run.handedOver >= 0;
    if (after && processStart == 0) {
      processStart = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
      threadStart = cpuMs(CLOCK_THREAD_CPUTIME_ID);
    }
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<Trackable*> published = mode.trackFrame(pixels, W, H, COLOR_FORMAT_GRAY8, nullptr);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    letTheMapperKeepPace(mode);
    if (!after) {
      if (published.empty()) continue;
      if (run.seeded < 0 && mode.isTransitionPrepared()) {
        run.seeded = i;
        run.seededPose = publishedPose(published[0]->getPose());
      }
      if (mode.isHandedOver()) {
        run.handedOver = i;
        run.handOverPose = publishedPose(published[0]->getPose());
      }
      continue;
    }
    if (!mode.isHandedOver()) break;  // lost: back to recognition
    run.score.trackMs += ms;
    run.score.add(i, published.empty() ? std::nullopt : std::optional<t::ScenePose>(publishedPose(published[0]->getPose())),
                  s);
  }
  if (processStart > 0) {
    const double process = cpuMs(CLOCK_PROCESS_CPUTIME_ID) - processStart;
    const double thread = cpuMs(CLOCK_THREAD_CPUTIME_ID) - threadStart;
    run.mapperCpuMs = run.score.frames > 0 ? (process - thread) / run.score.frames : 0.0;
  }
  return run;
}

/// The first run of ours: where the peer starts.
const ModeRun& referenceRun() {
  static const ModeRun run = runOurs(sequence());
  return run;
}

void ExtendedAfterHandOver_ours(benchmark::State& state) {
  const Sequence& s = sequence();
  bench::SingleThreadedOpenCV single;
  if (referenceRun().handedOver < 0) {
    state.SkipWithError("no hand-over on the path");
    return;
  }
  ModeRun run;
  for (auto _ : state) {
    run = runOurs(s);
    state.SetIterationTime(run.score.trackMs / 1e3);
  }
  run.score.report(state);
  state.counters["mapperCpuMs"] = run.mapperCpuMs;
  state.counters["handOverFrame"] = run.handedOver;
}
BENCHMARK(ExtendedAfterHandOver_ours)
    ->Name("ExtendedAfterHandOver/ours")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void ExtendedAfterHandOver_opencvOdometry(benchmark::State& state) {
  const Sequence& s = sequence();
  bench::SingleThreadedOpenCV single;
  const ModeRun& reference = referenceRun();
  if (reference.handedOver < 0 || reference.seeded < 0) {
    state.SkipWithError("no hand-over on the path");
    return;
  }
  const int first = reference.handedOver + 1;
  const int end = static_cast<int>(s.gray.size());
  const cv::Matx33d K(W, 0, W / 2.0, 0, W, H / 2.0, 0, 0, 1);  // the renders' nominal intrinsics
  Score score;
  for (auto _ : state) {
    score = Score();
    bench::OpenCvOdometry odometry(K);
    if (!odometry.start(s.gray[static_cast<size_t>(reference.seeded)], reference.seededPose,
                        s.gray[static_cast<size_t>(reference.handedOver)], reference.handOverPose)) {
      state.SkipWithError("the odometry does not start from the two frames");
      return;
    }
    for (int i = first; i < end; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      const std::optional<t::ScenePose> pose = odometry.track(s.gray[static_cast<size_t>(i)]);
      score.trackMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      score.add(i, pose, s);
    }
    state.SetIterationTime(score.trackMs / 1e3);
  }
  score.report(state);
}
BENCHMARK(ExtendedAfterHandOver_opencvOdometry)
    ->Name("ExtendedAfterHandOver/opencvOdometry")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
