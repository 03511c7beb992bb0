// Fuzz target: arbitrary bytes as a cloud query packet, read from an offset
// inside a larger array, and spans that pass the array. A packet that reads
// back is written again.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cloud/client/FeatureSerializer.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using namespace orvexAR::cloudclient;

using orvexAR::fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  auto packet = std::make_shared<Bytes>(static_cast<int32_t>(size) + 3);
  if (size > 0) std::memcpy(packet->data.get() + 3, data, size);
  const int32_t length = static_cast<int32_t>(size);

  // The whole input from offset 3, then spans that pass the array's end.
  auto features = std::make_shared<FeatureList>();
  int32_t width = 0, height = 0;
  const bool ok = FeatureSerializer_DeserializeFromPacket(packet, 3, length, width, height, features);
  check(!FeatureSerializer_DeserializeFromPacket(packet, 4, length, width, height,
                                                 std::make_shared<FeatureList>()));
  check(!FeatureSerializer_DeserializeFromPacket(packet, -1, length, width, height,
                                                 std::make_shared<FeatureList>()));
  check(!FeatureSerializer_DeserializeFromPacket(packet, INT32_MAX, 4, width, height,
                                                 std::make_shared<FeatureList>()));
  if (!ok || features->count() == 0) return 0;

  // Only packets whose indexes all name a scale are written again.
  const int32_t scaleCount = data[3];
  for (int32_t i = 0; i < features->count(); ++i) {
    const uint8_t index = (data[4 + 4 * scaleCount + 68 * i + 3] >> 3) & 15;
    if (index >= scaleCount) return 0;
  }
  auto again = std::make_shared<Bytes>(length + 4 * PACKET_MAX_SCALES);
  int32_t written = 0;
  if (FeatureSerializer_SerializeToPacket(width, height, features, again, written)) {
    check(written >= PACKET_HEADER_BYTES && written <= again->count);
  }
  return 0;
}
