// Cloud recognition from camera frames to a published target, on the
// loopback service: a rendered view of the photo is pushed as camera
// frames, the service recognises it and serves the photo as JPEG, and the
// image tracker trains it, saves its map and tracks it under its image
// name with the reply's name and metadata. Recognised again after a camera
// turn, the target's saved map is loaded without a second download. A
// download that is not an image publishes nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <opencv2/imgcodecs.hpp>
#include <thread>

#include "cloud/Base64Tool.h"
#include "cloud/CameraMonitor.h"
#include "cloud/CloudRecognizerCache.h"
#include "cloud/OvxCloudRecognitionController.h"
#include "runtime/ARManager.h"
#include "runtime/CameraFrameCache.h"
#include "runtime/ManagerCloudTrackerPort.h"
#include "runtime/TrackedFrameCache.h"
#include "runtime/trackers/TrackerFactory.h"
#include "tests/cloud/LoopbackService.h"
#include "tests/support/PlaneRenderer.h"
#include "tests/support/ScenePose.h"
#include "tests/support/TestData.h"

namespace orvexAR::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* SECRET_ID = "e2e-secret-id-31";
constexpr const char* SECRET_KEY = "e2e-secret-key-8c2d";
constexpr int W = 640, H = 480;

/// Views of the photo (0.8 wide) from 1.0 in front of its centre, turned
/// about the vertical axis by `yaw`.
std::vector<unsigned char> view(const cv::Mat& photo, double yaw) {
  PlaneRenderer renderer(photo, 0.8);
  const PinholeIntrinsics K{W, W, W / 2.0, H / 2.0};
  const cv::Matx33d R = rotationFromVector({0, yaw, 0});
  const cv::Vec3d centre(0.4, 0.32, -1.0);
  const cv::Mat image = renderer.render(K, R, -(R * centre), W, H);
  return std::vector<unsigned char>(image.data, image.data + W * H);
}

/// A tracker manager with the default trackers over caches of its own, and
/// a controller on it that talks to the loopback service.
class CloudEndToEnd : public LoopbackService {
 protected:
  void SetUp() override {
    LoopbackService::SetUp();
    photo_ = loadTestImage("graf1.png");
    ASSERT_FALSE(photo_.empty());
    std::vector<unsigned char> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", loadTestImage("graf1.png", true), jpeg));
    const std::string reply =
        R"({"ImgId":"img-1","Name":"Graffiti \"wall\"","Custom":"{\"k\":\"v\"}","RealWidth":0.8,)"
        R"("ImgGSUrl":"https://127.0.0.1:{port}/img/graf1.jpg"})";
    nlohmann::json routes = {
        {"/api/Recognize", {{"body", reply}, {"check", "recognize"}}},
        {"/img/graf1.jpg", {{"body_b64", Base64Tool::base64_encode(jpeg.data(), jpeg.size())}}},
        {"/bad/api/Recognize",
         {{"body", R"({"ImgId":"img-2","Name":"Bad","ImgGSUrl":"https://127.0.0.1:{port}/img/bad.jpg"})"},
          {"check", "recognize"}}},
        {"/img/bad.jpg", {{"body", "this is not an image"}}},
    };
    serve(routes, SECRET_ID, SECRET_KEY);
    changeSettings([&](CloudServiceSettings& s) {
      s.baseUrl = server_->url();
      s.documentsFolder = folder_ + "/documents";
    });

    ARManagerServices services;
    services.cameraFrames = &frames_;
    services.trackedFrames = &tracked_;
    services.setCalibrationMode = [](const std::string&) {};
    manager_ = std::make_unique<ARManager>(makeDefaultTracker, bindDefaultTrackerOperations, services);
    port_ = std::make_unique<ManagerCloudTrackerPort>(*manager_, frames_);
    cache_ = std::make_unique<CloudRecognizerCache>(*port_);
    controller_ = std::make_unique<OvxCloudRecognitionController>(
        *port_, *cache_, monitor_, OvxCloudRecognitionController::Services::network());
    controller_->setCloudRecognitionSecretId(SECRET_ID, SECRET_KEY);
    manager_->startTracker(TRACKER_TYPE_IMAGE);
  }
  void TearDown() override {
    pushing_ = false;
    if (pusher_.joinable()) pusher_.join();
    controller_.reset();
    if (manager_) manager_->stopTracker();
    LoopbackService::TearDown();
  }

  /// Pushes `pixels` as a new camera frame every 15 ms until stopped.
  void push(std::vector<unsigned char> pixels) {
    pushing_ = false;
    if (pusher_.joinable()) pusher_.join();
    pushing_ = true;
    pusher_ = std::thread([this, pixels = std::move(pixels)] {
      while (pushing_) {
        frames_.setNewFrame(pixels.data(), W * H, W, H, COLOR_FORMAT_GRAY8);
        std::this_thread::sleep_for(15ms);
      }
    });
  }
  /// Pushes a turn of `yaw` in 4 steps, then holds still.
  void turnTo(double from, double to) {
    pushing_ = false;
    if (pusher_.joinable()) pusher_.join();
    for (int i = 1; i <= 4; ++i) {
      const std::vector<unsigned char> pixels = view(photo_, from + (to - from) * i / 4.0);
      frames_.setNewFrame(pixels.data(), W * H, W, H, COLOR_FORMAT_GRAY8);
      std::this_thread::sleep_for(60ms);
    }
    push(view(photo_, to));
  }

  /// The names of the trackables of the newest tracked frame, waiting (at
  /// most `seconds`) until there is one; with the cloud fields of the first.
  struct Seen {
    std::string name, cloudName, meta;
  };
  std::optional<Seen> waitTracked(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      ITrackingResult* result = manager_->updateTrackingState()->getTrackingResult();
      if (result != nullptr && result->getCount() > 0) {
        ITrackable* trackable = result->getTrackable(0);
        return Seen{trackable->getName(), trackable->getCloudName(), trackable->getCloudMetaData()};
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  /// Waits (at most `seconds`) until the newest tracked frame has no trackable.
  bool waitUntracked(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      ITrackingResult* result = manager_->updateTrackingState()->getTrackingResult();
      if (result != nullptr && result->getCount() == 0) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  void expectEveryQueryChecked() {
    for (const nlohmann::json& request : server_->requests()) {
      if (request.contains("problems")) {
        EXPECT_EQ(request["problems"], nlohmann::json::array()) << request["path"];
      }
    }
  }

  cv::Mat photo_;
  CameraFrameCache frames_;
  TrackedFrameCache tracked_;
  CameraMonitor monitor_;
  std::unique_ptr<ARManager> manager_;
  std::unique_ptr<ManagerCloudTrackerPort> port_;
  std::unique_ptr<CloudRecognizerCache> cache_;
  std::unique_ptr<OvxCloudRecognitionController> controller_;
  std::atomic<bool> pushing_{false};
  std::thread pusher_;
};

TEST_F(CloudEndToEnd, RecognisedTrainedTrackedThenReloadedFromItsMap) {
  push(view(photo_, 0.0));
  controller_->startTracker();
  const std::optional<Seen> seen = waitTracked(60.0);
  ASSERT_TRUE(seen) << "state " << controller_->getCloudStatus();
  EXPECT_EQ(seen->name, "graf1");
  EXPECT_EQ(seen->cloudName, "Graffiti \"wall\"");
  EXPECT_EQ(seen->meta, "{\"k\":\"v\"}");
  EXPECT_EQ(server_->count("/img/graf1.jpg"), 1);
  EXPECT_EQ(server_->count("/api/Recognize"), 1);
  EXPECT_TRUE(std::filesystem::exists(folder_ + "/documents/graf1.2dmap"));

  // The trackers' data cleared and the controller restarted: a turn and
  // settle recognise the target again, from its saved map.
  controller_->stopTracker();
  manager_->removeTrackerData("");
  manager_->loadTrackerData();
  push(std::vector<unsigned char>(W * H, 90));  // nothing to track
  ASSERT_TRUE(waitUntracked(10.0)) << "still tracked after the data was cleared";
  controller_->startTracker();
  turnTo(0.0, 0.1);
  const std::optional<Seen> again = waitTracked(60.0);
  ASSERT_TRUE(again) << "state " << controller_->getCloudStatus();
  EXPECT_EQ(again->name, "graf1");
  EXPECT_EQ(server_->count("/img/graf1.jpg"), 1) << "no second download";
  EXPECT_EQ(server_->count("/api/Recognize"), 2);
  ASSERT_EQ(cache_->entries().size(), 1u);
  EXPECT_NE(cache_->entries()[0].value.find("\"cloud_2dmap_path\""), std::string::npos);
  expectEveryQueryChecked();
}

TEST_F(CloudEndToEnd, ADownloadThatIsNoImagePublishesNothing) {
  changeSettings([&](CloudServiceSettings& s) { s.baseUrl = server_->url("/bad"); });
  push(view(photo_, 0.0));
  controller_->startTracker();
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (server_->count("/img/bad.jpg") == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(server_->count("/img/bad.jpg"), 1);
  EXPECT_FALSE(waitTracked(3.0));
  expectEveryQueryChecked();
}

}  // namespace
}  // namespace orvexAR::test
