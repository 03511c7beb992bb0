/*
 * Keeps the newest guide data in a back and a front buffer set under one mutex. Publishing fills
 * the back set and raises featureUpdated_; a reader brings it forward either with
 * getFeatureVertexCount followed by the vertex and pose getters, or with a single takeUpdate.
 * Status, keyframe count, progress, box and anchors exist once, and their setters do not raise the
 * flag, so takeUpdate delivers a change to them only together with a later or still pending
 * setFeatureInfo or clear.
 */
#include "runtime/TrackedInfo.h"

#include <algorithm>

namespace orvexAR {
namespace {
constexpr std::array<float, 16> IDENTITY = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

TrackedInfo& TrackedInfo::getInstance() {
  static TrackedInfo* instance = new TrackedInfo();  // never destroyed
  return *instance;
}

// Both vertex buffers get their full 3000 floats here, so the later copies write in place and
// never resize.
TrackedInfo::TrackedInfo()
    : backVertices_(MAX_FEATURES * 3, 0.0f),
      backPose_(IDENTITY),
      frontVertices_(MAX_FEATURES * 3, 0.0f),
      frontPose_(IDENTITY) {}

void TrackedInfo::setTrackingStatus(IOStatus status) {
  std::lock_guard<std::mutex> guard(lock_);
  status_ = status;
}

IOStatus TrackedInfo::getTrackedStatus() {
  std::lock_guard<std::mutex> guard(lock_);
  return status_;
}

void TrackedInfo::setFeatureType(FeatureType type) {
  std::lock_guard<std::mutex> guard(lock_);
  featureType_ = type;
}

FeatureType TrackedInfo::getFeatureType() {
  std::lock_guard<std::mutex> guard(lock_);
  return featureType_;
}

void TrackedInfo::setFeatureInfo(const float* pose, const float* vertices, int count) {
  std::lock_guard<std::mutex> guard(lock_);
  // An empty publication resets the status, progress, box and anchors too, so values set earlier
  // in the same frame are lost.
  if (count <= 0 || pose == nullptr || vertices == nullptr) {
    clearLocked();
    return;
  }
  // A count of 1200 is cut to 1000, and the vertex copy below then reads 3000 floats.
  backCount_ = std::min(count, MAX_FEATURES);
  std::copy(pose, pose + 16, backPose_.begin());
  std::copy(vertices, vertices + 3 * backCount_, backVertices_.begin());
  featureUpdated_ = true;
}

// Call this before getFeatureVertices and getTrackingPose; until then those return the set moved
// forward last. A publication arriving between the calls touches only the back set, unless it
// clears.
int TrackedInfo::getFeatureVertexCount() {
  std::lock_guard<std::mutex> guard(lock_);
  frontCount_ = backCount_;
  frontPose_ = backPose_;
  std::copy(backVertices_.begin(), backVertices_.begin() + 3 * backCount_, frontVertices_.begin());
  featureUpdated_ = false;
  return frontCount_;
}

std::vector<float> TrackedInfo::getFeatureVertices() {
  std::lock_guard<std::mutex> guard(lock_);
  return std::vector<float>(frontVertices_.begin(), frontVertices_.begin() + 3 * frontCount_);
}

std::array<float, 16> TrackedInfo::getTrackingPose() {
  std::lock_guard<std::mutex> guard(lock_);
  return frontPose_;
}

bool TrackedInfo::isFeatureUpdated() {
  std::lock_guard<std::mutex> guard(lock_);
  return featureUpdated_;
}

void TrackedInfo::setKeyframeCount(int count) {
  std::lock_guard<std::mutex> guard(lock_);
  keyframeCount_ = count;
}

int TrackedInfo::getKeyframeCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return keyframeCount_;
}

void TrackedInfo::setInitializingProgress(float progress) {
  std::lock_guard<std::mutex> guard(lock_);
  progress_ = progress;
}

float TrackedInfo::getInitializingProgress() {
  std::lock_guard<std::mutex> guard(lock_);
  return status_ == 0 ? -1.0f : progress_;
}

void TrackedInfo::setBoundingBox(const float* box) {
  if (box == nullptr) return;
  std::lock_guard<std::mutex> guard(lock_);
  std::copy(box, box + BOX_FLOATS, box_.begin());
}

std::array<float, TrackedInfo::BOX_FLOATS> TrackedInfo::getBoundingBox() {
  std::lock_guard<std::mutex> guard(lock_);
  return box_;
}

void TrackedInfo::setTagAnchors(const char* text, int length) {
  // Built before the lock is taken, so copying the caller's text does not hold up other threads.
  const std::string incoming = (text != nullptr && length > 0)
                                   ? std::string(text, static_cast<size_t>(length))
                                   : std::string();
  std::lock_guard<std::mutex> guard(lock_);
  // The bytes are compared, not only the length: an anchor that moved keeps
  // the length of its text.
  if (incoming != anchors_) anchors_ = incoming;
}

std::string TrackedInfo::getTagAnchors() {
  std::lock_guard<std::mutex> guard(lock_);
  return anchors_;
}

bool TrackedInfo::takeUpdate(Snapshot& out) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!featureUpdated_) return false;
  frontCount_ = backCount_;
  frontPose_ = backPose_;
  std::copy(backVertices_.begin(), backVertices_.begin() + 3 * backCount_, frontVertices_.begin());
  featureUpdated_ = false;
  out.status = status_;
  out.keyframeCount = keyframeCount_;
  out.pose = frontPose_;
  // Only the first 3 * frontCount_ floats are current; the rest of the buffer may hold points of
  // an earlier, larger frame.
  out.vertices.assign(frontVertices_.begin(), frontVertices_.begin() + 3 * frontCount_);
  out.box = box_;
  out.anchors = anchors_;
  return true;
}

void TrackedInfo::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  clearLocked();
}

// The caller must hold lock_. setFeatureInfo uses this instead of clear() because std::mutex
// cannot be locked twice by one thread. The feature type is kept, like the keyframe count.
void TrackedInfo::clearLocked() {
  backCount_ = 0;
  frontCount_ = 0;
  backPose_ = IDENTITY;
  frontPose_ = IDENTITY;
  progress_ = 0;
  status_ = 0;
  box_.fill(0.0f);
  anchors_.clear();
  featureUpdated_ = true;
}

}  // namespace orvexAR
