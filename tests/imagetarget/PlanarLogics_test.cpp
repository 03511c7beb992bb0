// The two planar logics that follow loaded maps, through the calls a wrapper
// makes: maps registered with addMap and booted, frames through trackFrame,
// states and published results read back.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "imagetarget/Map.h"
#include "imagetarget/RnTLogic.h"
#include "imagetarget/Tracker.h"
#include "imagetarget/TrackingLogic.h"
#include "tests/imagetarget/TargetScenes.h"

namespace orvexAR {
namespace {

namespace fs = std::filesystem;

// W and H size initialize, blank_ and the rendered image alike. trackFrame receives a bare pixel
// pointer, so a cv::Mat of any other size would be misread.
constexpr int W = 640;
constexpr int H = 480;

// Returns an existing, empty directory. The process id in the path keeps test processes running
// side by side apart; a second call with the same name deletes what the first call's user wrote
// there.
fs::path scratch(const std::string& name) {
  const fs::path dir = fs::path(testing::TempDir()) / ("planarlogics_" + std::to_string(getpid())) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

/// ".2dmap" files of the first `count` trained targets, named target<i>.
std::vector<std::string> savedTargets(const fs::path& dir, size_t count) {
  // A target that has no map or cannot be saved is skipped, so the list can be shorter than count
  // and later positions would no longer match the target numbers. SetUp therefore insists on
  // exactly three paths before a test uses them.
  std::vector<std::string> paths;
  const auto& targets = test::trainedTargets(count);
  for (size_t i = 0; i < count; ++i) {
    const std::string path = (dir / ("target" + std::to_string(i) + ".2dmap")).string();
    if (targets[i].map && targets[i].map->save(path, "")) paths.push_back(path);
  }
  return paths;
}

template <class Logic>
std::vector<Trackable*> track(Logic& logic, cv::Mat gray) {
  // The logic gets no row stride, so the rows must lie without gaps. The Mat is taken by value:
  // reassigning it leaves the caller's image alone, and the clone lives until trackFrame has
  // returned.
  if (!gray.isContinuous()) gray = gray.clone();
  return logic.trackFrame(gray.data, W, H, COLOR_FORMAT_GRAY8, nullptr);
}

class PlanarMapLogicsTest : public testing::Test {
 protected:
  void SetUp() override {
    // The standard size is a static setting shared by all frames, so it is set again for each
    // test, and before any target is trained or loaded.
    Frame::setStandardSize(test::kStandardWidth, test::kStandardHeight);
    paths_ = savedTargets(scratch("maps"), 3);
    ASSERT_EQ(paths_.size(), 3u);
  }
  std::vector<std::string> paths_;
  // One uniform gray value offers no corners, so neither localisation nor recognition can succeed
  // on this frame.
  cv::Mat blank_ = cv::Mat(H, W, CV_8UC1, cv::Scalar(90));
};

TEST_F(PlanarMapLogicsTest, TrackingLogicTriesTheMapsInTurnWhileLocalisationFails) {
  TrackingLogic logic;
  ASSERT_TRUE(logic.initialize(W, H, COLOR_TYPE_GRAY, nullptr, nullptr));
  for (const std::string& p : paths_) logic.addMap(FileInfo(p, false));
  logic.boot();
  ASSERT_EQ(logic.getState(), 3);
  ASSERT_EQ(logic.getMapCount(), 3);
  // The index is read after each frame and names the map that frame tried: 0, 1, 2, then round to
  // 0 and 1. The state stays at 3 throughout, because a failed attempt only moves on to the next
  // map.
  for (int expected : {0, 1, 2, 0, 1}) {
    EXPECT_TRUE(track(logic, blank_).empty());
    EXPECT_EQ(logic.getCurrentMapIndex(), expected);
    EXPECT_EQ(logic.getState(), 3);
  }
  EXPECT_EQ(logic.getMap(), nullptr);
  // Writing to /dev/null would succeed, so the false comes from the logic refusing to save and not
  // from a bad path.
  EXPECT_FALSE(logic.save("/dev/null"));
  // Booting again without the reload flag changes nothing; unboot sets it.
  logic.boot();
  EXPECT_EQ(logic.getMapCount(), 3);
}

TEST_F(PlanarMapLogicsTest, TrackingLogicStopsLoadingAtTheFirstBadMap) {
  TrackingLogic logic;
  ASSERT_TRUE(logic.initialize(W, H, COLOR_TYPE_GRAY, nullptr, nullptr));
  logic.addMap(FileInfo(paths_[0], false));
  // scratch makes the directory but no file in it, so this load fails. With the bad entry between
  // two good ones, a count of 1 shows that loading stopped; skipping the entry would have given 2.
  logic.addMap(FileInfo((scratch("missing") / "none.2dmap").string(), false));
  logic.addMap(FileInfo(paths_[1], false));
  logic.boot();
  EXPECT_EQ(logic.getMapCount(), 1);
  EXPECT_EQ(logic.getState(), 0);  // not every map loaded
}

TEST_F(PlanarMapLogicsTest, IdentifiersAndKeyframeQueries) {
  RnTLogic logic;
  ASSERT_TRUE(logic.initialize(W, H, COLOR_TYPE_GRAY, nullptr, nullptr));
  for (const std::string& p : paths_) logic.addMap(FileInfo(p, false));
  logic.boot();
  ASSERT_EQ(logic.getState(), 2);
  ASSERT_EQ(logic.getMapCount(), 3);
  EXPECT_EQ(logic.getMap(), nullptr);

  const char* uuid = logic.getMapUuidText(1);
  ASSERT_NE(uuid, nullptr);
  EXPECT_EQ(std::strlen(uuid), 32u);  // 32 characters and the terminator
  EXPECT_EQ(logic.getMapUuid(1), std::string(uuid));
  // With three maps the valid indices are 0 to 2, so 3 is the first one past the end. The text
  // form answers with a null pointer, the string form with an empty string.
  for (int bad : {-1, 3, 100}) {
    EXPECT_EQ(logic.getMapUuidText(bad), nullptr) << bad;
    EXPECT_EQ(logic.getMapUuid(bad), "") << bad;
  }
  // A trained map has one keyframe: pixels, but no size.
  EXPECT_NE(logic.getMapKeyframe(0), nullptr);
  // Three maps are loaded, yet index 1 already gives null: the argument counts keyframes, not
  // maps.
  EXPECT_EQ(logic.getMapKeyframe(1), nullptr);
  EXPECT_EQ(logic.getMapKeyframeWidth(0), 0);
  EXPECT_EQ(logic.getMapKeyframeHeight(0), 0);
  EXPECT_EQ(logic.getMapKeyframeSize(0), 0);

  // Nothing recognised in a blank frame: recognising goes on.
  EXPECT_TRUE(track(logic, blank_).empty());
  EXPECT_EQ(logic.getState(), 2);
  logic.unboot();
  EXPECT_EQ(logic.getState(), 0);
}

TEST_F(PlanarMapLogicsTest, RnTLogicRecognisesLocalisesAndPublishesAScaledImage) {
  RnTLogic logic;
  ASSERT_TRUE(logic.initialize(W, H, COLOR_TYPE_GRAY, nullptr, nullptr));
  for (const std::string& p : paths_) logic.addMap(FileInfo(p, false));
  logic.boot();
  // The middle target is shown, so the expected index 1 cannot be mistaken for a starting value of
  // 0.
  const cv::Mat& photo = test::trainedTargets(3)[1].photo;
  const test::ViewPose pose = test::viewPose(photo, test::View{0.0, 0.0, 1.2, 0.0});
  // The logic's camera has a focal length of the frame width.
  test::PlaneRenderer renderer(photo, 1.0);
  const cv::Mat image = renderer.render(test::PinholeIntrinsics{W, W, (W - 1) / 2.0, (H - 1) / 2.0}, pose.R, pose.t, W, H);
  bool published = false;
  // Recognising, localising and tracking may take several frames, so the same image is offered up
  // to 12 times until a result comes out in state 6. The emptiness check must come first, as
  // out[0] is read inside.
  for (int i = 0; i < 12 && !published; ++i) {
    const std::vector<Trackable*> out = track(logic, image);
    if (!out.empty() && logic.getState() == 6) {
      published = true;
      EXPECT_EQ(out[0]->getType(), "image");
      // The published name equals the stem of the file written by savedTargets, target1.2dmap.
      EXPECT_EQ(std::string(out[0]->getName()), "target1");
    }
  }
  EXPECT_TRUE(published) << "state " << logic.getState();
  EXPECT_EQ(logic.getCurrentMapIndex(), 1);
}

}  // namespace
}  // namespace orvexAR
