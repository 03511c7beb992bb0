// The two-thread extraction gives the features of the one-thread form, in
// the same order (run under ThreadSanitizer in CI).

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "cloud/client/FeatureExtractor.h"
#include "tests/support/TestData.h"

namespace orvexAR::cloudclient {
namespace {

TEST(CloudExtractThreaded, TwoThreadFormGivesTheSameFeatures) {
  const cv::Mat photo = test::loadTestImage("graf1.png");
  ASSERT_FALSE(photo.empty());
  cv::Mat small;
  cv::resize(photo, small, cv::Size(400, 320), 0, 0, cv::INTER_AREA);
  auto img = Img_Create_Y8(small.cols, small.rows);
  // Rows are copied one at a time because a cv::Mat may pad its rows, while the target is packed
  // at exactly small.cols bytes per row.
  for (int y = 0; y < small.rows; ++y) std::memcpy(img->data.get() + size_t(y) * small.cols, small.ptr(y), size_t(small.cols));

  auto single = std::make_shared<FeatureList>();
  ExtractFeature_Y8(img, single);
  auto twoThreads = std::make_shared<FeatureList>();
  testing::internal::CaptureStdout();
  ExtractFeature_Y8_MT(img, twoThreads);
  const std::string out = testing::internal::GetCapturedStdout();
  // rfind with position 0 can match only at the start, so this is a prefix test. The milliseconds
  // vary from run to run, so only the text around them is checked.
  EXPECT_EQ(out.rfind("ImgPyramid:\t", 0), 0u) << out;
  EXPECT_EQ(out.substr(out.size() - 4), " ms\n");

  // Two empty lists would agree trivially, so a fair number of features is required first.
  ASSERT_GT(single->count(), 100);
  ASSERT_EQ(twoThreads->count(), single->count());
  for (int32_t i = 0; i < single->count(); ++i) {
    const auto& a = single->Get(i);
    const auto& b = twoThreads->Get(i);
    ASSERT_EQ(a->x, b->x) << i;
    ASSERT_EQ(a->y, b->y) << i;
    ASSERT_EQ(a->flag, b->flag) << i;
    ASSERT_EQ(a->scale, b->scale) << i;
    // Descriptors must match bit for bit, with no tolerance for a different order of
    // floating-point operations.
    ASSERT_EQ(0, std::memcmp(a->descriptor->data.get(), b->descriptor->data.get(), 64 * sizeof(float))) << i;
  }
}

}  // namespace
}  // namespace orvexAR::cloudclient
