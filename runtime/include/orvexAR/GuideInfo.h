#pragma once
// Guidance while a map is being built: feature points the camera sees,
// keyframe count, initialising progress, bounding box and anchors.

#include <orvexAR/Export.h>

namespace orvexAR {

class ORVEX_API GuideInfo {
 public:
  virtual ~GuideInfo() = default;
  /// Progress of map initialisation on the publishing mode's scale; -1 while
  /// the mode is in its initial state.
  virtual float getInitializingProgress() = 0;
  virtual int getKeyframeCount() = 0;
  /// Number of points in getFeatureBuffer (0 to 1000).
  virtual int getFeatureCount() = 0;
  /// 3 floats per point: world points while the mode is in its initial state,
  /// else points on the camera's normalised image plane (x/z, y/z, 1).
  virtual float* getFeatureBuffer() = 0;
  /// 27 floats in the layout of the mode that set them; zeros until set.
  virtual float* getBoundingBox() = 0;
  /// JSON list of anchors {"Anchors":[...]}, not zero-terminated.
  virtual const char* getTagAnchors() = 0;
  virtual int getTagAnchorsLength() = 0;
};

}  // namespace orvexAR
