#pragma once
// Numeric helpers of the cloud feature client: the descriptor normalisation
// of the query packet, and helpers kept for the client's other formats.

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

/// Signed half of a query descriptor: a = the largest |values[from + i]| over
/// i < count (searched from the first value); bytes[at + i] = integer part of
/// values[from + i] / a x 127 + 127 in single precision (division,
/// multiplication, addition, each rounded), 0 .. 254 with 127 for zero.
/// Nothing is written when a is 0, count is below 1 or a pointer is null.
void JMathFunc_Normalize_AbsMax(const float* values, int32_t from, unsigned char* bytes, int32_t at,
                                int32_t count);
/// Magnitude half: m = the largest values[from + i]; bytes[at + i] = integer
/// part of values[from + i] / m x 255 (single precision), 0 .. 255. Nothing is
/// written when m is 0, count is below 1 or a pointer is null.
void JMathFunc_Normalize(const float* values, int32_t from, unsigned char* bytes, int32_t at,
                         int32_t count);

}  // namespace orvexAR::cloudclient
