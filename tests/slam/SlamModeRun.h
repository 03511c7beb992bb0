#pragma once
// The SLAM mode's runs: a SlamLogic initialised for the 320 x 240 gray views
// (its camera the nominal one the mode makes, fx = fy = width), fed rendered
// frames of a room path with their motion samples, and what each frame
// published collected for scoring against the truth.

#include <gtest/gtest.h>

#include <Eigen/Core>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <orvexAR/ColorFormat.h>

#include "foundation/frame/Frame.h"
#include "runtime/ColorFormat.h"
#include "runtime/TrackedInfo.h"
#include "slam/SlamLogic.h"
#include "slam/VSMapper.h"
#include "tests/slam/MapperScene.h"
#include "tests/support/CameraPath.h"
#include "tests/support/SceneSequence.h"
#include "tests/support/TrajectoryScore.h"

namespace orvexAR::test {

/// Renders of the mode's views: 320 x 240, nominal intrinsics (those of the
/// mode's camera), with motion samples; at most `maxFrames` frames.
inline SequenceOptions slamViewOptions(int maxFrames) {
  SequenceOptions options;
  options.render.width = VIEW_WIDTH;
  options.render.height = VIEW_HEIGHT;
  options.maxFrames = maxFrames;
  return options;
}

/// The published "__slam__" pose of a trackable list as a world-to-camera
/// ScenePose (in the map's frame and scale); none when absent.
inline std::optional<ScenePose> slamPoseOf(const std::vector<Trackable*>& trackables) {
  for (const Trackable* t : trackables) {
    if (t == nullptr || t->getName() != std::string("__slam__")) continue;
    const float* m = t->getPose();
    ScenePose pose;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) pose.R(r, c) = m[c * 4 + r];
      pose.t(r) = m[12 + r];
    }
    return pose;
  }
  return std::nullopt;
}

/// One frame of a run: what the mode published.
struct SlamStep {
  IOStatus state = 0;
  float progress = 0.0f;  ///< the mapper's flyable percentage
  int keyframes = 0;
  std::optional<ScenePose> pose;  ///< "__slam__", world-to-camera
};

/// A mode on the views, initialised; frames pushed one by one.
class SlamModeRun {
 public:
  SlamModeRun() {
    Frame::setStandardSize(400, 300);
    ok = mode.initialize(VIEW_WIDTH, VIEW_HEIGHT, COLOR_TYPE_GRAY, nullptr, nullptr);
  }
  ~SlamModeRun() { mode.unboot(); }

  /// Tracks one rendered frame; records and returns its step.
  SlamStep push(const SequenceFrame& frame) {
    cv::Mat gray = frame.gray.isContinuous() ? frame.gray : frame.gray.clone();
    const float* sample = frame.sample.data();
    const std::vector<Trackable*> published =
        mode.trackFrame(gray.data, gray.cols, gray.rows, COLOR_FORMAT_GRAY8, sample);
    SlamStep step;
    // The state the frame published (read under the guide data's lock, as
    // an application thread may unboot the mode meanwhile).
    step.state = TrackedInfo::getInstance().getTrackedStatus();
    step.progress = mode.getMapper()->getFlyablePercentage();
    step.keyframes = mode.getKeyframeCount();
    step.pose = slamPoseOf(published);
    steps.push_back(step);
    return step;
  }

  /// Waits until the mapping thread has taken every waiting frame and
  /// finished its step, as it does between two frames of a 30 Hz camera, so
  /// a run does not depend on how loaded the machine is. Returns at once
  /// while the mapper is stopped.
  void letTheMapperKeepPace() {
    VSMapper* mapper = mode.getMapper();
    for (int i = 0; i < 5000 && mapper != nullptr && mapper->isRunning(); ++i) {
      if (mapper->getWaitingFrames().empty() && !mapper->isBusy()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  /// The tracked poses and the truths of the frames pushed from `from` on.
  TrajectoryScores score(const SceneSequence& sequence, int from = 0) const {
    std::vector<std::optional<ScenePose>> estimated;
    std::vector<ScenePose> truth;
    for (size_t i = static_cast<size_t>(from); i < steps.size(); ++i) {
      estimated.push_back(steps[i].pose);
      truth.push_back(sequence.truth(static_cast<int>(i)).pose);
    }
    return scoreTrajectory(estimated, truth);
  }

  SlamLogic mode;
  bool ok = false;
  std::vector<SlamStep> steps;
};

/// Every frame of the sequence, rendered on four threads.
inline std::vector<SequenceFrame> renderAll(const SceneSequence& sequence) {
  std::vector<SequenceFrame> frames(static_cast<size_t>(sequence.frameCount()));
  constexpr int THREADS = 4;
  std::vector<std::thread> workers;
  for (int w = 0; w < THREADS; ++w) {
    workers.emplace_back([&, w] {
      for (int i = w; i < sequence.frameCount(); i += THREADS) frames[static_cast<size_t>(i)] = sequence.frame(i);
    });
  }
  for (std::thread& t : workers) t.join();
  return frames;
}

/// Length of the true camera path over frames [from, to).
inline double pathLength(const SceneSequence& sequence, int from, int to) {
  double length = 0.0;
  for (int i = from + 1; i < to; ++i) {
    length += (sequence.truth(i).pose.centre() - sequence.truth(i - 1).pose.centre()).norm();
  }
  return length;
}

}  // namespace orvexAR::test
