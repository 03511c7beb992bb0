#pragma once
// Corner records of the segment-test detectors (AGAST/OAST, FAST-10, FAST-12).
//
// The detectors are plain C-style functions: they return arrays allocated
// with the C allocator (malloc/realloc) that the caller owns and releases
// with std::free. Callers in C++ wrap them at once in a CornerArray.

#include <cstdint>
#include <cstdlib>
#include <memory>

/// Unscored corner: column, row and the segment-test polarity (detector
/// specific; FAST-10 always writes 0).
struct xy {
  int32_t x;
  int32_t y;
  int32_t polarity;
};

/// Scored corner: column, row, polarity (1 brighter arc, 0 darker arc),
/// score and a spare flag that the detectors do not interpret.
struct xys {
  int32_t x;
  int32_t y;
  int32_t polarity;
  int32_t score;
  int32_t flag;
};

static_assert(sizeof(xy) == 12 && sizeof(xys) == 20, "corner records are plain int32 fields");

namespace orvexAR {

/// Releases a detector array with the C allocator's free.
struct CFreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};

/// Owning handle of an array returned by a corner detector.
template <class T>
using CornerArray = std::unique_ptr<T[], CFreeDeleter>;

}  // namespace orvexAR
