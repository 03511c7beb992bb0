// The image-target mode through the calls its wrapper makes: entries
// registered with addMap and booted, frames through trackFrame, the
// published trackables read back.

#include "imagetarget/SuperImageLogic.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cloud/CloudData.h"
#include "cloud/CloudTrackablePool.h"
#include "imagetarget/Map.h"
#include "tests/imagetarget/TargetScenes.h"

namespace orvexAR {
namespace {

namespace fs = std::filesystem;
using test::View;

constexpr int W = 640;
constexpr int H = 480;
const char* kPhoto = "graf1.png";

/// Frames rendered as the mode assumes them: focal length = frame width.
cv::Mat renderAt(const cv::Mat& photo, const test::ViewPose& pose, const test::RenderOptions& options = {}) {
  test::PlaneRenderer renderer(photo, 1.0);
  return renderer.render(test::PinholeIntrinsics{W, W, (W - 1) / 2.0, (H - 1) / 2.0}, pose.R, pose.t, W, H,
                         options);
}

std::string imageEntry(const std::string& path, const std::string& width, const std::string& extra = "") {
  return "{\"image\":\"add_image\",\"image_path\":\"" + path + "\",\"image_width\":" + width + extra + "}";
}

/// A folder of this process below the test temp folder.
/// What `body` writes to standard output.
template <class Body>
std::string captureStdout(Body body) {
  testing::internal::CaptureStdout();
  body();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

fs::path scratch(const std::string& name) {
  const fs::path dir = fs::path(testing::TempDir()) / ("superimage_" + std::to_string(getpid())) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

class SuperImageLogicTest : public testing::Test {
 protected:
  void SetUp() override {
    Frame::setStandardSize(test::kStandardWidth, test::kStandardHeight);
    photo = test::loadTestImage(kPhoto);
    ASSERT_FALSE(photo.empty()) << "is " << kPhoto << " fetched?";
    ASSERT_TRUE(mode.initialize(W, H, COLOR_TYPE_GRAY, nullptr, nullptr));
  }

  void bootWith(const std::vector<std::string>& entries) {
    for (const std::string& e : entries) mode.addMap(FileInfo(e, false));
    mode.boot();
  }

  std::vector<Trackable*> track(cv::Mat gray) {
    if (!gray.isContinuous()) gray = gray.clone();
    return mode.trackFrame(gray.data, W, H, COLOR_FORMAT_GRAY8, nullptr);
  }

  /// Frames of one view until it is tracked (state 6); the frames used.
  int trackUntilFound(const test::ViewPose& pose, int most = 8) {
    const cv::Mat frame = renderAt(photo, pose);
    for (int i = 1; i <= most; ++i) {
      track(frame);
      if (mode.getState() == 6) return i;
    }
    return -1;
  }

  cv::Mat photo;
  SuperImageLogic mode;
};

// ---------------------------------------------------------------------------
// Entries

TEST_F(SuperImageLogicTest, ImageEntriesLoadOrFailOneByOne) {
  const std::string path = test::testDataPath(kPhoto);
  struct Row {
    std::string entry;
    float scale;  // 0: the entry fails
  } rows[] = {
      {imageEntry(path, "0.25"), 0.25f},
      {imageEntry(path, "0"), 1.0f},
      {imageEntry(path, "-3"), 1.0f},
      {imageEntry(path, "\"wide\""), 0},
      {"{\"image\":\"add_image\",\"image_width\":0.2}", 0},
      {"{\"image\":\"add_image\",\"image_path\":\"" + path + "\"}", 0},
      {imageEntry("/nonexistent/none.png", "0.2"), 0},
      {"{\"image\":\"add_image\",\"image_path\":", 0},
      {"{\"image\": 5, \"image_path\": 7, \"image_width\": 1}", 0},
      {"plain text", 0},
      // Rectangles: the element with a text value, the one out of the int
      // range and the one missing a key are skipped; the last one holds.
      {imageEntry(path, "0.5",
                  ",\"inclusion\":[{\"x\":\"0\",\"y\":0,\"width\":10,\"height\":10},"
                  "{\"x\":0,\"y\":0,\"width\":4294967296,\"height\":10},{\"x\":0,\"y\":0,\"width\":10},"
                  "{\"x\":0,\"y\":0,\"width\":640,\"height\":480}],\"exclusion\":[{\"x\":1.5,\"y\":0,"
                  "\"width\":10,\"height\":10}]"),
       0.5f},
  };
  std::vector<std::string> entries;
  std::vector<float> expected;
  for (const Row& row : rows) {
    entries.push_back(row.entry);
    if (row.scale > 0) expected.push_back(row.scale);
  }
  const std::string out = captureStdout([&] { bootWith(entries); });
  ASSERT_EQ(mode.getMapCount(), static_cast<int>(expected.size())) << out;
  for (size_t i = 0; i < expected.size(); ++i) {
    Map* map = mode.getLoadedMap(static_cast<int>(i));
    EXPECT_EQ(map->getName(), "graf1");
    EXPECT_FLOAT_EQ(map->getScale(), expected[i]) << i;
  }
  for (const Row& row : rows) {
    const bool reported = out.find("fail to load " + row.entry) != std::string::npos;
    EXPECT_EQ(reported, row.scale == 0) << row.entry;
  }
  EXPECT_NE(out.find("success to load graf1"), std::string::npos);
  EXPECT_EQ(mode.getState(), 2);
}

TEST_F(SuperImageLogicTest, CloudEntriesInBothFormsAndMapFiles) {
  const fs::path dir = scratch("cloud");
  const std::string image = test::testDataPath(kPhoto);
  const std::string saved = (dir / "graf1.2dmap").string();
  // The image form trains, saves and registers the decoded metadata;
  // "aGVsbG8=" is "hello".
  const std::string imageForm = "{\"cloud\":\"add_image\",\"cloud_image_path\":\"" + image + "\",\"output_path\":\"" +
                                saved + "\",\"image_width\":0.3,\"cloud_name\":\"poster\",\"cloud_meta\":\"aGVsbG8=\"}";
  // A save into a missing folder fails; the target loads all the same.
  const std::string unsaved = "{\"cloud\":\"add_image\",\"cloud_image_path\":\"" + image +
                              "\",\"output_path\":\"/nonexistent/x.2dmap\",\"image_width\":-1}";
  std::string out = captureStdout([&] { bootWith({imageForm, unsaved}); });
  ASSERT_EQ(mode.getMapCount(), 2) << out;
  EXPECT_NE(out.find("save 2dmap " + saved), std::string::npos);
  ASSERT_TRUE(fs::exists(saved));
  EXPECT_FLOAT_EQ(mode.getLoadedMap(0)->getScale(), 0.3f);
  EXPECT_FLOAT_EQ(mode.getLoadedMap(1)->getScale(), 1.0f);
  auto record = CloudTrackablePool::getInstance()->getCloudData("graf1");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->getCloudName(), "poster");
  EXPECT_EQ(record->getCloudMetaData(), "hello");

  // The map form loads the saved file, named by its stem (a '.' in a folder
  // name does not count); a broken map file fails alone.
  const fs::path dotted = dir / "v1.2" / "target.copy.2dmap";
  fs::create_directories(dotted.parent_path());
  fs::copy_file(saved, dotted);
  const std::string broken = (dir / "broken.2dmap").string();
  std::ofstream(broken) << "not a map";
  const std::string mapForm = "{\"cloud\":\"add_image\",\"cloud_2dmap_path\":\"" + saved + "\",\"image_width\":0.3}";
  const std::vector<std::string> failing = {
      "{\"cloud\":\"add_image\",\"cloud_2dmap_path\":\"" + saved + "\"}",                     // no width
      "{\"cloud\":\"add_image\",\"cloud_image_path\":\"" + image + "\",\"image_width\":1}",  // no output path
      broken,
  };
  mode.unboot();
  out = captureStdout([&] {
    bootWith({mapForm, failing[0], failing[1], dotted.string(), failing[2]});
  });
  ASSERT_EQ(mode.getMapCount(), 2) << out;
  EXPECT_EQ(mode.getLoadedMap(0)->getName(), "graf1");
  EXPECT_EQ(mode.getLoadedMap(1)->getName(), "target.copy");
  for (const std::string& f : failing) EXPECT_NE(out.find("fail to load " + f), std::string::npos) << f;
}

TEST(SuperImageLogicStem, AfterTheLastSeparatorUpToTheLastDot) {
  const std::pair<const char*, const char*> rows[] = {
      {"a/b/c.2dmap", "c"},         {"dir.v2/name", "name"}, {"dir.v2\\x.y.png", "x.y"},
      {"plain", "plain"},           {"/tmp/.hidden", ""},    {"", ""},
      {"folder/", ""},
  };
  for (const auto& [path, stem] : rows) EXPECT_EQ(SuperImageLogic::fileStem(path), stem) << path;
}

TEST_F(SuperImageLogicTest, MapQueriesAnswerNullOutOfRange) {
  EXPECT_EQ(mode.getMapUuidText(0), nullptr);
  EXPECT_EQ(mode.getMapKeyframe(0), nullptr);
  bootWith({imageEntry(test::testDataPath(kPhoto), "0.2")});
  ASSERT_EQ(mode.getMapCount(), 1);
  for (int bad : {-1, 1, 1000}) {
    EXPECT_EQ(mode.getMapUuidText(bad), nullptr) << bad;
    EXPECT_EQ(mode.getMapUuid(bad), "") << bad;
    EXPECT_EQ(mode.getMapKeyframe(bad), nullptr) << bad;
  }
  const char* uuid = mode.getMapUuidText(0);
  ASSERT_NE(uuid, nullptr);
  EXPECT_EQ(uuid[SuperImageLogic::UUID_LENGTH], '\0');
  EXPECT_EQ(std::string(uuid), mode.getLoadedMap(0)->getUuid().substr(0, SuperImageLogic::UUID_LENGTH));
  EXPECT_EQ(mode.getMapUuidText(0), uuid) << "one buffer for every answer";
  EXPECT_NE(mode.getMapKeyframe(0), nullptr);
  // A single keyframe: the size accessors answer 0.
  EXPECT_EQ(mode.getMapKeyframeSize(0), 0);
  EXPECT_EQ(mode.getMapKeyframeWidth(0), 0);
  EXPECT_FALSE(mode.save("/tmp/x"));
}

// ---------------------------------------------------------------------------
// Tracking

TEST_F(SuperImageLogicTest, NothingLoadedPublishesState0AndNoTrackable) {
  const auto published = track(renderAt(photo, test::viewPose(photo, View{0, 0, 1.2, 0})));
  EXPECT_TRUE(published.empty());
  EXPECT_EQ(mode.getState(), 0);
  EXPECT_EQ(mode.getTrackedObject()->getStatus(), 0);
}

TEST_F(SuperImageLogicTest, FindsTracksAndPublishesTheTargetWithItsPose) {
  bootWith({imageEntry(test::testDataPath(kPhoto), "0.5")});
  ASSERT_EQ(mode.getMapCount(), 1);
  const float aspect = static_cast<float>(photo.rows) / static_cast<float>(photo.cols);
  // A slow pan: found within a few frames, then tracked on every frame.
  int tracked = 0;
  for (int i = 0; i < 12; ++i) {
    const test::ViewPose truth = test::viewPose(photo, View{10.0 + 1.5 * i, 30.0, 1.3, 5.0});
    const auto published = track(renderAt(photo, truth));
    if (mode.getState() != 6) {
      EXPECT_LT(i, 4) << "lost at frame " << i;
      continue;
    }
    ++tracked;
    ASSERT_EQ(published.size(), 1u);
    const Trackable* t = published[0];
    EXPECT_EQ(t->getType(), "image");
    EXPECT_STREQ(t->getName(), "graf1");
    EXPECT_FLOAT_EQ(t->getWidth(), 0.5f);
    EXPECT_NEAR(t->getHeight(), 0.5f * aspect, 0.01f);
    const float* m = t->getPose();
    Eigen::Matrix3f R;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) R(r, c) = m[c * 4 + r];
    SE3 pose;
    pose.setRotation(SO3(R));
    pose.setTranslation(Eigen::Vector3f(m[12], m[13], m[14]) / 0.5f);
    EXPECT_LT(test::rotationErrorDegrees(pose, truth.targetToCamera), 2.0) << i;
    EXPECT_LT(test::translationError(pose, truth.targetToCamera), 0.03 * truth.distance) << i;
  }
  EXPECT_GE(tracked, 9);
  EXPECT_EQ(mode.getKeyframeCount(), 1);
  EXPECT_GT(mode.getFeatureCount(), 0);
  EXPECT_GT(mode.getTrackedObject()->featureCount, 0);
}

TEST_F(SuperImageLogicTest, SwitchingKindsWhileTrackingStartsAgainAndTracks) {
  bootWith({imageEntry(test::testDataPath(kPhoto), "0.2")});
  const test::ViewPose view = test::viewPose(photo, View{15, 60, 1.3, 0});
  ASSERT_GT(trackUntilFound(view), 0);
  struct Step {
    void (SuperImageLogic::*enable)();
    SuperImageLogic::TrackingKind kind;
  } steps[] = {{&SuperImageLogic::enableMultiTracking, SuperImageLogic::MULTI},
               {&SuperImageLogic::enableNormalTracking, SuperImageLogic::NORMAL},
               {&SuperImageLogic::enableExtendedTracking, SuperImageLogic::EXTENDED},
               {&SuperImageLogic::enableMultiTracking, SuperImageLogic::MULTI}};
  for (const Step& step : steps) {
    (mode.*step.enable)();
    EXPECT_EQ(mode.getTrackingKind(), step.kind);
    EXPECT_EQ(mode.getState(), 2);
    ASSERT_GT(trackUntilFound(view), 0) << step.kind;
    // Tracked frames publish the target in every kind.
    const auto published = track(renderAt(photo, view));
    ASSERT_EQ(published.size(), 1u) << step.kind;
    EXPECT_STREQ(published[0]->getName(), "graf1");
    EXPECT_EQ(published[0]->getType(), "image");
  }
  // Switching to the kind already on changes nothing.
  mode.enableMultiTracking();
  EXPECT_EQ(mode.getState(), 6);
}

TEST_F(SuperImageLogicTest, UnbootAndBootCyclesKeepTheMaps) {
  bootWith({imageEntry(test::testDataPath(kPhoto), "0.2")});
  const test::ViewPose view = test::viewPose(photo, View{5, 0, 1.2, 0});
  for (int cycle = 0; cycle < 3; ++cycle) {
    ASSERT_GT(trackUntilFound(view), 0) << cycle;
    mode.unboot();
    EXPECT_EQ(mode.getState(), 0);
    EXPECT_TRUE(track(renderAt(photo, view)).empty()) << "state 0 publishes nothing";
    mode.boot();  // nothing registered: the loaded maps start again
    EXPECT_EQ(mode.getState(), 2);
    EXPECT_EQ(mode.getMapCount(), 1);
  }
  // A boot with entries replaces the maps.
  mode.unboot();
  bootWith({imageEntry(test::testDataPath(kPhoto), "0.4"), "missing.2dmap"});
  ASSERT_EQ(mode.getMapCount(), 1);
  EXPECT_FLOAT_EQ(mode.getLoadedMap(0)->getScale(), 0.4f);
  ASSERT_GT(trackUntilFound(view), 0);
}

TEST_F(SuperImageLogicTest, JitterFilterSteadiesAStaticTarget) {
  bootWith({imageEntry(test::testDataPath(kPhoto), "1")});
  const test::ViewPose view = test::viewPose(photo, View{20, 45, 1.4, 0});
  auto spread = [&](bool filtering) {
    mode.setJitterFiltering(filtering);
    mode.unboot();
    mode.boot();
    std::vector<Eigen::Vector3f> rs;
    for (uint32_t i = 0; i < 24; ++i) {
      test::RenderOptions noisy;
      noisy.noiseSigma = 6.0;
      noisy.seed = 100 + i;
      const auto published = track(renderAt(photo, view, noisy));
      if (published.size() == 1 && i >= 4) {
        const float* m = published[0]->getPose();
        Eigen::Matrix3f R;
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 3; ++c) R(r, c) = m[c * 4 + r];
        rs.push_back(SO3(R).log());
      }
    }
    EXPECT_GE(rs.size(), 15u);
    Eigen::Vector3f mean = Eigen::Vector3f::Zero();
    for (const auto& r : rs) mean += r;
    mean /= static_cast<float>(rs.size());
    double sum = 0;
    for (const auto& r : rs) sum += (r - mean).squaredNorm();
    return std::sqrt(sum / static_cast<double>(rs.size()));
  };
  const double raw = spread(false);
  const double filtered = spread(true);
  // The filter smooths the rotation (the translation passes through it).
  EXPECT_LT(filtered, 0.6 * raw) << "raw " << raw << " filtered " << filtered;
}


// ---------------------------------------------------------------------------
// Accuracy over a sequence

/// Pixel of a camera-frame point through the projection the app reads
/// (f = frame width).
Eigen::Vector2f pixelOf(const Eigen::Vector3f& c) {
  return Eigen::Vector2f(W * c.x() / c.z() + (W - 1) / 2.0f, W * c.y() / c.z() + (H - 1) / 2.0f);
}

bool inFrame(const Eigen::Vector2f& p) { return p.x() >= 0 && p.y() >= 0 && p.x() < W && p.y() < H; }

/// The target's corners about its centre (photo widths).
std::array<Eigen::Vector3f, 4> targetCorners(const cv::Mat& photo) {
  const float hw = 0.5f, hh = 0.5f * static_cast<float>(photo.rows) / static_cast<float>(photo.cols);
  return {Eigen::Vector3f(-hw, -hh, 0), Eigen::Vector3f(hw, -hh, 0), Eigen::Vector3f(hw, hh, 0),
          Eigen::Vector3f(-hw, hh, 0)};
}

/// Distance in pixels between a target point drawn with a target-to-camera
/// pose (translation in photo widths) and with the truth.
double drawnError(const Eigen::Vector3f& point, const SE3& pose, const SE3& truth) {
  const Eigen::Vector3f a = pose * point, b = truth * point;
  return a.z() > 0.0f && b.z() > 0.0f ? static_cast<double>((pixelOf(a) - pixelOf(b)).norm()) : 1e9;
}

/// Mean error of the target's four corners.
double cornerError(const cv::Mat& photo, const SE3& pose, const SE3& truth) {
  double sum = 0;
  for (const Eigen::Vector3f& c : targetCorners(photo)) sum += drawnError(c, pose, truth);
  return sum / 4.0;
}

/// Largest error over a grid of target points that the truth shows inside
/// the frame: how far the drawn target strays where it is seen.
double visibleError(const cv::Mat& photo, const SE3& pose, const SE3& truth) {
  const float hh = 0.5f * static_cast<float>(photo.rows) / static_cast<float>(photo.cols);
  double worst = 0;
  for (int j = 0; j <= 10; ++j) {
    for (int i = 0; i <= 10; ++i) {
      const Eigen::Vector3f c(-0.5f + 0.1f * static_cast<float>(i), hh * (-1.0f + 0.2f * static_cast<float>(j)), 0.0f);
      const Eigen::Vector3f seen = truth * c;
      if (seen.z() > 0.0f && inFrame(pixelOf(seen))) worst = std::max(worst, drawnError(c, pose, truth));
    }
  }
  return worst;
}

/// How much of the target's outline lies in the frame.
enum class InView { WHOLLY, PARTLY, OUT };

InView inView(const cv::Mat& photo, const SE3& truth) {
  int inside = 0;
  float minX = 1e9f, maxX = -1e9f;
  for (const Eigen::Vector3f& c : targetCorners(photo)) {
    const Eigen::Vector2f p = pixelOf(truth * c);
    if (inFrame(p)) ++inside;
    minX = std::min(minX, p.x());
    maxX = std::max(maxX, p.x());
  }
  if (inside == 4) return InView::WHOLLY;
  return maxX < 0 || minX >= W ? InView::OUT : InView::PARTLY;
}

TEST_F(SuperImageLogicTest, TargetSlidingOutAndBackIsTrackedWhileInViewAndPosedRight) {
  bootWith({imageEntry(test::testDataPath(kPhoto), "1")});
  // The camera slides sideways (fastest at the start and the end) until the
  // target has left the view, then comes back. While the target is wholly
  // in view it is tracked on every frame but the first (found, then
  // verified); every published pose draws the target within 20 pixels
  // where it is seen, and, when it is wholly seen, its corners too.
  constexpr int kFrames = 80;
  int wholly = 0, posedWholly = 0, wrong = 0;
  std::string log;
  for (int i = 0; i < kFrames; ++i) {
    const double s = static_cast<double>(i) / (kFrames - 1);
    const test::ViewPose truth =
        test::viewPose(photo, View{10, 0, 1.8, 0}, cv::Vec3d(1.6 * std::sin(M_PI * s), 0, 0));
    const auto published = track(renderAt(photo, truth));
    const InView seen = inView(photo, truth.targetToCamera);
    double error = -1.0;
    if (published.size() == 1) {
      const float* m = published[0]->getPose();
      Eigen::Matrix3f R;
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) R(r, c) = m[c * 4 + r];
      SE3 pose;
      pose.setRotation(SO3(R));
      pose.setTranslation(Eigen::Vector3f(m[12], m[13], m[14]));
      error = seen == InView::WHOLLY ? cornerError(photo, pose, truth.targetToCamera)
                                     : visibleError(photo, pose, truth.targetToCamera);
      if (error > 20.0) ++wrong;
    }
    if (seen == InView::WHOLLY) {
      ++wholly;
      if (published.size() == 1) ++posedWholly;
    }
    log += std::to_string(i) + ":" + "WPO"[static_cast<int>(seen)] + ":s" + std::to_string(mode.getState()) + ":" +
           (error < 0 ? std::string("-") : std::to_string(static_cast<int>(error * 10) / 10.0).substr(0, 5)) + " ";
  }
  EXPECT_EQ(wrong, 0) << log;
  EXPECT_GE(posedWholly, wholly - 1) << log;
}

// The application's threads query the mode, pause and resume it and switch
// its tracking kind while the tracking thread processes frames.
class SuperImageLogicThreaded : public SuperImageLogicTest {};

TEST_F(SuperImageLogicThreaded, QueriesAndSwitchesBesideFrames) {
  bootWith({imageEntry(test::testDataPath(kPhoto), "0.2")});
  const cv::Mat frame = renderAt(photo, test::viewPose(photo, View{10, 0, 1.2, 0}));
  std::atomic<bool> done{false};
  std::thread application([&] {
    int round = 0;
    while (!done.load()) {
      mode.pause();
      mode.resume();
      EXPECT_EQ(mode.getMapCount(), 1);
      EXPECT_NE(mode.getMapUuidText(0), nullptr);
      (void)mode.getKeyframeCount();
      (void)mode.getFeatureCount();
      if (++round % 50 == 0) {
        if (round % 100 == 0) {
          mode.enableNormalTracking();
        } else {
          mode.enableMultiTracking();
        }
      }
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 12; ++i) track(frame);
  done = true;
  application.join();
  EXPECT_GT(mode.getState(), 0);
}

}  // namespace
}  // namespace orvexAR
