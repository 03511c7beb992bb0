// An application of the engine built with find_package(Orvex): starts the
// code reader, pushes a few frames of a photo through the camera device,
// reads the tracking state of each and stops cleanly.
//   orvex_example_cpp PHOTO.jpg
#include <orvexAR/CameraDevice.h>
#include <orvexAR/OrvexAR.h>
#include <orvexAR/TrackerManager.h>
#include <orvexAR/TrackerType.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "photo.h"

namespace {

constexpr int FRAME_COUNT = 5;
/// Longest wait for the tracking thread to show one pushed frame.
constexpr std::chrono::seconds FRAME_TIMEOUT(10);

/// Polls the tracking state until its image is the frame pushed with
/// `timestamp`; null on timeout.
orvexAR::TrackingState* waitForFrame(orvexAR::TrackerManager* manager,
                                     unsigned long long timestamp) {
  const auto deadline = std::chrono::steady_clock::now() + FRAME_TIMEOUT;
  while (std::chrono::steady_clock::now() < deadline) {
    orvexAR::TrackingState* state = manager->updateTrackingState();
    orvexAR::TrackedImage* image = state != nullptr ? state->getImage() : nullptr;
    if (image != nullptr && image->getTimestamp() == timestamp) return state;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PHOTO.jpg\n", argv[0]);
    return 2;
  }
  int width = 0;
  int height = 0;
  unsigned char* gray = photo_load_gray(argv[1], &width, &height);
  if (gray == nullptr) return 1;

  std::printf("engine: %s\n", orvexAR::getVersion());
  orvexAR::init();
  orvexAR::onSurfaceChanged(width, height);
  orvexAR::TrackerManager* manager = orvexAR::TrackerManager::getInstance();
  orvexAR::CameraDevice* camera = orvexAR::CameraDevice::getInstance();
  manager->startTracker(orvexAR::TRACKER_TYPE_CODE_SCANNER);

  int status = 0;
  for (int i = 1; i <= FRAME_COUNT && status == 0; ++i) {
    const unsigned long long timestamp = static_cast<unsigned long long>(i);
    if (!camera->setNewFrameAndTimestamp(gray, width * height, width, height,
                                         orvexAR::COLOR_FORMAT_GRAY8, timestamp)) {
      std::fprintf(stderr, "frame %d refused by the camera device\n", i);
      status = 1;
      break;
    }
    orvexAR::TrackingState* state = waitForFrame(manager, timestamp);
    if (state == nullptr) {
      std::fprintf(stderr, "frame %d not tracked in time\n", i);
      status = 1;
      break;
    }
    orvexAR::TrackedImage* image = state->getImage();
    orvexAR::ITrackingResult* result = state->getTrackingResult();
    std::printf("frame %d: %dx%d, %d trackables, code \"%s\"\n", image->getIndex(),
                image->getWidth(), image->getHeight(), result != nullptr ? result->getCount() : 0,
                state->getCodeScanResult());
  }

  manager->stopTracker();
  manager->destroyTracker();
  orvexAR::deinit();
  std::free(gray);
  return status;
}
