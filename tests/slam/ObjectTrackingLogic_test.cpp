// Stored-object mode on small hand-made map files: what boot loads and
// names, the rotation of the maps tried, boot without files, what one
// frame publishes while tracking, the screen-point query and the keyframe
// and identifier queries.

#include "slam/ObjectTrackingLogic.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <orvexAR/ColorFormat.h>

#include "features/match/MatcherFactory.h"
#include "foundation/frame/Frame.h"
#include "foundation/frame/Mappoint.h"
#include "runtime/ColorFormat.h"
#include "runtime/ProjectionMatrix.h"
#include "runtime/Trackable.h"
#include "runtime/TrackedInfo.h"
#include "slam/ObjTracker.h"
#include "slam/vxMap.h"
#include "tests/slam/vxMapFileFixture.h"

namespace orvexAR {
namespace {

namespace fs = std::filesystem;

constexpr int WIDTH = 320;
constexpr int HEIGHT = 240;

/// The mode with its protected steps and fields open to the tests.
class OpenObjectLogic : public ObjectTrackingLogic {
 public:
  using ObjectTrackingLogic::_finalize;
  using ObjectTrackingLogic::localizing;
  // Writes the state alone, without the work that normally leads to it, so a test can look at
  // tracking although no frame was ever localised.
  void setState(IOStatus state) { m_state = state; }
  // Counts files waiting for the next boot, not loaded maps; getMapCount gives those.
  size_t registeredCount() const { return m_maps.size(); }
};

// Each test gets a freshly initialised mode and a directory for its map files. The usual path is
// to write files, register them, boot to load them, then push flat frames to move the mode on
// without a localisation.
class ObjectTrackingLogicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The standard size is static and so shared by all tests of the process; it is set here again
    // so that no earlier test decides it.
    Frame::setStandardSize(400, 300);
    ASSERT_TRUE(mode.initialize(WIDTH, HEIGHT, COLOR_TYPE_GRAY, nullptr, nullptr));
    // The process id keeps test processes that run side by side out of each other's directory.
    dir = fs::path(::testing::TempDir()) / ("object_logic_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    flat.assign(static_cast<size_t>(WIDTH * HEIGHT), 128);
  }
  void TearDown() override {
    mode.unboot();
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  /// Writes a small map file (keyframes, points, scale) named `name`.
  std::string writeMap(const std::string& name, int keyframes = 2, int points = 30, float scale = 1.0f,
                       const SE3& convert = SE3()) {
    // The map lives only until the file is written, so what a test later reads has gone through
    // save and load. The checks here are EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    vxMap map;
    EXPECT_TRUE(test::makeSmallMap(map, keyframes, points, MATCH_TYPE_LINEAR));
    map.setScale(scale);
    map.setConvertPose(convert);
    const std::string path = (dir / name).string();
    EXPECT_TRUE(map.save(path.c_str(), test::kSmallUuid));
    return path;
  }
  std::string writeBytes(const std::string& name, const std::string& bytes) {
    const std::string path = (dir / name).string();
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  void registerFiles(const std::vector<std::string>& paths) {
    // Registering only queues the path; a bad or missing file shows up at boot.
    for (const std::string& p : paths) mode.addMap(FileInfo(p, false));
  }
  /// One frame of one grey level: nothing localises in it.
  void pushFlat() { mode.trackFrame(flat.data(), WIDTH, HEIGHT, COLOR_FORMAT_GRAY8, nullptr); }

  OpenObjectLogic mode;
  fs::path dir;
  std::vector<unsigned char> flat;
};

// Both kinds of slash separate components, and only the last dot of the last component counts:
// "two.dots.vxmap" loses just ".vxmap", and the dot in "a.dir/noext" is ignored. A name may come
// out empty, as for "dir/" or ".hidden", where the only dot is the first character.
TEST(ObjectMapName, LastComponentWithoutItsLastExtension) {
  struct Case {
    const char* path;
    const char* name;
  };
  for (const Case& c : {Case{"maps/room.vxmap", "room"}, Case{"maps/two.dots.vxmap", "two.dots"},
                        Case{"plain", "plain"}, Case{"C:\\maps\\win.map", "win"}, Case{"a.dir/noext", "noext"},
                        Case{"mixed\\dir/last.x", "last"}, Case{"dir/", ""}, Case{".hidden", ""}}) {
    EXPECT_EQ(ObjectTrackingLogic::mapNameOf(c.path), c.name) << c.path;
  }
}

TEST_F(ObjectTrackingLogicTest, BootLoadsTheFirstThreeFilesAndEmptiesTheList) {
  registerFiles({writeMap("one.vxmap"), writeMap("two.dots.vxmap"), writeMap("three.vxmap"), writeMap("four.vxmap"),
                 writeMap("five.vxmap")});
  ASSERT_EQ(mode.registeredCount(), 5u);
  testing::internal::CaptureStdout();
  mode.boot();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "OrvexAR-Native: Start to load 3d maps\n");
  // The whole list is emptied, so the fourth and fifth file are dropped rather than kept for a
  // later boot.
  EXPECT_EQ(mode.registeredCount(), 0u);
  ASSERT_EQ(mode.getMapCount(), 3);
  EXPECT_EQ(mode.getState(), ObjectTrackingLogic::STATE_LOCALIZING);
  EXPECT_EQ(mode.getLoadedMap(0)->getName(), "one");
  EXPECT_EQ(mode.getLoadedMap(1)->getName(), "two.dots");
  EXPECT_EQ(mode.getLoadedMap(2)->getName(), "three");
  EXPECT_EQ(mode.getMapUuid(1), test::kSmallUuid);
  // With three maps the valid indices are 0 to 2; an index on either side answers an empty string.
  EXPECT_EQ(mode.getMapUuid(3), "");
  EXPECT_EQ(mode.getMapUuid(-1), "");
  // The tracker is already in its tracking mode while the logic still localises; the two states
  // are separate.
  EXPECT_EQ(mode.getTracker()->getMode(), OBJ_MODE_TRACKING);
}

TEST_F(ObjectTrackingLogicTest, CorruptAndForeignFilesAreSkipped) {
  const std::string good = writeMap("good.vxmap");
  std::ifstream in(good, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 200u);
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Each entry is broken in its own way: no bytes, half a file, a foreign signature, and a good
  // file with its first four bytes replaced. The explicit string lengths matter, because a plain
  // literal would end at the first zero byte.
  const std::vector<Case> bad = {
      {"empty.vxmap", ""},
      {"cut.vxmap", bytes.substr(0, bytes.size() / 2)},
      {"foreign.vxmap", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(400, 'x')},
      {"version.vxmap", std::string("\x01\x00\x00\x00", 4) + bytes.substr(4)},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    mode.unboot();
    // The bad file comes first and the missing one last, three entries in all, so every one of
    // them is within the number boot tries. The good map gets index 0: a skipped file leaves no
    // gap.
    registerFiles({writeBytes(c.name, c.bytes), good, (dir / "missing.vxmap").string()});
    testing::internal::CaptureStdout();
    mode.boot();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(mode.getMapCount(), 1);
    EXPECT_EQ(mode.getLoadedMap(0)->getName(), "good");
    EXPECT_EQ(mode.getState(), ObjectTrackingLogic::STATE_LOCALIZING);
  }
  // Nothing loads: state 0, frames change nothing and publish nothing.
  mode.unboot();
  // The same cut file as above, this time with no good one beside it.
  registerFiles({writeBytes("only.vxmap", bad[1].bytes)});
  testing::internal::CaptureStdout();
  mode.boot();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(mode.getMapCount(), 0);
  EXPECT_EQ(mode.getState(), ObjectTrackingLogic::STATE_INITIAL);
  pushFlat();
  EXPECT_EQ(mode.getState(), ObjectTrackingLogic::STATE_INITIAL);
  EXPECT_EQ(mode.getTrackedObject()->getTrackableCount(), 0);
  EXPECT_EQ(TrackedInfo::getInstance().getFeatureVertexCount(), 0);
}

TEST_F(ObjectTrackingLogicTest, MapsAreTriedOnePerFrameInRotation) {
  registerFiles({writeMap("a.vxmap"), writeMap("b.vxmap")});
  testing::internal::CaptureStdout();
  mode.boot();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(mode.getMapCount(), 2);
  EXPECT_EQ(mode.getCurrentMapIndex(), -1);
  // A failed localisation moves on to the next map, so with two maps the index is the number of
  // earlier tries modulo 2: tries 0 to 4 give 0, 1, 0, 1, 0.
  for (int expected : {0, 1, 0, 1, 0}) {
    pushFlat();
    EXPECT_EQ(mode.getCurrentMapIndex(), expected);
    EXPECT_EQ(mode.getState(), ObjectTrackingLogic::STATE_LOCALIZING);
  }
  EXPECT_EQ(mode.getLocalizationCount(), 5);
  // A new boot starts again at map 0.
  registerFiles({writeMap("c.vxmap"), writeMap("d.vxmap")});
  testing::internal::CaptureStdout();
  mode.boot();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(mode.getLocalizationCount(), 0);
  // After five tries the old rotation would have gone on with map 1, so index 0 shows that the
  // boot reset the count.
  pushFlat();
  EXPECT_EQ(mode.getCurrentMapIndex(), 0);
}

TEST_F(ObjectTrackingLogicTest, BootWithoutFilesKeepsTheMapsAndLocalisesAgain) {
  registerFiles({writeMap("kept.vxmap")});
  testing::internal::CaptureStdout();
  mode.boot();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(mode.getMapCount(), 1);
  vxMap* kept = mode.getLoadedMap(0);
  // The state is forced away from localising, or the check after the second boot would pass
  // without the boot doing anything.
  mode.setState(ObjectTrackingLogic::STATE_TRACKING);
  testing::internal::CaptureStdout();
  mode.boot();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(mode.getMapCount(), 1);
  // The same pointer means that the map was kept in memory, not read from its file again.
  EXPECT_EQ(mode.getLoadedMap(0), kept);
  EXPECT_EQ(mode.getState(), ObjectTrackingLogic::STATE_LOCALIZING);
  // Without maps nothing happens.
  mode.unboot();
  EXPECT_EQ(mode.getState(), ObjectTrackingLogic::STATE_INITIAL);
  EXPECT_EQ(mode.getMapCount(), 0);
  mode.boot();
  EXPECT_EQ(mode.getState(), ObjectTrackingLogic::STATE_INITIAL);
}

TEST_F(ObjectTrackingLogicTest, TrackingPublishesTheScaledPoseAndTheFirstThousandPoints) {
  // 1500 points exceed the 1000 that are published, and scale 2 makes a scaled translation differ
  // from an unscaled one.
  registerFiles({writeMap("big.vxmap", 2, 1500, 2.0f)});
  testing::internal::CaptureStdout();
  mode.boot();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(mode.getMapCount(), 1);
  const vxMap* map = mode.getLoadedMap(0);
  ASSERT_EQ(map->getMappoints().size(), 1500u);
  pushFlat();  // map 0 becomes the current map
  ASSERT_EQ(mode.getCurMap(), map);
  const SE3 pose(SO3(), Eigen::Vector3f(1.0f, 2.0f, 3.0f));
  mode.getCamera()->setPose(pose);
  struct Case {
    IOStatus state;
    int trackables;
    int features;
  };
  for (const Case& c : {Case{ObjectTrackingLogic::STATE_TRACKING, 1, 1000},
                        Case{ObjectTrackingLogic::STATE_TRACKING_TOLERATED, 1, 1000},
                        Case{ObjectTrackingLogic::STATE_VERIFYING, 0, 0},
                        Case{ObjectTrackingLogic::STATE_LOCALIZING, 0, 0}}) {
    SCOPED_TRACE(c.state);
    mode.setState(c.state);
    // Only the publishing step runs, so no tracking step can change the forced state or the camera
    // pose first.
    mode._finalize();
    TrackedObject* published = mode.getTrackedObject();
    // The status is published in every state, also in those that publish no trackable.
    EXPECT_EQ(published->getStatus(), c.state);
    EXPECT_EQ(published->featureCount, c.features);
    EXPECT_EQ(TrackedInfo::getInstance().getFeatureVertexCount(), c.features);
    EXPECT_EQ(TrackedInfo::getInstance().getTrackedStatus(), c.state);
    const std::vector<Trackable*> list = published->getTrackables();
    ASSERT_EQ(static_cast<int>(list.size()), c.trackables);
    if (c.trackables == 0) continue;
    EXPECT_STREQ(list[0]->getName(), "big");
    EXPECT_STREQ(list[0]->getId(), test::kSmallUuid);
    EXPECT_EQ(list[0]->getType(), "object");
    // The matrix is column-major with the translation in elements 12 to 14: (1, 2, 3) times scale
    // 2 gives (2, 4, 6).
    const float* m = list[0]->getPose();
    EXPECT_FLOAT_EQ(m[12], 2.0f);
    EXPECT_FLOAT_EQ(m[13], 4.0f);
    EXPECT_FLOAT_EQ(m[14], 6.0f);
    // Guide features: the first 1000 points in list order, their index
    // and found count.
    EXPECT_EQ(published->featurePoints[999][2], map->getMappoints()[999]->position.z());
    EXPECT_EQ(published->featureIds[999], 999);
    EXPECT_EQ(published->featureStates[999], map->getMappoints()[999]->validity);
    // The guide's pose is the unscaled camera pose.
    EXPECT_FLOAT_EQ(TrackedInfo::getInstance().getTrackingPose()[14], 3.0f);
  }
}

TEST_F(ObjectTrackingLogicTest, NearestPointInTheStoredFrame) {
  // Convert pose and scale of the stored map: the answer is s (R p + t) of
  // the inverse convert pose.
  Eigen::Matrix<float, 6, 1> v;
  // A convert pose with both rotation and translation, so that leaving it out, or applying it
  // without inverting it, would change the answer.
  v << 0.1f, -0.2f, 0.3f, 0.5f, -0.25f, 1.0f;
  const SE3 convert = SE3::exp(v);
  registerFiles({writeMap("near.vxmap", 1, 3, 1.5f, convert)});
  testing::internal::CaptureStdout();
  mode.boot();
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(mode.getMapCount(), 1);
  vxMap* map = mode.getLoadedMap(0);
  pushFlat();
  ASSERT_EQ(mode.getCurMap(), map);
  ProjectionMatrix::getInstance().setScreenSize(640, 480);
  // The tracker keeps a pointer to this local frame, and TearDown runs after the test body has
  // ended; the pointer is therefore set to null further down.
  Frame drawn;
  drawn.allocate(WIDTH, HEIGHT);
  // With the identity pose, world and camera coordinates coincide, so the positions set below are
  // also what the camera sees.
  drawn.setPose(SE3());
  mode.getTracker()->setDrawableFrame(&drawn);
  const SE3 inverse = map->getConvertPose().inverse();
  const float s = map->getScale();
  // Three points in front of the camera at (0, 0, 2) + offsets; the camera
  // is the mode's (nominal intrinsics).
  float fx = 0, fy = 0, cx = 0, cy = 0;
  mode.getCamera()->getParameter(fx, fy, cx, cy);
  std::vector<Mappoint*>& points = map->getMappoints();
  ASSERT_EQ(points.size(), 3u);
  // Inverts the projection u = fx x / z + cx, giving the point at depth z that lands on the chosen
  // pixel.
  auto at = [&](float u, float vv, float z) { return Eigen::Vector3f((u - cx) / fx * z, (vv - cy) / fy * z, z); };
  points[0]->position = at(cx + 20, cy, 2.0f);             // 20 px off
  points[1]->position = at(cx + 5, cy, 60.0f);             // nearer, but beyond 50
  // About 26.9 px off (the root of 25² + 10²): within the 30 px bound, so it loses only because
  // points[0] is closer.
  points[2]->position = at(cx + 25, cy + 10, 2.0f);         // farther
  struct Case {
    const char* name;
    float sx, sy;
    Eigen::Vector3f nearest;
  };
  // Screen (640 x 480, wider than high) to layer: u = sx w / 640.
  const float toScreen = 640.0f / static_cast<float>(drawn.getStandardLayer()->getWidth());
  // In the second case the query lies 100 px left of the centre, so even the closest point is 105
  // px away. The answer then is the origin taken through the same conversion, s times the
  // translation of the inverse convert pose, and not plain zeros.
  for (const Case& c : {Case{"nearest within the bound", cx * toScreen, cy * toScreen, points[0]->position},
                        Case{"nothing within 30 pixels", (cx - 100) * toScreen, cy * toScreen, Eigen::Vector3f::Zero()}}) {
    SCOPED_TRACE(c.name);
    float screen[2] = {c.sx, c.sy};
    // The sevens are a marker: if they are still there after the call, nothing was written.
    float world[3] = {7, 7, 7};
    mode.getNearestPoint(screen, world);
    const Eigen::Vector3f expected = s * (inverse * c.nearest);
    EXPECT_NEAR(world[0], expected.x(), 1e-5f);
    EXPECT_NEAR(world[1], expected.y(), 1e-5f);
    EXPECT_NEAR(world[2], expected.z(), 1e-5f);
  }
  // Without a drawable frame the output stays.
  mode.getTracker()->setDrawableFrame(nullptr);
  float screen[2] = {cx * toScreen, cy * toScreen};
  float world[3] = {7, 7, 7};
  mode.getNearestPoint(screen, world);
  EXPECT_EQ(world[0], 7.0f);
}

TEST_F(ObjectTrackingLogicTest, KeyframeQueriesReadTheFirstMap) {
  struct Case {
    int keyframes;
    int width;  ///< answered for keyframe 0
  };
  // The size queries answer 0 when the first map has a single keyframe, although getMapKeyframe(0)
  // does return that keyframe; with two keyframes they give the real size.
  for (const Case& c : {Case{1, 0}, Case{2, test::kSmallWidth}}) {
    SCOPED_TRACE(c.keyframes);
    mode.unboot();
    registerFiles({writeMap("first.vxmap", c.keyframes, 10), writeMap("second.vxmap", 3, 10)});
    testing::internal::CaptureStdout();
    mode.boot();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(mode.getMapCount(), 2);
    EXPECT_NE(mode.getMapKeyframe(0), nullptr);
    EXPECT_EQ(mode.getMapKeyframeWidth(0), c.width);
    EXPECT_EQ(mode.getMapKeyframeHeight(0), c.width == 0 ? 0 : test::kSmallHeight);
    // The size is width times height, one byte per pixel.
    EXPECT_EQ(mode.getMapKeyframeSize(0), c.width == 0 ? 0 : test::kSmallWidth * test::kSmallHeight);
    // Keyframe 2 exists only in the second map.
    EXPECT_EQ(mode.getMapKeyframe(2), nullptr);
    EXPECT_EQ(mode.getMapKeyframeWidth(2), 0);
    EXPECT_EQ(mode.getMapKeyframe(-1), nullptr);
    // Counts of the current map: none before a frame.
    EXPECT_EQ(mode.getKeyframeCount(), 0);
    pushFlat();
    // One frame makes map 0 the current map even though nothing localises in it, and the counts
    // follow from then on.
    EXPECT_EQ(mode.getKeyframeCount(), c.keyframes);
    EXPECT_EQ(mode.getFeatureCount(), 10);
  }
  // This mode refuses to save even with maps loaded, and it must not leave an empty file behind
  // either.
  EXPECT_FALSE(mode.save((dir / "never.vxmap").string().c_str()));
  EXPECT_FALSE(fs::exists(dir / "never.vxmap"));
}

}  // namespace
}  // namespace orvexAR
