// From the first settled camera frame to the first published pose of a
// cloud target, on the loopback HTTPS server: the controller's loop
// (query packet, signed request, download, cloud command, reload, training
// and localisation in the image tracker; CloudFirstPose/ours) beside the
// same steps called by hand (packet, a plain libcurl POST and GET, the
// image command handed straight to the tracker manager;
// CloudFirstPose/by_hand). Each iteration starts with an empty documents
// folder, so the image is downloaded and trained every time; the set-up of
// the manager and the frames is not timed.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <thread>

#include "cloud/Base64Tool.h"
#include "cloud/CameraMonitor.h"
#include "cloud/CloudCommand.h"
#include "cloud/CloudRecognitionClient.h"
#include "cloud/CloudRecognizerCache.h"
#include "cloud/CloudServiceSettings.h"
#include "cloud/OvxCloudRecognitionController.h"
#include "runtime/ARManager.h"
#include "runtime/CameraFrameCache.h"
#include "runtime/ManagerCloudTrackerPort.h"
#include "runtime/TrackedFrameCache.h"
#include "runtime/trackers/TrackerFactory.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/PlaneRenderer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestData.h"

namespace {

using namespace orvexAR;
using namespace std::chrono_literals;

constexpr int W = 640, H = 480;
constexpr const char* SECRET_ID = "bench-secret-id";
constexpr const char* SECRET_KEY = "bench-secret-key";

/// The server, its authority and the frame, for the whole run.
struct CloudScene {
  std::string folder;
  std::unique_ptr<test::TestCertificateAuthority> authority;
  std::unique_ptr<test::HttpsTestServer> server;
  std::vector<unsigned char> frame;

  CloudScene() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/orvex-bench-XXXXXX";
    folder = ::mkdtemp(pattern.data()) ? pattern : std::string("/tmp");
    authority = std::make_unique<test::TestCertificateAuthority>(folder, "bench");
    const cv::Mat photo = test::loadTestImage("graf1.png");
    std::vector<unsigned char> jpeg;
    cv::imencode(".jpg", test::loadTestImage("graf1.png", true), jpeg);
    test::HttpsTestServer::Options options;
    options.certificate = authority->issue("loopback", {"127.0.0.1"});
    options.routes = {
        {"/api/Recognize",
         {{"body", R"({"ImgId":"img-1","Name":"Graffiti","RealWidth":0.8,)"
                   R"("ImgGSUrl":"https://127.0.0.1:{port}/img/graf1.jpg"})"}}},
        {"/img/graf1.jpg", {{"body_b64", Base64Tool::base64_encode(jpeg.data(), jpeg.size())}}}};
    server = std::make_unique<test::HttpsTestServer>(folder, options);
    test::PlaneRenderer renderer(photo, 0.8);
    const test::PinholeIntrinsics K{W, W, W / 2.0, H / 2.0};
    const cv::Mat image = renderer.render(K, cv::Matx33d::eye(), -cv::Vec3d(0.4, 0.32, -1.0), W, H);
    frame.assign(image.data, image.data + W * H);
  }
  ~CloudScene() {
    server.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  static CloudScene& get() {
    static CloudScene scene;
    return scene;
  }
};

/// A tracker manager with the default trackers, fed the scene's frame every
/// 15 ms, and an empty documents folder.
struct Session {
  CameraFrameCache frames;
  TrackedFrameCache tracked;
  std::unique_ptr<ARManager> manager;
  std::string documents;
  std::atomic<bool> pushing{true};
  std::thread pusher;

  explicit Session(int run) {
    CloudScene& scene = CloudScene::get();
    documents = scene.folder + "/documents-" + std::to_string(run);
    CloudServiceSettings settings = CloudServiceSettings::current();
    settings.baseUrl = scene.server->url();
    settings.caFile = scene.authority->caFile();
    settings.documentsFolder = documents;
    CloudServiceSettings::set(settings);
    ARManagerServices services;
    services.cameraFrames = &frames;
    services.trackedFrames = &tracked;
    services.setCalibrationMode = [](const std::string&) {};
    manager = std::make_unique<ARManager>(makeDefaultTracker, bindDefaultTrackerOperations, services);
    manager->startTracker(TRACKER_TYPE_IMAGE);
    pusher = std::thread([this, &scene] {
      while (pushing) {
        frames.setNewFrame(scene.frame.data(), W * H, W, H, COLOR_FORMAT_GRAY8);
        std::this_thread::sleep_for(15ms);
      }
    });
    // The first frame tracked (with nothing to find) before timing starts.
    while (manager->getLastProcessedFrameIndex() == 0) std::this_thread::sleep_for(1ms);
  }
  ~Session() {
    pushing = false;
    pusher.join();
    manager->stopTracker();
  }
  /// Polls the tracking state every millisecond until it has a trackable
  /// (at most 60 s); whether it came.
  bool waitForPose() {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
      ITrackingResult* result = manager->updateTrackingState()->getTrackingResult();
      if (result != nullptr && result->getCount() > 0) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
};

size_t keep(char* bytes, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(bytes, size * count);
  return size * count;
}

/// A plain libcurl request of `url` (a POST of `body` when given); the reply
/// body, empty on failure.
std::string plainRequest(const std::string& url, const std::string* body) {
  CURL* easy = curl_easy_init();
  std::string reply;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CAINFO, CloudScene::get().authority->caFile().c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &keep);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
  if (body != nullptr) {
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body->size()));
  }
  long status = 0;
  const bool ok = curl_easy_perform(easy) == CURLE_OK &&
                  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  return ok ? reply : std::string();
}

void controllerFirstPose(benchmark::State& state) {
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto session = std::make_unique<Session>(++run);
    ManagerCloudTrackerPort port(*session->manager, session->frames);
    CloudRecognizerCache cache(port);
    CameraMonitor monitor;
    OvxCloudRecognitionController controller(port, cache, monitor,
                                             OvxCloudRecognitionController::Services::network());
    controller.setCloudRecognitionSecretId(SECRET_ID, SECRET_KEY);
    state.ResumeTiming();
    controller.startTracker();
    const bool posed = session->waitForPose();
    state.PauseTiming();
    controller.stopTracker();
    session.reset();
    state.ResumeTiming();
    if (!posed) return state.SkipWithError("no pose");
  }
}

void byHandFirstPose(benchmark::State& state) {
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto session = std::make_unique<Session>(++run);
    std::filesystem::create_directories(session->documents);
    std::vector<unsigned char> packet(CloudRecognitionClient::PACKET_CAPACITY);
    state.ResumeTiming();
    const CloudScene& scene = CloudScene::get();
    int length = 0;
    if (CloudRecognitionClient::ExtractSerializedFeatureClient(scene.frame.data(), W, H, W, packet.data(),
                                                               length) != 1) {
      return state.SkipWithError("no packet");
    }
    const std::string body = nlohmann::json{{"RecogArrayStr", Base64Tool::base64_encode(packet.data(), size_t(length))},
                                            {"ReqV", "4.0.x"}}
                                 .dump(2);
    const nlohmann::json reply =
        nlohmann::json::parse(plainRequest(scene.server->url("/api/Recognize"), &body), nullptr, false);
    if (!reply.is_object() || !reply.contains("ImgGSUrl")) return state.SkipWithError("no reply");
    const std::string image = plainRequest(reply["ImgGSUrl"].get<std::string>(), nullptr);
    const std::string path = session->documents + "/graf1.jpg";
    std::ofstream(path, std::ios::binary) << image;
    const auto command = cloudImageCommand(path, session->documents + "/graf1.2dmap", 0.8f, "Graffiti", "");
    session->manager->addTrackerData(command->c_str(), false);
    session->manager->loadTrackerData();
    const bool posed = session->waitForPose();
    state.PauseTiming();
    session.reset();
    state.ResumeTiming();
    if (!posed) return state.SkipWithError("no pose");
  }
}

BENCHMARK(controllerFirstPose)->Name("CloudFirstPose/ours")->UseRealTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(byHandFirstPose)->Name("CloudFirstPose/by_hand")->UseRealTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
