#pragma once
// Frame preparation shared by the scanning modes: the ring of the most recent
// scanning frames (kvFrame) wrapped around the base's frame pyramids, and the
// choice of the camera model of the standard layer at the first frame after
// construction or boot.
//
// Camera choice: a calibration stored for the camera image size (W x H) is
// scaled to the standard layer (w x h) with s = w / W; without one, the
// focal length is 520 for a 640-pixel layer, 600 for a 720-pixel layer and
// w otherwise, the principal point the layer's centre, no distortion, and
// that calibration is stored back for the camera image, scaled by W / w.
//
// Threading: a ring belongs to one mode and is used under that mode's base
// lock (the tracking thread, or an application call holding the lock).

#include <deque>
#include <memory>

namespace orvexAR {

class DistortedCamera;
class Frame;
class kvFrame;

/// Focal length (pixels) of the fallback camera of a standard layer `width`
/// pixels wide: 520 at 640, 600 at 720, the width itself otherwise.
float fallbackFocalLength(int width);

/// Sets `camera` for a standard layer layerWidth pixels wide from the
/// calibration stored for imageWidth x imageHeight camera images, scaled by
/// layerWidth / imageWidth; false (camera untouched) when none is stored
/// for that size.
bool applyStoredScanCalibration(int imageWidth, int imageHeight, int layerWidth, DistortedCamera& camera);

/// Fixes `camera` for a standard layer of layerWidth x layerHeight taken
/// from camera images of imageWidth x imageHeight (see the file comment);
/// stores the fallback calibration in ProjectionMatrix when it is used.
void chooseScanCamera(int imageWidth, int imageHeight, int layerWidth, int layerHeight, DistortedCamera& camera);

/// Gives a frame's own camera the intrinsics of `camera` without distortion.
void copyIntrinsicsWithoutDistortion(const DistortedCamera& camera, kvFrame& frame);

/// The most recent scanning frames, oldest first, each borrowing its
/// pyramid from the mode base.
class ScanFrameRing {
 public:
  explicit ScanFrameRing(size_t capacity);
  ~ScanFrameRing();
  ScanFrameRing(const ScanFrameRing&) = delete;
  ScanFrameRing& operator=(const ScanFrameRing&) = delete;

  /// A new frame around `pyramid` (not owned), appended; the oldest is
  /// deleted once more than the capacity are held. Returns the new frame.
  kvFrame* push(Frame* pyramid);
  /// The newest frame, null while the ring is empty.
  kvFrame* newest() const;
  size_t size() const { return frames_.size(); }
  size_t capacity() const { return capacity_; }
  /// Deletes every frame.
  void clear();

 private:
  size_t capacity_;
  std::deque<std::unique_ptr<kvFrame>> frames_;  ///< oldest first
};

/// Width and height of the standard layer of `frame`; false (outputs
/// untouched) without a layer.
bool standardLayerSize(const kvFrame* frame, int& width, int& height);

}  // namespace orvexAR
