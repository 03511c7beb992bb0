/*
 * Builds and refills a gray image pyramid and keeps the pose, depths and measurements that belong
 * to it. allocate() derives the base size and layer count from the camera size; setPyramid() then
 * reduces the camera image into layer 0 and halves it downwards, and does nothing while layer 0 is
 * missing. The working layer is chosen afresh from the process-wide standard size at each query.
 * The cloning and copying methods duplicate pixels, while map points are shared by pointer.
 */
#include "foundation/frame/Frame.h"

#include <cstring>

#include "foundation/frame/Keyframe.h"
#include "foundation/frame/Mappoint.h"
#include "foundation/image/ColorImage.h"
#include "foundation/image/GrayImage.h"

namespace orvexAR {

// Relaxed order is enough: a layer selection reads just one of the two values, the height for
// landscape or the width otherwise, so it cannot mix an old and a new setting.
std::atomic<int32_t> Frame::STD_WIDTH{400};
std::atomic<int32_t> Frame::STD_HEIGHT{300};

void Frame::setStandardSize(int width, int height) {
  STD_WIDTH.store(width, std::memory_order_relaxed);
  STD_HEIGHT.store(height, std::memory_order_relaxed);
}

// The width alone picks the divisor, and the height is divided with truncation: 1920 x 1080
// becomes 640 x 360. Each reduced width here needs its matching reduction in fillBaseLayer(), or
// the pyramid is never filled for that camera.
void Frame::getBaseSize(int cameraWidth, int cameraHeight, int& baseWidth, int& baseHeight) {
  switch (cameraWidth) {
    case 1280:
      baseWidth = 640;
      baseHeight = cameraHeight / 2;
      break;
    case 1440:
      baseWidth = 720;
      baseHeight = cameraHeight / 2;
      break;
    case 1920:
      baseWidth = 640;
      baseHeight = cameraHeight / 3;
      break;
    case 2560:
      baseWidth = 640;
      baseHeight = cameraHeight / 4;
      break;
    default:
      baseWidth = cameraWidth;
      baseHeight = cameraHeight;
      break;
  }
}

// For 640 the widths run 640, 320, 160, 80, 40, so b ends at 4 and the result is 5. Widths from 25
// to 50 give a single layer.
int Frame::getLayerCountForWidth(int baseWidth) {
  if (baseWidth < 25) return 0;
  int b = 0;
  while ((baseWidth >> b) > 50) ++b;
  // A base wider than 26,111 pixels would need more than ten layers; the
  // pyramid then stops at ten (no supported camera size comes near it).
  return b + 1 < MAX_LAYERS ? b + 1 : MAX_LAYERS;
}

// Works from sizes alone, without a frame, and must stay in step with getStandardLayerCount().
// With a 640 x 480 landscape base and a standard height of 300, layer 0 (480) is too tall and
// layer 1 (240) fits, so the index is 1. The shifts give the same sizes as the repeated integer
// halving in allocate().
int Frame::getStandardLayerIndex(int baseWidth, int baseHeight, bool landscape) {
  const int count = getLayerCountForWidth(baseWidth);
  if (count == 0) return -1;
  const int32_t limit = landscape ? STD_HEIGHT.load(std::memory_order_relaxed)
                                  : STD_WIDTH.load(std::memory_order_relaxed);
  for (int i = 0; i < count; ++i) {
    const int dimension = landscape ? (baseHeight >> i) : (baseWidth >> i);
    if (dimension <= limit) return i;
  }
  return count - 1;
}

// No element of a rotation matrix exceeds 1 in magnitude, so 100 cannot be mistaken for a real
// sample.
Frame::Frame() { sensorData_[0] = NO_SENSOR_DATA; }

// Defined here because the header only forward-declares GrayImage, and destroying the owned layers
// needs the complete type.
Frame::~Frame() = default;

void Frame::deleteLayers() {
  for (auto& layer : layers_) layer.reset();
  layerCount_ = 0;
}

void Frame::allocate(int width, int height) {
  int baseWidth = 0;
  int baseHeight = 0;
  getBaseSize(width, height, baseWidth, baseHeight);
  // The comparison uses base sizes, not camera sizes: going from 1280 x 720 to 1920 x 1080 keeps
  // the layers, since both reduce to 640 x 360.
  if (layers_[0] &&
      (layers_[0]->getWidth() != baseWidth || layers_[0]->getHeight() != baseHeight)) {
    deleteLayers();
  }
  if (layerCount_ > 0) return;
  const int count = getLayerCountForWidth(baseWidth);
  // The frame stays without layers here, and later setPyramid() calls return without effect.
  if (count == 0 || baseHeight <= 0) return;
  layers_[0] = std::make_unique<GrayImage>(baseWidth, baseHeight, nullptr, false);
  layerCount_ = count;
  for (int i = 1; i < layerCount_; ++i) {
    layers_[i] = std::make_unique<GrayImage>(layers_[i - 1]->getWidth() / 2,
                                             layers_[i - 1]->getHeight() / 2, nullptr, false);
  }
  standardLayer_.store(-1, std::memory_order_relaxed);
  // Called for its side effect of storing the index, which needs the layers created above.
  getStandardLayerCount();
}

void Frame::reset() {
  frameId_ = 0;
  keyframe_ = false;
  meanDepth_ = 1.0f;
  minDepth_ = 1.0f;
  stdDepth_ = 1.0f;
  measurements_.clear();
  pose_.clear();
  // Matches the cleared pose without a setPose() call: with zero translation, -R^T t is zero.
  center_.setZero();
  standardLayer_.store(-1, std::memory_order_relaxed);
  localizingTest_ = false;
}

namespace {

// Fills the base layer from a gray camera image; false when the pair of
// sizes matches no downsampling (the pyramid is then left as it is).
bool fillBaseLayer(GrayImage* base, const GrayImage* gray) {
  const int b = base->getWidth();
  const int w = gray->getWidth();
  if (b == w) {
    // A plain copy only when the image has exactly the base size: a taller
    // image of the same width would run past the end of the layer.
    if (gray->getHeight() == base->getHeight()) {
      std::memcpy(base->getData(), gray->getData(), static_cast<size_t>(gray->getSize()));
    }
    return true;
  }
  // A 640 base can come from three camera widths, so the image's own width decides the reduction.
  // These pairs mirror getBaseSize().
  if ((b == 640 && w == 1280) || (b == 720 && w == 1440)) {
    GrayImage::fillHalfImage(base, gray);
    return true;
  }
  if (b == 640 && w == 1920) {
    GrayImage::fillOneThirdImage(base, gray);
    return true;
  }
  if (b == 640 && w == 2560) {
    GrayImage::fillQuaterImage(base, gray);
    return true;
  }
  return false;
}

}  // namespace

// Runs from fine to coarse because each step reads the layer written by the step before. It writes
// into existing images, whereas buildCoarserLayers() creates new ones.
void Frame::fillCoarserLayers() {
  for (int i = 0; i + 1 < layerCount_; ++i) {
    GrayImage::fillHalfImage(layers_[i + 1].get(), layers_[i].get());
  }
}

void Frame::setPyramid(ColorImage* image) {
  if (!layers_[0] || image == nullptr) return;
  if (image->getType() == COLOR_TYPE_GRAY) {
    setPyramid(image->getGrayImage());
    return;
  }
  // The temporary gray image only has to live through the next call, which reduces it into the
  // frame's own layers.
  std::unique_ptr<GrayImage> gray = image->makeGrayImageN();
  setPyramid(gray.get());
}

void Frame::setPyramid(GrayImage* image) {
  if (!layers_[0] || image == nullptr) return;
  // Stopping here keeps the coarser layers consistent with the untouched base.
  if (!fillBaseLayer(layers_[0].get(), image)) return;
  fillCoarserLayers();
}

void Frame::buildCoarserLayers() {
  for (int i = 1; i < layerCount_; ++i) {
    layers_[i] = GrayImage::makeHalfImageN(layers_[i - 1].get());
  }
}

void Frame::setLayersWithoutClone(GrayImage* image) {
  if (image == nullptr) return;
  // Ownership is taken before anything can return, so the image is freed even when it is too
  // narrow. It must not be one of this frame's own layers, which the next line deletes.
  std::unique_ptr<GrayImage> owned(image);
  deleteLayers();
  // The width is used as given, without getBaseSize(): a 1280 wide image stays 1280 wide at layer
  // 0 and gets 6 layers.
  const int count = getLayerCountForWidth(owned->getWidth());
  if (count == 0) return;  // too narrow for a pyramid: the image is dropped
  layers_[0] = std::move(owned);
  layerCount_ = count;
  buildCoarserLayers();
}

void Frame::setLayersWithoutCloneForDetection(GrayImage* image) { setLayersWithoutClone(image); }

GrayImage* Frame::getLayer(int i) const {
  if (i < 0 || i >= layerCount_) return nullptr;
  return layers_[static_cast<size_t>(i)].get();
}

void Frame::setLayer(int i, GrayImage* image) {
  // An empty slot is refused like a bad index, and the caller then still owns image.
  if (i < 0 || i >= layerCount_ || !layers_[static_cast<size_t>(i)]) return;
  (void)layers_[static_cast<size_t>(i)].release();  // the caller keeps the old image
  layers_[static_cast<size_t>(i)].reset(image);
}

void Frame::replaceLayer(int i, GrayImage* image) {
  if (i < 0 || i >= layerCount_ || !layers_[static_cast<size_t>(i)]) return;
  // The old image is deleted once the new pointer is stored, so image must not be the one already
  // in this slot.
  layers_[static_cast<size_t>(i)].reset(image);
}

// The stored index is refreshed and never trusted, so a change of the standard size takes effect
// on the next call. A square base counts as portrait.
int Frame::getStandardLayerCount() {
  if (layerCount_ == 0 || !layers_[0]) {
    standardLayer_.store(-1, std::memory_order_relaxed);
    return -1;
  }
  const int32_t baseWidth = layers_[0]->getWidth();
  const int32_t baseHeight = layers_[0]->getHeight();
  const bool landscape = baseWidth > baseHeight;
  const int32_t limit = landscape ? STD_HEIGHT.load(std::memory_order_relaxed)
                                  : STD_WIDTH.load(std::memory_order_relaxed);
  int index = layerCount_ - 1;
  for (int i = 0; i < layerCount_; ++i) {
    const GrayImage* layer = layers_[static_cast<size_t>(i)].get();
    if (layer == nullptr) continue;  // a single-layer copy (clone(i)) has gaps
    const int dimension = landscape ? layer->getHeight() : layer->getWidth();
    if (dimension <= limit) {
      index = i;
      break;
    }
  }
  standardLayer_.store(index, std::memory_order_relaxed);
  return index;
}

GrayImage* Frame::getStandardLayer() {
  const int index = getStandardLayerCount();
  return index < 0 ? nullptr : layers_[static_cast<size_t>(index)].get();
}

GrayImage* Frame::getBaseLayer() const { return layerCount_ > 0 ? layers_[0].get() : nullptr; }

// With a 640 wide base and layer 1 as standard, layer 0 gives 2.0 and layer 2 gives 0.5.
float Frame::getScale(int i) {
  const GrayImage* standard = getStandardLayer();
  const GrayImage* layer = getLayer(i);
  if (standard == nullptr || layer == nullptr) return 1.0f;
  return static_cast<float>(layer->getWidth()) / static_cast<float>(standard->getWidth());
}

void Frame::setPose(const SE3& pose) {
  pose_ = pose;
  center_ = -(pose_.getRotation().getMatrix().transpose() * pose_.getTranslation());
}

void Frame::setSensorData(const float* values) {
  if (values == nullptr) return;
  std::memcpy(sensorData_.data(), values, sizeof(float) * sensorData_.size());
}

void Frame::addMeasurement(Mappoint* mappoint, const Measurement& measurement) {
  measurements_[mappoint] = measurement;
}

void Frame::removeMeasurementsFromKeyframe(const Frame* frame) {
  // erase() returns the next valid iterator, so only the other branch advances. The map points are
  // dereferenced and must still be alive; frame is only compared.
  for (auto it = measurements_.begin(); it != measurements_.end();) {
    if (it->first != nullptr && it->first->sourceFrame == frame) {
      it = measurements_.erase(it);
    } else {
      ++it;
    }
  }
}

Frame* Frame::clone() const {
  Frame* copy = new Frame();
  copy->frameId_ = frameId_;
  copy->layerCount_ = layerCount_;
  copy->standardLayer_.store(standardLayer_.load(std::memory_order_relaxed),
                             std::memory_order_relaxed);
  copy->meanDepth_ = meanDepth_;
  copy->minDepth_ = minDepth_;
  copy->stdDepth_ = stdDepth_;
  // The copied entries keep the frame pointer they had, unlike in copyTo().
  copy->measurements_ = measurements_;
  for (int i = 0; i < layerCount_; ++i) {
    copy->layers_[static_cast<size_t>(i)] = GrayImage::cloneN(layers_[static_cast<size_t>(i)].get());
  }
  copy->setPose(pose_);
  return copy;
}

Frame* Frame::clone(int i) const {
  const GrayImage* layer = getLayer(i);
  if (layer == nullptr) return nullptr;
  Frame* copy = new Frame();
  // The full count is kept so that index i remains valid in getLayer(); the other slots stay null.
  copy->layerCount_ = layerCount_;
  copy->standardLayer_.store(standardLayer_.load(std::memory_order_relaxed),
                             std::memory_order_relaxed);
  copy->layers_[static_cast<size_t>(i)] = GrayImage::cloneN(layer);
  copy->setPose(pose_);
  return copy;
}

void Frame::copyTo(Frame* target, bool withMeasurements) const {
  if (target == nullptr || target == this || target->layerCount_ != layerCount_) return;
  target->standardLayer_.store(standardLayer_.load(std::memory_order_relaxed),
                               std::memory_order_relaxed);
  target->frameId_ = frameId_;
  target->meanDepth_ = meanDepth_;
  target->minDepth_ = minDepth_;
  target->stdDepth_ = stdDepth_;
  if (withMeasurements && target->isKeyframe()) {
    target->measurements_ = measurements_;
    // Without this the copied entries would still name the frame they were copied from.
    for (auto& entry : target->measurements_) entry.second.frame = target;
  }
  for (int i = 0; i < layerCount_; ++i) {
    const GrayImage* from = layers_[static_cast<size_t>(i)].get();
    GrayImage* to = target->layers_[static_cast<size_t>(i)].get();
    // Pixels go only between layers of the same size; a mismatched pair
    // (same layer count, other base size) would overrun the target.
    if (from == nullptr || to == nullptr || from->getWidth() != to->getWidth() ||
        from->getHeight() != to->getHeight()) {
      continue;
    }
    std::memcpy(to->getData(), from->getData(), static_cast<size_t>(from->getSize()));
  }
  // Going through setPose() brings the target's camera centre up to date as well.
  target->setPose(pose_);
}

Keyframe* Frame::generateKeyframeN() const {
  Keyframe* keyframe = new Keyframe();
  // The size passes through getBaseSize() again; reduced widths such as 640 and 720 map to
  // themselves, so both pyramids get the same layer count, which copyTo() requires.
  if (layers_[0]) keyframe->allocate(layers_[0]->getWidth(), layers_[0]->getHeight());
  copyTo(keyframe, true);
  return keyframe;
}

}  // namespace orvexAR
