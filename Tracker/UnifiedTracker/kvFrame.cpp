#include "Tracker/UnifiedTracker/kvFrame.h"

#include "Tracker/UnifiedTracker/kvKeyframe.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"
#include "foundation/frame/Frame.h"
#include "foundation/geometry/MathUtil.h"
#include "foundation/image/GrayImage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace orvexAR {

namespace {

void deleteMeasurement(kvMea* m) {
  if (m == nullptr) return;
  delete[] m->descriptor;
  delete m;
}

}  // namespace

kvFrame::kvFrame() : keyMeasurements_(KEY_MEASUREMENT_COUNT, nullptr) {}

kvFrame::~kvFrame() {
  if (!measurementsHandedOver) {
    for (kvMea* m : measurements_) deleteMeasurement(m);
  }
  // Comparable features are never handed to another frame.
  for (kvMea* m : comparableFeatures) deleteMeasurement(m);
  if (ownsPyramid) delete pyramid;
}

GrayImage* kvFrame::getLayer(int i) const { return pyramid != nullptr ? pyramid->getLayer(i) : nullptr; }

float kvFrame::getScale(int level) const {
  const GrayImage* base = getLayer(0);
  const GrayImage* layer = getLayer(level);
  if (base == nullptr || layer == nullptr || base->getWidth() <= 0) return 0.0f;
  return float(layer->getWidth()) / float(base->getWidth());
}

GrayImage* kvFrame::getStandardLayer() const { return getLayer(getStandardLayerLevel()); }

int kvFrame::getFrameId() const { return pyramid != nullptr ? pyramid->getFrameId() : 0; }

bool kvFrame::isSensorAvailable() const { return pyramid != nullptr && pyramid->isSensorAvailable(); }

const float* kvFrame::getSensorData() const { return pyramid != nullptr ? pyramid->getSensorData() : nullptr; }

bool kvFrame::hasValidPose() const { return SO3d::isUsable(quaternion); }

bool kvFrame::getPose(SE3d& camFromWorld) const { return SE3d::fromQuaternion(quaternion, translation, camFromWorld); }

void kvFrame::setPose(const SE3d& camFromWorld) {
  translation = camFromWorld.translation();
  quaternion = camFromWorld.unitQuaternion();
}

bool kvFrame::pos(Eigen::Vector3d& centre) const {
  SE3d pose;
  if (!getPose(pose)) return false;
  centre = pose.cameraCentre();
  return true;
}

Eigen::Vector3d kvFrame::pos() const {
  Eigen::Vector3d centre = Eigen::Vector3d::Constant(std::numeric_limits<double>::quiet_NaN());
  pos(centre);
  return centre;
}

std::vector<kvMea*> kvFrame::getMeasurements() const {
  std::lock_guard<std::recursive_mutex> lock(measurementMutex_);
  return measurements_;
}

size_t kvFrame::measurementCount() const {
  std::lock_guard<std::recursive_mutex> lock(measurementMutex_);
  return measurements_.size();
}

void kvFrame::addFeature(kvMea* m) {
  std::lock_guard<std::recursive_mutex> lock(measurementMutex_);
  measurements_.push_back(m);
}

kvMea* kvFrame::getKeyMeasurement(int i) const {
  if (i < 0 || i >= KEY_MEASUREMENT_COUNT) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(measurementMutex_);
  return keyMeasurements_[size_t(i)];
}

void kvFrame::keyCentre(int& cu, int& cv) const {
  const GrayImage* base = getLayer(0);
  const int width = base != nullptr ? base->getWidth() : camera.getWidth();
  const int height = base != nullptr ? base->getHeight() : camera.getHeight();
  cu = width / 2;
  cv = height / 2;
}

void kvFrame::setKeypoints() {
  std::lock_guard<std::recursive_mutex> lock(measurementMutex_);
  for (kvMea*& slot : keyMeasurements_) {
    if (slot != nullptr && slot->point == nullptr) slot = nullptr;
  }
  for (kvMea* m : measurements_) {
    if (m != nullptr && m->point != nullptr) checkKeypoints(m);
  }
}

void kvFrame::checkKeypoints(kvMea* m) {
  if (m == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(measurementMutex_);
  int cuInt = 0;
  int cvInt = 0;
  keyCentre(cuInt, cvInt);
  const double cu = cuInt;
  const double cv = cvInt;
  const double dx = m->u - cu;
  const double dy = m->v - cv;

  kvMea*& centre = keyMeasurements_[0];
  if (centre == nullptr ||
      std::max(std::fabs(dx), std::fabs(dy)) < std::max(std::fabs(centre->u - cu), std::fabs(centre->v - cv))) {
    centre = m;
  }

  size_t quadrant;
  if (m->u >= cu) {
    quadrant = m->v >= cv ? 1 : 2;
  } else {
    quadrant = m->v < cv ? 3 : 4;
  }
  kvMea*& slot = keyMeasurements_[quadrant];
  if (slot == nullptr || dx * dy > (slot->u - cu) * (slot->v - cv)) slot = m;
}

void kvFrame::removeKeypoint(kvMea* m) {
  if (m == nullptr) return;
  std::lock_guard<std::recursive_mutex> lock(measurementMutex_);
  if (std::find(keyMeasurements_.begin(), keyMeasurements_.end(), m) != keyMeasurements_.end()) setKeypoints();
}

bool kvFrame::calcSceneDepth() {
  SE3d camFromWorld;
  if (!getPose(camFromWorld)) return false;
  std::vector<double> depths;
  {
    std::lock_guard<std::recursive_mutex> lock(measurementMutex_);
    depths.reserve(measurements_.size());
    for (const kvMea* m : measurements_) {
      if (m == nullptr || m->point == nullptr) continue;
      depths.push_back((camFromWorld * m->point->position).z());
    }
  }
  minDepth = NO_DEPTH;
  for (double z : depths) minDepth = std::min(minDepth, z);
  if (!depths.empty()) medianDepth = MathUtil::getMediand(depths);
  return true;
}

void kvFrame::copyContentsTo(kvFrame& target) const {
  target.translation = translation;
  target.quaternion = quaternion;
  target.measurements_ = measurements_;
  target.keyMeasurements_ = keyMeasurements_;
  target.overlappedKeyframes = overlappedKeyframes;
  target.minDepth = minDepth;
  target.medianDepth = medianDepth;
}

void kvFrame::copyCameraWithoutDistortion(kvFrame& target) const {
  const float none[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  target.camera.setParameter(camera.getWidth(), camera.getHeight(), float(camera.getFx()), float(camera.getFy()),
                             float(camera.getCx()), float(camera.getCy()), none);
}

void kvFrame::handOverInto(kvFrame& copy) {
  copy.pyramid = pyramid != nullptr ? pyramid->clone() : nullptr;
  copy.ownsPyramid = true;
  {
    std::lock_guard<std::recursive_mutex> lock(measurementMutex_);
    copyContentsTo(copy);
    measurementsHandedOver = true;
  }
  copyCameraWithoutDistortion(copy);
}

kvKeyframe* kvFrame::generateKeyframe() {
  kvKeyframe* keyframe = new kvKeyframe();
  handOverInto(*keyframe);
  return keyframe;
}

kvFrame* kvFrame::clone() {
  kvFrame* copy = new kvFrame();
  handOverInto(*copy);
  return copy;
}

void kvFrame::copyToWithoutImage(kvFrame* target) {
  if (target == nullptr || target == this) return;
  {
    std::scoped_lock lock(measurementMutex_, target->measurementMutex_);
    copyContentsTo(*target);
    for (kvMea* m : target->measurements_) {
      if (m != nullptr) m->frame = target;
    }
  }
  copyCameraWithoutDistortion(*target);
}

}  // namespace orvexAR
