#include "platform/image/VImageFunction.h"

#include "platform/image/Convolution3x3.h"

namespace orvexAR {

void vImage_function::vImage_gaussian_3x3(int32_t width, int32_t /*stride*/, int32_t height,
                                          const uint8_t* source, uint8_t* dest) {
  static constexpr int16_t GAUSSIAN_3X3[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
  static constexpr int32_t GAUSSIAN_3X3_DIVISOR = 16;
  if (source == nullptr || dest == nullptr) return;
  convolvePlanar8Extend3x3(source, width, dest, width, width, height, GAUSSIAN_3X3,
                           GAUSSIAN_3X3_DIVISOR);
}

}  // namespace orvexAR
