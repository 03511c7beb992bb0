#pragma once
// Response-map kernels of the Harris detector (internal header): a plain
// scalar reference and the vector row kernel, which give identical maps.
//
// Both write R (as float) at rows 2 .. height - 3 and columns 2 .. width - 3
// of out (entry y * stride + x) and leave every other entry untouched; both
// return the largest value written, or 0 when the image is under 5 x 5.

namespace orvexAR::harris {

/// R of one pixel from its window sums, in double precision, as float.
inline float response(int sxx, int sxy, int syy, float k) {
  const double a = double(sxx) * double(syy);
  const double b = double(sxy) * double(sxy);
  const double t = double(sxx) + double(syy);
  return static_cast<float>((a - b) - double(k) * (t * t));
}

/// Scalar reference: the nine products of every window summed directly.
float responseMapScalar(const unsigned char* data, int width, int height, int stride, float k, float* out);

/// Vector kernel: products once per pixel, window sums by rows.
float responseMap(const unsigned char* data, int width, int height, int stride, float k, float* out);

}  // namespace orvexAR::harris
