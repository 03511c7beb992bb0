/*
 * Computes a two-dimensional Gaussian weight, the maximum of an array, and byte versions of float
 * or integer arrays scaled so that the largest value becomes 255. The float scaling takes its
 * divisor from the maximum function, while the integer scaling finds its own and divides in whole
 * numbers. Both return before writing a byte when the maximum is zero, since it is the divisor.
 */
#include "cloud/client/JMathFunc.h"

#include <algorithm>
#include <cmath>

namespace orvexAR::cloudclient {

namespace {
constexpr float PI_F = 3.14159265358979f;

unsigned char clampToByte(int64_t v) {
  return static_cast<unsigned char>(std::min<int64_t>(255, std::max<int64_t>(0, v)));
}
}  // namespace

// Sigma divides both the exponent and the factor, so it must not be zero. With a = b = 0 and sigma
// = 1 the result is 1 / (2 pi), about 0.159.
float JMathFunc_Gaussian(int32_t a, int32_t b, float sigma) {
  const float exponent = static_cast<float>(-b * b - a * a) / (2.0f * sigma * sigma);
  return 1.0f / (sigma * 2.0f * PI_F * sigma) * std::exp(exponent);
}

float JMathFunc_Max(const float* values, int32_t n) {
  if (!values || n < 1) return 0.0f;
  float best = values[0];
  for (int32_t i = 1; i < n; ++i) best = std::max(best, values[i]);
  return best;
}

float JMathFunc_Max(const std::shared_ptr<Array<float>>& values) {
  return values ? JMathFunc_Max(values->data.get(), values->count) : 0.0f;
}

void JMathFunc_Normalize(const std::shared_ptr<Array<float>>& values,
                         const std::shared_ptr<Array<unsigned char>>& bytes) {
  if (!values || !bytes) return;
  // The maximum covers all of the values, even those past the end of a shorter byte array.
  const float max = JMathFunc_Max(values);
  if (max == 0.0f) return;
  const int32_t n = std::min(values->count, bytes->count);
  for (int32_t i = 0; i < n; ++i) {
    const float v = values->data[i] / max * 255.0f;
    // Clamp first: the conversion of a value outside the byte range is undefined.
    bytes->data[i] = v <= 0.0f ? 0 : (v >= 255.0f ? 255 : static_cast<unsigned char>(v));
  }
}

void JMathFunc_Normalize(const std::shared_ptr<Array<int32_t>>& values,
                         const std::shared_ptr<Array<unsigned char>>& bytes) {
  if (!values || !bytes || values->count < 1) return;
  const int32_t max = *std::max_element(values->data.get(), values->data.get() + values->count);
  if (max == 0) return;
  const int32_t n = std::min(values->count, bytes->count);
  for (int32_t i = 0; i < n; ++i) {
    // The product needs 64 bits because a value above 8421504 times 255 no longer fits in 32.
    // Values 1, 2 and 4 become 63, 127 and 255.
    bytes->data[i] = clampToByte(static_cast<int64_t>(values->data[i]) * 255 / max);
  }
}

}  // namespace orvexAR::cloudclient
