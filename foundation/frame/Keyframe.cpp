/*
 * Adds identity and a five-point coverage summary to a frame that stays in a map. setCorners()
 * scans the measurements once against the centre of the standard layer and copies the chosen
 * points' positions, so the summary does not follow points that move later. Ids are drawn from a
 * plain static counter, so callers must serialise access to it.
 */
#include "foundation/frame/Keyframe.h"

#include <cmath>

#include "foundation/frame/Mappoint.h"
#include "foundation/image/GrayImage.h"

namespace orvexAR {

int32_t Keyframe::generatedKeyframeCount = 0;

Keyframe::Keyframe() : corners_(CORNER_COUNT, Corner(false, Eigen::Vector3f::Zero())) {
  // Frame::copyTo() hands over measurements only to a target with this flag.
  keyframe_ = true;
}

Keyframe::~Keyframe() {
  // The map holds plain pointers, so the map points themselves are not deleted.
  getMeasurements().clear();
  corners_.clear();
}

void Keyframe::assignKeyframeId() {
  generatedKeyframeCount += 1;
  keyframeId_ = generatedKeyframeCount;
}

int Keyframe::getGeneratedKeyframeCount() { return generatedKeyframeCount; }

void Keyframe::resetGeneratedKeyframeCount() { generatedKeyframeCount = 0; }

void Keyframe::setCorners() {
  Mappoint* slots[CORNER_COUNT] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  const GrayImage* standard = getStandardLayer();
  if (standard != nullptr) {
    const float cx = static_cast<float>(standard->getWidth()) / 2.0f;
    const float cy = static_cast<float>(standard->getHeight()) / 2.0f;
    float bestCentre = 99999.0f;
    float bestProduct[CORNER_COUNT] = {0, 0, 0, 0, 0};
    for (const auto& entry : getMeasurements()) {
      const float u = entry.second.u;
      const float v = entry.second.v;
      const float dx = std::abs(u - cx);
      const float dy = std::abs(v - cy);
      const float distance = dx > dy ? dx : dy;
      if (distance < bestCentre) {
        bestCentre = distance;
        slots[0] = entry.first;
      }
      // On a 320 x 240 layer the point (300, 200) has dx = 140 and dy = 80: distance 140, product
      // 11200, quadrant 1.
      const float product = dx * dy;
      int quadrant = 0;
      if (u >= cx && v >= cy) {
        quadrant = 1;
      } else if (u >= cx) {
        quadrant = 2;
      } else if (v < cy) {
        quadrant = 3;
      } else {
        quadrant = 4;
      }
      // A point on a centre line has product 0 and never takes a quadrant. On a tie the earlier
      // entry stays. The same point may fill slot 0 and a quadrant slot.
      if (product > bestProduct[quadrant]) {
        bestProduct[quadrant] = product;
        slots[quadrant] = entry.first;
      }
    }
  }
  corners_.resize(CORNER_COUNT, Corner(false, Eigen::Vector3f::Zero()));
  for (int i = 0; i < CORNER_COUNT; ++i) {
    if (slots[i] != nullptr) {
      corners_[static_cast<size_t>(i)] = Corner(true, slots[i]->position);
    } else {
      // The old position remains, so readers must check the flag first.
      corners_[static_cast<size_t>(i)].first = false;
    }
  }
}

void Keyframe::setCorners(const std::vector<Corner>& corners) { corners_ = corners; }

void Keyframe::clear() {
  for (auto& corner : corners_) corner.first = false;
  getMeasurements().clear();
}

// Both axes are divided by the width, which preserves the aspect ratio: the corner (320, 240) of a
// 320 x 240 image gives (0.5, 0.375), or y = -0.375 with flipY.
void Keyframe::normalizePoint(float& x, float& y, float u, float v, float width, float height,
                              bool flipY) {
  x = (u - width / 2.0f) / width;
  y = flipY ? (height / 2.0f - v) / width : (v - height / 2.0f) / width;
}

}  // namespace orvexAR
