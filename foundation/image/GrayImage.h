#pragma once
// 8-bit single-channel image: every pyramid layer, keyframe image and template
// is one. Offers the fixed-ratio downsamplings, a 3 x 3 Gaussian blur, a
// sharpening filter, a region copy and a bilinear sampler.
//
// Threading: no internal locking; one thread uses an image at a time.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace orvexAR {

class Mappoint;


class GrayImage {
 public:
  /// Empty image: sizes 0, no pixels, owning.
  GrayImage();

  /// Owning width x height image (stride = width). A null source gives zeros;
  /// otherwise width x height bytes are copied, or, with convert, read as
  /// three-byte pixels and turned to gray. Negative sizes count as 0.
  GrayImage(int32_t width, int32_t height, const uint8_t* source, bool convert);

  /// With own false, borrows source as the pixel buffer (no copy; the holder
  /// keeps it alive). With own true, as the four-argument form.
  GrayImage(int32_t width, int32_t height, uint8_t* source, bool convert, bool own);

  ~GrayImage();
  GrayImage(const GrayImage&) = delete;
  GrayImage& operator=(const GrayImage&) = delete;
  /// Moves the pixels (and their ownership); the moved-from image is empty.
  GrayImage(GrayImage&& other) noexcept;
  GrayImage& operator=(GrayImage&& other) noexcept;

  int32_t getWidth() const { return m_width; }
  int32_t getHeight() const { return m_height; }
  int32_t getStride() const { return m_stride; }
  /// width x height, the byte size of the buffer.
  int32_t getSize() const { return m_size; }
  uint8_t* getData() { return m_data; }
  const uint8_t* getData() const { return m_data; }
  /// Whether the image allocated its buffer (and frees it).
  bool ownsData() const { return m_owns; }

  /// A borrowing image takes the new pixel pointer; an owning image ignores it.
  void setSharedData(uint8_t* pixels);
  /// Sets every pixel to 0.
  void setZero();
  /// Kept for callers of the debugging hook; does nothing.
  void debug() const {}

  /// Pyramid depth: -1 for a width below 25, else the smallest b >= 0 with
  /// (width >> b) <= 50; shifted left by one when flag is set.
  int32_t getExponentialFromMinSize(bool flag) const;

  /// Bilinear sample at (x, y) in 8.8 fixed point, 0..255. Meant for
  /// 0 <= x < width - 1 and 0 <= y < height - 1; coordinates outside (NaN
  /// included) are clamped to that range, never read out of bounds.
  int32_t samplePixel(float x, float y) const;
  /// samplePixel of a borrowed row-major width x height buffer, width and
  /// height at least 2; for loops that keep the buffer in locals.
  static int32_t sampleBilinear(const uint8_t* data, int32_t width, int32_t height, float x, float y);

  /// True when border <= x < width - border and border <= y < height - border;
  /// false for NaN coordinates.
  bool isPointInsideImage(float x, float y, float border) const;
  /// The same test on a map point's projected position in the current frame.
  bool isPointInsideImage(const Mappoint& point, float border) const;

  /// New owning copy of image; null for null.
  static std::unique_ptr<GrayImage> cloneN(const GrayImage* image);

  /// New zero-filled (width >> 1) x (height >> 1) image holding the half-size
  /// downsampling of src; output columns from 8 x (width >> 4) on stay 0.
  static std::unique_ptr<GrayImage> makeHalfImageN(const GrayImage* src);
  /// Half-size downsampling into dst when dst is exactly (width >> 1) x
  /// (height >> 1) of src; otherwise (or for null images) nothing.
  static void fillHalfImage(GrayImage* dst, const GrayImage* src);
  /// One-third downsampling into dst when dst is exactly src's sizes / 3.
  static void fillOneThirdImage(GrayImage* dst, const GrayImage* src);
  /// One-quarter downsampling into dst when dst is exactly src's sizes / 4.
  static void fillQuaterImage(GrayImage* dst, const GrayImage* src);

  /// New image of src's size holding its 3 x 3 Gaussian blur (sum >> 4, edges
  /// extended, every pixel written); null for null.
  static std::unique_ptr<GrayImage> makeGaussianImageN(const GrayImage* src);
  /// New image of src's size, sharpened on the interior; the one-pixel border
  /// stays 0 (images under three rows or columns come back all 0).
  static std::unique_ptr<GrayImage> makeSharpenImageN(const GrayImage* src);
  /// Copy of the region (x, y, w, h) given as fractions of the image; null
  /// when the region leaves the unit square (or is NaN or negative in size).
  static std::unique_ptr<GrayImage> makeRoiImageN(const GrayImage* src, float x, float y, float w,
                                                  float h);

 private:
  /// v x 256 in fixed point, truncated; NaN and negative values give 0,
  /// values above hi give hi.
  static uint32_t sampleFixed(float v, uint32_t hi);
  void allocate(int32_t width, int32_t height, const uint8_t* source, bool convert);

  int32_t m_width = 0;                  ///< pixels per row
  int32_t m_height = 0;                 ///< rows
  int32_t m_stride = 0;                 ///< bytes between rows; equal to the width
  int32_t m_size = 0;                   ///< width x height
  uint8_t* m_data = nullptr;            ///< first pixel, row-major (owned or borrowed)
  bool m_owns = true;                   ///< whether m_buffer holds the pixels
  std::unique_ptr<uint8_t[]> m_buffer;  ///< the owned buffer, when m_owns
};

// Defined here so that per-pixel loops (the aligner's warp) inline them.

inline uint32_t GrayImage::sampleFixed(float v, uint32_t hi) {
  const float scaled = v * 256.0f;
  if (!(scaled > 0.0f)) return 0;
  if (scaled >= 4294967040.0f) return hi;  // the largest float below 2^32
  const uint32_t u = static_cast<uint32_t>(scaled);
  return u < hi ? u : hi;
}

inline int32_t GrayImage::samplePixel(float x, float y) const {
  if (m_data == nullptr || m_width < 2 || m_height < 2) {
    return (m_data != nullptr && m_size > 0) ? m_data[0] : 0;
  }
  return sampleBilinear(m_data, m_width, m_height, x, y);
}

inline int32_t GrayImage::sampleBilinear(const uint8_t* data, int32_t width, int32_t height, float x, float y) {
  // Highest fixed-point positions whose 2 x 2 neighbourhood lies inside.
  const uint32_t X = sampleFixed(x, uint32_t(width - 1) * 256u - 1u);
  const uint32_t Y = sampleFixed(y, uint32_t(height - 1) * 256u - 1u);
  const uint32_t fx = X & 255u, fy = Y & 255u;
  const uint8_t* p = data + size_t(Y >> 8) * size_t(width) + (X >> 8);
  const uint32_t upper = (256u - fx) * p[0] + fx * p[1];
  const uint32_t lower = (256u - fx) * p[width] + fx * p[width + 1];
  return static_cast<int32_t>((upper * (256u - fy) + lower * fy) >> 16);
}

}  // namespace orvexAR
