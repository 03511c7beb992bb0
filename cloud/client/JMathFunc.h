#pragma once
// Numeric helpers of the cloud feature client kept for its other formats;
// the query path does not call them.

#include <cstdint>
#include <memory>

#include "cloud/client/Containers.h"

namespace orvexAR::cloudclient {

/// 1 / (sigma x 2 pi x sigma) x exp((-b^2 - a^2) / (2 sigma^2)), single precision.
float JMathFunc_Gaussian(int32_t a, int32_t b, float sigma);

/// The largest of the values; 0 for none.
float JMathFunc_Max(const std::shared_ptr<Array<float>>& values);
float JMathFunc_Max(const float* values, int32_t n);

/// Byte i = integer part of v[i] / max x 255 (single precision), over the
/// elements both arrays hold, when the maximum is not zero; a value outside
/// 0..255 is clamped. Nothing is written when the maximum is zero.
void JMathFunc_Normalize(const std::shared_ptr<Array<float>>& values,
                         const std::shared_ptr<Array<unsigned char>>& bytes);
/// Byte i = v[i] x 255 / max in integer division (computed in 64 bits),
/// clamped to 0..255, when the maximum is not zero.
void JMathFunc_Normalize(const std::shared_ptr<Array<int32_t>>& values,
                         const std::shared_ptr<Array<unsigned char>>& bytes);

}  // namespace orvexAR::cloudclient
