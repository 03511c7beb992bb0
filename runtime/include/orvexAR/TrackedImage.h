#pragma once
// Public view of the camera image of a tracking state.
//
// Owned by the library (it cannot be deleted through this interface). The same
// object is returned by every TrackingState::getImage call, and its contents are
// those of the latest such call. Read it on the thread that made that call.

#include <orvexAR/ColorFormat.h>
#include <orvexAR/Export.h>

#include <cstdint>

namespace orvexAR {

class ORVEX_API TrackedImage {
 public:
  /// Image width in pixels.
  virtual int getWidth() const = 0;
  /// Image height in pixels.
  virtual int getHeight() const = 0;
  /// Byte count of getData().
  virtual int getLength() const = 0;
  /// The capture time given with the frame (0 when none was given).
  virtual uint64_t getTimestamp() const = 0;
  /// Pixel format of getData().
  virtual ColorFormat getFormat() const = 0;
  /// The pixels, getLength() bytes (null before the first copy).
  virtual const unsigned char* getData() const = 0;
  /// The camera frame's index (counts stored camera frames from 1).
  virtual int getIndex() const = 0;

 protected:
  ~TrackedImage() = default;
};

}  // namespace orvexAR
