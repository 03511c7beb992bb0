#include "cloud/CameraMonitor.h"

#include <orvexAR/TrackedImage.h>

#include "foundation/geometry/SO3.h"

namespace orvexAR {

CameraMonitor& CameraMonitor::getInstance() {
  static CameraMonitor* instance = new CameraMonitor();  // never destroyed
  return *instance;
}

CameraMonitor::CameraMonitor() = default;

void CameraMonitor::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  accumulatedAngle_ = 0.0f;
}

bool CameraMonitor::checkCameraMove(const TrackedImage* image) {
  std::unique_lock<std::mutex> guard(lock_, std::try_to_lock);
  if (!guard.owns_lock()) return false;  // a check is in progress
  if (image == nullptr || image->getData() == nullptr) return false;
  const int width = image->getWidth(), height = image->getHeight();
  // The luma plane is the first width x height bytes; an image that holds
  // fewer is not read.
  if (width <= 0 || height <= 0 ||
      static_cast<int64_t>(image->getLength()) < static_cast<int64_t>(width) * height)
    return false;
  if (image->getIndex() == lastIndex_) return false;

  auto gray = std::make_unique<GrayImage>(width, height, image->getData(), false);
  auto frame = std::make_unique<Frame>();
  frame->allocate(width, height);
  frame->setPyramid(gray.get());
  lastIndex_ = image->getIndex();

  if (previousFrame_ && previousFrame_->getLayerCount() > 0 && frame->getLayerCount() > 0) {
    const GrayImage* reference = previousFrame_->getLayer(previousFrame_->getLayerCount() - 1);
    const GrayImage* current = frame->getLayer(frame->getLayerCount() - 1);
    // A focal length of one image width and the centre as principal point,
    // in the pixels of the layer that is aligned, so that the estimated
    // angle is the camera's turn whatever the pyramid depth.
    const float layerWidth = static_cast<float>(current->getWidth());
    const float layerHeight = static_cast<float>(current->getHeight());
    rotationTracker_.setIntrinsic(layerWidth, layerWidth, layerWidth * 0.5f, layerHeight * 0.5f);
    rotationTracker_.setRotation(SO3());
    // Fails (adding nothing) when the layers differ in size after a change
    // of camera resolution.
    if (rotationTracker_.process(reference, current)) {
      const SO3& R = rotationTracker_.getRotation();
      accumulatedAngle_ += R.log().norm();
    }
  }
  previousImage_ = std::move(gray);
  previousFrame_ = std::move(frame);

  if (firstImage_) {
    firstImage_ = false;
    return true;
  }
  if (accumulatedAngle_ > MOVE_THRESHOLD) {
    moving_ = true;
    accumulatedAngle_ = 0.0f;
    moveIndex_ = image->getIndex();
    return false;
  }
  if (moving_ && image->getIndex() - moveIndex_ > SETTLE_FRAMES) {
    moving_ = false;
    return true;
  }
  return false;
}

}  // namespace orvexAR
