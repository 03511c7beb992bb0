#pragma once
// Holder of the colour-image view of a mode's current camera image. The view
// is made once for the mode's frame size and layout, then re-pointed at every
// new camera image without copying its pixels.
//
// Not thread-safe: used on the tracking thread under the mode's base lock.

#include <cstdint>
#include <memory>

#include "foundation/image/ColorImage.h"

namespace orvexAR {

class ReservedObject {
 public:
  /// No frame image, frame count 0.
  ReservedObject();
  virtual ~ReservedObject();
  ReservedObject(const ReservedObject&) = delete;
  ReservedObject& operator=(const ReservedObject&) = delete;

  /// When no frame image exists, builds a width x height image of `type`
  /// over `data` (copied with `copy`, else borrowed). A second call keeps the
  /// first image.
  void create(int width, int height, ColorType type, unsigned char* data, bool copy);

  /// The frame image; null before `create`.
  ColorImage* getFrame() { return m_frameImage.get(); }

  /// Points the frame image at `data` and counts the frame; returns the
  /// image. Without a frame image returns null and does nothing.
  ColorImage* setFrame(unsigned char* data);

  /// True once a frame image exists (false before `create`).
  bool isEmpty() const { return m_frameImage != nullptr; }

  /// Number of `setFrame` calls that reached a frame image.
  int32_t getFrameCount() const { return m_frameCount; }

 private:
  std::unique_ptr<ColorImage> m_frameImage;  ///< the view; owned
  int32_t m_frameCount = 0;                  ///< setFrame calls
};

}  // namespace orvexAR
