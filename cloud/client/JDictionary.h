#pragma once
// Hash table of the cloud feature client from a 4-byte key (a float, for the
// packet's scale list) to a value. Chained buckets over one entry array, both
// of 2^k slots; a full table doubles both and rehashes. Keys match when their
// hashes are equal and they compare equal with ==, so NaN never matches and
// 0.0 and -0.0 (different bit patterns) are separate keys.
//
// Threading: not synchronised; the object belongs to the call that made it.
// Messages go straight to standard output, without the console lock.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

namespace orvexAR::cloudclient {

template <typename K, typename V>
class JDictionary {
  static_assert(sizeof(K) == 4 && std::is_trivially_copyable<K>::value,
                "keys are hashed over their four bytes");

 public:
  /// One-at-a-time hash of the key's four bytes, least significant first,
  /// masked to 31 bits.
  static int32_t Hash(K key) {
    uint32_t bits;
    std::memcpy(&bits, &key, sizeof bits);
    uint32_t h = 0;
    for (int i = 0; i < 4; ++i) {
      h += (bits >> (8 * i)) & 0xFFu;
      h *= 1025u;
      h ^= h >> 6;
    }
    h *= 9u;
    h ^= h >> 11;
    h *= 32769u;
    return static_cast<int32_t>(h & 0x7FFFFFFFu);
  }

  /// Empties the table and gives it 2^k slots (k clamped to 0..24).
  void Initialize(int k) {
    const int bits = k < 0 ? 0 : (k > 24 ? 24 : k);
    const size_t slots = size_t(1) << bits;
    buckets_.assign(slots, -1);
    entries_.assign(slots, Entry{});
    count_ = 0;
    freeList_ = -1;
    freeCount_ = 0;
  }

  /// Number of keys held.
  int32_t count() const { return count_ - freeCount_; }
  /// Number of slots (2^k).
  int32_t slots() const { return static_cast<int32_t>(buckets_.size()); }

  /// Entry number of `key`, or -1.
  int32_t FindEntry(K key) const {
    if (buckets_.empty()) return -1;
    const int32_t hash = Hash(key);
    for (int32_t i = buckets_[bucketOf(hash)]; i >= 0; i = entries_[i].next) {
      if (entries_[i].hash == hash && entries_[i].key == key) return i;
    }
    return -1;
  }

  /// Adds `key` with `value` (true). A present key with `add` true writes
  /// "Fail to insert. Duplicated data" and gives false; with `add` false its
  /// value is replaced (true).
  bool Insert(K key, V value, bool add) {
    if (buckets_.empty()) Initialize(0);
    const int32_t found = FindEntry(key);
    if (found >= 0) {
      if (add) {
        std::printf("Fail to insert. Duplicated data\n");
        return false;
      }
      entries_[found].value = value;
      return true;
    }
    int32_t index;
    if (freeCount_ > 0) {
      index = freeList_;
      freeList_ = entries_[index].next;
      --freeCount_;
    } else {
      if (count_ == slots()) Resize();
      index = count_++;
    }
    const int32_t hash = Hash(key);
    const size_t bucket = bucketOf(hash);
    entries_[index] = Entry{hash, buckets_[bucket], key, value};
    buckets_[bucket] = index;
    return true;
  }

  /// The value of `key`; a missing key writes "key does not exist." and
  /// gives V{} (0).
  V Get(K key) const {
    const int32_t i = FindEntry(key);
    if (i < 0) {
      std::printf("key does not exist.\n");
      return V{};
    }
    return entries_[i].value;
  }

 private:
  struct Entry {
    int32_t hash = 0;
    int32_t next = -1;
    K key{};
    V value{};
  };

  size_t bucketOf(int32_t hash) const {
    return static_cast<size_t>(hash) & (buckets_.size() - 1);
  }

  /// Doubles both arrays and links every entry into its new bucket.
  void Resize() {
    const size_t slots = buckets_.size() * 2;
    buckets_.assign(slots, -1);
    entries_.resize(slots);
    for (int32_t i = 0; i < count_; ++i) {
      const size_t bucket = bucketOf(entries_[i].hash);
      entries_[i].next = buckets_[bucket];
      buckets_[bucket] = i;
    }
  }

  std::vector<int32_t> buckets_;  ///< first entry of each bucket, -1 when empty
  std::vector<Entry> entries_;    ///< entries 0 .. count_ - 1 in use
  int32_t count_ = 0;
  int32_t freeList_ = -1;
  int32_t freeCount_ = 0;
};

}  // namespace orvexAR::cloudclient
