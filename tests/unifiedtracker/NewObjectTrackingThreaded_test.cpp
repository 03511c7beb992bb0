// The scanned-object mode while frames are tracked: boot, unboot, saving,
// queries and commands from an application thread, and destruction with the
// mapper's thread running.

#include "Tracker/UnifiedTracker/NewObjectTrackingLogic.h"

#include "Tracker/UnifiedTracker/kvMap.h"
#include "runtime/ColorFormat.h"
#include "runtime/ProjectionMatrix.h"
#include "tests/unifiedtracker/SceneMapFixture.h"
#include "tests/unifiedtracker/ScanModeFixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvexAR {
namespace {

// Different seeds give files with the same map but different database entries. The database is
// declared before the map that points to it and is therefore destroyed after it.
std::string goldenFile(const std::string& name, uint32_t seed) {
  auto database = test::defaultDatabase();
  test::fillDatabase(*database, 2, seed);
  kvMap map;
  map.setDatabase(database.get());
  test::buildGoldenMap(map);
  const std::string path = test::temporaryPath(name);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(map.save(path.c_str()));
  testing::internal::GetCapturedStdout();
  return path;
}

// Prints while setting the vocabulary, so the caller captures stdout around it.
std::unique_ptr<NewObjectTrackingLogic> objectMode() {
  auto mode = std::make_unique<NewObjectTrackingLogic>();
  EXPECT_TRUE(mode->initialize(test::kScanWidth, test::kScanHeight, colorTypeOf(COLOR_FORMAT_GRAY8), nullptr,
                               nullptr));
  mode->setVocabulary("/nonexistent/vocabulary.voc", false);
  return mode;
}

// One thread tracks frames while another reboots, saves, queries and sends commands. The results
// inside the threads are not compared; the test requires that the calls finish and that a last
// boot still reaches state 4.
TEST(ObjectModeThreaded, BootUnbootSaveAndQueriesWhileFramesAreTracked) {
  const std::string a = goldenFile("threaded_a.3dmap", 3);
  const std::string b = goldenFile("threaded_b.3dmap", 4);
  const float zero[5] = {0, 0, 0, 0, 0};
  ProjectionMatrix::getInstance().setCalibrationParameter(test::kScanWidth, test::kScanHeight, 150, 150, 80, 60, zero);
  testing::internal::CaptureStdout();
  auto mode = objectMode();
  mode->addMap(FileInfo(a, false));
  mode->boot();
  std::atomic<bool> stop{false};
  std::thread tracking([&] {
    std::vector<unsigned char> image(size_t(test::kScanWidth) * test::kScanHeight);
    for (int i = 0; i < 40; ++i) {
      // The cast keeps the value modulo 256, and each frame shifts the pattern by 17 grey levels,
      // so consecutive images differ.
      for (size_t p = 0; p < image.size(); ++p) image[p] = static_cast<unsigned char>(p * 3 + size_t(i) * 17);
      mode->trackFrame(image.data(), test::kScanWidth, test::kScanHeight, COLOR_FORMAT_GRAY8, nullptr);
    }
    stop = true;
  });
  std::thread application([&] {
    float screen[2] = {20, 30};
    float world[3];
    // Runs for as long as frames are being tracked, so the number of rounds depends on timing.
    for (int i = 0; !stop; ++i) {
      if (i % 5 == 0) {
        // A boot on top of a running one changes nothing, so each reload starts with unboot.
        // Rounds 0 and 10 load two maps, which leaves none current, while rounds 5 and 15 load
        // one, which becomes current.
        mode->unboot();
        mode->addMap(FileInfo(a, false));
        if (i % 2 == 0) mode->addMap(FileInfo(b, false));
        mode->boot();
      }
      (i % 2 ? mode->enableNormalTracking() : mode->enableExtendedTracking());
      // Odd rounds have just switched to normal tracking, the setting in which a save is not
      // refused outright; even rounds exercise the refusal.
      mode->save(nullptr);
      mode->getKeyframeCount();
      mode->getFeatureCount();
      // The index runs through 0, 1 and 2 while at most two maps are loaded, so requests beyond
      // the end are included.
      mode->getMapKeyframeSize(i % 3);
      mode->getNearestPoint(screen, world);
      mode->analysisJsonCommand(R"({"object":"add_anchor","anchor_name":"t","position":"1,2,3"})");
    }
  });
  // The tracking thread sets `stop` when it ends, which lets the application loop finish; only
  // then does the main thread use the mode again.
  tracking.join();
  application.join();
  // Destroyed right after a boot, with the mapper's thread started.
  mode->unboot();
  mode->addMap(FileInfo(b, false));
  mode->boot();
  EXPECT_EQ(mode->getState(), 4);
  mode.reset();
  testing::internal::GetCapturedStdout();
  ProjectionMatrix::getInstance().setCalibrationParameter(0, 0, 0, 0, 0, 0, zero);
  std::remove(a.c_str());
  std::remove(b.c_str());
}

}  // namespace
}  // namespace orvexAR
