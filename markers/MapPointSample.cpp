/*
 * Projects a point of the plane z = 0 through the camera to a pixel and blends the four gray
 * values around it. The sampler repeats the depth test of mapPointInFront, so it can be called
 * alone, and it leaves *value untouched when it returns false.
 */
#include "markers/MapPointSample.h"

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>

#include "foundation/camera/Camera.h"
#include "foundation/image/GrayImage.h"

namespace orvexAR {

bool mapPointInFront(const Camera& camera, float x, float y) {
  return camera.transform(Eigen::Vector3f(x, y, 0.0f)).z() > 1e-6f;
}

bool sampleMapPoint(const Camera& camera, const GrayImage& image, float scale, float x, float y, float* value) {
  if (image.getData() == nullptr || image.getWidth() < 2 || image.getHeight() < 2) return false;
  const Eigen::Vector3f h = camera.transform(Eigen::Vector3f(x, y, 0.0f));
  if (!(h.z() > 1e-6f)) return false;
  const float u = scale * h.x() / h.z(), v = scale * h.y() / h.z();
  // Negated comparisons also reject NaN.
  if (!(u >= 0.0f && v >= 0.0f && u < static_cast<float>(image.getWidth() - 1) &&
        v < static_cast<float>(image.getHeight() - 1)))
    return false;
  // u and v are not negative here, so the cast rounds down. At width 640, u stays below 639, so ix
  // + 1 is at most 639 and still in the row.
  const int ix = static_cast<int>(u), iy = static_cast<int>(v);
  const float fx = u - static_cast<float>(ix), fy = v - static_cast<float>(iy);
  const uint8_t* r0 = image.getData() + static_cast<std::ptrdiff_t>(iy) * image.getStride() + ix;
  const uint8_t* r1 = r0 + image.getStride();
  const float top = static_cast<float>(r0[0]) * (1.0f - fx) + static_cast<float>(r0[1]) * fx;
  const float bottom = static_cast<float>(r1[0]) * (1.0f - fx) + static_cast<float>(r1[1]) * fx;
  *value = top * (1.0f - fy) + bottom * fy;
  return true;
}

}  // namespace orvexAR
