/*
 * Runs three threads against the one static code store to check that its lock keeps records and
 * markers in step. The tracking thread holds the lock for a whole find-or-admit step, while the
 * other two call the static accessors with indices that may have gone stale. The tracking thread
 * ends the run by setting the flag the others poll, and the ids are compared with the indices once
 * all have joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "imagetarget/Map.h"
#include "markers/Marker.h"
#include "markers/qr/QrCodeDetector.h"
#include "tests/markers/QrGrids.h"

namespace orvexAR {
namespace {

// The tracking thread recognises and admits codes while the application
// reads the stored codes and the mode's boot empties the store.
TEST(QrCodeStoreThreaded, DetectionAccessorsAndClearsInterleave) {
  QrCodeDetector::clear(true);
  const cv::Mat blank(21, 21, CV_8UC1, cv::Scalar(255));
  const cv::Mat trained = test::moduleGrid(21, 400);
  std::atomic<bool> done{false};
  std::atomic<int> admitted{0};

  std::thread tracking([&] {
    for (int frame = 0; frame < 120; ++frame) {
      const cv::Mat& sighting = frame % 40 == 0 ? trained : blank;
      QrCodeDetector::LockedStore store = QrCodeDetector::lockStore();
      // Every fourth frame skips the search and admits, so 30 of the 120 frames add a code
      // whatever the clears do. Frames 0, 40 and 80, which carry the trained grid, are among them.
      const int k = frame % 4 == 0 ? -1 : store->findByImage(sighting, 0);
      if (k >= 0) {
        store->vecMark[static_cast<size_t>(k)]->setVisible(true);
        store->vecMark[static_cast<size_t>(k)]->pose[12] = static_cast<float>(frame);
        store->foundAgain(k);
      } else {
        // nextId and admit share one lock hold; a clear between them would leave the marker's id
        // different from its index.
        auto marker = std::make_shared<Marker>(store->nextId());
        marker->setVisible(true);
        store->admit(sighting, "code " + std::to_string(frame), marker, 21);
        admitted.fetch_add(1);
      }
    }
    done = true;
  });
  std::thread application([&] {
    std::vector<std::shared_ptr<Map>> entries;
    while (!done) {
      const int n = QrCodeDetector::getSize();
      for (int i = 0; i < n; ++i) {
        try {  // the store may have been emptied since getSize
          const std::string text = QrCodeDetector::getText(i);
          EXPECT_EQ(text.rfind("code ", 0), 0u);
          QrCodeDetector::getPose(i);
          if (QrCodeDetector::getVisible(i)) QrCodeDetector::setNeedInitFilter(i, true);
          // Holding the map keeps it alive after a clear drops its record; it is null for a code
          // without one.
          if (auto map = QrCodeDetector::getCurMap(i)) entries.push_back(map);
        } catch (const std::out_of_range&) {
        }
      }
      std::this_thread::yield();
    }
    for (const auto& map : entries) EXPECT_FALSE(map->getUuid().empty());
  });
  std::thread boot([&] {
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      QrCodeDetector::clear(true);
      try {
        QrCodeDetector::setVisible(0, false);
      } catch (const std::out_of_range&) {
      }
    }
  });
  tracking.join();
  application.join();
  boot.join();

  EXPECT_GT(admitted.load(), 0);
  QrCodeDetector::LockedStore store = QrCodeDetector::lockStore();
  ASSERT_EQ(store->vecInfo.size(), store->vecMark.size());
  // A clear after the last admission can leave nothing to compare here.
  for (int i = 0; i < store->size(); ++i) {
    EXPECT_EQ(store->vecInfo[static_cast<size_t>(i)].getUuid(), std::to_string(i));
    EXPECT_EQ(store->vecMark[static_cast<size_t>(i)]->id, i);
  }
  store->clear();
  // The store's own clear keeps this index, so it is reset separately for later tests.
  store->unpopular_idx = 0;
}

}  // namespace
}  // namespace orvexAR
