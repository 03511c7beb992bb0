/*
 * Turns gray pixels into a query packet in one pass: copy the pixels into an image, extract
 * features, reduce their float descriptors to bytes, serialise, and copy the result out. Each
 * stage works on objects local to the call, and the caller's packet and length are touched only
 * after the last stage has succeeded. Normalisation has to come before serialisation, because it
 * creates the byte descriptors.
 */
#include "cloud/client/QueryPacket.h"

#include <cstring>

#include "cloud/client/FeatureExtractor.h"
#include "cloud/client/FeatureSerializer.h"
#include "cloud/client/GradientDescriptor.h"
#include "cloud/client/JMathFunc.h"

namespace orvexAR::cloudclient {

namespace {
/// Values (and bytes) of each descriptor half.
constexpr int32_t HALF = DESCRIPTOR_LENGTH / 2;
}  // namespace

void NormalizeDescriptor(const std::shared_ptr<FeatureList>& features) {
  if (!features) return;
  for (int32_t i = 0; i < features->count(); ++i) {
    Feature* f = features->data()[i].get();
    if (!f) continue;
    // A fresh array is made even for a feature without a usable float descriptor, so each non-null
    // feature leaves the loop with DESCRIPTOR_LENGTH bytes.
    auto bytes = std::make_shared<Array<unsigned char>>(DESCRIPTOR_LENGTH);
    if (f->descriptor && f->descriptor->count == DESCRIPTOR_LENGTH) {
      const float* values = f->descriptor->data.get();
      JMathFunc_Normalize_AbsMax(values, 0, bytes->data.get(), 0, HALF);
      JMathFunc_Normalize(values, HALF, bytes->data.get(), HALF, HALF);
    }
    f->bytes = std::move(bytes);
  }
}

int32_t ExtractSerializedFeature(const unsigned char* gray, int32_t width, int32_t height,
                                 int32_t /*stride*/, unsigned char* packet, int32_t& length) {
  if (!gray || !packet || width < 1 || height < 1) return QUERY_NO_FEATURE;
  // Checked before the image is allocated, so an oversized side costs no memory.
  if (width > PACKET_MAX_SIDE || height > PACKET_MAX_SIDE) return QUERY_SERIALIZATION_FAILED;
  auto image = Img_Create_Y8(width, height);
  if (!image || !image->data) return QUERY_NO_FEATURE;
  // One block copy is enough because the rows are packed: row y starts at y * width.
  std::memcpy(image->data.get(), gray, size_t(width) * size_t(height));

  auto features = std::make_shared<FeatureList>();
  ExtractFeature_Y8(image, features);
  if (features->count() == 0) return QUERY_NO_FEATURE;
  NormalizeDescriptor(features);

  // Serialising into a separate buffer keeps a failed attempt from leaving a partial packet with
  // the caller.
  auto work = std::make_shared<Bytes>(QUERY_PACKET_CAPACITY);
  int32_t written = 0;
  if (!FeatureSerializer_SerializeToPacket(width, height, features, work, written)) {
    return QUERY_SERIALIZATION_FAILED;
  }
  std::memcpy(packet, work->data.get(), size_t(written));
  length = written;
  return QUERY_PACKET_WRITTEN;
}

}  // namespace orvexAR::cloudclient
