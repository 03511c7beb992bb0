// The SLAM mode end to end on rendered room paths: the start after boot,
// the published trajectory against the truth after a similarity fit, the
// published ground plane against the true floor, the progress the guide
// data shows, and the saved map read back (and kept when a save fails).

#include <gtest/gtest.h>

#include <unistd.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/util/ReplaceFile.h"
#include "runtime/FileInfo.h"
#include "slam/SlamLogic.h"
#include "slam/VSMapper.h"
#include "slam/vxMap.h"
#include "tests/slam/SlamModeRun.h"

namespace orvexAR {
namespace {

namespace fs = std::filesystem;
using test::SlamModeRun;

constexpr double DEGREE = M_PI / 180.0;

struct PathCase {
  const char* path;
  int frames;
  /// The true plane the start's view is dominated by (the mapper takes the
  /// largest plane of the start as the ground plane).
  Eigen::Vector3d groundNormal = Eigen::Vector3d::UnitZ();
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// A mode run along the first frames of a path, booted before the first.
class SlamLogicScene : public ::testing::TestWithParam<PathCase> {
 protected:
  void runPath() {
    const PathCase c = GetParam();
    const auto path = test::CameraPath::named(c.path);
    ASSERT_TRUE(path.has_value());
    sequence = std::make_unique<test::SceneSequence>(test::roomScene(), *path, test::slamViewOptions(c.frames));
    ASSERT_TRUE(run.ok);
    run.mode.boot();
    const std::vector<test::SequenceFrame> frames = test::renderAll(*sequence);
    for (const test::SequenceFrame& f : frames) {
      run.push(f);
      run.letTheMapperKeepPace();
      guideProgress.push_back(TrackedInfo::getInstance().getInitializingProgress());
    }
    for (size_t i = 0; i < run.steps.size() && firstTracked < 0; ++i) {
      if (run.steps[i].pose) firstTracked = static_cast<int>(i);
    }
  }

  SlamModeRun run;
  std::unique_ptr<test::SceneSequence> sequence;
  std::vector<float> guideProgress;  ///< the guide data's progress per frame
  int firstTracked = -1;
};

TEST_P(SlamLogicScene, StartsWithinSixtyFramesAndTracksThePath) {
  runPath();
  ASSERT_GE(firstTracked, 0) << "never tracked";
  EXPECT_LT(firstTracked, 60);
  // From the first tracked frame on: every frame tracked (state 6).
  const test::TrajectoryScores scores = run.score(*sequence, firstTracked);
  EXPECT_EQ(scores.trackedFraction, 1.0);
  ASSERT_TRUE(scores.fitted);
  const double length = test::pathLength(*sequence, firstTracked, sequence->frameCount());
  EXPECT_LT(scores.ate, 0.02 * length) << "path " << length << " m";

  // The published frame's z = 0 plane is the ground plane: in each tracked
  // frame's camera its normal is the true plane's (sides ignored).
  std::vector<double> angles;
  for (size_t i = static_cast<size_t>(firstTracked); i < run.steps.size(); ++i) {
    const Eigen::Vector3d published = run.steps[i].pose->R.col(2);
    const Eigen::Vector3d truth = sequence->truth(static_cast<int>(i)).pose.R * GetParam().groundNormal;
    angles.push_back(std::acos(std::min(1.0, std::fabs(published.normalized().dot(truth)))));
  }
  std::sort(angles.begin(), angles.end());
  EXPECT_LT(angles[angles.size() / 2], 2.0 * DEGREE);

  // The guide's progress is the flyable percentage: it climbs from under
  // 99.9 while the map starts and is at 99.9 or more once it tracks.
  bool climbing = false;
  for (int i = 0; i < firstTracked; ++i) {
    EXPECT_EQ(run.steps[static_cast<size_t>(i)].state, SlamLogic::STATE_RECONSTRUCTING) << "frame " << i;
    EXPECT_GE(guideProgress[static_cast<size_t>(i)], 0.0f);
    EXPECT_LE(guideProgress[static_cast<size_t>(i)], 100.0f);
    climbing = climbing || guideProgress[static_cast<size_t>(i)] < 99.9f;
  }
  EXPECT_TRUE(climbing);
  EXPECT_GE(guideProgress[static_cast<size_t>(firstTracked)], 99.9f);
  EXPECT_GE(run.mode.getKeyframeCount(), 2);
}

INSTANTIATE_TEST_SUITE_P(Paths, SlamLogicScene,
                         ::testing::Values(PathCase{"orbit", 150},
                                           // "walk" looks across the room: the wall at y = 2
                                           // fills most of the start's view.
                                           PathCase{"walk", 150, Eigen::Vector3d::UnitY()}),
                         [](const auto& info) { return std::string(info.param.path); });

class SlamLogicSave : public SlamLogicScene {};

TEST_P(SlamLogicSave, SavedMapReadsBackAndAFailedSaveKeepsTheOldFile) {
  runPath();
  ASSERT_EQ(run.mode.getState(), SlamLogic::STATE_TRACKING);
  const fs::path dir = fs::path(::testing::TempDir()) / ("slam_save_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path path = dir / "room.vxmap";

  // The map as the file holds it: the mapping thread stops first, so the
  // map does not change between the save and the comparison below.
  run.mode.getMapper()->stop();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(run.mode.save(path.string().c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "OrvexAR-Native: Success to save map.\n");
  const std::string uuid = run.mode.getMapUuid(0);
  EXPECT_EQ(uuid.size(), 32u);

  // What was written, from the map as it stands (the tracking thread is
  // this one, so it does not change meanwhile).
  vxMap* map = static_cast<vxMap*>(run.mode.getMap());
  const SE3 convert = map->getConvertPose();
  std::vector<SE3> keyframePoses;
  for (Frame* k : map->getFrames()) keyframePoses.push_back(k->getPose() * convert);
  // Points in the published frame: (convert pose)^-1 x position.
  std::vector<Eigen::Vector3f> points;
  for (const Mappoint* p : map->getMappoints()) points.push_back(convert.inverse() * p->position);

  vxMap read;
  ASSERT_TRUE(read.load(FileInfo(path.string(), false)));
  EXPECT_EQ(read.getUuid(), uuid);
  ASSERT_EQ(read.getFrames().size(), keyframePoses.size());
  for (size_t i = 0; i < keyframePoses.size(); ++i) {
    SCOPED_TRACE(i);
    const SE3 pose = read.getFrame(static_cast<int>(i))->getPose();
    EXPECT_TRUE(pose.getTranslation().isApprox(keyframePoses[i].getTranslation(), 1e-4f));
    EXPECT_TRUE(pose.getRotation().getMatrix().isApprox(keyframePoses[i].getRotation().getMatrix(), 1e-4f));
  }
  ASSERT_EQ(read.getMappoints().size(), points.size());
  EXPECT_GT(points.size(), 30u);
  for (size_t i = 0; i < points.size(); ++i) {
    EXPECT_TRUE(read.getMappoints()[i]->position.isApprox(points[i], 1e-4f)) << "point " << i;
  }
  read.clear();

  // A save that cannot be written whole: the old file stays.
  const std::string old = readFile(path);
  testing::internal::CaptureStdout();
  setReplaceFileWriteLimit(100);
  EXPECT_FALSE(run.mode.save(path.string().c_str()));
  setReplaceFileWriteLimit(-1);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("OrvexAR-Native: Fail to save map.\n"), std::string::npos) << log;
  EXPECT_EQ(readFile(path), old);
  EXPECT_EQ(run.mode.getMapUuid(0), uuid);
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Paths, SlamLogicSave, ::testing::Values(PathCase{"orbit", 60}),
                         [](const auto& info) { return std::string(info.param.path); });

}  // namespace
}  // namespace orvexAR
