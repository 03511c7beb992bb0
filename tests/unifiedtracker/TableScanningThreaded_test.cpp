// The table scanning mode while its mapper and relocaliser threads run:
// boot, unboot, saving, queries and commands from an application thread,
// and destruction in the middle of a scan.

#include "Tracker/UnifiedTracker/TableScanningLogic.h"

#include "runtime/ColorFormat.h"
#include "runtime/ProjectionMatrix.h"
#include "tests/support/CameraPath.h"
#include "tests/support/RoomScene.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace orvexAR {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

/// Renders of the table scene along the orbit, every second frame.
std::vector<cv::Mat> orbitFrames(int count, std::string* error) {
  test::RoomScene scene;
  // On failure the list is empty and error holds the reason, which the caller turns into a skip.
  if (!scene.build("table", test::testDataDir(), {}, error)) return {};
  test::RoomRenderOptions options;
  options.width = kWidth;
  options.height = kHeight;
  options.supersampling = 1;
  // Both focal lengths derive from the width, 0.8125 * 320 = 260 pixels, so pixels are square. The
  // centre is (160, 120).
  options.intrinsics = {0.8125 * kWidth, 0.8125 * kWidth, kWidth / 2.0, kHeight / 2.0};
  const auto path = test::CameraPath::named("orbit");
  std::vector<cv::Mat> frames;
  // For 60 images the path frames run from 0 to 118. The clone gives each entry pixels of its own.
  for (int i = 0; i < count; ++i) frames.push_back(scene.render(path->frame(2 * i).pose, options).gray.clone());
  return frames;
}

TEST(TableScanningThreaded, BootUnbootSaveAndDestroyWhileMapping) {
  std::string error;
  const std::vector<cv::Mat> frames = orbitFrames(60, &error);
  if (frames.empty()) GTEST_SKIP() << error;
  ProjectionMatrix::getInstance().setScreenSize(kWidth, kHeight);
  const std::string path = testing::TempDir() + "table_threaded_" + std::to_string(::getpid()) + ".3dmap";

  // One capture spans both rounds. It starts before any thread exists and ends after the last mode
  // is destroyed.
  testing::internal::CaptureStdout();
  for (int round = 0; round < 2; ++round) {
    auto mode = std::make_unique<TableScanningLogic>();
    ASSERT_TRUE(mode->initialize(kWidth, kHeight, colorTypeOf(COLOR_FORMAT_GRAY8), nullptr, nullptr));
    mode->setVocabulary("", false);
    mode->boot();
    std::atomic<bool> done{false};
    // The thread uses mode, done and path by reference, so it must be joined before any of them
    // goes away.
    std::thread application([&] {
      float screen[2] = {kWidth / 2.0f, kHeight / 2.0f};
      float world[3];
      int i = 0;
      while (!done) {
        mode->getNearestPoint(screen, world);
        mode->getKeyframeCount();
        mode->getFeatureCount();
        mode->getMapKeyframe(0);
        mode->getMapKeyframeSize(0);
        // The same anchor name is added on every pass, so repeated names are part of the load.
        mode->analysisJsonCommand(R"({"medium_scanner":"add_anchor","anchor_name":"a","position":"0,0,0",)"
                                  R"("rotation":"0,0,0","scale":"1,1,1"})");
        mode->analysisJsonCommand(R"({"medium_scanner":"move_pos","x_pos":0.01})");
        // Passes 8, 16, 24 and so on save, at whatever point tracking has reached. The result is
        // ignored, since a refusal is acceptable here.
        if (++i % 8 == 0) mode->save(path.c_str());
        std::this_thread::yield();
      }
    });
    // Round 0 plays all 60 images; round 1 stops after 30 and destroys the mode in mid-scan.
    const size_t stopAt = round == 0 ? frames.size() : frames.size() / 2;
    for (size_t i = 0; i < stopAt; ++i) {
      // trackFrame gets a writable pointer, so a copy keeps the images unchanged for the second
      // round.
      cv::Mat image = frames[i].clone();
      mode->trackFrame(image.data, kWidth, kHeight, COLOR_FORMAT_GRAY8, nullptr);
      // Both rounds reach image 20, so each one restarts while the application thread keeps
      // calling.
      if (i == 20) {
        mode->unboot();
        mode->boot();
      }
    }
    done = true;
    application.join();
    mode.reset();  // the threads may be mapping still
  }
  testing::internal::GetCapturedStdout();
  std::remove(path.c_str());
}

}  // namespace
}  // namespace orvexAR
