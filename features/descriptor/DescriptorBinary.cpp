/*
 * Computes binary descriptors for image points in two stages: an orientation is measured from the
 * brightness around the point, then pairs of pixels from a pattern turned by that angle are
 * compared, one bit per pair. Keypoints become measurement records taken from a fixed pool;
 * existing measurements are instead filtered in place. The extract methods run both stages on a
 * blurred copy of the pyramid, the others on the images as given. Orientation must come first,
 * because the description reads the angle from the record.
 */
#include "features/descriptor/DescriptorBinary.h"

#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvKeypoint.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "foundation/frame/Frame.h"
#include "foundation/image/GrayImage.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>

namespace orvexAR {

namespace {

// A null image counts as outside, so callers can pass the result of a layer lookup directly.
bool insideBorder(const GrayImage* image, int x, int y) {
  constexpr int b = DescriptorBinary::BORDER;
  return image != nullptr && x >= b && x < image->getWidth() - b && y >= b && y < image->getHeight() - b;
}

// 1 / 2^level in single precision, widened to double.
double levelScale(int level) { return double(1.0f / float(1 << level)); }

// The limit of 31 keeps 1 << level within a positive int; the largest shift is 1 << 30.
bool validLevel(int level) { return level >= 0 && level < 31; }

}  // namespace

// The pool comes from malloc, so no constructor runs and the records are zeroed by hand. The null
// descriptor tells describeOne to allocate a buffer on first use, and lets the destructor delete
// unused records.
DescriptorBinary::DescriptorBinary() {
  makeIntensityCentroidLUT();
  m_pool = static_cast<kvMea*>(std::malloc(sizeof(kvMea) * POOL_SIZE));
  if (m_pool == nullptr) throw std::bad_alloc();
  for (int i = 0; i < POOL_SIZE; ++i) {
    std::memset(&m_pool[i], 0, sizeof(kvMea));
    m_pool[i].descriptor = nullptr;
  }
}

// Measurements taken from the pool must not be used after this, as both the records and their
// descriptors go.
DescriptorBinary::~DescriptorBinary() {
  for (int i = 0; i < POOL_SIZE; ++i) delete[] m_pool[i].descriptor;
  std::free(m_pool);
}

void DescriptorBinary::makeIntensityCentroidLUT() {
  // Rows 0 to 11 from the circle; the rows from 15 down to 11 mirror the
  // columns so that the disc is symmetric in u and v.
  const int vmax = 11;
  for (int v = 0; v <= vmax; ++v) {
    // Half-width of the disc in row v: for a radius of 15, row 9 gives sqrt(225 - 81) = 12.
    m_umax[v] = int32_t(std::lround(std::sqrt(double(HALF_PATCH * HALF_PATCH - v * v))));
  }
  // Reads the widths written by the loop above, so the order matters. Rows 0 to 3 share width 15,
  // so row 15 gets 3; width 14 last occurs in row 6, so row 14 gets 6.
  for (int v = HALF_PATCH, c = 0; v >= vmax; --v) {
    while (m_umax[c] == m_umax[c + 1]) ++c;
    m_umax[v] = c;
    ++c;
  }
}

// Only rewinds the pool. Descriptor buffers stay for reuse, and records handed out earlier will be
// overwritten by later calls.
void DescriptorBinary::clear() { m_count = 0; }

kvMea* DescriptorBinary::nextRecord() {
  if (m_count >= POOL_SIZE) return nullptr;
  return &m_pool[m_count++];
}

// Angle in radians from the patch centre to its brightness centroid. Rows v and -v are read
// together: their sum feeds the horizontal moment, their difference the vertical one. A uniform
// patch gives 0, and one bright only in its lower half gives pi / 2, as rows grow downward. The
// caller must have checked the border, since pixels up to HALF_PATCH away are read.
float DescriptorBinary::intensityCentroidAngle(const GrayImage* image, int x, int y) const {
  const int stride = image->getStride();
  const uint8_t* centre = image->getData() + static_cast<long>(y) * stride + x;
  int m10 = 0;
  int m01 = 0;
  for (int u = -HALF_PATCH; u <= HALF_PATCH; ++u) m10 += u * centre[u];
  for (int v = 1; v <= HALF_PATCH; ++v) {
    const int d = m_umax[v];
    int rowSum = 0;
    for (int u = -d; u <= d; ++u) {
      const int a = centre[u + v * stride];
      const int b = centre[u - v * stride];
      m10 += u * (a + b);
      rowSum += a - b;
    }
    m01 += v * rowSum;
  }
  return atan2f(float(m01), float(m10));
}

// Appends one record per usable keypoint. Keypoint coordinates are in full-resolution pixels and
// are shifted down to find the layer pixel: x = 101 at level 2 reads column 25. The record keeps
// the unshifted position. The border test precedes nextRecord so that a rejected keypoint uses no
// pool slot.
void DescriptorBinary::calculateOrientation(std::vector<kvMea*>& measurements, kvFrame* frame,
                                            const std::vector<kvKeypoint*>& keypoints) {
  if (frame == nullptr) return;
  for (const kvKeypoint* kp : keypoints) {
    if (kp == nullptr || !validLevel(kp->level)) continue;
    const GrayImage* layer = frame->getLayer(kp->level);
    const int lx = kp->x >> kp->level;
    const int ly = kp->y >> kp->level;
    if (!insideBorder(layer, lx, ly)) continue;
    kvMea* m = nextRecord();
    if (m == nullptr) return;  // pool exhausted: the further keypoints are passed over
    m->u = double(kp->x);
    m->v = double(kp->y);
    m->level = kp->level;
    m->orientation = intensityCentroidAngle(layer, lx, ly);
    measurements.push_back(m);
  }
}

// Here the coordinates index the given image directly; the level is copied to the record but
// scales nothing.
void DescriptorBinary::calculateOrientation(std::vector<kvMea*>& measurements, const GrayImage* image,
                                            const std::vector<kvKeypoint*>& keypoints) {
  for (const kvKeypoint* kp : keypoints) {
    if (kp == nullptr || !insideBorder(image, kp->x, kp->y)) continue;
    kvMea* m = nextRecord();
    if (m == nullptr) return;
    m->u = double(kp->x);
    m->v = double(kp->y);
    m->level = kp->level;
    m->orientation = intensityCentroidAngle(image, kp->x, kp->y);
    measurements.push_back(m);
  }
}

// Compacts the list in place, keeping its order: null entries and those that cannot be oriented
// drop out, so A, null, B becomes A, B. Dropped records are not freed.
void DescriptorBinary::calculateOrientation(std::vector<kvMea*>& measurements, kvFrame* frame) {
  size_t kept = 0;
  for (kvMea* m : measurements) {
    if (m == nullptr) continue;
    // A measurement that already has a descriptor keeps its angle and its place without any border
    // check.
    if (m->descriptor != nullptr) {
      measurements[kept++] = m;
      continue;
    }
    if (frame == nullptr || !validLevel(m->level)) continue;
    const GrayImage* layer = frame->getLayer(m->level);
    const double s = levelScale(m->level);
    const int lx = int(m->u * s);
    const int ly = int(m->v * s);
    if (!insideBorder(layer, lx, ly)) continue;
    m->orientation = intensityCentroidAngle(layer, lx, ly);
    measurements[kept++] = m;
  }
  measurements.resize(kept);
}

namespace {

// The pattern's points as floats: point 2t is the first of test t, 2t + 1 the second.
struct PatternPoints {
  float x[512];
  float y[512];
  PatternPoints() {
    for (int t = 0; t < 256; ++t) {
      x[2 * t] = float(pattern[t][0]);
      y[2 * t] = float(pattern[t][1]);
      x[2 * t + 1] = float(pattern[t][2]);
      y[2 * t + 1] = float(pattern[t][3]);
    }
  }
};

const PatternPoints& patternPoints() {
  // Built on the first call and then shared by all instances; C++ makes this initialisation
  // thread-safe.
  static const PatternPoints points;
  return points;
}

}  // namespace

// Uses the angle already stored in the record. An existing buffer is overwritten, so it must hold
// DESCRIPTOR_BYTES bytes.
void DescriptorBinary::describeOne(kvMea* m, const GrayImage* image, int cx, int cy) const {
  if (m->descriptor == nullptr) m->descriptor = new uint8_t[DESCRIPTOR_BYTES];
  const float c = cosf(m->orientation);
  const float s = sinf(m->orientation);
  const int stride = image->getStride();
  const uint8_t* centre = image->getData() + static_cast<long>(cy) * stride + cx;
  // Turned points, truncated toward zero: column px c - py s, row px s + py c.
  const PatternPoints& p = patternPoints();
  int32_t offset[512];
  // At angle 0.5 the point (10, 4) turns to about (6.86, 8.30) and truncates to column 6, row 8;
  // with a stride of 640 its offset is 5126.
  for (int i = 0; i < 512; ++i) {
    const int col = int(p.x[i] * c - p.y[i] * s);
    const int row = int(p.x[i] * s + p.y[i] * c);
    offset[i] = row * stride + col;
  }
  for (int k = 0; k < DESCRIPTOR_BYTES; ++k) {
    uint8_t byte = 0;
    for (int j = 0; j < 8; ++j) {
      const int t = 8 * k + j;
      // Test t lands in byte t / 8 at bit t % 8, so test 10 is bit 2 of byte 1. Equal pixels give
      // 0.
      byte |= uint8_t(centre[offset[2 * t]] < centre[offset[2 * t + 1]]) << j;
    }
    m->descriptor[k] = byte;
  }
}

// Unlike the orientation step, this leaves skipped measurements in the list with whatever
// descriptor they had.
void DescriptorBinary::describe(std::vector<kvMea*>& measurements, kvFrame* frame) {
  if (frame == nullptr) return;
  for (kvMea* m : measurements) {
    if (m == nullptr || !validLevel(m->level)) continue;
    const GrayImage* layer = frame->getLayer(m->level);
    const double s = levelScale(m->level);
    const int cx = int(m->u * s);
    const int cy = int(m->v * s);
    // Rotated tests reach 18 pixels; the border keeps them inside.
    if (!insideBorder(layer, cx, cy)) continue;
    describeOne(m, layer, cx, cy);
  }
}

void DescriptorBinary::describe(std::vector<kvMea*>& measurements, const GrayImage* image) {
  for (kvMea* m : measurements) {
    if (m == nullptr) continue;
    // Positions are rounded to the nearest pixel here, 10.6 to 11, whereas the frame form
    // truncates after scaling.
    const int cx = int(m->u + 0.5);
    const int cy = int(m->v + 0.5);
    if (!insideBorder(image, cx, cy)) continue;
    describeOne(m, image, cx, cy);
  }
}

// Shared body of both extract forms; a null keypoint list selects the measurement form. The blur
// is applied to a clone, so the caller's pyramid keeps its pixels. The result is true even when
// nothing could be described.
bool DescriptorBinary::extractBlurred(std::vector<kvMea*>& measurements, kvFrame* frame,
                                      const std::vector<kvKeypoint*>* keypoints) {
  if (frame == nullptr || frame->pyramid == nullptr) return true;
  kvFrame blurred;
  blurred.pyramid = frame->pyramid->clone();
  blurred.ownsPyramid = true;
  // A set, so that each level in use is blurred once, however many points lie on it.
  std::set<int> levels;
  if (keypoints != nullptr) {
    for (const kvKeypoint* kp : *keypoints) {
      if (kp != nullptr) levels.insert(kp->level);
    }
  } else {
    for (const kvMea* m : measurements) {
      if (m != nullptr) levels.insert(m->level);
    }
  }
  for (int level : levels) {
    const GrayImage* layer = blurred.getLayer(level);
    if (layer == nullptr) continue;
    blurred.pyramid->replaceLayer(level, GrayImage::makeGaussianImageN(layer).release());
  }
  // Only the measurements this call appends (keypoint form), or the whole
  // list (measurement form), are described and tied to the frame.
  const size_t first = keypoints != nullptr ? measurements.size() : 0;
  if (keypoints != nullptr) {
    calculateOrientation(measurements, &blurred, *keypoints);
  } else {
    calculateOrientation(measurements, &blurred);
  }
  std::vector<kvMea*> described(measurements.begin() + long(first), measurements.end());
  describe(described, &blurred);
  // Records must point to the caller's frame, because the blurred one ends with this call.
  for (kvMea* m : described) m->frame = frame;
  return true;
}

bool DescriptorBinary::extract(std::vector<kvMea*>& measurements, kvFrame* frame,
                               const std::vector<kvKeypoint*>& keypoints) {
  return extractBlurred(measurements, frame, &keypoints);
}

bool DescriptorBinary::extract(std::vector<kvMea*>& measurements, kvFrame* frame) {
  return extractBlurred(measurements, frame, nullptr);
}

bool DescriptorBinary::extractWithoutBlur(std::vector<kvMea*>& measurements, kvFrame* frame,
                                          const std::vector<kvKeypoint*>& keypoints) {
  // The size before appending marks where this call's records begin, so earlier entries are not
  // described again.
  const size_t first = measurements.size();
  calculateOrientation(measurements, frame, keypoints);
  std::vector<kvMea*> added(measurements.begin() + long(first), measurements.end());
  describe(added, frame);
  return true;
}

// Describes the whole remaining list, which also rewrites descriptors that were already present
// wherever the point passes the border test.
bool DescriptorBinary::extractWithoutBlur(std::vector<kvMea*>& measurements, kvFrame* frame) {
  calculateOrientation(measurements, frame);
  describe(measurements, frame);
  return true;
}

bool DescriptorBinary::extractWithoutBlur(std::vector<kvMea*>& measurements, const GrayImage* image,
                                          const std::vector<kvKeypoint*>& keypoints) {
  const size_t first = measurements.size();
  calculateOrientation(measurements, image, keypoints);
  std::vector<kvMea*> added(measurements.begin() + long(first), measurements.end());
  describe(added, image);
  return true;
}

}  // namespace orvexAR
