/*
 * Binds the shared segment-test templates to runs of 12 on the 16-pixel circle. Detection gives
 * corners in raster order, scoring gives one int per corner at the same index, and suppression
 * needs both arrays in that order; the combined calls chain the three steps.
 */
#include "features/detect/Fast12.h"

#include "features/detect/FastPipeline.h"

namespace {

constexpr int kRun = 12;

}  // namespace

void make_offsets2(int* offsets, int stride) {
  static constexpr int kCircle[16][2] = {{-1, -3}, {0, -3}, {1, -3}, {2, -2}, {3, -1}, {3, 0},  {3, 1},   {2, 2},
                                         {1, 3},   {0, 3},  {-1, 3}, {-2, 2}, {-3, 1}, {-3, 0}, {-3, -1}, {-2, -2}};
  // With stride 640 entry 0 is -1 - 3 * 640 = -1921, the distance from a centre pointer to that
  // circle pixel.
  for (int k = 0; k < 16; ++k) offsets[k] = kCircle[k][0] + kCircle[k][1] * stride;
}

xy* fast12_detect(const unsigned char* data, int width, int height, int stride, int threshold, int* count) {
  return orvexAR::segtest::detectOnCircle16<kRun>(data, width, height, stride, threshold, true, count);
}

int fast12_corner_score(const unsigned char* centre, const int* offsets, int threshold) {
  // The test is strict: if the best arc's weakest pixel is 50 above the centre, the result is 49,
  // or threshold if that is larger.
  return orvexAR::segtest::score<16, kRun>(centre, offsets, threshold);
}

int* fast12_score(const unsigned char* data, int stride, const xy* corners, int n, int threshold) {
  return orvexAR::segtest::scoreOnCircle16<kRun>(data, stride, corners, n, threshold);
}

xy* fast12_nonmax_suppression(const xy* corners, const int* scores, int n, int* kept) {
  // Input scores decide, not survivors: among adjacent corners scored 5, 6, 7 the 6 still removes
  // the 5, though the 7 removes the 6.
  return orvexAR::segtest::suppressToXy(corners, scores, n, kept);
}

xys* fast12_nonmax_suppression_with_score(const xy* corners, const int* scores, int n, int* kept) {
  return orvexAR::segtest::suppressToXys(corners, scores, n, kept);
}

xy* fast12_detect_nonmax(const unsigned char* data, int width, int height, int stride, int threshold, int* count) {
  return orvexAR::segtest::detectNonmaxOnCircle16<kRun>(data, width, height, stride, threshold, true, count);
}

xys* fast12_detect_nonmax_with_score(const unsigned char* data, int width, int height, int stride, int threshold,
                                     int* count) {
  return orvexAR::segtest::detectNonmaxWithScoreOnCircle16<kRun>(data, width, height, stride, threshold, threshold,
                                                                 true, count);
}
