/*
 * Turns keypoints or measurements into oriented, described pool records by running the shared
 * kernel over the levels of a frame. Each extract copies its input list, restarts the pool at
 * record 0, empties the output list and then runs two timed passes. The first copies the inputs
 * into Source values and writes one pool record per orientation; the second reads those records
 * back and attaches their bytes. The passes meet only in the output list and m_count, so a record
 * skipped by the second pass stays in the list with a null descriptor.
 */
#include "features/descriptor/kvDescriptorExtractor.h"

#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvKeypoint.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "features/descriptor/DescriptorExtractor.h"
#include "features/descriptor/GradientHistogramKernel.h"
#include "foundation/frame/Frame.h"
#include "foundation/image/GrayImage.h"
#include "runtime/Statistics.h"

#include <cmath>
#include <functional>

namespace orvexAR {

// Both extractors run on the same kernel, so a length or bin count changed in only one of them
// must stop the build.
static_assert(kvDescriptorExtractor::m_descLen == DescriptorExtractor::m_descLen &&
                  kvDescriptorExtractor::m_oriBinCount == DescriptorExtractor::m_oriBinCount &&
                  kvDescriptorExtractor::m_maxFeatureCount == DescriptorExtractor::m_maxFeatureCount,
              "both extractors describe alike");

namespace {

// Standard-layer positions beyond this lie outside every level; they are not
// converted to int.
constexpr double kFarOut = 1.0e9;

// Level pixel of a measurement coordinate: trunc(c + 0.5) >> level; false
// for a coordinate that is not finite or lies far outside.
bool levelPixel(double c, int level, int& out) {
  if (!(std::fabs(c) < kFarOut)) return false;  // also rejects NaN
  // The cast truncates toward zero before the shift: 101.6 at level 2 gives int(102.1) = 102, then
  // 102 >> 2 = 25.
  out = int(c + 0.5) >> level;
  return true;
}

// The layer of a level, null when the frame lacks it.
GrayImage* layerOf(kvFrame* frame, int level) { return frame != nullptr ? frame->getLayer(level) : nullptr; }

}  // namespace

// What the orientation step needs of an input point, copied before any pool
// record is written (the inputs may themselves be pool records).
struct kvDescriptorExtractor::Source {
  double u;
  double v;
  int level;
  int polarity;
  kvPoint* point;
  int x;  // level pixel
  int y;
};

// The trailing () value-initialises the records, so descriptors start null. The buffer slots start
// as null pointers too, and their 36 bytes are allocated only when a slot is first described.
kvDescriptorExtractor::kvDescriptorExtractor()
    : m_kernel(new GradientHistogramKernel()),
      m_pool(new kvMea[m_maxFeatureCount]()),
      m_buffers(new std::unique_ptr<uint8_t[]>[m_maxFeatureCount]) {}

// Defined here because the unique_ptr members need the complete kernel and kvMea types to delete
// them; the header only forward-declares both.
kvDescriptorExtractor::~kvDescriptorExtractor() = default;

bool kvDescriptorExtractor::isPoolRecord(const kvMea* m) const {
  // std::less gives a total order even for pointers into unrelated arrays, where the built-in <
  // has no specified result; m may point anywhere.
  const std::less<const kvMea*> before;
  return m != nullptr && !before(m, m_pool.get()) && before(m, m_pool.get() + m_maxFeatureCount);
}

// Expects sources whose level exists in the frame; both callers filter for that. Records are taken
// at m_count, which only extract resets, so direct calls of calculateOrientation keep filling the
// same pool.
void kvDescriptorExtractor::orientSources(std::vector<kvMea*>& out, kvFrame* frame, const std::vector<Source>& sources,
                                          bool multi) {
  for (const Source& s : sources) {
    const GrayImage* layer = layerOf(frame, s.level);
    int bins[GradientHistogramKernel::MAX_ORIENTATIONS];
    const int count = m_kernel->orientations(layer, s.x, s.y, multi, bins);
    for (int j = 0; j < count; ++j) {
      if (m_count >= m_maxFeatureCount) return;  // pool full: further outputs dropped
      kvMea* m = &m_pool[size_t(m_count++)];
      m->frame = frame;
      m->point = s.point;
      m->u = s.u;
      m->v = s.v;
      m->level = s.level;
      m->polarity = s.polarity;
      m->orientation = float(bins[j]);
      // Clears the pointer left by an earlier extraction, so that a record the description step
      // skips shows no old bytes. The buffer itself stays owned by m_buffers.
      m->descriptor = nullptr;
      out.push_back(m);
    }
  }
}

void kvDescriptorExtractor::calculateOrientation(std::vector<kvMea*>& out, kvFrame* frame,
                                                 const std::vector<kvKeypoint*>& keypoints, bool multi) {
  std::vector<Source> sources;
  sources.reserve(keypoints.size());
  for (const kvKeypoint* k : keypoints) {
    if (k == nullptr || layerOf(frame, k->level) == nullptr) continue;
    sources.push_back({double(k->x), double(k->y), k->level, k->polarity, nullptr, k->x >> k->level, k->y >> k->level});
  }
  orientSources(out, frame, sources, multi);
}

// All sources are copied before the first output is written. If the inputs are pool records 0 and
// 1 and the first has two orientations, its outputs overwrite both records, and reading the second
// input afterwards would give the wrong point.
void kvDescriptorExtractor::calculateOrientation(std::vector<kvMea*>& out, kvFrame* frame,
                                                 const std::vector<kvMea*>& measurements, bool multi) {
  std::vector<Source> sources;
  sources.reserve(measurements.size());
  for (const kvMea* m : measurements) {
    if (m == nullptr || layerOf(frame, m->level) == nullptr) continue;
    Source s{m->u, m->v, m->level, m->polarity, m->point, 0, 0};
    if (!levelPixel(m->u, m->level, s.x) || !levelPixel(m->v, m->level, s.y)) continue;
    sources.push_back(s);
  }
  orientSources(out, frame, sources, multi);
}

void kvDescriptorExtractor::describe(std::vector<kvMea*>* measurements, kvFrame* frame) {
  if (measurements == nullptr) return;
  for (kvMea* m : *measurements) {
    if (m == nullptr) continue;
    const GrayImage* layer = layerOf(frame, m->level);
    int x = 0;
    int y = 0;
    // The pixel is recomputed from u and v. For a keypoint at x = 37 this gives int(37.5) = 37,
    // the same pixel its plain shift used in the orientation step.
    if (layer == nullptr || !levelPixel(m->u, m->level, x) || !levelPixel(m->v, m->level, y)) continue;
    // Written as a negated range test so that a NaN orientation is rejected as well; 35.9 passes
    // and becomes bin 35.
    if (!(m->orientation >= 0.0f && m->orientation < float(m_oriBinCount))) continue;
    const int bin = int(m->orientation);
    if (!m_kernel->patchInside(layer, x, y, bin)) continue;
    uint8_t* buffer = nullptr;
    if (isPoolRecord(m)) {
      // m_buffers runs parallel to m_pool, so the record's distance from the pool start is its
      // buffer index.
      std::unique_ptr<uint8_t[]>& slot = m_buffers[size_t(m - m_pool.get())];
      if (!slot) slot.reset(new uint8_t[m_descLen]);
      buffer = slot.get();
    } else {
      buffer = new uint8_t[m_descLen];  // the measurement's owner frees it
    }
    m_kernel->describe(layer, x, y, bin, buffer);
    m->descriptor = buffer;
  }
}

void* kvDescriptorExtractor::describe(void* job) {
  auto* j = static_cast<DescribeJob*>(job);
  if (j != nullptr && j->extractor != nullptr) j->extractor->describe(j->measurements, j->frame);
  return nullptr;
}

template <class Input>
void kvDescriptorExtractor::orientAndDescribe(std::vector<kvMea*>& out, kvFrame* frame,
                                              const std::vector<Input*>& inputs, bool multi) {
  Statistics::StartTimer(Statistics::RECOGNITION_DESCRIPTION_ORI);
  calculateOrientation(out, frame, inputs, multi);
  Statistics::StopTimer(Statistics::RECOGNITION_DESCRIPTION_ORI);
  Statistics::StartTimer(Statistics::RECOGNITION_DESCRIPTION_DESC);
  describe(&out, frame);
  Statistics::StopTimer(Statistics::RECOGNITION_DESCRIPTION_DESC);
}

bool kvDescriptorExtractor::extract(std::vector<kvMea*>& out, kvFrame* frame,
                                    const std::vector<kvKeypoint*>& keypoints, bool multi) {
  const std::vector<kvKeypoint*> inputs = keypoints;  // out may be the caller's input list
  m_count = 0;
  out.clear();
  orientAndDescribe(out, frame, inputs, multi);
  return true;
}

bool kvDescriptorExtractor::extract(std::vector<kvMea*>& out, kvFrame* frame, const std::vector<kvMea*>& measurements,
                                    bool multi) {
  // Only the pointers are copied, which is enough to survive out.clear(); the records they name
  // are protected by the Source copies.
  const std::vector<kvMea*> inputs = measurements;  // out may be the input list itself
  m_count = 0;
  out.clear();
  Statistics::StartTimer(Statistics::RECOGNITION_DESCRIPTION_BLUR);
  if (frame != nullptr && frame->pyramid != nullptr) {
    // Levels are marked first so that each is blurred once per call, however many measurements lie
    // on it. The blur must precede orientation because both later steps read the frame's current
    // levels. A second call on the same frame blurs the already blurred levels again.
    bool marked[Frame::MAX_LAYERS] = {};
    for (const kvMea* m : inputs) {
      if (m != nullptr && m->level >= 0 && m->level < Frame::MAX_LAYERS) marked[m->level] = true;
    }
    for (int level = 0; level < Frame::MAX_LAYERS; ++level) {
      const GrayImage* layer = frame->getLayer(level);
      if (marked[level] && layer != nullptr) {
        frame->pyramid->replaceLayer(level, GrayImage::makeGaussianImageN(layer).release());
      }
    }
  }
  Statistics::StopTimer(Statistics::RECOGNITION_DESCRIPTION_BLUR);
  orientAndDescribe(out, frame, inputs, multi);
  return true;
}

}  // namespace orvexAR
