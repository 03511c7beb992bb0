/*
 * Follows tracking results from the shared TrackedInfo store, where setters publish them, into
 * GuideInfoImpl, whose update call takes a snapshot that its getters then read. Depending on the
 * tracking status, the points are kept in world space or moved by the pose and projected. A new
 * publication is taken once, and whoever takes it first leaves nothing for the next reader. The
 * last test runs a writer thread against a reader to check that pose and points stay together.
 */
#include "runtime/GuideInfoImpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "runtime/TrackedInfo.h"

namespace orvexAR {
namespace {

const float IDENTITY[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The store is a singleton shared by all tests of the process, so it is cleared on both sides of
// each test. Clearing does not reset the keyframe count.
class GuideInfoTest : public testing::Test {
 protected:
  void SetUp() override { TrackedInfo::getInstance().clear(); }
  void TearDown() override { TrackedInfo::getInstance().clear(); }
  TrackedInfo& info = TrackedInfo::getInstance();
};

// A progress of -1 stands for no value, which differs from a real progress of 0. The cleared pose
// has 1 in its last element rather than being all zero.
TEST_F(GuideInfoTest, EmptyStoreReadsAsNothingPublished) {
  GuideInfoImpl guide;
  guide.update();
  EXPECT_EQ(guide.getFeatureCount(), 0);
  EXPECT_EQ(guide.getInitializingProgress(), -1.0f);
  for (int i = 0; i < TrackedInfo::BOX_FLOATS; ++i) EXPECT_EQ(guide.getBoundingBox()[i], 0.0f);
  EXPECT_EQ(guide.getTagAnchors(), nullptr);
  EXPECT_EQ(info.getTrackingPose()[15], 1.0f);
}

// With status 0 the points pass through unprojected, including those with negative z, and the
// stored progress of 0.7 is hidden behind -1.
TEST_F(GuideInfoTest, InitialStateKeepsWorldPoints) {
  const float pts[9] = {1, 2, 3, 4, 5, 6, -7, 8, -9};
  info.setTrackingStatus(0);
  info.setInitializingProgress(0.7f);
  info.setFeatureInfo(IDENTITY, pts, 3);
  GuideInfoImpl guide;
  guide.update();
  ASSERT_EQ(guide.getFeatureCount(), 3);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(guide.getFeatureBuffer()[i], pts[i]);
  EXPECT_EQ(guide.getInitializingProgress(), -1.0f);  // whatever was stored
}

// With status 6 the point (1, 2, 4) is divided by its z and becomes (0.25, 0.5, 1). The point (1,
// 1, -2) lies behind the camera and is left out, so two published points give a count of 1.
TEST_F(GuideInfoTest, TrackingStateProjectsAndDropsPointsBehind) {
  info.setTrackingStatus(6);
  info.setInitializingProgress(0.5f);
  const float pts[6] = {1, 2, 4, 1, 1, -2};
  info.setFeatureInfo(IDENTITY, pts, 2);
  GuideInfoImpl guide;
  guide.update();
  ASSERT_EQ(guide.getFeatureCount(), 1);
  EXPECT_FLOAT_EQ(guide.getFeatureBuffer()[0], 0.25f);
  EXPECT_FLOAT_EQ(guide.getFeatureBuffer()[1], 0.5f);
  EXPECT_FLOAT_EQ(guide.getFeatureBuffer()[2], 1.0f);
  EXPECT_EQ(guide.getInitializingProgress(), 0.5f);

  // A single point is written even when it is behind the camera.
  const float behind[3] = {2, 4, -2};
  // Dividing by the negative z gives 2 / -2 = -1 and 4 / -2 = -2.
  info.setFeatureInfo(IDENTITY, behind, 1);
  guide.update();
  ASSERT_EQ(guide.getFeatureCount(), 1);
  EXPECT_FLOAT_EQ(guide.getFeatureBuffer()[0], -1.0f);
  EXPECT_FLOAT_EQ(guide.getFeatureBuffer()[1], -2.0f);
}

TEST_F(GuideInfoTest, PoseTranslationIsAppliedColumnMajor) {
  info.setTrackingStatus(5);
  float pose[16];
  std::copy(IDENTITY, IDENTITY + 16, pose);
  pose[12] = 1;   // t = (1, 0, 2)
  pose[14] = 2;
  const float pts[3] = {1, 0, 2};
  info.setFeatureInfo(pose, pts, 1);
  GuideInfoImpl guide;
  guide.update();
  // The point (1, 0, 2) plus the translation (1, 0, 2) is (2, 0, 4), and 2 / 4 = 0.5.
  EXPECT_FLOAT_EQ(guide.getFeatureBuffer()[0], 0.5f);
}

// Asking the store for its vertex count marks the publication as read. The second update then
// finds nothing new, and the guide keeps its one point instead of the two published since.
TEST_F(GuideInfoTest, ReadingTheCountConsumesTheUpdate) {
  info.setTrackingStatus(0);
  const float a[3] = {1, 1, 1};
  info.setFeatureInfo(IDENTITY, a, 1);
  GuideInfoImpl guide;
  guide.update();
  const float b[6] = {2, 2, 2, 3, 3, 3};
  info.setFeatureInfo(IDENTITY, b, 2);
  EXPECT_EQ(info.getFeatureVertexCount(), 2);  // e.g. a wrapper's getFeatureCount
  guide.update();
  EXPECT_EQ(guide.getFeatureCount(), 1);  // nothing new: the old snapshot stays
}

// The count is limited on the store's side, so readers can size their buffers by MAX_FEATURES.
TEST_F(GuideInfoTest, CountsAboveTheLimitAreCapped) {
  std::vector<float> many(3 * 1500, 1.0f);
  info.setFeatureInfo(IDENTITY, many.data(), 1500);
  EXPECT_EQ(info.getFeatureVertexCount(), TrackedInfo::MAX_FEATURES);
}

// The two texts differ in one digit and have equal length, so a change test based on length alone
// would miss the move.
TEST_F(GuideInfoTest, AnchorsAreComparedByTheirBytes) {
  info.setTrackingStatus(5);
  const float p[3] = {0, 0, 1};
  const std::string first = R"({"Anchors":[{"name":"a","positionX":1.0}]})";
  const std::string moved = R"({"Anchors":[{"name":"a","positionX":2.0}]})";
  ASSERT_EQ(first.size(), moved.size());
  GuideInfoImpl guide;
  info.setTagAnchors(first.data(), static_cast<int>(first.size()));
  info.setFeatureInfo(IDENTITY, p, 1);
  guide.update();
  // Built from pointer and length together, so the check does not depend on a terminator.
  EXPECT_EQ(std::string(guide.getTagAnchors(), guide.getTagAnchorsLength()), first);
  // A moved anchor keeps the text's length; it must still show.
  info.setTagAnchors(moved.data(), static_cast<int>(moved.size()));
  EXPECT_EQ(info.getTagAnchors(), moved);
  info.setFeatureInfo(IDENTITY, p, 1);
  guide.update();
  EXPECT_EQ(std::string(guide.getTagAnchors(), guide.getTagAnchorsLength()), moved);
}

TEST_F(GuideInfoTest, ClearedStoreEmptiesTheSnapshotButKeepsAnchors) {
  info.setTrackingStatus(5);
  const float p[3] = {0, 0, 1};
  float box[27];
  for (int i = 0; i < 27; ++i) box[i] = float(i + 1);
  const std::string anchors = R"({"Anchors":[]})";
  info.setBoundingBox(box);
  info.setTagAnchors(anchors.data(), static_cast<int>(anchors.size()));
  info.setKeyframeCount(4);
  info.setFeatureInfo(IDENTITY, p, 1);
  GuideInfoImpl guide;
  guide.update();
  EXPECT_EQ(guide.getKeyframeCount(), 4);
  EXPECT_EQ(guide.getBoundingBox()[26], 27.0f);

  // Clearing counts as something new for the guide: the next update empties points and box, while
  // keyframe count and anchors stay until the guide itself is cleared.
  info.clear();  // a mode's unboot
  guide.update();
  EXPECT_EQ(guide.getFeatureCount(), 0);
  EXPECT_EQ(guide.getBoundingBox()[26], 0.0f);
  EXPECT_EQ(guide.getKeyframeCount(), 4);  // clear keeps the keyframe count
  EXPECT_EQ(guide.getTagAnchorsLength(), static_cast<int>(anchors.size()));

  guide.clear();
  EXPECT_EQ(guide.getKeyframeCount(), 0);
  EXPECT_EQ(guide.getTagAnchors(), nullptr);
}

// A reader must see one frame's pose and points together while the
// tracking thread publishes frame after frame.
TEST(GuideInfoThreaded, SnapshotsAreConsistentWhileAWriterPublishes) {
  TrackedInfo& info = TrackedInfo::getInstance();
  info.clear();
  info.setTrackingStatus(0);
  std::atomic<bool> stop{false};
  // Each frame number is written into pose[12] and every coordinate, and it sets the number of
  // points. Frame 73, for example, has 1 + 73 % 50 = 24 points, all with the value 73. A snapshot
  // mixing two frames breaks one of these relations.
  std::thread writer([&] {
    std::vector<float> pts(3 * 50);
    float pose[16];
    for (int frame = 1; !stop.load(); ++frame) {
      std::copy(IDENTITY, IDENTITY + 16, pose);
      pose[12] = float(frame);
      for (float& v : pts) v = float(frame);
      info.setFeatureInfo(pose, pts.data(), 1 + frame % 50);
    }
  });
  GuideInfoImpl guide;
  int checked = 0;
  // Ends the loop after 5 seconds, so a writer that publishes nothing leads to a failed check
  // below rather than a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (checked < 500 && std::chrono::steady_clock::now() < deadline) {
    TrackedInfo::Snapshot snap;
    // A false result means that nothing was published since the last take, so the reader tries
    // again.
    if (!info.takeUpdate(snap)) continue;
    if (snap.vertices.empty()) continue;  // the cleared state before the first frame
    const float frame = snap.pose[12];
    ASSERT_EQ(static_cast<int>(snap.vertices.size()) / 3, 1 + static_cast<int>(frame) % 50);
    for (float v : snap.vertices) ASSERT_EQ(v, frame);
    guide.update();
    ++checked;
  }
  // Must come before join, because the writer loops until it sees the flag.
  stop = true;
  writer.join();
  EXPECT_GT(checked, 0);
  info.clear();
}

}  // namespace
}  // namespace orvexAR
