/*
 * Prepares camera models and frames for scanning. chooseScanCamera first tries the stored
 * calibration and otherwise builds a fallback and stores it, so ProjectionMatrix is the state that
 * links one choice to the next. ScanFrameRing owns the kvFrame wrappers but not the pyramids
 * inside them.
 */
#include "Tracker/UnifiedTracker/ScanFrames.h"

#include "Tracker/UnifiedTracker/DistortedCamera.h"
#include "Tracker/UnifiedTracker/kvFrame.h"
#include "foundation/image/GrayImage.h"
#include "runtime/ProjectionMatrix.h"

namespace orvexAR {

float fallbackFocalLength(int width) {
  if (width == 640) return 520.0f;
  if (width == 720) return 600.0f;
  return static_cast<float>(width);
}

bool applyStoredScanCalibration(int imageWidth, int imageHeight, int layerWidth, DistortedCamera& camera) {
  ProjectionMatrix& projection = ProjectionMatrix::getInstance();
  if (!projection.isCalibrationParameterSet()) return false;
  int width = 0, height = 0;
  float fx = 0, fy = 0, cx = 0, cy = 0;
  float distortion[5] = {0, 0, 0, 0, 0};
  projection.getCalibrationParameter(width, height, fx, fy, cx, cy, distortion);
  // The stored size must match exactly. The width test also keeps the division below from dividing
  // by zero.
  if (width != imageWidth || height != imageHeight || width <= 0) return false;
  // One factor serves both axes: a 1280 x 720 calibration with fx = 1000 on a 640-pixel layer
  // gives s = 0.5, size 640 x 360 and fx = 500. The distortion coefficients are passed on
  // unscaled.
  const float s = static_cast<float>(layerWidth) / static_cast<float>(width);
  camera.setParameter(static_cast<int>(s * static_cast<float>(width)), static_cast<int>(s * static_cast<float>(height)),
                      s * fx, s * fy, s * cx, s * cy, distortion);
  return true;
}

void chooseScanCamera(int imageWidth, int imageHeight, int layerWidth, int layerHeight, DistortedCamera& camera) {
  if (applyStoredScanCalibration(imageWidth, imageHeight, layerWidth, camera)) return;
  ProjectionMatrix& projection = ProjectionMatrix::getInstance();
  const float f = fallbackFocalLength(layerWidth);
  const float w = static_cast<float>(layerWidth);
  const float h = static_cast<float>(layerHeight);
  camera.setParameter(layerWidth, layerHeight, f, f, w / 2.0f, h / 2.0f, nullptr);
  // Without a layer width the ratio below would divide by zero, so nothing is stored.
  if (layerWidth <= 0) return;
  // For a 1280-pixel image and a 640-pixel layer r is 2, so f = 520 is stored as 1040. The next
  // choice for that image size finds it and scales it back to 520.
  const float r = static_cast<float>(imageWidth) / w;
  float zero[5] = {0, 0, 0, 0, 0};
  projection.setCalibrationParameter(imageWidth, imageHeight, r * f, r * f, r * w / 2.0f, r * h / 2.0f, zero);
}

void copyIntrinsicsWithoutDistortion(const DistortedCamera& camera, kvFrame& frame) {
  frame.camera.setParameter(camera.getWidth(), camera.getHeight(), static_cast<float>(camera.getFx()),
                            static_cast<float>(camera.getFy()), static_cast<float>(camera.getCx()),
                            static_cast<float>(camera.getCy()), nullptr);
}

ScanFrameRing::ScanFrameRing(size_t capacity) : capacity_(capacity) {}

// Defined here because destroying the unique_ptr elements needs the complete kvFrame type, which
// the header only forward-declares.
ScanFrameRing::~ScanFrameRing() = default;

// The returned pointer is borrowed and dies when the frame leaves the ring: with capacity 3, the
// third later push deletes it. clear ends it at once.
kvFrame* ScanFrameRing::push(Frame* pyramid) {
  auto frame = std::make_unique<kvFrame>();
  frame->pyramid = pyramid;
  // The pyramid belongs to the mode base, so deleting the wrapper must not delete it.
  frame->ownsPyramid = false;
  frames_.push_back(std::move(frame));
  while (frames_.size() > capacity_) frames_.pop_front();
  return frames_.back().get();
}

kvFrame* ScanFrameRing::newest() const { return frames_.empty() ? nullptr : frames_.back().get(); }

void ScanFrameRing::clear() { frames_.clear(); }

bool standardLayerSize(const kvFrame* frame, int& width, int& height) {
  const GrayImage* layer = frame ? frame->getStandardLayer() : nullptr;
  if (!layer) return false;
  width = layer->getWidth();
  height = layer->getHeight();
  return true;
}

}  // namespace orvexAR
