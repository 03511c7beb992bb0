#pragma once
// RotationESMTracker: the ESM aligner with a CameraRotationModel. The result
// R maps a reference pixel p to the current pixel K R K^-1 p.
//
// Usage: setIntrinsic, setRotation (the start, usually identity),
// process(reference, current), then getRotation() when process returned
// true. Threading: see ESMTracker.

#include "foundation/motion/CameraRotationModel.h"
#include "foundation/motion/ESMTracker.h"

namespace orvexAR {

class RotationESMTracker : public ESMTracker {
 public:
  RotationESMTracker();
  ~RotationESMTracker() override = default;

  void setIntrinsic(float fx, float fy, float cx, float cy) { rotation_.setCameraIntrinsic(fx, fy, cx, cy); }
  void setRotation(const SO3& R) { rotation_.setCameraRotation(R); }
  SO3& getRotation() { return rotation_.getCameraRotation(); }
  const SO3& getRotation() const { return rotation_.getCameraRotation(); }

 private:
  CameraRotationModel rotation_;
};

}  // namespace orvexAR
