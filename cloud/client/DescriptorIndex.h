#pragma once
// Descriptor indexes of the cloud client: three bytes naming, by cell number
// (4 x cell row + cell column of the descriptor's 4 x 4 grid), the cells of
// a 64-value descriptor with the strongest and weakest gradient sums.
//
//   byte 0  largest x sum << 4 | smallest x sum       (values 0, 2, ..., 30)
//   byte 1  largest y sum << 4 | smallest y sum       (values 1, 3, ..., 31)
//   byte 2  largest |x| sum << 4 | largest |y| sum    (values 32, ..., 63)
//
// Stateless; any thread.

#include <cstdint>
#include <memory>

#include "cloud/client/ByteOrder.h"
#include "cloud/client/Feature.h"

namespace orvexAR::cloudclient {

/// Bytes of one index.
constexpr int32_t DESCRIPTOR_INDEX_BYTES = 3;
/// Entries a top run may reach (indexes 0 .. 7 of a sorted list).
constexpr int32_t DESCRIPTOR_INDEX_TOP_RUN = 8;

/// The single index of a descriptor of 64 values: extremes by strict
/// comparison in ascending position, so the first of equal values wins. An
/// empty array for a null descriptor or one of another length.
std::shared_ptr<Bytes> GradientDescriptor_MakeIdx_24bit(
    const std::shared_ptr<Array<float>>& descriptor);

/// Every index combining near-extreme cells: the four lists of (cell, value)
/// for x, y, |x| and |y| are sorted descending (stable); a top run is index 0
/// and the following entries up to index 7 whose value exceeds the first
/// times `ratio`; a bottom run of x and y is the last entry and those before
/// it whose value is below the last times `ratio`. One index for every top x,
/// bottom x, top y, bottom y, top |x| and top |y| entry, in that nesting
/// (bottom runs from the end). Single precision. Empty for a descriptor that
/// is null or not 64 values long.
std::shared_ptr<JList<std::shared_ptr<Bytes>>> GradientDescriptor_MakeIdx_24bit(
    const std::shared_ptr<Array<float>>& descriptor, float ratio);

/// The same over 64 descriptor bytes: x and y values are the bytes minus
/// 127, |x| and |y| values the bytes; a top run takes values that reach the
/// first times `ratio`, a bottom run values at most the last times `ratio`.
std::shared_ptr<JList<std::shared_ptr<Bytes>>> GradientDescriptor_MakeIdx_24bit(
    const std::shared_ptr<Bytes>& descriptor, float ratio);

}  // namespace orvexAR::cloudclient
