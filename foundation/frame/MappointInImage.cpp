// The map-point form of GrayImage::isPointInsideImage. It lives with the map
// records so that the image layer does not depend on them.

#include "foundation/frame/Mappoint.h"
#include "foundation/image/GrayImage.h"

namespace orvexAR {

bool GrayImage::isPointInsideImage(const Mappoint& point, float border) const {
  return isPointInsideImage(point.projection.x(), point.projection.y(), border);
}

}  // namespace orvexAR
