// The vector row scan and the vector score of the segment-test detectors
// against their scalar references, on random buffers of awkward sizes.
// OpenCV-free, so it also runs on 64-bit Arm (scripts/arm-check.sh).

#include "features/detect/Agast.h"
#include "features/detect/CircleOffsets.h"
#include "features/detect/Fast10.h"
#include "features/detect/Fast12.h"
#include "features/detect/SegmentTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace orvexAR {
namespace {

// Noise in a narrow band with bright and dark specks, so every threshold
// below sees corners of both polarities.
std::vector<uint8_t> speckled(int stride, int height, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> band(100, 140);
  std::uniform_int_distribution<int> speck(0, 19);
  std::vector<uint8_t> img(size_t(stride) * height);
  for (auto& p : img) {
    const int s = speck(rng);
    p = uint8_t(s == 0 ? 250 : s == 1 ? 5 : band(rng));
  }
  return img;
}

// Walks the pixels in raster order and moves k on only at a scalar corner, so a missing, extra or
// misplaced record breaks the match. N is the circle length and R the run needed; both must fit
// the pattern that offsets was built for.
template <int N, int R>
void expectScanMatchesScalar(const uint8_t* data, int width, int height, int stride, int border,
                             const int* offsets, int t, const xys* got, int count) {
  int k = 0;
  for (int y = border; y < height - border; ++y) {
    for (int x = border; x < width - border; ++x) {
      const uint8_t* p = data + y * stride + x;
      const int polarity = segtest::classify<N, R>(p, offsets, t);
      if (polarity < 0) continue;
      // Must precede the reads of got[k], which would run past the list if the vector scan found
      // fewer corners.
      ASSERT_LT(k, count);
      ASSERT_EQ(got[k].x, x);
      ASSERT_EQ(got[k].y, y);
      EXPECT_EQ(got[k].polarity, polarity);
      // The vector score against the scalar arcs.
      EXPECT_EQ(got[k].score, std::max(t, segtest::maxPassingThreshold<N, R>(p, offsets)));
      ++k;
    }
  }
  // Catches surplus records after the last scalar corner.
  EXPECT_EQ(k, count);
}

TEST(SegmentTestKernels, VectorScanAndScoreMatchScalarReference) {
  // With a border of 3, the 7 x 7 image has a single pixel to test, width 22 leaves 16 columns and
  // width 23 leaves 17. Strides of 40 and 128 exceed their widths, so mixing up the two shows.
  const struct {
    int width, height, stride;
  } sizes[] = {{7, 7, 7}, {22, 9, 22}, {23, 11, 40}, {64, 20, 64}, {101, 33, 128}};
  for (const auto& s : sizes) {
    const std::vector<uint8_t> img = speckled(s.stride, s.height, uint32_t(s.width * 31 + s.height));
    // Bytes differ by at most 255, so the last threshold exercises an empty result.
    for (int t : {0, 1, 9, 30, 90, 200, 255}) {
      SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << " stride " << s.stride << " t " << t);
      int offsets[16];
      // Offsets depend on both stride and pattern, so they are rebuilt before each pattern's
      // check.
      makeAfdOffsets(offsets, s.stride, OAST_9_16);
      int count = 0;
      // The call sets count, which the later patterns reuse, so each check has to follow its own
      // scan.
      CornerArray<xys> oast(afd(img.data(), s.width, s.height, s.stride, t, false, OAST_9_16, count));
      expectScanMatchesScalar<16, 9>(img.data(), s.width, s.height, s.stride, 3, offsets, t, oast.get(), count);

      makeAfdOffsets(offsets, s.stride, AGAST_5_8);
      CornerArray<xys> a58(afd(img.data(), s.width, s.height, s.stride, t, false, AGAST_5_8, count));
      expectScanMatchesScalar<8, 5>(img.data(), s.width, s.height, s.stride, 1, offsets, t, a58.get(), count);

      makeAfdOffsets(offsets, s.stride, AGAST_7_12s);
      CornerArray<xys> a712(afd(img.data(), s.width, s.height, s.stride, t, false, AGAST_7_12s, count));
      expectScanMatchesScalar<12, 7>(img.data(), s.width, s.height, s.stride, 2, offsets, t, a712.get(), count);

      // FAST-10: detection through the vector scan, score through the vector arcs.
      make_offsets(offsets, s.stride);
      int n = 0;
      // Detection writes n, which scoring then needs as the length of the list.
      CornerArray<xy> fast(fast10_detect(img.data(), s.width, s.height, s.stride, t, &n));
      CornerArray<int> scores(fast10_score(img.data(), s.stride, fast.get(), n, t));
      // fast10 records carry polarity 0; compare positions and scores only.
      int k = 0;
      for (int y = 3; y < s.height - 3; ++y) {
        for (int x = 3; x < s.width - 3; ++x) {
          const uint8_t* p = img.data() + y * s.stride + x;
          if (segtest::classify<16, 10>(p, offsets, t) < 0) continue;
          ASSERT_LT(k, n);
          EXPECT_EQ(fast[k].x, x);
          EXPECT_EQ(fast[k].y, y);
          EXPECT_EQ(fast[k].polarity, 0);
          // The score is the highest threshold the pixel still passes, never below t: a corner
          // found at 30 that holds up to 45 scores 45.
          EXPECT_EQ(scores[k], std::max(t, segtest::maxPassingThreshold<16, 10>(p, offsets)));
          ++k;
        }
      }
      EXPECT_EQ(k, n);

      // FAST-12: the vector scan with polarities.
      CornerArray<xy> fast12(fast12_detect(img.data(), s.width, s.height, s.stride, t, &n));
      // From here n is the FAST-12 count; the FAST-10 checks had to finish before it was
      // overwritten.
      CornerArray<int> scores12(fast12_score(img.data(), s.stride, fast12.get(), n, t));
      k = 0;
      for (int y = 3; y < s.height - 3; ++y) {
        for (int x = 3; x < s.width - 3; ++x) {
          const uint8_t* p = img.data() + y * s.stride + x;
          // The offsets made for FAST-10 still serve, as both use the same 16-pixel circle and
          // differ in the run needed, 12 instead of 10.
          const int polarity = segtest::classify<16, 12>(p, offsets, t);
          if (polarity < 0) continue;
          ASSERT_LT(k, n);
          EXPECT_EQ(fast12[k].x, x);
          EXPECT_EQ(fast12[k].y, y);
          EXPECT_EQ(fast12[k].polarity, polarity);
          EXPECT_EQ(scores12[k], std::max(t, segtest::maxPassingThreshold<16, 12>(p, offsets)));
          ++k;
        }
      }
      EXPECT_EQ(k, n);
    }
  }
}

}  // namespace
}  // namespace orvexAR
