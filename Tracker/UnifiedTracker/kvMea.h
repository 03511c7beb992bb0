#pragma once
// Measurement record of the scanning family: one observation of a point in
// a frame. A plain trivial record (no constructor of its own), so that the
// descriptor extractors can hold it in pools from the C allocator.
//
// Two kinds of records, and who frees them:
// - Frame-owned: made with `new kvMea()` (value-initialised: zero, null) by
//   the initialiser, the matchers, the mapper and the map reader, and put in
//   a kvFrame's measurement list or comparable features. The frame deletes
//   it in its destructor, with its descriptor, a 32-byte buffer from
//   `new uint8_t[32]` released with delete[] (unless the frame has handed
//   its measurements over, see kvFrame).
// - Pooled: handed out by a descriptor extractor (DescriptorBinary,
//   kvDescriptorExtractor). It and its descriptor stay with the pool, whose
//   header says when the buffers are freed; such a record fills only the
//   fields the extractor names and is never put in a frame's lists (copy it
//   into a frame-owned record instead).
//
// Threading: the point link of a frame's measurement is guarded by that
// frame's measurement lock (kvFrame::measurementMutex); the other fields are
// written while the measurement is made and read afterwards.

#include <Eigen/Core>

#include <cstdint>
#include <type_traits>

namespace orvexAR {

class kvFrame;
class kvPoint;

struct kvMea {
  /// Values of `type`.
  static constexpr int32_t POINT_FEATURE = 0;
  static constexpr int32_t EDGELET = 1;
  /// Bytes of the descriptor of a frame-owned measurement.
  static constexpr int DESCRIPTOR_BYTES = 32;

  /// Frame the measurement was made in; not owned.
  kvFrame* frame;
  /// Point this is a measurement of, or null; not owned.
  kvPoint* point;
  /// Position in pixels of pyramid level 0.
  double u;
  double v;
  /// Pyramid level the point was found or described on.
  int32_t level;
  /// Segment-test polarity of the corner it came from.
  int32_t polarity;
  /// Orientation: an angle in radians for the 32-byte binary descriptor; the
  /// orientation bin (0 to 35, 10 degrees each) for the 36-byte gradient
  /// descriptor.
  float orientation;
  /// Descriptor bytes, or null: in a frame-owned measurement 32 binary bytes
  /// (new[], freed by the frame); in a pooled one 32 binary or 36
  /// gradient-histogram bytes owned as the extractor states.
  uint8_t* descriptor;
  /// POINT_FEATURE or EDGELET.
  int32_t type;
  /// Intensity offset of the patch alignment that made the measurement.
  float intensityOffset;
  /// Unit bearing vector in camera coordinates (the frame camera's
  /// cam2world of (u, v)).
  double bearing[3];
  /// Gradient direction of an edgelet, unit length; (1, 0) for a point
  /// feature.
  double gradient[2];

  /// The bearing as an Eigen vector (a view of `bearing`).
  Eigen::Map<Eigen::Vector3d> f() { return Eigen::Map<Eigen::Vector3d>(bearing); }
  Eigen::Map<const Eigen::Vector3d> f() const { return Eigen::Map<const Eigen::Vector3d>(bearing); }
  /// The gradient direction as an Eigen vector (a view of `gradient`).
  Eigen::Map<Eigen::Vector2d> grad() { return Eigen::Map<Eigen::Vector2d>(gradient); }
  Eigen::Map<const Eigen::Vector2d> grad() const { return Eigen::Map<const Eigen::Vector2d>(gradient); }
};

static_assert(std::is_trivial<kvMea>::value, "kvMea lives in C-allocated pools");

}  // namespace orvexAR
