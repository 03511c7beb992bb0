#pragma once
// Frame of the scanning family: a gray pyramid (a Frame) that the scanning
// code reads level by level.
//
// Threading: no lock; a frame is used by one thread at a time unless its
// owner states otherwise.

namespace orvexAR {

class Frame;
class GrayImage;

class kvFrame {
 public:
  /// An empty frame: no pyramid.
  kvFrame() = default;
  /// Deletes the pyramid when ownsPyramid is set.
  virtual ~kvFrame();
  kvFrame(const kvFrame&) = delete;
  kvFrame& operator=(const kvFrame&) = delete;

  /// Layer i of the pyramid (as Frame::getLayer); null without a pyramid or
  /// for an invalid index.
  GrayImage* getLayer(int i) const;
  /// Width of layer `level` over the width of layer 0 (1 for level 0, about
  /// 0.5 for level 1); 0 when either layer is missing.
  float getScale(int level) const;
  /// Layer 0, the scanning family's working resolution; null without a pyramid.
  GrayImage* getStandardLayer() const;
  /// Index of the standard layer: always 0.
  int getStandardLayerLevel() const { return 0; }

  /// The gray pyramid; owned only when ownsPyramid is set.
  Frame* pyramid = nullptr;
  /// Whether the destructor deletes the pyramid.
  bool ownsPyramid = false;
};

}  // namespace orvexAR
