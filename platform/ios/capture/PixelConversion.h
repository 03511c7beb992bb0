#pragma once
// Conversions of camera pixel layouts to NV12 (a luma plane, then an
// interleaved Cb Cr plane of half height), over raw buffers with explicit
// row strides. Width and height are even and positive.

#include <cstdint>

namespace orvexAR::capture {

/// Packed 4:2:2 Y0 Cb Y1 Cr rows to NV12: luma copied, each chroma pair the
/// rounded mean of the two source rows it covers.
void yuyvToNv12(const uint8_t* src, int srcStride, int width, int height, uint8_t* luma,
                int lumaStride, uint8_t* chroma, int chromaStride);

/// Three-plane 4:2:0 (Y, then Cb, then Cr, each chroma plane width / 2 x
/// height / 2) to NV12: luma copied, Cb and Cr interleaved.
void yu12ToNv12(const uint8_t* srcY, int srcYStride, const uint8_t* srcU, const uint8_t* srcV,
                int srcChromaStride, int width, int height, uint8_t* luma, int lumaStride,
                uint8_t* chroma, int chromaStride);

/// NV12 with row padding to NV12 with other strides.
void copyNv12(const uint8_t* srcY, int srcYStride, const uint8_t* srcUV, int srcUVStride,
              int width, int height, uint8_t* luma, int lumaStride, uint8_t* chroma,
              int chromaStride);

}  // namespace orvexAR::capture
