#pragma once
// The cloud query packet: image size, the list of distinct feature scales
// and one 68-byte record per feature (12-bit position in its pyramid level,
// sign flag, scale index, 64 descriptor bytes).
//
//   offset 0      W bits 4..11 | W bits 0..3 << 4 with H bits 8..11 | H bits 0..7 | N
//   offset 4      N scales, float32 little-endian, in order of first use
//   offset 4+4N   F records: x bits 4..11 | x bits 0..3 << 4 with y bits 8..11 |
//                 y bits 0..7 | flag << 7 with scale index << 3 | 64 bytes
//
// Stateless; any thread.

#include <cstdint>
#include <memory>

#include "cloud/client/ByteOrder.h"
#include "cloud/client/Feature.h"

namespace orvexAR::cloudclient {

/// Largest width, height or coordinate of the packet's 12-bit fields.
constexpr int32_t PACKET_MAX_SIDE = 4095;
/// Largest number of scales the 4-bit index can name.
constexpr int32_t PACKET_MAX_SCALES = 16;
/// Bytes of the header and of one feature record.
constexpr int32_t PACKET_HEADER_BYTES = 4;
constexpr int32_t PACKET_RECORD_BYTES = 68;
/// Descriptor bytes of one record.
constexpr int32_t PACKET_DESCRIPTOR_BYTES = 64;

/// Writes the packet of a width x height analysis from offset 0 of `buffer`
/// and sets `length` to 4 + 4 N + 68 F. False, with nothing written and
/// `length` untouched, for an empty or null list and wherever the packet
/// could not be read back: a side outside 1..4095, a feature position outside
/// 0..4095, a feature without 64 descriptor bytes, more than 16 scales, or a
/// packet longer than the buffer.
bool FeatureSerializer_SerializeToPacket(int32_t width, int32_t height,
                                         const std::shared_ptr<FeatureList>& features,
                                         const std::shared_ptr<Bytes>& buffer, int32_t& length);

/// Reads the packet held by bytes offset .. offset + length - 1 of `packet`:
/// sets width and height and appends one feature per record (x, y, flag,
/// scale and 64 descriptor bytes) to `features`. False when the span is not
/// inside the array (a negative offset or length included), the length is
/// below 4, the scales pass the end or a record is cut short (the records
/// before it stay appended). An index past the scale list writes
/// "Out of Range idx: <i>" and gives the scale 0.0.
bool FeatureSerializer_DeserializeFromPacket(const std::shared_ptr<Bytes>& packet, int32_t offset,
                                             int32_t length, int32_t& width, int32_t& height,
                                             const std::shared_ptr<FeatureList>& features);

}  // namespace orvexAR::cloudclient
