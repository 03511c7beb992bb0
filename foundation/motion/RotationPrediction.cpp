/*
 * Estimates how far the camera turned between two frames from the last pyramid layer of each, then
 * left-multiplies a camera's pose by such a rotation.
 */
#include "foundation/motion/RotationPrediction.h"

#include "foundation/camera/Camera.h"
#include "foundation/frame/Frame.h"
#include "foundation/image/GrayImage.h"
#include "foundation/motion/RotationESMTracker.h"

namespace orvexAR {

bool predictRotation(RotationESMTracker& esm, Frame* previous, Frame* current, SO3& rotation) {
  if (previous == nullptr || current == nullptr) return false;
  if (previous->getLayerCount() < 1 || current->getLayerCount() < 1) return false;
  const GrayImage* reference = previous->getLayer(previous->getLayerCount() - 1);
  const GrayImage* image = current->getLayer(current->getLayerCount() - 1);
  if (reference == nullptr || image == nullptr) return false;
  const float w = float(reference->getWidth()), h = float(reference->getHeight());
  esm.setIntrinsic(w, w, w / 2.0f, h / 2.0f);
  // The aligner keeps its last result, so each prediction restarts from the identity.
  esm.setRotation(SO3());
  if (!esm.process(reference, image)) return false;
  rotation = esm.getRotation();
  return rotation.getMatrix().allFinite();
}

// The centre -R^T t stays put: in -(Rp R)^T (Rp t) the factor Rp^T Rp cancels.
void applyRotation(Camera& camera, const SO3& rotation) {
  const SE3& pose = camera.getPose();
  camera.setPose(SE3(rotation * pose.getRotation(), rotation * pose.getTranslation()));
}

}  // namespace orvexAR
