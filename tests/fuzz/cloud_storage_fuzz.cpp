// Fuzz target: arbitrary bytes as a feature storage record, read from an
// offset inside a larger array. A record that reads back is written again
// and must give the same bytes.

#include <cstdint>
#include <cstring>
#include <memory>

#include "cloud/client/FeatureStorage.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using namespace orvexAR::cloudclient;

using orvexAR::fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  auto record = std::make_shared<Bytes>(static_cast<int32_t>(size) + 5);
  if (size > 0) std::memcpy(record->data.get() + 5, data, size);
  const int32_t length = static_cast<int32_t>(size);

  auto features = std::make_shared<FeatureList>();
  int32_t width = 0, height = 0;
  const bool ok = FeatureSerializer_DeserializeFromStorageIdx3(record, 5, length, width, height, features);
  check(!FeatureSerializer_DeserializeFromStorageIdx3(record, 6, length, width, height,
                                                      std::make_shared<FeatureList>()));
  check(!FeatureSerializer_DeserializeFromStorageIdx3(record, -1, length, width, height,
                                                      std::make_shared<FeatureList>()));
  check(!FeatureSerializer_DeserializeFromStorageIdx3(record, INT32_MAX, 4, width, height,
                                                      std::make_shared<FeatureList>()));
  if (!ok) return 0;

  auto again = std::make_shared<Bytes>(length);
  int32_t written = -1;
  check(FeatureSerializer_SerializeToStorageIdx3(width, height, features, again, written));
  check(written == length && std::memcmp(again->data.get(), data, size) == 0);
  return 0;
}
