#pragma once
// Measurement record of the scanning family: one observation of a point in
// a frame. Made in pools with the C allocator (no constructor of its own);
// the pool owner releases the descriptor buffers.

#include <cstdint>
#include <type_traits>

namespace orvexAR {

class kvFrame;
class kvPoint;

struct kvMea {
  /// Frame the measurement was made in; not owned.
  kvFrame* frame;
  /// Point this is a measurement of; not owned.
  kvPoint* point;
  /// Position in pixels of pyramid level 0.
  double u;
  double v;
  /// Pyramid level the point was described on.
  int32_t level;
  /// Segment-test polarity of the corner it came from.
  int32_t polarity;
  /// Orientation: an angle in radians for the 32-byte binary descriptor; the
  /// orientation bin (0 to 35, 10 degrees each) for the 36-byte gradient
  /// descriptor.
  float orientation;
  /// Descriptor bytes (32 binary or 36 gradient-histogram bytes), allocated
  /// with new[] by the extractor that described the measurement; who releases
  /// them is stated by that extractor.
  uint8_t* descriptor;
};

static_assert(std::is_trivial<kvMea>::value, "kvMea lives in C-allocated pools");

}  // namespace orvexAR
