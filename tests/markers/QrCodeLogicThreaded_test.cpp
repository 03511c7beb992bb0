// The QR-code mode inside its tracker wrapper while another thread reloads
// the tracker data (unboot, then boot) and switches it off and on: every
// call meets the frames under the mode's lock, and the code is still
// tracked afterwards.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <atomic>
#include <thread>
#include <vector>

#include "markers/qr/QrCodeDetector.h"
#include "runtime/trackers/QrCodeTracker.h"
#include "tests/support/QrCodeSequence.h"
#include "tests/support/TestData.h"

namespace orvexAR {
namespace {

TEST(QrCodeLogicThreaded, ReloadsAndSwitchesFromAnotherThread) {
  QrCodeDetector::clear(true);
  const test::QrCodeSequence sequence("threaded code", test::loadTestImage("fruits.jpg"), 640, 480, 200);
  std::vector<cv::Mat> frames;
  for (int k = 60; k < 66; ++k) {
    cv::Mat gray;
    cv::cvtColor(sequence.frame(k).image, gray, cv::COLOR_BGR2GRAY);
    frames.push_back(gray);
  }
  QrCodeTracker tracker;
  ASSERT_TRUE(tracker.init(640, 480, COLOR_FORMAT_GRAY8));
  std::atomic<bool> done{false};
  std::thread other([&] {
    while (!done.load()) {
      tracker.reloadTrackerData();
      tracker.setEnable(false);
      tracker.setEnable(true);
      std::this_thread::yield();
    }
  });
  for (int k = 0; k < 24; ++k) {
    cv::Mat copy = frames[static_cast<size_t>(k) % frames.size()].clone();
    tracker.trackFrame(copy.data, nullptr, copy.cols, copy.rows, COLOR_FORMAT_GRAY8);
  }
  done = true;
  other.join();
  int published = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (const cv::Mat& f : frames) {
      cv::Mat copy = f.clone();
      if (tracker.trackFrame(copy.data, nullptr, copy.cols, copy.rows, COLOR_FORMAT_GRAY8)) ++published;
    }
  }
  EXPECT_GT(published, 0);
  tracker.deinit();
  QrCodeDetector::clear(true);
}

}  // namespace
}  // namespace orvexAR
