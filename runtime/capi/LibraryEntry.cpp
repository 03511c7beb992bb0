/*
 * Provides the library-wide entry points: init and deinit switch one atomic flag, and the screen
 * size and orientation are passed on to the shared ProjectionMatrix.
 */
#include <orvexAR/CameraDevice.h>
#include <orvexAR/OrvexAR.h>

#include <atomic>

#include "runtime/ProjectionMatrix.h"

namespace orvexAR {
namespace {
std::atomic<bool> g_initialized{false};
}

const char* getVersion() { return "OrvexAR 4.1.0"; }

void init() { g_initialized = true; }

void deinit() {
  CameraDevice* camera = CameraDevice::getInstance();
  // The camera device outlives deinit, so its flips are reset here explicitly.
  camera->flipVideo(CameraDevice::FLIP_HORIZONTAL, false);
  camera->flipVideo(CameraDevice::FLIP_VERTICAL, false);
  g_initialized = false;
}

bool isInitialized() { return g_initialized; }

void onSurfaceChanged(int width, int height) {
  ProjectionMatrix::getInstance().setScreenSize(width, height);
}

void setScreenOrientation(ScreenOrientation orientation) {
  ProjectionMatrix::getInstance().setScreenOrientation(orientation);
}

}  // namespace orvexAR
