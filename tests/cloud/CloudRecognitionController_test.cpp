// The cloud recognition controller on a fake manager port, a fake request
// and a fake download: one pass step by step, the credential test, the
// states of start, stop, restart and the manual pass, stops during a
// request and during a download, and the loop's bounded wait.

#include "cloud/OvxCloudRecognitionController.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <thread>

#include "cloud/CameraMonitor.h"
#include "cloud/CloudCommand.h"
#include "cloud/CloudRecognitionLocalData.h"
#include "cloud/CloudRecognizerCache.h"
#include "cloud/CloudServiceSettings.h"
#include "tests/cloud/CloudFakes.h"
#include "tests/cloud/CloudNetworkFake.h"
#include "tests/cloud/LoopbackService.h"
#include "tests/support/TestData.h"

namespace orvexAR::test {
namespace {

constexpr const char* SECRET_ID = "ctl-test-id-77";
constexpr const char* SECRET_KEY = "ctl-test-key-4242";

/// The photo as a 640 x 480 image of `format` (gray, three- or four-byte colour).
std::shared_ptr<const CloudImage> photoImage(ColorFormat format = COLOR_FORMAT_GRAY8, int index = 1) {
  cv::Mat photo = loadTestImage("graf1.png", format != COLOR_FORMAT_GRAY8);
  cv::resize(photo, photo, cv::Size(640, 480), 0, 0, cv::INTER_AREA);
  if (format == COLOR_FORMAT_BGRA8888) cv::cvtColor(photo, photo, cv::COLOR_BGR2BGRA);
  std::vector<unsigned char> pixels(photo.data, photo.data + photo.total() * photo.elemSize());
  return std::make_shared<CloudImage>(640, 480, format, index, 0, std::move(pixels));
}

/// The calls of each pass's completion.
class Results {
 public:
  OvxCloudRecognitionController::Completion completion() {
    return [this](bool ok) { calls_.add(ok); };
  }
  std::vector<bool> waitFor(size_t n, double seconds = 10.0) { return calls_.waitFor(n, seconds); }

 private:
  Calls<bool> calls_;
};

class CloudControllerTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = CloudServiceSettings::current();
    CloudServiceSettings settings = saved_;
    settings.documentsFolder = folder_.path() + "/documents";
    settings.passTimeout = 40.0;
    CloudServiceSettings::set(settings);
    controller_.setCloudRecognitionSecretId(SECRET_ID, SECRET_KEY);
    port_.setImage(photoImage());
  }
  void TearDown() override { CloudServiceSettings::set(saved_); }

  std::string documents() const { return folder_.path() + "/documents"; }
  /// Waits until the state is `state` (bounded); whether it came.
  bool waitState(int state, double seconds = 5.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (controller_.getCloudStatus() != state) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  TempFolder folder_;
  CloudServiceSettings saved_;
  FakeCloudPort port_;
  FakeCloudNetwork net_;
  CameraMonitor monitor_;
  CloudRecognizerCache cache_{port_};
  OvxCloudRecognitionController controller_{port_, cache_, monitor_, net_.services()};
};

TEST_F(CloudControllerTest, APassTrainsTheDownloadedImageThenLoadsItsMap) {
  // Stopped (54): a pass sends nothing.
  EXPECT_EQ(controller_.getCloudStatus(), CLOUD_STATE_STOPPED);
  Results stopped;
  controller_.getCloudRecognitionImage(photoImage(), stopped.completion());
  EXPECT_EQ(stopped.waitFor(1), std::vector<bool>{false});
  EXPECT_EQ(net_.requestCount(), 0u);

  controller_.setAutoEnable(false);
  controller_.findImageOfCloudRecognition();  // 54 -> 56, a manual pass
  ASSERT_TRUE(net_.waitRequests(1));
  const FakeCloudNetwork::Request request = net_.request(0);
  EXPECT_EQ(request.secretId, SECRET_ID);
  EXPECT_EQ(request.secretKey, SECRET_KEY);
  EXPECT_GT(request.packet.size(), 100u);
  EXPECT_EQ(controller_.getImageWidth(), 640);
  EXPECT_EQ(controller_.getImageHeight(), 480);
  EXPECT_EQ(controller_.getCloudStatus(), CLOUD_STATE_REQUEST_SENT);
  net_.reply(0, recordNamed("poster"));
  ASSERT_TRUE(net_.waitDownloads(1));
  EXPECT_EQ(net_.download(0).remote, "https://images.test/poster.jpg");
  EXPECT_EQ(net_.download(0).local, documents() + "/poster.jpg");
  struct stat info {};
  ASSERT_EQ(::stat(documents().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  net_.finishDownload(0);
  ASSERT_TRUE(waitState(CLOUD_STATE_TRACKED));

  const std::string command = *cloudImageCommand(documents() + "/poster.jpg", documents() + "/poster.2dmap",
                                                 0.25f, "Cloud poster", "bWV0YQ==");
  EXPECT_EQ(port_.calls(), (std::vector<std::string>{"start 2", "remove", "add " + command, "load"}));
  ASSERT_EQ(cache_.entries().size(), 1u);
  EXPECT_EQ(cache_.entries()[0].key, "poster");

  // The image tracker saved the map; the same target again: the map form.
  folder_.write("documents/poster.2dmap");
  port_.clearCalls();
  cache_.clear();
  controller_.findImageOfCloudRecognition();  // 53 -> 56 (nothing tracked)
  ASSERT_TRUE(net_.waitRequests(2));
  net_.reply(1, recordNamed("poster"));
  ASSERT_TRUE(net_.waitDownloads(2));
  net_.finishDownload(1);
  ASSERT_TRUE(waitState(CLOUD_STATE_TRACKED));
  const std::string map = *cloudMapCommand(documents() + "/poster.2dmap", 0.25f, "Cloud poster", "bWV0YQ==");
  EXPECT_EQ(port_.calls(), (std::vector<std::string>{"start 2", "remove", "add " + map, "load"}));
}

TEST_F(CloudControllerTest, CredentialsAreCountedInUtf16Units) {
  struct Case {
    std::string id;
    bool sent;
  };
  port_.setLoaded(false);  // the loop (state 56) makes no query of its own
  controller_.startCloud();
  const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600: two units
  const std::vector<Case> cases = {
      {"123456789", false},          {"1234567890", true},
      {smile + smile + smile + smile + smile, true},
      {smile + smile + smile + smile + "x", false},
      {"caf\xC3\xA9-caf\xC3\xA9-", true},  // 10 characters, 12 bytes
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9x", false},  // 5 characters, 9 bytes
      {std::string("12345678\xFF\xFE"), false},      // invalid UTF-8: missing
      {"", false},
  };
  size_t sent = 0;
  for (const Case& c : cases) {
    controller_.setCloudRecognitionSecretId(c.id, SECRET_KEY);
    Results results;
    testing::internal::CaptureStderr();
    controller_.getCloudRecognitionImage(photoImage(), results.completion());
    const std::string log = testing::internal::GetCapturedStderr();
    if (c.sent) {
      ASSERT_TRUE(net_.waitRequests(++sent)) << c.id;
      EXPECT_EQ(log.find("invalid SecretId"), std::string::npos);
      net_.reply(sent - 1, std::nullopt);
    } else {
      EXPECT_NE(log.find("invalid SecretId, SecretKey"), std::string::npos) << c.id;
    }
    // Exactly one completion, false either way.
    EXPECT_EQ(results.waitFor(1), std::vector<bool>{false}) << c.id;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(results.waitFor(2, 0).size(), 1u);
    EXPECT_EQ(net_.requestCount(), sent);
  }
  controller_.setCloudRecognitionSecretId(SECRET_ID, "short");
  Results results;
  controller_.getCloudRecognitionImage(photoImage(), results.completion());
  EXPECT_EQ(results.waitFor(1), std::vector<bool>{false});
  EXPECT_EQ(net_.requestCount(), sent);
}

TEST_F(CloudControllerTest, PassesThatFailAsATable) {
  // The loop runs (state 56) but makes no query while the data loads; the
  // passes below are the test's own.
  port_.setLoaded(false);
  controller_.setAutoEnable(false);
  struct Case {
    const char* name;
    std::function<void(size_t request)> script;  ///< after the request was sent
    int state;
    size_t downloads;  ///< downloads asked for by this case
  };
  const std::vector<Case> cases = {
      {"no record", [&](size_t i) { net_.reply(i, std::nullopt); }, CLOUD_STATE_SEARCHING, 0},
      {"unsafe name",
       [&](size_t i) {
         CloudRecognitionData record = recordNamed("x");
         record.ImgGSName = "../x";
         net_.reply(i, record);
       },
       CLOUD_STATE_SEARCHING, 0},
      {"download failed",
       [&](size_t i) {
         net_.reply(i, recordNamed("a"));
         net_.finishDownload(net_.downloadCount() - 1, std::nullopt);
       },
       CLOUD_STATE_SEARCHING, 1},
      {"tracked meanwhile",
       [&](size_t i) {
         net_.reply(i, recordNamed("b"));
         port_.setCount(1);
         net_.finishDownload(net_.downloadCount() - 1);
         port_.setCount(0);
       },
       CLOUD_STATE_TRACKED, 1},
      {"restart during the request",
       [&](size_t i) {
         controller_.setAutoEnable(true);
         controller_.startTracker();  // not 54: sets restart
         controller_.setAutoEnable(false);
         net_.reply(i, recordNamed("c"));
       },
       CLOUD_STATE_SEARCHING, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    controller_.startCloud();  // 56
    const size_t requests = net_.requestCount(), downloads = net_.downloadCount();
    Results results;
    controller_.getCloudRecognitionImage(photoImage(), results.completion());
    ASSERT_TRUE(net_.waitRequests(requests + 1));
    c.script(requests);
    const bool tracked = c.state == CLOUD_STATE_TRACKED;
    EXPECT_EQ(results.waitFor(1), std::vector<bool>{tracked});
    EXPECT_EQ(net_.downloadCount(), downloads + c.downloads);
    EXPECT_TRUE(port_.calls().empty()) << "nothing handed to the image tracker";
    EXPECT_TRUE(cache_.entries().empty());
  }
  // No image: fails at once; tracker data loading while not searching: no packet.
  Results none;
  controller_.getCloudRecognitionImage(nullptr, none.completion());
  EXPECT_EQ(none.waitFor(1), std::vector<bool>{false});
  // Tracker data loading while not searching (53): no packet.
  port_.setCount(1);
  ASSERT_TRUE(waitState(CLOUD_STATE_TRACKED));
  Results loading;
  controller_.getCloudRecognitionImage(photoImage(), loading.completion());
  EXPECT_EQ(loading.waitFor(1), std::vector<bool>{false});
  EXPECT_EQ(net_.requestCount(), cases.size());
}

TEST_F(CloudControllerTest, ColourFramesAreQueriedByTheirGray) {
  Results results;
  port_.setLoaded(false);  // the loop makes no query of its own
  controller_.startCloud();
  std::vector<std::string> packets;
  for (ColorFormat format : {COLOR_FORMAT_GRAY8, COLOR_FORMAT_BGR888, COLOR_FORMAT_BGRA8888}) {
    controller_.getCloudRecognitionImage(photoImage(format), results.completion());
    ASSERT_TRUE(net_.waitRequests(packets.size() + 1)) << format;
    packets.push_back(net_.request(packets.size()).packet);
    net_.reply(packets.size() - 1, std::nullopt);
  }
  // The three-byte and four-byte frames give the same gray.
  EXPECT_EQ(packets[1], packets[2]);
  EXPECT_GT(packets[1].size(), 100u);
  // A buffer shorter than its format needs makes no packet.
  auto shortImage = std::make_shared<CloudImage>(640, 480, COLOR_FORMAT_BGR888, 1, 0,
                                                 std::vector<unsigned char>(640 * 480 * 2, 7));
  Results refused;
  controller_.getCloudRecognitionImage(shortImage, refused.completion());
  EXPECT_EQ(refused.waitFor(1), std::vector<bool>{false});
  EXPECT_EQ(net_.requestCount(), 3u);
}

TEST_F(CloudControllerTest, StopDuringTheRequestOrTheDownloadAddsNothing) {
  for (const bool duringDownload : {false, true}) {
    SCOPED_TRACE(duringDownload ? "download" : "request");
    CameraMonitor fresh;  // the first image fires once per monitor
    OvxCloudRecognitionController controller(port_, cache_, fresh, net_.services());
    controller.setCloudRecognitionSecretId(SECRET_ID, SECRET_KEY);
    const size_t requests = net_.requestCount(), downloads = net_.downloadCount();
    controller.startTracker();
    EXPECT_TRUE(controller.isLoopRunning());
    ASSERT_TRUE(net_.waitRequests(requests + 1));
    if (duringDownload) {
      net_.reply(requests, recordNamed("late"));
      ASSERT_TRUE(net_.waitDownloads(downloads + 1));
    }
    controller.stopTracker();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (controller.isLoopRunning() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(controller.isLoopRunning()) << "the loop ends at its next look";
    if (duringDownload) {
      net_.finishDownload(downloads);
    } else {
      net_.reply(requests, recordNamed("late"));
    }
    EXPECT_EQ(controller.getCloudStatus(), CLOUD_STATE_STOPPED);
    EXPECT_EQ(net_.downloadCount(), downloads + (duringDownload ? 1 : 0));
    EXPECT_TRUE(port_.calls().empty()) << "no startTracker, nothing reloaded";
    EXPECT_TRUE(cache_.entries().empty());
  }
}

TEST_F(CloudControllerTest, StartAndManualModesIgnoreEachOther) {
  controller_.setAutoEnable(false);
  controller_.startTracker();
  EXPECT_EQ(controller_.getCloudStatus(), CLOUD_STATE_STOPPED);
  EXPECT_FALSE(controller_.isLoopRunning());
  controller_.setAutoEnable(true);
  controller_.findImageOfCloudRecognition();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(controller_.getCloudStatus(), CLOUD_STATE_STOPPED);
  EXPECT_EQ(net_.requestCount(), 0u);

  // A manual pass while something is tracked sets 53 and sends nothing.
  controller_.setAutoEnable(false);
  port_.setCount(2);
  controller_.findImageOfCloudRecognition();
  EXPECT_TRUE(waitState(CLOUD_STATE_STOPPED) && net_.requestCount() == 0u);
  controller_.startCloud();
  controller_.findImageOfCloudRecognition();
  EXPECT_TRUE(waitState(CLOUD_STATE_TRACKED));
  EXPECT_EQ(net_.requestCount(), 0u);
}

TEST_F(CloudControllerTest, TheLoopQueriesOnceAfterTheFirstImageAndRestartKeepsItRunning) {
  port_.setLoaded(false);
  controller_.startTracker();
  EXPECT_TRUE(controller_.isLoopRunning());
  EXPECT_EQ(controller_.getCloudStatus(), CLOUD_STATE_SEARCHING);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(net_.requestCount(), 0u) << "no query while the tracker data loads";
  port_.setLoaded(true);
  ASSERT_TRUE(net_.waitRequests(1));
  controller_.startTracker();  // running: restart
  EXPECT_EQ(controller_.getCloudStatus(), CLOUD_STATE_REQUEST_SENT);
  net_.reply(0, recordNamed("r"));
  ASSERT_TRUE(waitState(CLOUD_STATE_SEARCHING));
  EXPECT_EQ(net_.downloadCount(), 0u);
  // The camera holds still: no second query; the loop keeps looking.
  const int looks = port_.looks();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(controller_.isLoopRunning());
  EXPECT_GT(port_.looks(), looks + 2);
  EXPECT_EQ(net_.requestCount(), 1u);
  // A tracked target: 53, back to 56 once it is lost.
  port_.setCount(1);
  EXPECT_TRUE(waitState(CLOUD_STATE_TRACKED));
  port_.setCount(0);
  EXPECT_TRUE(waitState(CLOUD_STATE_SEARCHING));
}

TEST_F(CloudControllerTest, ALoopPassThatNeverCompletesTimesOutAndALateOneChangesNothing) {
  CloudServiceSettings settings = CloudServiceSettings::current();
  settings.passTimeout = 0.3;
  CloudServiceSettings::set(settings);
  controller_.startTracker();
  ASSERT_TRUE(net_.waitRequests(1));
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitState(CLOUD_STATE_SEARCHING, 5.0));
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(250));
  // The late reply: no download, the state stays.
  net_.reply(0, recordNamed("late"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(net_.downloadCount(), 0u);
  EXPECT_EQ(controller_.getCloudStatus(), CLOUD_STATE_SEARCHING);
  EXPECT_TRUE(controller_.isLoopRunning());
  EXPECT_TRUE(port_.calls().empty());
}

TEST_F(CloudControllerTest, ACompletionAfterTheControllerIsGoneIsIgnored) {
  auto controller = std::make_unique<OvxCloudRecognitionController>(port_, cache_, monitor_, net_.services());
  controller->setCloudRecognitionSecretId(SECRET_ID, SECRET_KEY);
  controller->startTracker();
  ASSERT_TRUE(net_.waitRequests(1));
  controller.reset();  // joins the loop
  net_.reply(0, recordNamed("gone"));
  EXPECT_EQ(net_.downloadCount(), 0u);
  EXPECT_TRUE(port_.calls().empty());
}

}  // namespace
}  // namespace orvexAR::test
