#pragma once
// Plain references of the vector kernels in ImageKernels.h: the same
// arguments and the same output bytes, written as direct loops over the
// definitions. Tests hold every vector kernel equal to its reference; code
// outside the tests calls the vector kernels.

#include <cstdint>

namespace orvexAR::scalar {

/// Reference of neon_cvtColorRGB2Gray.
void cvtColorRGB2Gray(const uint8_t* source, uint8_t* destination, int32_t n);

/// Reference of neon_cvtColorBGRA2Gray.
void cvtColorBGRA2Gray(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height);

/// Reference of neon_resize_half.
void resize_half(int32_t width, int32_t stride, int32_t height, const uint8_t* source,
                 uint8_t* destination);

/// Reference of neon_ResizeHalf.
void ResizeHalf(const uint8_t* source, uint8_t* destination, int32_t width, int32_t height);

/// Reference of neon_resize_one_third.
void resize_one_third(int32_t width, int32_t stride, int32_t height, const uint8_t* source,
                      uint8_t* destination);

/// Reference of neon_resize_quater.
void resize_quater(int32_t width, int32_t stride, int32_t height, const uint8_t* source,
                   uint8_t* destination);

/// Reference of neon_NCC.
float NCC(const uint8_t* templ, int32_t sumT, int32_t sumTT, const uint8_t* image, int32_t stride,
          int32_t x, int32_t y);

/// Reference of neon_NCCWindow.
void NCCWindow(const uint8_t* templ, int32_t sumT, int32_t sumTT, const uint8_t* image,
               int32_t stride, int32_t x, int32_t y, int32_t columns, int32_t rows, float* scores);

/// Reference of neon_ZMSSDAtPoint.
void ZMSSDAtPoint(const uint8_t* image, int32_t stride, const uint8_t* templ, int32_t n, int32_t x,
                  int32_t y, int32_t& sumII, int32_t& sumI, int32_t& sumIT);

/// Reference of neon_orientation_helper.
void orientation_helper(const uint8_t* image, int32_t stride, int32_t x, int32_t y, uint8_t* gxAbs,
                        uint8_t* gyAbs, uint8_t* gxNegative, uint8_t* gyNegative);

/// Reference of neon_compare_desc.
int32_t compare_desc(int32_t length, const uint8_t* a, const uint8_t* b);

/// Reference of neon_rotate_patch.
void rotate_patch(const int32_t* w1, const int32_t* w2, const int32_t* w3, const int32_t* w4,
                  const int32_t* p1, const int32_t* p2, const int32_t* p3, const int32_t* p4,
                  int32_t* out);

/// Reference of neon_SAD.
int32_t SAD(const uint8_t* a, const uint8_t* b, int32_t n);

/// Reference of neon_Binarize.
void Binarize(const uint8_t* source, uint8_t* destination, uint8_t threshold, int32_t width,
              int32_t height);

/// Reference of neon_CalcDistance.
double CalcDistance(const uint8_t* a, const uint8_t* b);

/// Reference of neon_gaussian_3x3.
void gaussian_3x3(int32_t width, int32_t stride, int32_t height, const uint8_t* source,
                  uint8_t* destination);

}  // namespace orvexAR::scalar
