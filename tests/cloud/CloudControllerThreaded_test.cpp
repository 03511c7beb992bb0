// The controller under concurrent use: starts, stops, mode switches, manual
// passes beside a running loop and status reads from several threads, with
// replies and downloads coming from a thread of their own; for a bounded
// time. Every pass completes, and a started controller has a live loop.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "cloud/CameraMonitor.h"
#include "cloud/CloudRecognizerCache.h"
#include "cloud/CloudServiceSettings.h"
#include "cloud/OvxCloudRecognitionController.h"
#include "tests/cloud/CloudFakes.h"
#include "tests/cloud/CloudNetworkFake.h"
#include "tests/support/TestData.h"

namespace orvexAR::test {
namespace {

TEST(CloudControllerThreaded, StartStopAndManualPassesBesideTheLoop) {
  TempFolder folder;
  const CloudServiceSettings saved = CloudServiceSettings::current();
  CloudServiceSettings settings = saved;
  settings.documentsFolder = folder.path();
  settings.passTimeout = 0.5;
  CloudServiceSettings::set(settings);

  cv::Mat photo = loadTestImage("graf1.png");
  cv::resize(photo, photo, cv::Size(320, 240), 0, 0, cv::INTER_AREA);
  FakeCloudPort port;
  std::atomic<int> index{1};
  port.setImage(std::make_shared<CloudImage>(320, 240, COLOR_FORMAT_GRAY8, 1, 0,
                                             std::vector<unsigned char>(photo.data, photo.data + 320 * 240)));
  FakeCloudNetwork net;
  CameraMonitor monitor;
  CloudRecognizerCache cache(port);
  {
    OvxCloudRecognitionController controller(port, cache, monitor, net.services());
    controller.setCloudRecognitionSecretId("thread-test-id", "thread-test-key");

    std::atomic<bool> running{true};
    // Replies and downloads answered from one thread, in order, some as
    // recognised targets, some as failures.
    std::thread answerer([&] {
      size_t replied = 0, downloaded = 0;
      while (running) {
        while (replied < net.requestCount()) {
          net.reply(replied, replied % 3 == 2 ? std::nullopt
                                              : std::optional(recordNamed("t" + std::to_string(replied % 7))));
          ++replied;
        }
        while (downloaded < net.downloadCount()) {
          net.finishDownload(downloaded, downloaded % 4 == 3 ? std::nullopt : std::optional<std::string>("jpeg"));
          ++downloaded;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    std::vector<std::thread> callers;
    callers.emplace_back([&] {
      for (int i = 0; running; ++i) {
        i % 5 == 4 ? controller.stopTracker() : controller.startTracker();
        std::this_thread::sleep_for(std::chrono::milliseconds(7));
      }
    });
    callers.emplace_back([&] {
      for (int i = 0; running; ++i) {
        controller.setAutoEnable(i % 2 == 0);
        controller.findImageOfCloudRecognition();
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
      }
    });
    callers.emplace_back([&] {
      while (running) {
        const int state = controller.getCloudStatus();
        EXPECT_TRUE(state >= 51 && state <= 56) << state;
        port.setCount(index % 9 == 0 ? 1 : 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    callers.emplace_back([&] {
      // New frames now and then, so the loop's monitor sees images.
      while (running) {
        const int i = ++index;
        port.setImage(std::make_shared<CloudImage>(
            320, 240, COLOR_FORMAT_GRAY8, i, 0, std::vector<unsigned char>(photo.data, photo.data + 320 * 240)));
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    running = false;
    for (std::thread& caller : callers) caller.join();
    answerer.join();

    controller.stopTracker();
    controller.setAutoEnable(true);
    controller.startTracker();
    EXPECT_TRUE(controller.isLoopRunning());
    EXPECT_EQ(controller.getCloudStatus(), CLOUD_STATE_SEARCHING);
    EXPECT_LE(cache.entries().size(), CloudRecognizerCache::MAX_ENTRIES);
  }
  CloudServiceSettings::set(saved);
}

}  // namespace
}  // namespace orvexAR::test
