/*
 * Converts a feature list to and from the compact query packet. Writing takes two passes: the
 * first validates the features and numbers the distinct scales, the second writes records that
 * refer to scales by that number, so failure is decided before the buffer is touched. Reading
 * walks the same layout forward and checks each span against the length before using it.
 */
#include "cloud/client/FeatureSerializer.h"

#include <cstring>

#include "cloud/client/JDictionary.h"

namespace orvexAR::cloudclient {

namespace {

/// Buckets of the scale dictionary: 2^10.
constexpr int SCALE_DICTIONARY_BITS = 10;

bool fitsPacketSide(int32_t v, int32_t least) { return v >= least && v <= PACKET_MAX_SIDE; }

/// The three bytes of a 12-bit pair (a, b).
void putPair12(int32_t a, int32_t b, unsigned char* out) {
  // For 640 and 480 (0x280 and 0x1E0) the bytes are 0x28, 0x01, 0xE0. Values above 4095 would lose
  // their high bits, hence the range checks before the call.
  out[0] = static_cast<unsigned char>((a >> 4) & 0xFF);
  out[1] = static_cast<unsigned char>(((a & 0x0F) << 4) | ((b >> 8) & 0x0F));
  out[2] = static_cast<unsigned char>(b & 0xFF);
}

void getPair12(const unsigned char* in, int32_t& a, int32_t& b) {
  a = (int32_t(in[0]) << 4) | (in[1] >> 4);
  b = (int32_t(in[1] & 0x0F) << 8) | in[2];
}

}  // namespace

bool FeatureSerializer_SerializeToPacket(int32_t width, int32_t height,
                                         const std::shared_ptr<FeatureList>& features,
                                         const std::shared_ptr<Bytes>& buffer, int32_t& length) {
  if (!features || features->count() == 0 || !buffer) return false;
  if (!fitsPacketSide(width, 1) || !fitsPacketSide(height, 1)) return false;

  // Scale list in order of first appearance, and every feature checked,
  // before anything is written.
  JDictionary<float, int32_t> indexOf;
  indexOf.Initialize(SCALE_DICTIONARY_BITS);
  float scales[PACKET_MAX_SCALES];
  int32_t scaleCount = 0;
  const int32_t count = features->count();
  for (int32_t i = 0; i < count; ++i) {
    const Feature* f = features->data()[i].get();
    if (!f || !fitsPacketSide(f->x, 0) || !fitsPacketSide(f->y, 0) || !f->bytes ||
        f->bytes->count != PACKET_DESCRIPTOR_BYTES) {
      return false;
    }
    if (indexOf.FindEntry(f->scale) >= 0) continue;
    // Reached only for a scale not seen yet, so a 17th distinct scale fails here, before it could
    // overrun scales.
    if (scaleCount == PACKET_MAX_SCALES) return false;
    indexOf.Insert(f->scale, scaleCount, true);
    scales[scaleCount++] = f->scale;
  }
  // Summed in 64 bits so that a long list cannot wrap past the buffer check; 2 scales and 10
  // features need 4 + 8 + 680 = 692 bytes.
  const int64_t total =
      PACKET_HEADER_BYTES + int64_t(4) * scaleCount + int64_t(PACKET_RECORD_BYTES) * count;
  if (total > buffer->count) return false;

  unsigned char* out = buffer->data.get();
  putPair12(width, height, out);
  out[3] = static_cast<unsigned char>(scaleCount);
  int32_t at = PACKET_HEADER_BYTES;
  for (int32_t s = 0; s < scaleCount; ++s, at += 4) F4_ToYa(scales[s], buffer, at);
  for (int32_t i = 0; i < count; ++i, at += PACKET_RECORD_BYTES) {
    const Feature& f = *features->data()[i];
    unsigned char* record = out + at;
    putPair12(f.x, f.y, record);
    const int32_t scaleIndex = indexOf.Get(f.scale);
    // Flag 1 with scale index 5 gives 0x80 | 0x28 = 0xA8; the low three bits stay zero.
    record[3] = static_cast<unsigned char>(((f.flag & 1) << 7) | (scaleIndex << 3));
    std::memcpy(record + 4, f.bytes->data.get(), PACKET_DESCRIPTOR_BYTES);
  }
  length = at;
  return true;
}

bool FeatureSerializer_DeserializeFromPacket(const std::shared_ptr<Bytes>& packet, int32_t offset,
                                             int32_t length, int32_t& width, int32_t& height,
                                             const std::shared_ptr<FeatureList>& features) {
  if (!features || !Bytes_Holds(packet, offset, length) || length < PACKET_HEADER_BYTES)
    return false;
  const unsigned char* in = packet->data.get() + offset;
  getPair12(in, width, height);
  // A bare header is accepted as a packet without features, although the writer refuses an empty
  // list.
  if (length == PACKET_HEADER_BYTES) return true;

  auto scales = std::make_shared<JList<float>>();
  const int32_t scaleCount = in[3];
  int64_t at = PACKET_HEADER_BYTES + int64_t(4) * scaleCount;
  if (at > length) return false;
  for (int32_t s = 0; s < scaleCount; ++s) {
    scales->Add(F4_FromYa(packet, offset + PACKET_HEADER_BYTES + 4 * s));
  }
  for (; at < length; at += PACKET_RECORD_BYTES) {
    if (at + PACKET_RECORD_BYTES > length) return false;
    const unsigned char* record = in + at;
    auto f = std::make_shared<Feature>();
    getPair12(record, f->x, f->y);
    f->flag = static_cast<uint8_t>(record[3] >> 7);
    // The four-bit mask removes the flag: 0xA8 >> 3 is 21, and 21 & 15 is 5.
    f->scale = scales->Get((record[3] >> 3) & 0x0F);
    f->bytes = std::make_shared<Bytes>(PACKET_DESCRIPTOR_BYTES);
    std::memcpy(f->bytes->data.get(), record + 4, PACKET_DESCRIPTOR_BYTES);
    features->Add(std::move(f));
  }
  return true;
}

}  // namespace orvexAR::cloudclient
