#pragma once
// MemoryPool: the process-wide store of preallocated SLAM map objects (map
// points, keyframes, depth-filter seeds). Maps, trackers, mapping threads and
// modes borrow objects from it and give them back; lending always yields the
// free object with the lowest address, so live objects stay packed at the
// front of each array.
//
// Threading: every operation, the remaining-count queries included, runs
// under `lock_`. A resize while objects are still lent does not destroy them:
// the old array is retired and kept until every object lent from it has come
// back; those late releases never enter the new free sets.

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace orvexAR {

class Mappoint;
class Keyframe;
class Larva;

namespace pool_detail {

/// One kind of pooled object: the current array with its free set and the
/// retired arrays that still have objects out. Not locked itself; MemoryPool
/// calls it under its lock.
template <class T>
class LendingArray {
 public:
  /// Retires the current array (destroyed at once when nothing is lent from
  /// it) and builds a new one of `count` default objects, all free.
  void resize(int count) {
    if (objects_) {
      Generation old;
      for (int i = 0; i < capacity_; ++i) {
        T* p = &objects_[i];
        if (free_.count(p) == 0) old.lent.insert(p);
      }
      old.objects = std::move(objects_);
      old.count = capacity_;
      if (!old.lent.empty()) retired_.push_back(std::move(old));
    }
    free_.clear();
    objects_.reset();
    capacity_ = count > 0 ? count : 0;
    if (capacity_ > 0) {
      objects_.reset(new T[static_cast<size_t>(capacity_)]);
      for (int i = 0; i < capacity_; ++i) free_.insert(&objects_[i]);
    }
  }

  /// The lowest-address free object, taken out of the free set; null when
  /// none is free.
  T* lend() {
    if (free_.empty()) return nullptr;
    T* p = *free_.begin();
    free_.erase(free_.begin());
    return p;
  }

  /// What release() did with an object.
  enum class Outcome {
    Returned,  ///< an object of the current array, now free again
    Retired,   ///< an object of a retired array; it may already be destroyed
    Foreign,   ///< not an object of this store; nothing changed
  };

  /// Takes an object back. A second release of a free object changes nothing
  /// and still reports Returned.
  Outcome release(T* p) {
    if (p == nullptr) return Outcome::Foreign;
    if (inRange(p, objects_.get(), capacity_)) {
      free_.insert(p);
      return Outcome::Returned;
    }
    for (size_t g = 0; g < retired_.size(); ++g) {
      Generation& gen = retired_[g];
      if (!inRange(p, gen.objects.get(), gen.count)) continue;
      gen.lent.erase(p);
      if (gen.lent.empty()) retired_.erase(retired_.begin() + static_cast<std::ptrdiff_t>(g));
      return Outcome::Retired;
    }
    return Outcome::Foreign;
  }

  /// Free objects of the current array.
  int remaining() const { return static_cast<int>(free_.size()); }
  /// Objects in the current array.
  int capacity() const { return capacity_; }
  /// Retired arrays still waiting for lent objects.
  int retiredCount() const { return static_cast<int>(retired_.size()); }

 private:
  struct Generation {
    std::unique_ptr<T[]> objects;
    int count = 0;
    std::set<T*> lent;  ///< objects still out when the array was retired
  };

  static bool inRange(T* p, T* base, int count) {
    if (base == nullptr) return false;
    std::less<T*> before;
    return !before(p, base) && before(p, base + count);
  }

  std::unique_ptr<T[]> objects_;
  int capacity_ = 0;
  std::set<T*> free_;  ///< ordered by address: begin() is the lowest
  std::vector<Generation> retired_;
};

}  // namespace pool_detail

class MemoryPool {
 public:
  /// The process-wide pool, created empty on first use (safe when two threads
  /// make the first call together).
  static std::shared_ptr<MemoryPool> getInstance();

  MemoryPool();
  ~MemoryPool();
  MemoryPool(const MemoryPool&) = delete;
  MemoryPool& operator=(const MemoryPool&) = delete;

  /// Rebuilds the three arrays with the given capacities and sets the
  /// allocation count to 0. Objects still lent keep living in their retired
  /// array until released.
  void setSize(int mappoints, int keyframes, int larvas);

  /// Lends the lowest-address free map point (null when none is free):
  /// pointLevel 2, no source frame, counters cleared, poolSerial = the
  /// running allocation count, isEdge false.
  Mappoint* allocateMappoint();
  /// Takes a map point back: free again, pointLevel 0, no source frame,
  /// counters and poolSerial 0.
  void releaseMappoint(Mappoint* point);
  /// Free map points.
  int getRemainMappointCount() const;

  /// Lends the lowest-address free keyframe (null when none is free) with a
  /// new keyframe id, no measurements, fixed and emergency cleared.
  Keyframe* allocateKeyframe();
  /// Takes a keyframe back and empties its measurements.
  void releaseKeyframe(Keyframe* keyframe);
  /// Free keyframes.
  int getRemainKeyframeCount() const;

  /// Lends the lowest-address free seed (null when none is free): no point,
  /// birth number 0, emergency and searched false, alive true.
  Larva* allocateLarva();
  /// Takes a seed back: no point, birth number 0, all three flags false.
  void releaseLarva(Larva* larva);
  /// Free seeds.
  int getRemainLarvaCount() const;

 private:
  static std::shared_ptr<MemoryPool> m_instance;

  mutable std::mutex lock_;  ///< guards every member below
  int allocationCount_ = 0;  ///< map points lent since the last resize
  pool_detail::LendingArray<Mappoint> mappoints_;
  pool_detail::LendingArray<Keyframe> keyframes_;
  pool_detail::LendingArray<Larva> larvas_;
};

}  // namespace orvexAR
