/*
 * Fills the record from its arguments; the shorter constructor leaves bearing and level at their
 * zero defaults.
 */
#include "foundation/frame/Measurement.h"

namespace orvexAR {

// 8 bytes of position, 16 of pointers, 16 of bearing and level; 4-byte pointers fail this.
static_assert(sizeof(Measurement) == 40, "Measurement is a 40-byte record");

Measurement::Measurement(float u_, float v_, Mappoint* mappoint_, Frame* frame_)
    : u(u_), v(v_), mappoint(mappoint_), frame(frame_) {}

Measurement::Measurement(float u_, float v_, float bx, float by, float bz, int level_,
                         Mappoint* mappoint_, Frame* frame_)
    : u(u_),
      v(v_),
      mappoint(mappoint_),
      frame(frame_),
      bearingX(bx),
      bearingY(by),
      bearingZ(bz),
      level(level_) {}

}  // namespace orvexAR
