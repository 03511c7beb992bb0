/*
 * Builds an independent copy of a feature: scalars and label are assigned, while the descriptor,
 * byte and index arrays are reallocated, so changing one feature's arrays leaves the other's
 * alone.
 */
#include "cloud/client/Feature.h"

#include <algorithm>
#include <cstring>

namespace orvexAR::cloudclient {

namespace {

/// Copy of `source` with `count` elements: as many as both hold are copied,
/// the rest stay zero.
template <typename T>
std::shared_ptr<Array<T>> copyArray(const Array<T>& source, int32_t count) {
  auto copy = std::make_shared<Array<T>>(count);
  const int32_t n = std::min(copy->count, source.count);
  if (n > 0) std::memcpy(copy->data.get(), source.data.get(), sizeof(T) * size_t(n));
  return copy;
}

}  // namespace

std::shared_ptr<Feature> Feature::Clone() const {
  auto copy = std::make_shared<Feature>();
  copy->x = x;
  copy->y = y;
  copy->flag = flag;
  copy->scale = scale;
  copy->label = label;
  if (descriptor) copy->descriptor = copyArray(*descriptor, descriptor->count);
  if (bytes) copy->bytes = copyArray(*bytes, bytes->count);
  if (indexes) {
    copy->indexes = std::make_shared<JList<std::shared_ptr<Array<unsigned char>>>>();
    const int32_t n = indexes->count();
    int32_t length = 0;
    // The first index sets the length for the whole list, so a null first index gives length 0 and
    // every copied index is then empty.
    if (n > 0 && indexes->data()[0]) length = indexes->data()[0]->count;
    copy->indexes->EnsureCapacity(n);
    for (int32_t i = 0; i < n; ++i) {
      const auto& index = indexes->data()[i];
      // A null entry becomes a zeroed array, which keeps index positions equal to the source's.
      copy->indexes->Add(index ? copyArray(*index, length)
                               : std::make_shared<Array<unsigned char>>(length));
    }
  }
  return copy;
}

}  // namespace orvexAR::cloudclient
