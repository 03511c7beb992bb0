#pragma once
// Public view of one tracked target.
//
// Objects are owned by the library. A trackable reached through the tracking
// state stays valid and unchanged until the next updateTrackingState call; read
// it on the thread that made that call.

#include <orvexAR/Export.h>

namespace orvexAR {

class ORVEX_API ITrackable {
 public:
  virtual ~ITrackable() = default;

  /// The world-to-camera pose: 16 floats of a 4x4 matrix stored column by column,
  /// translation in elements 12 to 14.
  virtual const float* getPose() const = 0;
  /// The target's name (zero-terminated, inside the object).
  virtual const char* getName() const = 0;
  /// The target's identifier; for a code-reading result, a JSON object with the
  /// members "Format" and "Value".
  virtual const char* getId() const = 0;
  /// Physical width of the target.
  virtual float getWidth() const = 0;
  /// Physical height of the target.
  virtual float getHeight() const = 0;
  /// The target's name at the cloud-recognition service; empty for local targets.
  virtual const char* getCloudName() const = 0;
  /// The custom metadata the cloud-recognition service attached; empty for local targets.
  virtual const char* getCloudMetaData() const = 0;
};

}  // namespace orvexAR
