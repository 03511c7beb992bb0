#include "cloud/CloudRecognitionClient.h"

#include <cstring>
#include <vector>

#include "cloud/client/QueryPacket.h"

namespace orvexAR {

static_assert(CloudRecognitionClient::PACKET_CAPACITY == cloudclient::QUERY_PACKET_CAPACITY,
              "the caller's buffer holds the whole work buffer");

int CloudRecognitionClient::ExtractSerializedFeatureClient(const unsigned char* gray, int width,
                                                           int height, int stride,
                                                           unsigned char* packet, int& length) {
  if (!gray || !packet || width < 1 || height < 1) return 0;
  int32_t result;
  if (width >= CROP_MIN_WIDTH) {
    const int w2 = width / 2;
    const int h2 = height / 2;
    if (h2 < 1) return 0;
    std::vector<unsigned char> block(size_t(w2) * size_t(h2));
    const int top = height / 4;
    const int left = width / 4;
    for (int row = 0; row < h2; ++row) {
      std::memcpy(block.data() + size_t(row) * size_t(w2),
                  gray + size_t(top + row) * size_t(width) + size_t(left), size_t(w2));
    }
    result = cloudclient::ExtractSerializedFeature(block.data(), w2, h2, w2, packet, length);
  } else {
    result = cloudclient::ExtractSerializedFeature(gray, width, height, stride, packet, length);
  }
  return result == cloudclient::QUERY_PACKET_WRITTEN ? 1 : 0;
}

}  // namespace orvexAR
