#include "Tracker/UnifiedTracker/kvFrame.h"

#include "foundation/frame/Frame.h"

namespace orvexAR {

kvFrame::~kvFrame() {
  if (ownsPyramid) delete pyramid;
}

GrayImage* kvFrame::getLayer(int i) const { return pyramid != nullptr ? pyramid->getLayer(i) : nullptr; }

}  // namespace orvexAR
