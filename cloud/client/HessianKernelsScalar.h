#pragma once
// Plain references of the vector kernels in HessianKernels.h: the same
// arguments and results, written as direct loops over the definitions.
// Tests hold the vector kernels equal to them; other code calls the vector
// kernels.

#include <cstdint>

#include "cloud/client/HessianKernels.h"

namespace orvexAR::cloudclient::scalar {

/// Reference of neon_hessian_sums.
HessianSums hessian_sums(const uint8_t* image, int32_t stride, int32_t x, int32_t y);

/// Reference of neon_hessian_response_row.
void hessian_response_row(const uint8_t* image, int32_t stride, int32_t y, int32_t x0, int32_t x1,
                          int32_t threshold, int32_t* response, uint8_t* sign);

}  // namespace orvexAR::cloudclient::scalar
