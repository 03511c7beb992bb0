#pragma once
// Paces cloud queries: reports the first image, then an image only once the
// camera has turned by more than 0.05 rad and then held still for more than
// 5 frames. The rotation between successive images comes from a
// rotation-only alignment of their coarsest pyramid layers.
//
// Threading: one lock (lock_) guards all state. checkCameraMove only tries
// the lock and returns false while another check holds it; clear() waits.

#include <memory>
#include <mutex>

#include "foundation/frame/Frame.h"
#include "foundation/image/GrayImage.h"
#include "foundation/motion/RotationESMTracker.h"

namespace orvexAR {

class TrackedImage;

class CameraMonitor {
 public:
  /// Accumulated rotation (rad) that counts as a movement (must be exceeded).
  static constexpr float MOVE_THRESHOLD = 0.05f;
  /// The index must pass the move index by more than this to count as settled.
  static constexpr int SETTLE_FRAMES = 5;

  /// The process-wide monitor, created on first use; never destroyed.
  static CameraMonitor& getInstance();

  /// True for the first image accepted, and when the camera moved and has
  /// settled; false otherwise (null image, no pixels, fewer bytes than its
  /// luma plane, the same frame index again, or another check in progress).
  bool checkCameraMove(const TrackedImage* image);

  /// Resets the accumulated angle; nothing else.
  void clear();

  CameraMonitor();

 private:
  std::mutex lock_;  ///< Guards every member below.
  RotationESMTracker rotationTracker_;
  float accumulatedAngle_ = 0.0f;
  bool firstImage_ = true;
  int lastIndex_ = -1;
  bool moving_ = false;
  int moveIndex_ = 0;
  std::unique_ptr<GrayImage> previousImage_;
  std::unique_ptr<Frame> previousFrame_;
};

}  // namespace orvexAR
