#pragma once
// Per-pixel kernels over raw 8-bit buffers: gray conversion, the fixed-ratio
// downsamplings of the pyramid, 8 x 8 normalised cross-correlation, the
// gradient pass and rotated-patch interpolation of the gradient descriptor,
// and descriptor distances.
//
// The results are defined bit for bit (lane widths, truncations, which output
// bytes are written): pyramid pixels, patch scores and the descriptors stored
// in map files are built from them. Each kernel is written once with 128-bit
// vector intrinsics (native on 64-bit Arm, translated elsewhere) and has a
// plain reference of the same name in ImageKernelsScalar.h that yields the
// same bytes. Kernels are stateless, allocate nothing, write only their
// outputs and may run on any thread.
//
// Images are row-major, addressed as (column x, row y), rows `stride` bytes
// apart. Templates and blocks are 8 x 8 bytes stored contiguously.

#include <cstdint>

namespace orvexAR {

/// Whether the host runs the kernels on vector hardware; always false.
bool getIsSimdSupported();

/// Gray of three-byte pixels: (29 x b0 + 150 x b1 + 77 x b2) >> 8, for the
/// first 8 x (n / 8) pixels; the last n mod 8 destination bytes are not written.
void neon_cvtColorRGB2Gray(const uint8_t* source, uint8_t* destination, int32_t n);

/// Gray of four-byte pixels: (77 x b0 + 151 x b1 + 28 x b2) >> 8 (byte 3
/// ignored) of height x 8 x (width / 8) consecutive pixels into as many
/// consecutive destination bytes; a width below 8 converts nothing.
void neon_cvtColorBGRA2Gray(const uint8_t* source, uint8_t* destination, int32_t width,
                            int32_t height);

/// Half-size image: out = (((a + c) >> 1) + ((b + d) >> 1)) >> 1 of each 2 x 2
/// block (a, b upper row, c, d lower row). Output rows are stride / 2 bytes
/// apart; output columns from 8 x (width >> 4) on are not written. Nothing is
/// done when height < 2.
void neon_resize_half(int32_t width, int32_t stride, int32_t height, const uint8_t* source,
                      uint8_t* destination);

/// neon_resize_half with stride equal to width.
void neon_ResizeHalf(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height);

/// One-third-size image: output (k, i) is the 3 x 3 Gaussian [1 2 1; 2 4 2;
/// 1 2 1] >> 4 centred on source pixel (3k + 1, 3i + 1), for every k < width / 3
/// and i < height / 3. Output rows are width / 3 bytes apart. Nothing is done
/// when width or height is below 3.
void neon_resize_one_third(int32_t width, int32_t stride, int32_t height, const uint8_t* source,
                           uint8_t* destination);

/// One-quarter-size image: for each column m of the 4 x 4 block at (4k, 4i),
/// t_m = (((r0 + r1 + 1) >> 1) + ((r2 + r3 + 1) >> 1)) >> 1; output (k, i) =
/// (t_0 + t_1 + t_2 + t_3) >> 2, for every k < width / 4 and i < height / 4.
/// Output rows are width / 4 bytes apart.
void neon_resize_quater(int32_t width, int32_t stride, int32_t height, const uint8_t* source,
                        uint8_t* destination);

/// Normalised cross-correlation of the 64-byte template (with its sum sumT and
/// sum of squares sumTT) against the 8 x 8 image block whose top-left pixel is
/// (x, y). A flat template or block gives NaN or an infinity.
float neon_NCC(const uint8_t* templ, int32_t sumT, int32_t sumTT, const uint8_t* image,
               int32_t stride, int32_t x, int32_t y);

/// neon_NCC at every top-left (x + i, y + j), 0 <= i < columns and
/// 0 <= j < rows, into scores[j x columns + i]: a search of the window of
/// (columns + 7) x (rows + 7) pixels at (x, y), which must lie inside the
/// image. The same bits as neon_NCC at each top-left; the block sums come
/// from running sums, only the cross term with the template is formed per
/// top-left. Nothing is done when columns or rows is below 1.
void neon_NCCWindow(const uint8_t* templ, int32_t sumT, int32_t sumTT, const uint8_t* image,
                    int32_t stride, int32_t x, int32_t y, int32_t columns, int32_t rows,
                    float* scores);

/// Adds to sumII, sumI and sumIT the sums of I x I, I and I x T over the 8 x 8
/// block at (x, y) and the 64-byte template; n is ignored. The sums wrap
/// around modulo 2^32.
void neon_ZMSSDAtPoint(const uint8_t* image, int32_t stride, const uint8_t* templ, int32_t n,
                       int32_t x, int32_t y, int32_t& sumII, int32_t& sumI, int32_t& sumIT);

/// Gradient pass over the 16 x 16 block at (x, y); output index 16 i + j:
/// gxAbs = |I(x+j+1, y+i) - I(x+j-1, y+i)|, gxNegative = 255 where the left
/// pixel is the greater, gyAbs = |I(x+j, y+i-1) - I(x+j, y+i+1)|, gyNegative =
/// 255 where the lower pixel is the greater, else 0. The block and its
/// one-pixel border must lie inside the image.
void neon_orientation_helper(const uint8_t* image, int32_t stride, int32_t x, int32_t y,
                             uint8_t* gxAbs, uint8_t* gyAbs, uint8_t* gxNegative,
                             uint8_t* gyNegative);

/// Sum of squared differences of two 36-byte descriptors; any other length
/// gives 1,000,000.
int32_t neon_compare_desc(int32_t length, const uint8_t* a, const uint8_t* b);

/// Rotated-patch interpolation over 256 entries: s = w1 p1 + w2 p2 + w3 p3 +
/// w4 p4 in wrapping 32-bit arithmetic; in each group of 16 entries made of
/// four runs of four lanes, the first run gives s >> 16 and each later run
/// (s + the previous run's output in the same lane) >> 16 (arithmetic shifts).
void neon_rotate_patch(const int32_t* w1, const int32_t* w2, const int32_t* w3, const int32_t* w4,
                       const int32_t* p1, const int32_t* p2, const int32_t* p3, const int32_t* p4,
                       int32_t* out);

/// Sum of absolute differences of n bytes (n a multiple of 16) accumulated in
/// 16 lanes of 8 bits (lane j takes bytes j, j + 16, ...; each lane modulo
/// 256); returns the sum of the 16 lane values.
int32_t neon_SAD(const uint8_t* a, const uint8_t* b, int32_t n);

/// 255 for each of the width x height bytes greater than threshold, else 0.
void neon_Binarize(const uint8_t* source, uint8_t* destination, uint8_t threshold, int32_t width,
                   int32_t height);

/// Distance of two 64-byte blocks: squared differences accumulated in 8 lanes
/// of 16 bits (lane j takes pairs j, j + 8, ...; each lane modulo 65,536);
/// returns the square root of the sum of the eight lane values.
double neon_CalcDistance(const uint8_t* a, const uint8_t* b);

/// 3 x 3 Gaussian [1 2 1; 2 4 2; 1 2 1] >> 4 of every pixel with
/// 1 <= column <= width - 2 and 1 <= row <= height - 2 (source and destination
/// rows stride bytes apart); border pixels are not written. Nothing is done
/// when width or height is below 3.
void neon_gaussian_3x3(int32_t width, int32_t stride, int32_t height, const uint8_t* source,
                       uint8_t* destination);

/// Gray of one three-byte pixel: (29 x b0 + 150 x b1 + 77 x b2) >> 8.
inline uint8_t grayFromBytes(uint8_t b0, uint8_t b1, uint8_t b2) {
  return static_cast<uint8_t>((29u * b0 + 150u * b1 + 77u * b2) >> 8);
}

}  // namespace orvexAR
