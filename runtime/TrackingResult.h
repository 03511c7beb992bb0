#pragma once
// Ordered list of trackables: the result of one tracker, the merged result of a
// processed frame, or a tracked frame's copy of it.
//
// The list never owns its entries: whoever fills it keeps the trackables alive
// (a tracker's own preallocated trackables, a tracked frame's copies) for as long
// as the list is read, and empties it before they go. Not thread-safe: one thread
// at a time.

#include <orvexAR/TrackingResult.h>

#include <vector>

#include "runtime/Trackable.h"

namespace orvexAR {

class TrackingResult : public ITrackingResult {
 public:
  TrackingResult() = default;

  /// Public access: the entry at `index` (no copy), after copying the cloud name
  /// and metadata into it when its name is registered in the cloud target pool.
  /// Throws std::out_of_range when `index` is outside 0 to getCount() - 1.
  Trackable* getTrackable(int index) override;
  int getCount() const override { return static_cast<int>(m_trackables.size()); }

  /// The entry at `index` without the cloud lookup, for use inside the library.
  /// Throws std::out_of_range as getTrackable does.
  Trackable* getTrackableInternal(int index) const;
  /// Appends `trackable` (borrowed, not copied).
  void addTrackable(Trackable* trackable) { m_trackables.push_back(trackable); }
  /// Empties the list; frees nothing.
  void clear() { m_trackables.clear(); }

 private:
  std::vector<Trackable*> m_trackables;  ///< borrowed entries, in order
};

}  // namespace orvexAR
