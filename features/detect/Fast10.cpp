/*
 * Provides the FAST-10 entry points as thin calls into the shared segment-test templates, fixing
 * the run length at 10. Callers can run detection, scoring and suppression separately, passing the
 * same corner array and its parallel scores along, or use a combined call.
 */
#include "features/detect/Fast10.h"

#include "features/detect/FastPipeline.h"

namespace {

constexpr int kRun = 10;
// Detection threshold and score start of the scored pipeline.
constexpr int kScoredThreshold = 10;
// Higher than the detection threshold, so corners that pass at 10 but not above 20 all score 20;
// neighbours among them tie and remove each other.
constexpr int kScoredBStart = 20;

}  // namespace

int test_gt_set(int a, int b, int* best) {
  // With a = 120, b = 100 and *best = 25, the difference 20 is stored and 1 returned; equal values
  // return 0.
  if (b < a) {
    if (a - b < *best) *best = a - b;
    return 1;
  }
  return 0;
}

xy* fast10_detect(const unsigned char* data, int width, int height, int stride, int threshold,
                  int* count) {
  return orvexAR::segtest::detectOnCircle16<kRun>(data, width, height, stride, threshold, false, count);
}

int fast10_corner_score(const unsigned char* centre, const int* offsets, int bstart) {
  return orvexAR::segtest::score<16, kRun>(centre, offsets, bstart);
}

int* fast10_score(const unsigned char* data, int stride, const xy* corners, int n, int bstart) {
  return orvexAR::segtest::scoreOnCircle16<kRun>(data, stride, corners, n, bstart);
}

xy* fast10_nonmax_suppression(const xy* corners, const int* scores, int n, int* count) {
  return orvexAR::segtest::suppressToXy(corners, scores, n, count);
}

xys* fast10_nonmax_suppression_with_score(const xy* corners, const int* scores, int n, int* count) {
  return orvexAR::segtest::suppressToXys(corners, scores, n, count);
}

xy* fast10_detect_nonmax(const unsigned char* data, int width, int height, int stride, int threshold,
                         int* count) {
  return orvexAR::segtest::detectNonmaxOnCircle16<kRun>(data, width, height, stride, threshold, false, count);
}

xys* fast10_detect_nonmax_with_score(const unsigned char* data, int width, int height, int stride,
                                     int /*threshold*/, int* count) {
  return orvexAR::segtest::detectNonmaxWithScoreOnCircle16<kRun>(data, width, height, stride, kScoredThreshold,
                                                                 kScoredBStart, false, count);
}
