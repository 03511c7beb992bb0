#pragma once
// Public view of what was tracked: the state updateTrackingState binds and returns.
//
// Owned by the library. What it hands out (the result, its trackables, the image
// and the code-scan text) stays valid and unchanged until the next
// updateTrackingState call; read it on the thread that made that call.

#include <orvexAR/Export.h>
#include <orvexAR/TrackedImage.h>
#include <orvexAR/TrackingResult.h>

namespace orvexAR {

class ORVEX_API TrackingState {
 public:
  virtual ~TrackingState() = default;

  /// The trackables of the bound tracked frame; null before the first update.
  virtual ITrackingResult* getTrackingResult() = 0;
  /// The text of the code the code scanner read (a JSON object with "Format" and
  /// "Value"); with another tracker the id of the first trackable; "" when nothing
  /// was tracked.
  virtual const char* getCodeScanResult() = 0;
  /// A copy of the image the trackables were found in, or of the newest camera
  /// frame when nothing was tracked; null when there is neither.
  virtual TrackedImage* getImage() = 0;
};

}  // namespace orvexAR
