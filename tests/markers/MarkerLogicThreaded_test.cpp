// The marker mode inside the tracker manager while another thread pauses
// and resumes it and switches the tracking options: every call meets the
// frames under the mode's lock, and the mode still tracks afterwards.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/frame/Frame.h"
#include "foundation/image/GrayImage.h"
#include "markers/MarkerScale.h"
#include "markers/pose/MarkerPoser.h"
#include "runtime/ARManager.h"
#include "runtime/CameraFrameCache.h"
#include "runtime/TrackedFrameCache.h"
#include "runtime/TrackingResult.h"
#include "runtime/TrackingState.h"
#include "runtime/trackers/MarkerTracker.h"
#include "tests/support/PlaneRenderer.h"

namespace orvexAR {
namespace {

using namespace std::chrono_literals;

/// Markers 5 and 9 side by side on a white card, seen straight on from
/// 0.2 m by a 640 x 480 camera with f = 640.
std::vector<unsigned char> markerFrame() {
  // The generated markers' black square is 180 card pixels wide, so this scale makes it 0.04 m; at
  // 0.2 m with f = 640 it is 640 * 0.04 / 0.2 = 128 px wide in the view.
  constexpr double kMetresPerPixel = 0.04 / 180.0;
  cv::Mat card(1080, 1440, CV_8UC1, cv::Scalar(255));
  MarkerPoser poser;
  for (int k = 0; k < 2; ++k) {
    cv::Mat canvas(200, 200, CV_8UC1, cv::Scalar(255));
    // The image draws into the canvas's own memory, which is why copying the canvas afterwards
    // carries the marker onto the card.
    GrayImage image(200, 200, canvas.data, false, false);
    poser.generateRectifyMarkerFromID(&image, k == 0 ? 5 : 9);
    canvas.copyTo(card(cv::Rect(k == 0 ? 470 : 770, 440, 200, 200)));
  }
  const test::PlaneRenderer renderer(card, card.cols * kMetresPerPixel);
  // Pixel centres run from 0 to 1439 and 0 to 1079, so the card's middle lies at 719.5, 539.5.
  const cv::Vec3d centre = renderer.worldOfPhotoPixel(719.5, 539.5);
  test::PinholeIntrinsics K;
  K.fx = K.fy = 640;
  K.cx = 320;
  K.cy = 240;
  cv::Matx33d R;
  cv::Vec3d t;
  test::lookAt(centre + cv::Vec3d(0, 0, -0.2), centre, &R, &t);
  test::RenderOptions options;
  options.background = 255;
  const cv::Mat view = renderer.render(K, R, t, 640, 480, options);
  return std::vector<unsigned char>(view.data, view.data + view.total());
}

TEST(MarkerLogicThreaded, PauseResumeAndOptionSwitchesFromAnotherThread) {
  MarkerScale::getInstance().clear();
  CameraFrameCache frames;
  TrackedFrameCache tracked;
  ARManagerServices services;
  services.cameraFrames = &frames;
  services.trackedFrames = &tracked;
  services.setCalibrationMode = [](const std::string&) {};
  MarkerTracker* marker = nullptr;
  // The factory has to run inside this constructor: the check below expects the pointer before the
  // tracker is started. The manager owns the tracker, so the raw pointer is good only while the
  // manager keeps it.
  ARManager manager(
      [&marker](int bit) -> std::unique_ptr<AbstractTracker> {
        if (bit != TRACKER_TYPE_MARKER) return nullptr;
        auto made = std::make_unique<MarkerTracker>();
        marker = made.get();
        return made;
      },
      bindDefaultTrackerOperations, services);
  ASSERT_NE(marker, nullptr);
  manager.startTracker(TRACKER_TYPE_MARKER);
  const std::vector<unsigned char> image = markerFrame();

  std::atomic<bool> done{false};
  // No fatal assertion may return between here and the join, since destroying a joinable
  // std::thread terminates the process.
  std::thread other([&] {
    for (int i = 0; i < 60 && !done.load(); ++i) {
      // The periods 2, 3 and 4 make the mix of options and calibration repeat every 12 rounds, so
      // 60 rounds run through it five times.
      manager.setTrackingOption(i % 2 == 0 ? 128 : 1);
      manager.setTrackingOption(i % 3 == 0 ? 8 : 16);
      if (auto mode = marker->getMode()) {
        mode->pause();
        mode->resume();
        (void)mode->isEnhancedTracking();
        (void)mode->getSeenCounts();
        (void)mode->getTrackedMarkerId();
        mode->setCalibrationMode(i % 4 == 0);
      }
      std::this_thread::sleep_for(2ms);
    }
  });
  // The published count is ignored here, because it depends on how the two threads interleave.
  for (int i = 0; i < 150; ++i) {
    frames.setNewFrame(image.data(), static_cast<int>(image.size()), 640, 480, COLOR_FORMAT_GRAY8);
    std::this_thread::sleep_for(2ms);
    (void)manager.updateTrackingState();
  }
  // After the join only this thread changes the options, so the settings below stay in force.
  done = true;
  other.join();

  // Normal tracking again: both markers are published.
  manager.setTrackingOption(1);
  // The other thread may have stopped with calibration on, which publishes a single board pose and
  // would keep the count below 2.
  if (auto mode = marker->getMode()) mode->setCalibrationMode(false);
  int best = 0;
  for (int i = 0; i < 400 && best < 2; ++i) {
    frames.setNewFrame(image.data(), static_cast<int>(image.size()), 640, 480, COLOR_FORMAT_GRAY8);
    std::this_thread::sleep_for(5ms);
    TrackingState* state = manager.updateTrackingState();
    if (state != nullptr && state->getTrackingResult() != nullptr) {
      best = std::max(best, state->getTrackingResult()->getCount());
    }
  }
  // A non-fatal check, so the tracker is still stopped and the static frame size restored for
  // later tests when it fails.
  EXPECT_EQ(best, 2);
  manager.stopTracker();
  Frame::setStandardSize(400, 300);
}

}  // namespace
}  // namespace orvexAR
