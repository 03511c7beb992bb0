#pragma once
// Small containers of the cloud feature client: the counted array, the
// growable list, the pair record and the pixel rectangle. The client keeps
// every object behind std::shared_ptr and passes it by shared pointer.
//
// Threading: none of these is synchronised; each object belongs to the call
// that made it. The list's out-of-range messages go straight to standard
// output, without the console lock.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>

namespace orvexAR::cloudclient {

/// Counted array of `count` elements (unsigned char, int or float), owned.
/// Elements start at zero.
template <typename T>
struct Array {
  int32_t count = 0;
  std::unique_ptr<T[]> data;

  /// `n` zeroed elements; a negative `n` gives an empty array.
  explicit Array(int32_t n = 0) : count(n > 0 ? n : 0), data(new T[count > 0 ? count : 1]()) {}
};

namespace detail {
/// Writes the list's out-of-range message for index `i`.
inline void reportOutOfRange(int32_t i) { std::printf("Out of Range idx: %d\n", i); }
}  // namespace detail

/// Growable list of int, float or shared-pointer elements. Starts with room
/// for 8; growing doubles the capacity until the requested elements fit and
/// moves the elements over.
template <typename T>
class JList {
 public:
  static constexpr int32_t INITIAL_CAPACITY = 8;

  JList() : items_(new T[INITIAL_CAPACITY]()), capacity_(INITIAL_CAPACITY) {}

  int32_t count() const { return count_; }
  int32_t capacity() const { return capacity_; }

  /// Element i; an index below 0 or at or past count writes
  /// "Out of Range idx: <i>" and gives an empty value (null pointer or 0).
  T Get(int32_t i) const {
    if (i < 0 || i >= count_) {
      detail::reportOutOfRange(i);
      return T{};
    }
    return items_[i];
  }

  /// Replaces element i; false (with the out-of-range message) when i is not
  /// an element.
  bool Set(int32_t i, T value) {
    if (i < 0 || i >= count_) {
      detail::reportOutOfRange(i);
      return false;
    }
    items_[i] = std::move(value);
    return true;
  }

  /// Makes room for `n` further elements.
  void EnsureCapacity(int32_t n) {
    if (n <= 0 || static_cast<int64_t>(count_) + n <= capacity_) return;
    int64_t grown = capacity_;
    while (grown < static_cast<int64_t>(count_) + n) grown *= 2;
    std::unique_ptr<T[]> items(new T[static_cast<size_t>(grown)]());
    for (int32_t i = 0; i < count_; ++i) items[i] = std::move(items_[i]);
    items_ = std::move(items);
    capacity_ = static_cast<int32_t>(grown);
  }

  /// Appends one element.
  void Add(T value) {
    EnsureCapacity(1);
    items_[count_++] = std::move(value);
  }

  /// Appends every element of `other` (which may be this list).
  void AddRange(const JList& other) {
    const int32_t n = other.count_;
    EnsureCapacity(n);
    for (int32_t i = 0; i < n; ++i) items_[count_ + i] = other.items_[i];
    count_ += n;
  }

  /// Inserts every element of `other` before element i (0 <= i <= count),
  /// later elements moving up; false with the out-of-range message otherwise.
  bool InsertRange(int32_t i, const JList& other) {
    if (i < 0 || i > count_) {
      detail::reportOutOfRange(i);
      return false;
    }
    JList copy;  // `other` may be this list
    copy.AddRange(other);
    const int32_t n = copy.count_;
    EnsureCapacity(n);
    for (int32_t k = count_ - 1; k >= i; --k) items_[k + n] = std::move(items_[k]);
    for (int32_t k = 0; k < n; ++k) items_[i + k] = copy.items_[k];
    count_ += n;
    return true;
  }

  /// Releases every element; count 0, capacity kept.
  void Clear() {
    for (int32_t i = 0; i < count_; ++i) items_[i] = T{};
    count_ = 0;
  }

  /// Raw elements 0 .. count - 1 (for sorting in place).
  T* data() { return items_.get(); }
  const T* data() const { return items_.get(); }

 private:
  std::unique_ptr<T[]> items_;  ///< capacity_ slots, the first count_ in use
  int32_t capacity_;
  int32_t count_ = 0;
};

/// A (key, value) pair: (int, float) or (int, int) in the descriptor indexes.
template <typename K, typename V>
struct JRecordV1 {
  K key{};
  V value{};
};

/// A pixel rectangle.
struct DoRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

}  // namespace orvexAR::cloudclient
