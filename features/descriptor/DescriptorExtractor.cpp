/*
 * Turns keypoints into pool Features in two passes, with the kernel doing the pixel work. The
 * orientation pass takes a Feature from the pool for each orientation the kernel accepts, and the
 * description pass writes 36 bytes per listed Feature into a shared block and points the Feature
 * at them. The extract calls restart the pool and empty the list first, so they overwrite Features
 * handed out earlier. The description pass needs position, level and orientation already set, so
 * the passes must run in this order.
 */
#include "features/descriptor/DescriptorExtractor.h"

#include "features/descriptor/GradientHistogramKernel.h"
#include "features/records/Feature.h"
#include "features/records/Keypoint.h"
#include "foundation/frame/Frame.h"
#include "foundation/image/GrayImage.h"
#include "runtime/Statistics.h"

#include <algorithm>
#include <memory>

namespace orvexAR {

DescriptorExtractor::DescriptorExtractor() : m_kernel(new GradientHistogramKernel()) {
  // Pool and block are allocated once and never grow, so Feature and descriptor pointers stay at
  // fixed addresses for the extractor's lifetime.
  m_features.reset(new Feature[m_maxFeatureCount]);
  m_descBlock.reset(new uint8_t[size_t(m_maxFeatureCount) * m_descLen]());
}

// Defined here because the header only forward-declares the kernel and Feature, and the owning
// pointers need the complete types to delete them.
DescriptorExtractor::~DescriptorExtractor() = default;

// Appends one Feature per accepted orientation. poolFull is set only when a Feature is needed and
// none is left: with 2999 handed out and two orientations, the first is still appended and the
// second sets the flag.
void DescriptorExtractor::orientKeypoint(std::vector<Feature*>& features, const GrayImage* image,
                                         const Keypoint* keypoint, bool multiOrientation, bool& poolFull) {
  int bins[GradientHistogramKernel::MAX_ORIENTATIONS];
  const int count = m_kernel->orientations(image, keypoint->x, keypoint->y, multiOrientation, bins);
  for (int j = 0; j < count; ++j) {
    if (m_count >= m_maxFeatureCount) {
      poolFull = true;
      return;
    }
    Feature* f = &m_features[m_count++];
    // Coordinates are narrowed to 16 bits, so they must fit that range; the orientation is a bin
    // below 36 and fits a byte.
    f->x = int16_t(keypoint->x);
    f->y = int16_t(keypoint->y);
    f->polarity = uint8_t(keypoint->polarity);
    f->level = uint8_t(keypoint->level);
    f->orientation = uint8_t(bins[j]);
    f->mappoint = keypoint->mappoint;
    f->scanPoint = keypoint->scanPoint;
    features.push_back(f);
  }
}

// Does not reset the pool count or clear the list, so direct calls add up until the pool runs out.
// Null keypoints and those whose level has no image are skipped.
void DescriptorExtractor::calculateOrientation(std::vector<Feature*>& features, const Frame* frame,
                                               const std::vector<Keypoint*>& keypoints, bool multiOrientation) {
  if (frame == nullptr) return;
  bool poolFull = false;
  for (const Keypoint* kp : keypoints) {
    if (kp == nullptr) continue;
    const GrayImage* image = frame->getLayer(kp->level);
    if (image == nullptr) continue;
    orientKeypoint(features, image, kp, multiOrientation, poolFull);
    if (poolFull) return;
  }
}

void DescriptorExtractor::calculateOrientation(std::vector<Feature*>& features, const GrayImage* image,
                                               const std::vector<Keypoint*>& keypoints, bool multiOrientation) {
  if (image == nullptr) return;
  bool poolFull = false;
  for (const Keypoint* kp : keypoints) {
    if (kp == nullptr) continue;
    orientKeypoint(features, image, kp, multiOrientation, poolFull);
    if (poolFull) return;
  }
}

void DescriptorExtractor::describe(std::vector<Feature*>* features, const Frame* frame) {
  if (features == nullptr || frame == nullptr) return;
  // The block has one slot per pool Feature, so list entries past the 3000th are not described.
  const size_t n = std::min(features->size(), size_t(m_maxFeatureCount));
  for (size_t i = 0; i < n; ++i) {
    Feature* f = (*features)[i];
    if (f == nullptr) continue;
    const GrayImage* image = frame->getLayer(f->level);
    if (image == nullptr || !m_kernel->patchInside(image, f->x, f->y, f->orientation)) continue;
    // Slots follow the position in the list, not in the pool. Describing a second list therefore
    // overwrites the bytes that the Features of the first one point at.
    uint8_t* slot = m_descBlock.get() + i * m_descLen;
    m_kernel->describe(image, f->x, f->y, f->orientation, slot);
    f->descriptor = slot;
  }
}

void DescriptorExtractor::describe(std::vector<Feature*>* features, const GrayImage* image) {
  if (features == nullptr || image == nullptr) return;
  const size_t n = std::min(features->size(), size_t(m_maxFeatureCount));
  for (size_t i = 0; i < n; ++i) {
    Feature* f = (*features)[i];
    if (f == nullptr || !m_kernel->patchInside(image, f->x, f->y, f->orientation)) continue;
    uint8_t* slot = m_descBlock.get() + i * m_descLen;
    m_kernel->describe(image, f->x, f->y, f->orientation, slot);
    f->descriptor = slot;
  }
}

// The task and what it points to are borrowed and must outlive the call. A null task or extractor
// does nothing.
void* DescriptorExtractor::describe(void* data) {
  auto* task = static_cast<DescribeTask*>(data);
  if (task != nullptr && task->extractor != nullptr) task->extractor->describe(task->features, task->frame);
  return nullptr;
}

bool DescriptorExtractor::extract(std::vector<Feature*>& features, const Frame* frame,
                                  const std::vector<Keypoint*>& keypoints, bool multiOrientation) {
  Statistics::StartTimer(Statistics::RECOGNITION_DESCRIPTION_BLUR);
  m_count = 0;
  features.clear();
  // A null frame counts as success with an empty list; the timer is stopped here too so that each
  // start keeps its stop.
  if (frame == nullptr) {
    Statistics::StopTimer(Statistics::RECOGNITION_DESCRIPTION_BLUR);
    return true;
  }
  // The blur works on a private copy, so the caller's frame keeps its pixels. The copy may go at
  // the end, since descriptors live in the extractor's block.
  std::unique_ptr<Frame> blurred(frame->clone());
  bool marked[Frame::MAX_LAYERS] = {};
  for (const Keypoint* kp : keypoints) {
    // Levels outside the array are ignored here, which keeps the write in bounds.
    if (kp != nullptr && kp->level >= 0 && kp->level < Frame::MAX_LAYERS) marked[kp->level] = true;
  }
  for (int level = 0; level < Frame::MAX_LAYERS; ++level) {
    const GrayImage* layer = blurred->getLayer(level);
    if (marked[level] && layer != nullptr) {
      // The blurred image is complete before the layer it was computed from is replaced; release()
      // gives up ownership to the frame copy.
      blurred->replaceLayer(level, GrayImage::makeGaussianImageN(layer).release());
    }
  }
  Statistics::StopTimer(Statistics::RECOGNITION_DESCRIPTION_BLUR);

  Statistics::StartTimer(Statistics::RECOGNITION_DESCRIPTION_ORI);
  calculateOrientation(features, blurred.get(), keypoints, multiOrientation);
  Statistics::StopTimer(Statistics::RECOGNITION_DESCRIPTION_ORI);

  Statistics::StartTimer(Statistics::RECOGNITION_DESCRIPTION_DESC);
  describe(&features, blurred.get());
  Statistics::StopTimer(Statistics::RECOGNITION_DESCRIPTION_DESC);
  return true;
}

bool DescriptorExtractor::extractWithoutBlur(std::vector<Feature*>& features, const GrayImage* image,
                                             const std::vector<Keypoint*>& keypoints, bool multiOrientation) {
  m_count = 0;
  features.clear();
  Statistics::StartTimer(Statistics::RECOGNITION_DESCRIPTION_ORI);
  calculateOrientation(features, image, keypoints, multiOrientation);
  Statistics::StopTimer(Statistics::RECOGNITION_DESCRIPTION_ORI);
  Statistics::StartTimer(Statistics::RECOGNITION_DESCRIPTION_DESC);
  describe(&features, image);
  Statistics::StopTimer(Statistics::RECOGNITION_DESCRIPTION_DESC);
  return true;
}

}  // namespace orvexAR
