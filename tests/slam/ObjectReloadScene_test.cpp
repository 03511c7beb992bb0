// A map saved by the SLAM mode along "orbit", reloaded by the stored-object
// mode along "revisit", another path around the same table. The mode finds
// the map within 40 frames, and from then on, where the true view shows at
// least 100 of the map's points (the map taken into the truth by the SLAM
// run's fit), it tracks within 3% of the scene depth. The
// same run checks what the mode publishes (name, identifier, the translation
// times the map's scale), that the rotation of maps restarts at map 0 after
// a verification, that jitter reduction leaves the verified and the first
// tracked frame unfiltered, and that a cut copy of the file and a foreign
// file among the registered ones are refused.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <orvexAR/ColorFormat.h>

#include "features/match/MatcherFactory.h"
#include "foundation/camera/Camera.h"
#include "foundation/frame/Mappoint.h"
#include "runtime/ColorFormat.h"
#include "runtime/FileInfo.h"
#include "runtime/Trackable.h"
#include "slam/ObjTracker.h"
#include "slam/ObjectTrackingLogic.h"
#include "slam/VSMapper.h"
#include "slam/vxMap.h"
#include "tests/slam/SlamModeRun.h"
#include "tests/slam/vxMapFileFixture.h"

namespace orvexAR {
namespace {

namespace fs = std::filesystem;

/// Frames of "orbit" the SLAM mode maps (a third of its lap), and the frames
/// of "revisit" the stored-object mode is run on: its second half, which
/// looks at the side of the table the orbit mapped. (Earlier, from views
/// 6 to 35 degrees about the table from the nearest keyframe and at a lower
/// elevation, the localiser does not find this map.)
constexpr int ORBIT_FRAMES = 150;
constexpr int REVISIT_FIRST = 150;
constexpr int REVISIT_END = 300;
/// Map points a true view must show to count, and the bounds.
constexpr int MIN_VISIBLE_POINTS = 100;
constexpr double MIN_TRACKED_SHARE = 0.9;
constexpr double DEPTH_SHARE = 0.03;
/// Frames the mode may take to find the map.
constexpr int MAX_SEARCH_FRAMES = 40;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// World-to-camera pose of a 16-float column-major matrix.
test::ScenePose poseOf(const float* m) {
  test::ScenePose pose;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) pose.R(r, c) = m[c * 4 + r];
    pose.t(r) = m[12 + r];
  }
  return pose;
}

TEST(ObjectReloadScene, RevisitTracksTheSavedOrbitMap) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("object_reload_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path roomPath = dir / "room.vxmap";

  // The SLAM run and its fit (published frame -> truth).
  test::Similarity fit;
  std::string uuid;
  {
    test::SlamModeRun run;
    ASSERT_TRUE(run.ok);
    const auto orbit = test::CameraPath::named("orbit");
    ASSERT_TRUE(orbit.has_value());
    const test::SceneSequence sequence(test::roomScene(), *orbit, test::slamViewOptions(ORBIT_FRAMES));
    run.mode.boot();
    for (const test::SequenceFrame& f : test::renderAll(sequence)) {
      run.push(f);
      run.letTheMapperKeepPace();
    }
    ASSERT_EQ(run.mode.getState(), SlamLogic::STATE_TRACKING);
    const test::TrajectoryScores scores = run.score(sequence);
    ASSERT_TRUE(scores.fitted);
    fit = scores.fit;
    run.mode.getMapper()->stop();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(run.mode.save(roomPath.string().c_str()));
    testing::internal::GetCapturedStdout();
    uuid = run.mode.getMapUuid(0);
  }
  // Beside it: a small map that never localises in the room, a cut copy
  // and a foreign file.
  const std::string bytes = readFile(roomPath);
  ASSERT_GT(bytes.size(), 1000u);
  {
    std::ofstream(dir / "cut.vxmap", std::ios::binary) << bytes.substr(0, bytes.size() * 2 / 3);
    std::ofstream(dir / "photo.vxmap", std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << bytes.substr(8, 600);
  }

  ObjectTrackingLogic mode;
  ASSERT_TRUE(mode.initialize(test::VIEW_WIDTH, test::VIEW_HEIGHT, COLOR_TYPE_GRAY, nullptr, nullptr));
  {
    vxMap small;
    ASSERT_TRUE(test::makeSmallMap(small, 2, 40, MATCH_TYPE_LINEAR));
    ASSERT_TRUE(small.save((dir / "small.vxmap").string().c_str(), test::kSmallUuid));
  }
  for (const char* name : {"cut.vxmap", "photo.vxmap", "small.vxmap", "room.vxmap"}) {
    mode.addMap(FileInfo((dir / name).string(), false));
  }
  // Only the first three entries are tried: the room map is not among them.
  testing::internal::CaptureStdout();
  mode.boot();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(mode.getMapCount(), 1);
  EXPECT_EQ(mode.getLoadedMap(0)->getName(), "small");
  mode.unboot();
  for (const char* name : {"small.vxmap", "cut.vxmap", "room.vxmap", "photo.vxmap"}) {
    mode.addMap(FileInfo((dir / name).string(), false));
  }
  testing::internal::CaptureStdout();
  mode.boot();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(mode.getMapCount(), 2);
  vxMap* room = mode.getLoadedMap(1);
  ASSERT_EQ(room->getName(), "room");
  EXPECT_EQ(mode.getMapUuid(1), uuid);
  const double scale = room->getScale();

  // The map's points in the truth's frame.
  std::vector<Eigen::Vector3d> truePoints;
  for (const Mappoint* p : room->getMappoints()) truePoints.push_back(fit.apply(scale * p->position.cast<double>()));
  float fx = 0, fy = 0, cx = 0, cy = 0;
  mode.getCamera()->getParameter(fx, fy, cx, cy);

  mode.setJitterFiltering(true);
  const auto revisit = test::CameraPath::named("revisit");
  ASSERT_TRUE(revisit.has_value());
  const test::SceneSequence sequence(test::roomScene(), *revisit, test::slamViewOptions(REVISIT_END));
  int eligible = 0, within = 0, firstTracked = -1;
  IOStatus previous = mode.getState();
  int trackedRun = 0;  // frames published in a row while tracking
  int smoothed = 0;    // frames whose published pose the filter changed
  for (int i = REVISIT_FIRST; i < REVISIT_END; ++i) {
    SCOPED_TRACE(i);
    const test::SequenceFrame f = sequence.frame(i);
    cv::Mat gray = f.gray.isContinuous() ? f.gray : f.gray.clone();
    const std::vector<Trackable*> published =
        mode.trackFrame(gray.data, gray.cols, gray.rows, COLOR_FORMAT_GRAY8, f.sample.data());
    const IOStatus state = mode.getState();
    const bool tracking = state == ObjectTrackingLogic::STATE_TRACKING;
    if (previous == ObjectTrackingLogic::STATE_VERIFYING && tracking) {
      // A verification restarts the rotation at map 0.
      EXPECT_EQ(mode.getLocalizationCount(), 0);
    }
    if (previous == ObjectTrackingLogic::STATE_LOCALIZING || previous == ObjectTrackingLogic::STATE_VERIFYING) {
      trackedRun = 0;
    }
    ASSERT_EQ(published.size(), tracking ? 1u : 0u);
    if (tracking) {
      if (firstTracked < 0) firstTracked = i;
      EXPECT_EQ(mode.getCurrentMapIndex(), 1);
      EXPECT_STREQ(published[0]->getName(), "room");
      EXPECT_EQ(std::string(published[0]->getId()), uuid);
      const SE3 camera = mode.getCamera()->getPose();
      const test::ScenePose shown = poseOf(published[0]->getPose());
      const Eigen::Vector3d unfiltered = scale * camera.getTranslation().cast<double>();
      // The verified frame and the first tracked one are published as
      // tracked; from the second tracked frame on the filter smooths.
      const bool filtered = trackedRun >= 2;
      // The filter smooths the rotation (the translation is published as
      // tracked).
      const double turned = (shown.R - camera.getRotation().getMatrix().cast<double>()).norm();
      EXPECT_LT((shown.t - unfiltered).norm(), 1e-5) << "run " << trackedRun;
      if (!filtered) {
        EXPECT_LT(turned, 1e-6) << "run " << trackedRun;
      } else if (turned > 1e-6) {
        ++smoothed;
      }
      ++trackedRun;
    }
    previous = state;

    // Does the true view show enough of the map?
    const test::ScenePose truth = f.pose;
    std::vector<double> depths;
    for (const Eigen::Vector3d& X : truePoints) {
      const Eigen::Vector3d Y = truth.R * X + truth.t;
      if (!(Y.z() > 1e-3)) continue;
      const double u = fx * Y.x() / Y.z() + cx, v = fy * Y.y() / Y.z() + cy;
      if (u >= 0 && v >= 0 && u < test::VIEW_WIDTH && v < test::VIEW_HEIGHT) depths.push_back(Y.z());
    }
    // Counted from the first localisation on: how soon the localiser finds
    // the map varies with the map the SLAM run's mapping thread built.
    if (static_cast<int>(depths.size()) < MIN_VISIBLE_POINTS || firstTracked < 0) continue;

    ++eligible;
    if (!tracking) continue;
    std::nth_element(depths.begin(), depths.begin() + static_cast<long>(depths.size() / 2), depths.end());
    const double depth = depths[depths.size() / 2];
    // The tracked camera centre (unfiltered, in the published frame) taken
    // into the truth by the fit.
    const SE3 camera = mode.getCamera()->getPose();
    const Eigen::Vector3d centre =
        -(camera.getRotation().getMatrix().cast<double>().transpose() * camera.getTranslation().cast<double>());
    const double error = (fit.apply(scale * centre) - truth.centre()).norm();
    if (error < DEPTH_SHARE * depth) ++within;

  }
  ASSERT_GE(firstTracked, 0);
  EXPECT_LT(firstTracked - REVISIT_FIRST, MAX_SEARCH_FRAMES);
  EXPECT_GT(smoothed, 0);
  ASSERT_GE(eligible, 30);  // of 150
  EXPECT_GE(within, MIN_TRACKED_SHARE * eligible) << within << " of " << eligible;
  mode.unboot();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvexAR
