#pragma once
// Building a cloud query packet from a gray image: feature extraction, the
// descriptor normalisation to bytes and the packet writer.
//
// Stateless: each call allocates its own image copy, lists and work buffer;
// calls on different threads share only the console lock.

#include <cstdint>
#include <memory>

#include "cloud/client/Feature.h"

namespace orvexAR::cloudclient {

/// Bytes of the work buffer, and so the longest packet a query may have.
constexpr int32_t QUERY_PACKET_CAPACITY = 1 << 20;

/// Results of ExtractSerializedFeature.
enum QueryResult : int32_t {
  QUERY_PACKET_WRITTEN = 0,
  QUERY_NO_FEATURE = 2,
  QUERY_SERIALIZATION_FAILED = 3,
};

/// Gives every feature a new 64-byte descriptor made from its 64 float
/// values: bytes 0..31 by JMathFunc_Normalize_AbsMax over values 0..31,
/// bytes 32..63 by JMathFunc_Normalize over values 32..63. A half whose
/// maximum is 0, and a feature without 64 float values, keeps zero bytes.
void NormalizeDescriptor(const std::shared_ptr<FeatureList>& features);

/// Query packet of the width x height gray pixels (packed rows; `stride` is
/// not used) into `packet`, which must hold QUERY_PACKET_CAPACITY bytes.
/// QUERY_PACKET_WRITTEN sets `length`; QUERY_NO_FEATURE (also for null
/// pointers or a side below 1) and QUERY_SERIALIZATION_FAILED (a side above
/// 4095, or a packet longer than the capacity) write nothing and leave
/// `length` as it was.
int32_t ExtractSerializedFeature(const unsigned char* gray, int32_t width, int32_t height,
                                 int32_t stride, unsigned char* packet, int32_t& length);

}  // namespace orvexAR::cloudclient
