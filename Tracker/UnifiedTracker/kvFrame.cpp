/*
 * Reads the pyramid level by level; the other getters go through getLayer, so a missing pyramid
 * yields null or 0.
 */
#include "Tracker/UnifiedTracker/kvFrame.h"

#include "foundation/frame/Frame.h"
#include "foundation/image/GrayImage.h"

namespace orvexAR {

kvFrame::~kvFrame() {
  if (ownsPyramid) delete pyramid;
}

GrayImage* kvFrame::getLayer(int i) const { return pyramid != nullptr ? pyramid->getLayer(i) : nullptr; }

float kvFrame::getScale(int level) const {
  const GrayImage* base = getLayer(0);
  const GrayImage* layer = getLayer(level);
  // The width test also prevents a division by zero. Widths 320 and 640 give 0.5.
  if (base == nullptr || layer == nullptr || base->getWidth() <= 0) return 0.0f;
  return float(layer->getWidth()) / float(base->getWidth());
}

GrayImage* kvFrame::getStandardLayer() const { return getLayer(getStandardLayerLevel()); }

}  // namespace orvexAR
