#pragma once
// The cloud client's feature storage record: every feature with its float
// descriptor, its descriptor bytes and its 3-byte descriptor indexes.
//
//   offset 0  width (2, big-endian), height (2, big-endian)
//   offset 4  entries back to back:
//             x (2, big-endian) | y (2, big-endian) | flag (1) |
//             scale (float32 little-endian) | n (1) | n float32 little-endian |
//             k (1) | k bytes | j (1) | j indexes of 3 bytes
//
// Stateless; any thread.

#include <cstdint>
#include <memory>

#include "cloud/client/ByteOrder.h"
#include "cloud/client/Feature.h"

namespace orvexAR::cloudclient {

/// Largest value of the record's one-byte counts and 16-bit fields.
constexpr int32_t STORAGE_MAX_COUNT = 255;
constexpr int32_t STORAGE_MAX_FIELD = 65535;

/// Bytes the storage record of `features` takes (4 for an empty or null list).
int64_t FeatureSerializer_StorageIdx3Size(const std::shared_ptr<FeatureList>& features);

/// Writes the storage record from offset 0 of `buffer` and sets `length`.
/// Fails with one console line and nothing written when the record would not
/// read back: a feature with 256 or more indexes ("Too many idx list: <j>"),
/// an index that is not 3 bytes ("Invalid idx len. Idx len must be 3: <n>"),
/// more than 255 float values or descriptor bytes, a width, height, x or y
/// outside 0..65535, a null feature or list, or a record longer than the
/// buffer.
bool FeatureSerializer_SerializeToStorageIdx3(int32_t width, int32_t height,
                                              const std::shared_ptr<FeatureList>& features,
                                              const std::shared_ptr<Bytes>& buffer,
                                              int32_t& length);

/// Reads the record held by bytes offset .. offset + length - 1 of `record`:
/// sets width and height and appends one feature per entry (a float
/// descriptor when n > 0, bytes when k > 0, an index list always) to
/// `features`. False when the span is not inside the array (negative offset
/// or length included), fewer than 4 bytes are given or an entry is cut
/// short (the entries before it stay appended).
bool FeatureSerializer_DeserializeFromStorageIdx3(const std::shared_ptr<Bytes>& record,
                                                  int32_t offset, int32_t length, int32_t& width,
                                                  int32_t& height,
                                                  const std::shared_ptr<FeatureList>& features);

}  // namespace orvexAR::cloudclient
