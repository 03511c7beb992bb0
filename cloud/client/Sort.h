#pragma once
// In-place sorting of the client's int lists: a partition around the middle
// element, recursing into the smaller part and looping over the larger, so
// the depth stays logarithmic whatever the order of the input.

#include <cstdint>
#include <memory>
#include <utility>

#include "cloud/client/Containers.h"

namespace orvexAR::cloudclient {

namespace detail {
/// Sorts values[lo..hi] (inclusive); `before(a, b)` is the strict order.
template <typename T, typename Before>
void quickSort(T* values, int32_t lo, int32_t hi, Before before) {
  while (lo < hi) {
    const T pivot = values[lo + (hi - lo) / 2];
    int32_t i = lo;
    int32_t j = hi;
    while (i <= j) {
      while (before(values[i], pivot)) ++i;
      while (before(pivot, values[j])) --j;
      if (i <= j) {
        std::swap(values[i], values[j]);
        ++i;
        --j;
      }
    }
    // Now values[lo..j] <= pivot <= values[i..hi].
    if (j - lo < hi - i) {
      quickSort(values, lo, j, before);
      lo = i;
    } else {
      quickSort(values, i, hi, before);
      hi = j;
    }
  }
}
}  // namespace detail

/// Sorts the first `count` values ascending.
template <typename T>
void QuickSort_ascending(T* values, int32_t count) {
  detail::quickSort(values, 0, count - 1, [](const T& a, const T& b) { return a < b; });
}

/// Sorts the first `count` values descending.
template <typename T>
void QuickSort_descending(T* values, int32_t count) {
  detail::quickSort(values, 0, count - 1, [](const T& a, const T& b) { return b < a; });
}

/// Sorts a list in place, ascending when `ascending` is true, else
/// descending (used with int lists). A null list is left alone.
template <typename T>
void Sort_List(const std::shared_ptr<JList<T>>& list, bool ascending) {
  if (!list) return;
  if (ascending) {
    QuickSort_ascending(list->data(), list->count());
  } else {
    QuickSort_descending(list->data(), list->count());
  }
}

}  // namespace orvexAR::cloudclient
