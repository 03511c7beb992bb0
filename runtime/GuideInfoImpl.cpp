/*
 * Copies the latest TrackedInfo snapshot into buffers the application can read. The feature buffer
 * is sized once for MAX_FEATURES points and then overwritten in place, so its address holds across
 * updates. The tracking status decides whether points are passed through or projected.
 */
#include "runtime/GuideInfoImpl.h"

#include <algorithm>

namespace orvexAR {

GuideInfoImpl::GuideInfoImpl() : features_(TrackedInfo::MAX_FEATURES * 3, 0.0f) {}

float GuideInfoImpl::getInitializingProgress() {
  return TrackedInfo::getInstance().getInitializingProgress();
}

void GuideInfoImpl::update() {
  TrackedInfo::Snapshot snap;
  if (!TrackedInfo::getInstance().takeUpdate(snap)) return;
  keyframeCount_ = snap.keyframeCount;
  const int n = std::min(static_cast<int>(snap.vertices.size() / 3), TrackedInfo::MAX_FEATURES);
  box_ = snap.box;
  // Without points the box and keyframe count are still taken, but the anchors keep their earlier
  // text.
  if (n == 0) {
    featureCount_ = 0;
    return;
  }
  // Compared by bytes: a moved anchor keeps the length of its text.
  if (!snap.anchors.empty() && snap.anchors != anchors_) anchors_ = std::move(snap.anchors);

  const std::vector<float>& v = snap.vertices;
  if (snap.status == 0) {
    std::copy(v.begin(), v.begin() + 3 * n, features_.begin());
    featureCount_ = n;
    return;
  }
  // The pose is column-major. With no rotation and translation (0, 0, 2), point (1, 2, 2) gets
  // depth 4 and is stored as (0.25, 0.5, 1).
  const std::array<float, 16>& M = snap.pose;
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    const float x = v[3 * i], y = v[3 * i + 1], z = v[3 * i + 2];
    const float px = M[0] * x + M[4] * y + M[8] * z + M[12];
    const float py = M[1] * x + M[5] * y + M[9] * z + M[13];
    const float pz = M[2] * x + M[6] * y + M[10] * z + M[14];
    // A single point is kept even behind the camera.
    if (pz > 0 || n == 1) {
      features_[3 * kept] = px / pz;
      features_[3 * kept + 1] = py / pz;
      features_[3 * kept + 2] = 1.0f;
      ++kept;
    }
  }
  featureCount_ = kept;
}

void GuideInfoImpl::clear() {
  featureCount_ = 0;
  keyframeCount_ = 0;
  anchors_.clear();
  anchors_.shrink_to_fit();
  box_.fill(0.0f);
}

}  // namespace orvexAR
