/*
 * Flattens a map point's vectors into the plain float arrays of its file record, first the three
 * 3-vectors, then the two 2-vectors.
 */
#include "features/records/SavableMappoint.h"

#include "foundation/frame/Mappoint.h"

namespace orvexAR {

void SavableMappoint::set(const Mappoint& point) {
  for (int i = 0; i < 3; ++i) {
    position[i] = point.position[i];
    rightPoint[i] = point.rightPoint[i];
    downPoint[i] = point.downPoint[i];
  }
  for (int i = 0; i < 2; ++i) {
    sourcePixel[i] = point.sourcePixel[i];
    sourceUnitPlane[i] = point.sourceUnitPlane[i];
  }
}

}  // namespace orvexAR
