// The instant mode along rendered room paths with attitude samples: the
// bootstrap plane and scale against the truth, the trajectory after a
// similarity fit, and the return after the lens was covered.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "tests/slam/InstantMode.h"
#include "tests/support/TrajectoryScore.h"

namespace orvexAR::test {
namespace {

struct ModeRun {
  std::vector<std::optional<ScenePose>> published;  ///< per frame
  std::vector<ScenePose> truth;
  std::vector<bool> covered;
};

/// Finds the surface on the first frame and replays `frames` frames.
ModeRun replay(const CameraPath& path, int frames) {
  ModeRun run;
  const SceneSequence sequence(roomScene(), path, modeSequenceOptions(true));
  InstantProbe mode;
  initializeMode(mode);
  mode.boot();
  for (int i = 0; i < frames && i < sequence.frameCount(); ++i) {
    const SequenceFrame f = sequence.frame(i);
    run.published.push_back(publishedPose(push(mode, f.gray, f.sample.data())));
    run.truth.push_back(f.pose);
    run.covered.push_back(f.covered);
  }
  mode.unboot();
  return run;
}

/// Three seconds looking down at the floor beside the table (tilted 22
/// degrees, 1 m up), moving 0.3 m along it on a gentle curve: no table or
/// wall in view.
CameraPath floorPath() {
  return CameraPath("floor", 3.0, [](double t) {
    const Eigen::Vector3d eye(-1.5 + 0.1 * t, -0.6 + 0.05 * std::sin(2.0 * t), 1.0 + 0.03 * t);
    return lookAtZUp(eye, eye + Eigen::Vector3d(0.0, -0.4, -1.0));
  });
}

double pathLength(const std::vector<ScenePose>& truth) {
  double length = 0;
  for (size_t i = 1; i < truth.size(); ++i) length += (truth[i].centre() - truth[i - 1].centre()).norm();
  return length;
}

TEST(InstantSequence, ThePlaneAndScaleHoldOnTheTableAndOnTheFloor) {
  struct Case {
    const char* name;
    CameraPath path;
    double surfaceHeight;  ///< z of the surface the bootstrap looks at
  };
  const Case cases[] = {
      {"table from above", *CameraPath::named("top"), room::TABLE_HEIGHT},
      {"floor", floorPath(), 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ModeRun run = replay(c.path, 90);
    const TrajectoryScores scores = scoreTrajectory(run.published, run.truth);
    ASSERT_TRUE(scores.fitted);
    EXPECT_GT(scores.trackedFraction, 0.95);
    // The mode's unit is the camera's height above the plane it bootstrapped on.
    const double height = run.truth.front().centre().z() - c.surfaceHeight;
    EXPECT_NEAR(scores.fit.scale, height, 0.05 * height);
    ScenePlane surface;
    surface.normal = Eigen::Vector3d::UnitZ();
    surface.offset = c.surfaceHeight;
    const PlaneError plane = planeError(ScenePlane{Eigen::Vector3d::UnitZ(), 0.0}, surface, scores.fit);
    EXPECT_LT(plane.normalAngle, 2.0 * M_PI / 180.0);
    EXPECT_LT(scores.ate, 0.02 * pathLength(run.truth));
  }
}

TEST(InstantSequence, AfterTheCoverTheModeReturnsWithinThirtyFrames) {
  const ModeRun run = replay(*CameraPath::named("cover"), 140);
  int returned = -1;
  for (size_t i = 1; i < run.covered.size(); ++i) {
    if (run.covered[i - 1] && !run.covered[i]) returned = static_cast<int>(i);
  }
  ASSERT_GT(returned, 0) << "the sequence never uncovers";
  int found = -1;
  for (int i = returned; i < static_cast<int>(run.published.size()); ++i) {
    if (run.published[static_cast<size_t>(i)].has_value()) {
      found = i;
      break;
    }
  }
  ASSERT_GE(found, 0) << "never published after the cover";
  EXPECT_LE(found - returned, 30);
}

}  // namespace
}  // namespace orvexAR::test
