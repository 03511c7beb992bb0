/*
 * Computes corner scores, orientations and binary descriptors straight from the pixels of a
 * bordered pyramid. Each keypoint's octave selects a level rectangle, whose origin is added to the
 * rounded position; from there the kernels read through raw pointers and precomputed offsets, so
 * callers must ensure that the surroundings lie in the buffer. Scores and angles expect positions
 * in level pixels, whereas the descriptors expect level-0 pixels and a finished angle. The
 * sampling pattern comes from a table or from fixed seeds, so equal parameters give comparable
 * descriptors.
 */
#include "features/orb/OrbKernels.h"

#include "features/descriptor/DescriptorBinary.h"

#include <cmath>

namespace orvexAR::orb {

// Gives for each row distance v the largest column distance u inside the disc. For half 15, rows 0
// to 11 come from the circle equation and rows 15 down to 11 are then mirrored, giving 15, 15, 15,
// 15, 14, 14, 14, 13, 13, 12, 11, 10, 9, 8, 6, 3. The spare last entry keeps the look-ahead at v0
// + 1 in range.
std::vector<int> discRowExtents(int half) {
  std::vector<int> umax(size_t(half) + 2, 0);
  const int vmax = cvFloor(float(half) * std::sqrt(2.f) / 2 + 1);
  const int vmin = cvCeil(float(half) * std::sqrt(2.f) / 2);
  for (int v = 0; v <= vmax && v < int(umax.size()); ++v) {
    umax[size_t(v)] = cvRound(std::sqrt(double(half) * half - double(v) * v));
  }
  // Mirror the columns into the rows from half down to vmin so that the
  // disc is symmetric in u and v.
  for (int v = half, v0 = 0; v >= vmin; --v) {
    while (umax[size_t(v0)] == umax[size_t(v0) + 1]) ++v0;
    umax[size_t(v)] = v0;
    ++v0;
  }
  return umax;
}

void harrisResponses(const cv::Mat& pyramid, const std::vector<cv::Rect>& levels, std::vector<cv::KeyPoint>& keypoints,
                     int blockSize, float harrisK) {
  // The limit keeps the int sums from overflowing: a gradient reaches at most 4 x 255 = 1020, and
  // 2048 x 1020 x 1020 = 2,130,739,200 still fits in 32 bits.
  CV_Assert(pyramid.type() == CV_8UC1 && blockSize * blockSize <= 2048);
  const uchar* base = pyramid.ptr<uchar>();
  const int step = int(pyramid.step);
  const int r = blockSize / 2;
  const float scale = 1.f / ((1 << 2) * blockSize * 255.f);
  // The response is a product of four gradients, so the normalising factor enters to the fourth
  // power.
  const float scaleSqSq = scale * scale * scale * scale;

  std::vector<int> offsets(size_t(blockSize) * size_t(blockSize));
  for (int i = 0; i < blockSize; ++i) {
    for (int j = 0; j < blockSize; ++j) offsets[size_t(i * blockSize + j)] = i * step + j;
  }
  for (cv::KeyPoint& kp : keypoints) {
    const int x0 = cvRound(kp.pt.x);
    const int y0 = cvRound(kp.pt.y);
    const cv::Rect& level = levels[size_t(kp.octave)];
    // Top left pixel of the block. The gradients read one pixel further on each side, so a block
    // of 7 touches 9 x 9 pixels around the keypoint.
    const uchar* origin = base + ptrdiff_t(y0 - r + level.y) * step + (x0 - r + level.x);
    int a = 0;
    int b = 0;
    int c = 0;
    for (int k : offsets) {
      const uchar* p = origin + k;
      const int ix = (p[1] - p[-1]) * 2 + (p[-step + 1] - p[-step - 1]) + (p[step + 1] - p[step - 1]);
      const int iy = (p[step] - p[-step]) * 2 + (p[step - 1] - p[-step - 1]) + (p[step + 1] - p[-step + 1]);
      a += ix * ix;
      b += iy * iy;
      c += ix * iy;
    }
    // Determinant minus harrisK times the squared trace of the gradient matrix. The sums become
    // float before they are multiplied, as their products would overflow an int.
    kp.response = (float(a) * float(b) - float(c) * float(c) - harrisK * (float(a) + float(b)) * (float(a) + float(b))) *
                  scaleSqSq;
  }
}

void icAngles(const cv::Mat& pyramid, const std::vector<cv::Rect>& levels, std::vector<cv::KeyPoint>& keypoints,
              const std::vector<int>& rowExtents, int half) {
  const int step = int(pyramid.step1());
  for (cv::KeyPoint& kp : keypoints) {
    const cv::Rect& level = levels[size_t(kp.octave)];
    const uchar* centre = &pyramid.at<uchar>(cvRound(kp.pt.y) + level.y, cvRound(kp.pt.x) + level.x);
    int m01 = 0;
    int m10 = 0;
    // The middle row stands alone because it adds nothing to m01 and has no mirrored partner; the
    // rows below are handled in pairs at distance v.
    for (int u = -half; u <= half; ++u) m10 += u * centre[u];
    for (int v = 1; v <= half; ++v) {
      int rowSum = 0;
      const int d = rowExtents[size_t(v)];
      for (int u = -d; u <= d; ++u) {
        const int below = centre[u + v * step];
        const int above = centre[u - v * step];
        rowSum += below - above;
        m10 += u * (below + above);
      }
      m01 += v * rowSum;
    }
    // In degrees from 0 to 360, with y pointing down: a patch brighter on the right gives 0, one
    // brighter below gives 90. A uniform patch has both moments 0 and gets 0.
    kp.angle = cv::fastAtan2(float(m01), float(m10));
  }
}

void makeRandomPattern(int patchSize, cv::Point* pattern, int npoints) {
  cv::RNG rng(RANDOM_PATTERN_SEED);
  for (int i = 0; i < npoints; ++i) {
    // The upper bound of uniform is exclusive, hence the + 1: patch size 20 draws from -10 to 10.
    // Changing the order of the draws would change the pattern and with it every descriptor.
    pattern[i].x = rng.uniform(-patchSize / 2, patchSize / 2 + 1);
    pattern[i].y = rng.uniform(-patchSize / 2, patchSize / 2 + 1);
  }
}

// Draws tuples from the pool and redraws a point that its tuple already holds, since comparing a
// pixel with itself tells nothing. The pool needs at least tupleSize different points, as the loop
// ends only on a new one.
void initializeOrbPattern(const cv::Point* pattern0, std::vector<cv::Point>& pattern, int ntuples, int tupleSize,
                          int poolSize) {
  cv::RNG rng(TUPLE_PATTERN_SEED);
  pattern.resize(size_t(ntuples) * size_t(tupleSize));
  for (int i = 0; i < ntuples; ++i) {
    for (int k = 0; k < tupleSize; ++k) {
      for (;;) {
        const cv::Point pt = pattern0[rng.uniform(0, poolSize)];
        int k1 = 0;
        while (k1 < k && pattern[size_t(tupleSize * i + k1)] != pt) ++k1;
        if (k1 == k) {
          pattern[size_t(tupleSize * i + k)] = pt;
          break;
        }
      }
    }
  }
}

std::vector<cv::Point> descriptorPattern(int patchSize, int wtaK) {
  cv::Point points[PATTERN_POINTS];
  if (patchSize == 31) {
    for (int t = 0; t < PATTERN_POINTS / 2; ++t) {
      points[2 * t] = cv::Point(pattern[t][0], pattern[t][1]);
      points[2 * t + 1] = cv::Point(pattern[t][2], pattern[t][3]);
    }
  } else {
    makeRandomPattern(patchSize, points, PATTERN_POINTS);
  }
  std::vector<cv::Point> out;
  if (wtaK == 2) {
    out.assign(points, points + PATTERN_POINTS);
  } else {
    // Each tuple yields a two-bit index, so four tuples fill one descriptor byte.
    initializeOrbPattern(points, out, DESCRIPTOR_BYTES * 4, wtaK, PATTERN_POINTS);
  }
  return out;
}

namespace {

// Index (0 to 2) of the brightest of three samples, ties to the lower index.
inline int brightestOf3(int t0, int t1, int t2) { return t2 > t1 ? (t2 > t0 ? 2 : 0) : (t1 > t0); }

// Index (0 to 3) of the brightest of four samples, ties to the lower index.
inline int brightestOf4(int t0, int t1, int t2, int t3) {
  int u = 0;
  int v = 2;
  if (t1 > t0) t0 = t1, u = 1;
  if (t3 > t2) t2 = t3, v = 3;
  // The winners of the two pairs meet here, and t0 must be strictly brighter to win: samples 10,
  // 30, 30, 5 give index 2.
  return t0 > t2 ? u : v;
}

}  // namespace

// Writes row j for keypoint j into descriptors, which must already have the rows and dsize bytes.
// The pattern must hold 16 points per byte for wtaK 2 and 4, and 12 for wtaK 3.
void computeOrbDescriptors(const cv::Mat& pyramid, const std::vector<cv::Rect>& levels,
                           const std::vector<float>& levelScales, const std::vector<cv::KeyPoint>& keypoints,
                           cv::Mat& descriptors, const std::vector<cv::Point>& pattern, int dsize, int wtaK) {
  if (wtaK != 2 && wtaK != 3 && wtaK != 4) CV_Error(cv::Error::StsBadSize, "Wrong wta_k. It can be only 2, 3 or 4.");
  const int step = int(pyramid.step);
  const size_t n = pattern.size();
  std::vector<float> px(n);
  std::vector<float> py(n);
  for (size_t i = 0; i < n; ++i) {
    px[i] = float(pattern[i].x);
    py[i] = float(pattern[i].y);
  }
  std::vector<int> offsets(n);
  for (size_t j = 0; j < keypoints.size(); ++j) {
    const cv::KeyPoint& kp = keypoints[j];
    const cv::Rect& level = levels[size_t(kp.octave)];
    // Multiplying by the inverse can round to another pixel than dividing would, so a bounds check
    // made beforehand has to use the same form.
    const float scale = 1.f / levelScales[size_t(kp.octave)];
    const float angle = kp.angle * float(CV_PI / 180.f);
    const float a = std::cos(angle);
    const float b = std::sin(angle);
    const uchar* centre = &pyramid.at<uchar>(cvRound(kp.pt.y * scale) + level.y, cvRound(kp.pt.x * scale) + level.x);
    // Offsets of the pattern points turned by the angle, rounded to the
    // nearest pixel (ties to even, as cvRound): one plain loop the compiler
    // can vectorise.
    for (size_t i = 0; i < n; ++i) {
      // Rotation by the keypoint angle: at 90 degrees the point (10, 0) turns to (0, 10), an
      // offset of ten rows.
      const float x = px[i] * a - py[i] * b;
      const float y = px[i] * b + py[i] * a;
      offsets[i] = int(std::nearbyint(y)) * step + int(std::nearbyint(x));
    }
    const int* o = offsets.data();
    uchar* desc = descriptors.ptr<uchar>(int(j));
    if (wtaK == 2) {
      // Eight pairs per byte, the first pair in the lowest bit; a bit is set when the first point
      // is darker. If only pairs 0 and 3 are, the byte is 1 + 8 = 9.
      for (int i = 0; i < dsize; ++i, o += 16) {
        int val = 0;
        for (int bit = 0; bit < 8; ++bit) val |= int(centre[o[2 * bit]] < centre[o[2 * bit + 1]]) << bit;
        desc[i] = uchar(val);
      }
    } else if (wtaK == 3) {
      // Four triples per byte, two bits each from the low end: winners 2, 0, 1, 2 give 2 + 0 + 16
      // + 128 = 146.
      for (int i = 0; i < dsize; ++i, o += 12) {
        int val = 0;
        for (int k = 0; k < 4; ++k) {
          val |= brightestOf3(centre[o[3 * k]], centre[o[3 * k + 1]], centre[o[3 * k + 2]]) << (2 * k);
        }
        desc[i] = uchar(val);
      }
    } else {
      for (int i = 0; i < dsize; ++i, o += 16) {
        int val = 0;
        for (int k = 0; k < 4; ++k) {
          val |= brightestOf4(centre[o[4 * k]], centre[o[4 * k + 1]], centre[o[4 * k + 2]], centre[o[4 * k + 3]])
                 << (2 * k);
        }
        desc[i] = uchar(val);
      }
    }
  }
}

}  // namespace orvexAR::orb
