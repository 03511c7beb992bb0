/*
 * Computes the Hessian sums pixel by pixel from the full 9 x 9 tables, without folding rows, and
 * hands them to the same storeResponse as the vector form, so both share one threshold and sign
 * rule.
 */
#include "cloud/client/HessianKernelsScalar.h"

namespace orvexAR::cloudclient::scalar {

HessianSums hessian_sums(const uint8_t* image, int32_t stride, int32_t x, int32_t y) {
  HessianSums s;
  for (int32_t r = 0; r < 9; ++r) {
    const uint8_t* row = image + int64_t(y - 4 + r) * stride + (x - 4);
    for (int32_t c = 0; c < 9; ++c) {
      // Magnitudes stay near 4.2e7 at most, so 32-bit sums cannot overflow.
      s.xx += HESSIAN_DXX.w[r][c] * row[c];
      s.yy += HESSIAN_DYY.w[r][c] * row[c];
      s.xy += HESSIAN_DXY.w[r][c] * row[c];
    }
  }
  return s;
}

void hessian_response_row(const uint8_t* image, int32_t stride, int32_t y, int32_t x0, int32_t x1,
                          int32_t threshold, int32_t* response, uint8_t* sign) {
  for (int32_t x = x0; x < x1; ++x) {
    storeResponse(hessian_sums(image, stride, x, y), threshold, response[x - x0], sign[x - x0]);
  }
}

}  // namespace orvexAR::cloudclient::scalar
