#pragma once
// Binary descriptor of the scanning family: an intensity-centroid
// orientation over a disc of radius 15 and 256 intensity tests of a 31 x 31
// patch turned by that orientation, written into measurements (kvMea) that
// the extractor hands out from a pool of its own.
//
// Threading: one extractor serves one thread at a time (the pool and its
// count live in the object).

#include <cstdint>
#include <vector>

namespace orvexAR {

class GrayImage;
class kvFrame;
class kvKeypoint;
struct kvMea;

/// The 256 tests (x1, y1, x2, y2), coordinates -13 to 12.
extern const int32_t pattern[256][4];

/// 32 bytes; bit j (least significant first) of byte k holds test 8k + j:
/// 1 when the first point of the test is darker than the second.
struct OrbDescriptor {
  uint8_t bytes[32];
};

class DescriptorBinary {
 public:
  /// Measurements the pool holds between two clear() calls.
  static constexpr int POOL_SIZE = 3000;
  /// Radius of the orientation disc.
  static constexpr int HALF_PATCH = 15;
  /// A point is usable where border <= x < width - border (the same for y).
  static constexpr int BORDER = 22;
  /// Bytes of a descriptor.
  static constexpr int DESCRIPTOR_BYTES = 32;

  /// Builds the disc's row extents and the pool (a failed allocation throws
  /// std::bad_alloc); count 0.
  DescriptorBinary();
  /// Releases every pool record's descriptor buffer and the pool.
  ~DescriptorBinary();
  DescriptorBinary(const DescriptorBinary&) = delete;
  DescriptorBinary& operator=(const DescriptorBinary&) = delete;

  /// Lets the next measurements reuse the pool from its start. Measurements
  /// handed out before stay valid until they are reused.
  void clear();

  /// Appends one measurement per usable keypoint (x, y in pixels of level 0,
  /// level), oriented and described on a copy of the frame's pyramid whose
  /// levels holding keypoints are blurred 3 x 3; the new measurements' frame
  /// is `frame`. Keypoints beyond the pool's 3000 records are passed over.
  bool extract(std::vector<kvMea*>& measurements, kvFrame* frame, const std::vector<kvKeypoint*>& keypoints);
  /// Re-describes the listed measurements on a blurred copy of the frame
  /// (measurement form of calculateOrientation, then describe) and sets
  /// their frame to `frame`.
  bool extract(std::vector<kvMea*>& measurements, kvFrame* frame);

  /// calculateOrientation and describe of the same form, directly on the
  /// given frame or image; the measurements' frame is left alone.
  bool extractWithoutBlur(std::vector<kvMea*>& measurements, kvFrame* frame,
                          const std::vector<kvKeypoint*>& keypoints);
  bool extractWithoutBlur(std::vector<kvMea*>& measurements, kvFrame* frame);
  bool extractWithoutBlur(std::vector<kvMea*>& measurements, const GrayImage* image,
                          const std::vector<kvKeypoint*>& keypoints);

  /// Keypoint form: appends a pool measurement (u, v = x, y; level; angle)
  /// for every keypoint whose level pixel (x >> level, y >> level) lies
  /// inside the border of its level.
  void calculateOrientation(std::vector<kvMea*>& measurements, kvFrame* frame,
                            const std::vector<kvKeypoint*>& keypoints);
  /// Image form: the same with (x, y) read directly in the image.
  void calculateOrientation(std::vector<kvMea*>& measurements, const GrayImage* image,
                            const std::vector<kvKeypoint*>& keypoints);
  /// Measurement form: measurements with a descriptor stay unchanged; the
  /// others get their angle at (trunc(u / 2^level), trunc(v / 2^level)) or,
  /// outside the border, leave the list (which keeps its order).
  void calculateOrientation(std::vector<kvMea*>& measurements, kvFrame* frame);

  /// Computes the 32 bytes of every listed measurement (allocating its buffer
  /// when it has none) on its level of the frame, centred on its level pixel.
  /// A measurement whose centre is outside the border is left alone.
  void describe(std::vector<kvMea*>& measurements, kvFrame* frame);
  /// The same on one image, centred on (trunc(u + 0.5), trunc(v + 0.5)).
  void describe(std::vector<kvMea*>& measurements, const GrayImage* image);

  /// Intensity-centroid angle (radians, y down) at (x, y) of the image; the
  /// disc must lie inside it.
  float intensityCentroidAngle(const GrayImage* image, int x, int y) const;
  /// Row extents of the disc (entry v: largest |u| in row v).
  const int32_t* rowExtents() const { return m_umax; }

 private:
  void makeIntensityCentroidLUT();
  kvMea* nextRecord();
  void describeOne(kvMea* m, const GrayImage* image, int cx, int cy) const;
  bool extractBlurred(std::vector<kvMea*>& measurements, kvFrame* frame,
                      const std::vector<kvKeypoint*>* keypoints);

  int32_t m_umax[HALF_PATCH + 1];  ///< row extents of the disc
  kvMea* m_pool = nullptr;          ///< POOL_SIZE records from the C allocator
  int m_count = 0;                  ///< records handed out since the last clear
};

}  // namespace orvexAR
