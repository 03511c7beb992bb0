// The mapping logic, through the calls a wrapper makes, on a rendered sweep
// of a photo: the preview before boot, and (MappingLogicThreaded, also run
// under ThreadSanitizer in CI) a whole build with the mapper thread running:
// reconstruction, tracking, keyframes, adjustments and the saved map.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imagetarget/Map.h"
#include "imagetarget/Mapper.h"
#include "imagetarget/MappingLogic.h"
#include "tests/imagetarget/MappingSequence.h"

namespace orvexAR {
namespace {

namespace fs = std::filesystem;

constexpr int W = 640;
constexpr int H = 480;

fs::path scratch(const std::string& name) {
  const fs::path dir = fs::path(testing::TempDir()) / ("mappinglogic_" + std::to_string(getpid())) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::vector<Trackable*> track(MappingLogic& logic, cv::Mat gray) {
  if (!gray.isContinuous()) gray = gray.clone();
  return logic.trackFrame(gray.data, W, H, COLOR_FORMAT_GRAY8, nullptr);
}

TEST(MappingLogicTest, PreviewRebuildsTheSingleFrameMapOnEveryFrameBeforeBoot) {
  Frame::setStandardSize(W, H);
  const cv::Mat photo = test::photo640("graf1.png");
  ASSERT_FALSE(photo.empty());
  MappingLogic logic;
  ASSERT_TRUE(logic.initialize(W, H, COLOR_TYPE_GRAY, nullptr, nullptr));
  const test::PinholeIntrinsics K{W, W, (W - 1) / 2.0, (H - 1) / 2.0};
  for (int i = 0; i < 3; ++i) {
    track(logic, test::sweepImage(photo, i, K));
    EXPECT_EQ(logic.getState(), 0);
    EXPECT_EQ(logic.getKeyframeCount(), 1);
    EXPECT_GT(logic.getFeatureCount(), 20);
  }
  EXPECT_EQ(logic.getMap(), nullptr);
  EXPECT_EQ(logic.getMapCount(), 0);
  EXPECT_EQ(logic.getMapUuidText(0), nullptr);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(logic.save((scratch("save") / "early.2dmap").c_str()));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Not save status."), std::string::npos);
}

TEST(MappingLogicThreaded, BuildsTracksAndSavesAMapWhileTheMapperThreadRuns) {
  Frame::setStandardSize(W, H);
  const cv::Mat photo = test::photo640("graf1.png");
  ASSERT_FALSE(photo.empty());
  MappingLogic logic;
  ASSERT_TRUE(logic.initialize(W, H, COLOR_TYPE_GRAY, nullptr, nullptr));
  const test::PinholeIntrinsics K{W, W, (W - 1) / 2.0, (H - 1) / 2.0};
  track(logic, test::sweepImage(photo, 0, K));  // preview
  logic.boot();
  EXPECT_EQ(logic.getState(), 1);

  bool tracking = false;
  int published = 0;
  for (int i = 0; i < 90; ++i) {
    const std::vector<Trackable*> out = track(logic, test::sweepImage(photo, i, K));
    const IOStatus state = logic.getState();
    if (state == 6) tracking = true;
    if (!out.empty()) {
      ++published;
      EXPECT_EQ(std::string(out[0]->getName()), MappingLogic::TRACKABLE_NAME);
    }
    // The application's thread asks while the mapper thread works.
    (void)logic.getKeyframeCount();
    (void)logic.getFeatureCount();
  }
  EXPECT_TRUE(tracking);
  EXPECT_GT(published, 0);
  EXPECT_GE(logic.getKeyframeCount(), 2);
  // Let the mapper finish its cycle, applying each adjustment in a frame.
  for (int i = 0; i < 400 && logic.getMapper()->isBusy(); ++i) {
    track(logic, test::sweepImage(photo, 89, K));
    usleep(2000);
  }
  const std::string path = (scratch("threaded") / "mapping.2dmap").string();
  testing::internal::CaptureStdout();
  const bool saved = logic.save(path.c_str());
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(saved) << said;
  Map loaded;
  if (saved) {
    EXPECT_TRUE(loaded.load(path));
    EXPECT_GE(loaded.getFrames().size(), 2u);
  }
  logic.unboot();
  EXPECT_EQ(logic.getState(), 0);
  EXPECT_FALSE(logic.getMapper()->isRunning());
}

}  // namespace
}  // namespace orvexAR
