/*
 * Creates, copies and resets map points and makes their patches on first request. A clone is built
 * by the constructor and then overwritten through copyTo(), which leaves out the patches.
 */
#include "foundation/frame/Mappoint.h"

#include "features/records/Patch.h"
#include "slam/records/SmallPatch.h"

namespace orvexAR {

Mappoint::Mappoint() = default;

Mappoint::Mappoint(float unitX, float unitY, float u, float v, float depth)
    : sourcePixel(u, v), sourceDepth(depth), validity(30) {
  sourceUnitPlane = Eigen::Vector2f(unitX, unitY);
}

Mappoint::~Mappoint() = default;

// Clears only the search results; position, source data, levels and validity survive.
void Mappoint::reset() {
  searchable = false;
  searched = false;
  found = false;
  refined = false;
  inlier = false;
}

Mappoint* Mappoint::clone() const {
  Mappoint* copy = new Mappoint(sourceUnitPlane.x(), sourceUnitPlane.y(), sourcePixel.x(),
                                sourcePixel.y(), sourceDepth);
  copyTo(copy);
  return copy;
}

// Of the five flags cleared by reset() only searchable is carried over. The target must not be
// null, and any patches it has are left alone.
void Mappoint::copyTo(Mappoint* other) const {
  other->sourceUnitPlane = sourceUnitPlane;
  other->sourcePixel = sourcePixel;
  other->sourceDepth = sourceDepth;
  other->position = position;
  other->projection = projection;
  other->sourceFrame = sourceFrame;
  other->rightPoint = rightPoint;
  other->downPoint = downPoint;
  other->sourceLevel = sourceLevel;
  other->searchLevel = searchLevel;
  other->foundPosition = foundPosition;
  other->searchable = searchable;
  other->pointLevel = pointLevel;
  other->lastUpdateFrameId = lastUpdateFrameId;
  other->validity = validity;
}

// Later calls return the same object, which the point owns, so callers must not delete it.
Patch* Mappoint::ensurePatch() {
  if (!patch) patch = std::make_unique<Patch>();
  return patch.get();
}

SmallPatch* Mappoint::ensureSmallPatch() {
  if (!smallPatch) smallPatch = std::make_unique<SmallPatch>();
  return smallPatch.get();
}

}  // namespace orvexAR
