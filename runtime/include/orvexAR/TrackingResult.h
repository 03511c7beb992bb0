#pragma once
// Public view of the ordered list of trackables found in one camera frame.
//
// Owned by the library; valid and unchanged until the next updateTrackingState
// call. Read it on the thread that made that call.

#include <orvexAR/Export.h>
#include <orvexAR/Trackable.h>

namespace orvexAR {

class ORVEX_API ITrackingResult {
 public:
  virtual ~ITrackingResult() = default;

  /// The entry at `index`, with its cloud name and metadata filled in when the
  /// target came from cloud recognition. Throws std::out_of_range when `index` is
  /// negative or not below getCount(): the one exception of the public interfaces.
  virtual ITrackable* getTrackable(int index) = 0;
  /// Number of entries.
  virtual int getCount() const = 0;
};

}  // namespace orvexAR
