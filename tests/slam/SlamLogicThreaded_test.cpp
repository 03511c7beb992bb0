// The SLAM mode with its mapping thread running: a loss while the mapper
// holds seeds and queued frames ("cover": the lens covered while tracking),
// and the application's calls (save, the map queries, getNearestPoint,
// unboot) from other threads while frames are tracked.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "runtime/ProjectionMatrix.h"
#include "slam/SlamLogic.h"
#include "slam/VSMapper.h"
#include "slam/VSTracker.h"
#include "slam/vxMap.h"
#include "tests/slam/SlamModeRun.h"

namespace orvexAR {
namespace {

namespace fs = std::filesystem;
using test::SlamModeRun;

/// The first frames of "cover": two seconds of the orbit, one second
/// covered while the camera returns to the start, then the orbit again.
const std::vector<test::SequenceFrame>& coverFrames() {
  static const std::vector<test::SequenceFrame> frames = [] {
    const auto path = test::CameraPath::named("cover");
    const test::SceneSequence sequence(test::roomScene(), *path, test::slamViewOptions(170));
    return test::renderAll(sequence);
  }();
  return frames;
}

bool isTrackingState(IOStatus state) {
  return state == SlamLogic::STATE_RECONSTRUCTING || state == SlamLogic::STATE_TRACKING;
}

TEST(SlamLogicThreaded, LossStopsTheMapperAndANewBootTracksAgain) {
  const std::vector<test::SequenceFrame>& frames = coverFrames();
  SlamModeRun run;
  ASSERT_TRUE(run.ok);
  VSMapper& mapper = *run.mode.getMapper();
  run.mode.boot();
  int lost = -1;
  int seedsBeforeLoss = 0;
  size_t i = 0;
  for (; i < frames.size() && lost < 0; ++i) {
    const bool wasTracking = isTrackingState(run.mode.getState());
    const int seeds = mapper.getLarvaCount();
    const test::SlamStep step = run.push(frames[i]);
    if (wasTracking && step.state == SlamLogic::STATE_EXTRACTING) {
      lost = static_cast<int>(i);
      seedsBeforeLoss = seeds;
      // Before the next frame offers a first keyframe: stopped, without
      // seeds or waiting frames of the lost map.
      EXPECT_FALSE(mapper.isRunning());
      EXPECT_EQ(mapper.getLarvaCount(), 0);
      EXPECT_TRUE(mapper.getWaitingFrames().empty());
      EXPECT_FALSE(mapper.isBusy());
    }
  }
  ASSERT_GE(lost, 0) << "the cover never lost tracking";
  EXPECT_TRUE(frames[static_cast<size_t>(lost)].covered);
  EXPECT_GT(seedsBeforeLoss, 0) << "the loss came before the mapper held seeds";
  EXPECT_TRUE(run.steps[static_cast<size_t>(lost) - 1].pose.has_value());

  // The mode waits in state 0 (the map a candidate first keyframe of each
  // frame), through the cover and after it.
  const size_t reboot = i + 40;
  ASSERT_LT(reboot, frames.size());
  for (; i < reboot; ++i) {
    const test::SlamStep step = run.push(frames[i]);
    EXPECT_EQ(step.state, SlamLogic::STATE_EXTRACTING) << "frame " << i;
    EXPECT_FALSE(step.pose.has_value());
    EXPECT_FALSE(mapper.isRunning());
  }
  ASSERT_FALSE(frames[reboot].covered);

  // A new boot tracks again.
  run.mode.boot();
  int tracked = 0;
  for (; i < frames.size(); ++i) {
    if (run.push(frames[i]).pose) ++tracked;
  }
  EXPECT_GT(tracked, 0);
  EXPECT_EQ(run.mode.getState(), SlamLogic::STATE_TRACKING);
}

TEST(SlamLogicThreaded, ApplicationCallsFromOtherThreadsWhileTracking) {
  const std::vector<test::SequenceFrame>& frames = coverFrames();
  const fs::path dir = fs::path(::testing::TempDir()) / ("slam_threaded_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  SlamModeRun run;
  ASSERT_TRUE(run.ok);
  ProjectionMatrix::getInstance().setScreenSize(test::VIEW_WIDTH, test::VIEW_HEIGHT);
  run.mode.boot();
  std::atomic<bool> done{false};
  std::atomic<int> saved{0};
  std::atomic<int> queried{0};
  // Frames 0 to 59 are tracked before the cover: the callers work over them.
  constexpr int FRAMES = 60;
  std::thread saver([&] {
    const std::string path = (dir / "slam.vxmap").string();
    testing::internal::CaptureStdout();
    while (!done.load()) {
      if (run.mode.save(path.c_str())) ++saved;
      (void)run.mode.getKeyframeCount();
      (void)run.mode.getMapKeyframeSize(0);
      (void)run.mode.getMapUuid(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    (void)testing::internal::GetCapturedStdout();
  });
  std::thread querier([&] {
    while (!done.load()) {
      float screen[2] = {160.0f, 120.0f};
      float world[3] = {0, 0, 0};
      run.mode.getNearestPoint(screen, world);
      (void)run.mode.getFeatureCount();
      ++queried;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int i = 0; i < FRAMES; ++i) run.push(frames[static_cast<size_t>(i)]);
  // unboot from another thread while the tracking thread goes on.
  std::thread stopper([&] { run.mode.unboot(); });
  for (int i = FRAMES; i < FRAMES + 5; ++i) run.push(frames[static_cast<size_t>(i)]);
  stopper.join();
  done.store(true);
  saver.join();
  querier.join();
  EXPECT_EQ(run.mode.getState(), SlamLogic::STATE_EXTRACTING);
  EXPECT_FALSE(run.mode.getMapper()->isRunning());
  EXPECT_GT(saved.load(), 0);
  EXPECT_GT(queried.load(), 0);
  // The last save is a whole map file.
  vxMap read;
  FileInfo info((dir / "slam.vxmap").string(), false);
  EXPECT_TRUE(read.load(info));
  EXPECT_GE(read.getFrames().size(), 1u);
  read.clear();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvexAR
