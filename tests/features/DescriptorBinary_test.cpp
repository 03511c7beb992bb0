/*
 * Runs a 32-byte binary descriptor extractor against OpenCV's ORB, against a patch turned by 90
 * degrees, and against its own image form applied to blurred pyramid levels. Keypoint pointers go
 * in and measurement pointers come out of a pool held by the extractor, so results are usable only
 * while that extractor lives and until clear() lets their entries be handed out again. The frame
 * form blurs each level itself and takes full-resolution coordinates; the image form uses the
 * pixels and coordinates it is given.
 */
#include "features/descriptor/DescriptorBinary.h"

#include "Tracker/UnifiedTracker/kvFrame.h"
#include "Tracker/UnifiedTracker/kvKeypoint.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "foundation/frame/Frame.h"
#include "foundation/image/GrayImage.h"
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace orvexAR {
namespace {

// GrayImage is given only a width, a height and a data pointer, no row step, so a view cut from a
// larger Mat has to be packed into contiguous rows first.
std::unique_ptr<GrayImage> toGray(const cv::Mat& m) {
  const cv::Mat c = m.isContinuous() ? m : m.clone();
  return std::make_unique<GrayImage>(c.cols, c.rows, c.data, false);
}

// A scanning-family frame owning a pyramid built from the photo.
std::unique_ptr<kvFrame> makeFrame(const cv::Mat& photo) {
  auto frame = std::make_unique<kvFrame>();
  frame->pyramid = new Frame();
  frame->ownsPyramid = true;
  frame->pyramid->setLayersWithoutClone(toGray(photo).release());
  return frame;
}

// XOR leaves a one for each differing bit, so the result runs from 0 to 256; 0xAB against 0xA8
// leaves 0x03 and adds 2.
int hamming(const uint8_t* a, const uint8_t* b) {
  int d = 0;
  for (int i = 0; i < 32; ++i) d += __builtin_popcount(unsigned(a[i] ^ b[i]));
  return d;
}

TEST(DescriptorBinary, DiscRowExtentsAreSymmetric) {
  DescriptorBinary extractor;
  // Entry v is the half width of row v, so row 0 spans 31 pixels and row 15 spans 7. Symmetry
  // means that rows and columns can be swapped: entry 15 is 3 because exactly rows 0 to 3 reach
  // out to 15.
  const int expected[16] = {15, 15, 15, 15, 14, 14, 14, 13, 13, 12, 11, 10, 9, 8, 6, 3};
  for (int v = 0; v < 16; ++v) EXPECT_EQ(extractor.rowExtents()[v], expected[v]) << v;
}

TEST(DescriptorBinary, MatchesOpenCvOrbAtAngleZero) {
  const cv::Mat photo = test::loadTestImage("graf1.png");
  ASSERT_FALSE(photo.empty());
  // The reference blurs inside compute (7 x 7, sigma 2, on a bordered copy);
  // our image form takes the image as it is, so it gets the same blur. The
  // reference's result equals the floating-point blur rounded to bytes (the
  // plain 8-bit call takes a fixed-point path that differs in a few pixels).
  cv::Mat smooth;
  photo.convertTo(smooth, CV_32F);
  cv::GaussianBlur(smooth, smooth, cv::Size(7, 7), 2, 2, cv::BORDER_REFLECT_101);
  cv::Mat blurred;
  smooth.convertTo(blurred, CV_8U);

  std::vector<cv::KeyPoint> cvPoints;
  std::vector<kvKeypoint> points;
  // The margin of 40 keeps the points clear of the border, where ORB's compute would drop them.
  // Index i can then pair both lists, which the size checks below confirm.
  for (int y = 40; y < photo.rows - 40; y += 23) {
    for (int x = 40; x < photo.cols - 40; x += 29) {
      cvPoints.emplace_back(float(x), float(y), 31.0f, 0.0f, 0.0f, 0);
      kvKeypoint k;
      k.x = x;
      k.y = y;
      points.push_back(k);
    }
  }
  // A single level keeps the reference at full resolution, and two-point comparisons give 256
  // bits, the 32 bytes that hamming reads.
  cv::Ptr<cv::ORB> orb = cv::ORB::create(500, 1.2f, 1, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31, 20);
  cv::Mat cvDesc;
  orb->compute(photo, cvPoints, cvDesc);
  ASSERT_EQ(cvDesc.rows, int(cvPoints.size()));
  ASSERT_EQ(cvPoints.size(), points.size());

  DescriptorBinary extractor;
  const auto image = toGray(blurred);
  // The addresses are taken only once points is complete; a later push_back could move the
  // elements and leave these pointers dangling.
  std::vector<kvKeypoint*> pointers;
  for (auto& k : points) pointers.push_back(&k);
  std::vector<kvMea*> measurements;
  extractor.calculateOrientation(measurements, image.get(), pointers);
  ASSERT_EQ(measurements.size(), points.size());
  // The angles just computed are overwritten before describe reads them, so both sides sample the
  // pattern unrotated and only the bits are compared.
  for (kvMea* m : measurements) m->orientation = 0.0f;
  extractor.describe(measurements, image.get());
  for (size_t i = 0; i < measurements.size(); ++i) {
    ASSERT_NE(measurements[i]->descriptor, nullptr);
    EXPECT_FLOAT_EQ(cvPoints[i].angle, 0.0f);
    EXPECT_EQ(hamming(measurements[i]->descriptor, cvDesc.ptr<uint8_t>(int(i))), 0) << "keypoint " << i;
  }
}

TEST(DescriptorBinary, OrientationFollowsARotatedPatch) {
  const cv::Mat photo = test::loadTestImage("graf1.png");
  ASSERT_FALSE(photo.empty());
  // With an odd side of 81 the centre pixel (40, 40) maps onto itself under a quarter turn, so one
  // keypoint serves both images.
  cv::Mat patch = photo(cv::Rect(300, 250, 81, 81)).clone();
  cv::GaussianBlur(patch, patch, cv::Size(3, 3), 0);
  cv::Mat turned;
  cv::rotate(patch, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
  DescriptorBinary extractor;
  kvKeypoint centre;
  centre.x = 40;
  centre.y = 40;
  std::vector<kvKeypoint*> k{&centre};
  std::vector<kvMea*> a;
  std::vector<kvMea*> b;
  const auto imgA = toGray(patch);
  const auto imgB = toGray(turned);
  extractor.extractWithoutBlur(a, imgA.get(), k);
  // There is no clear() between the two calls, so b takes a further pool entry and a[0] stays
  // intact for the comparison.
  extractor.extractWithoutBlur(b, imgB.get(), k);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  // Turning the content counter-clockwise on screen (y down) lowers the angle by 90 degrees.
  double diff = double(a[0]->orientation) - double(b[0]->orientation);
  // Brings the difference into -pi to pi: angles 0.2 and 4.912 differ by -4.712, which becomes
  // 1.571.
  diff = std::remainder(diff, 2 * M_PI);
  EXPECT_NEAR(diff, M_PI / 2, 0.05);
  EXPECT_LT(hamming(a[0]->descriptor, b[0]->descriptor), 40);
}

TEST(DescriptorBinary, BorderOnEveryLevel) {
  cv::Mat photo = test::loadTestImage("box.png");
  ASSERT_FALSE(photo.empty());
  photo = photo(cv::Rect(0, 0, 320, 200)).clone();
  auto frame = makeFrame(photo);
  const int width0 = frame->getLayer(0)->getWidth();
  DescriptorBinary extractor;
  // x is in full-resolution pixels, but the border of 22 applies after shifting by the level: at
  // level 1, 44 and 45 both become 22 and pass, while 43 becomes 21 and is dropped. On the right,
  // width - 23 is the last column accepted.
  const struct {
    int x, level;
    bool described;
  } cases[] = {{22, 0, true}, {21, 0, false}, {width0 - 23, 0, true}, {width0 - 22, 0, false},
               {44, 1, true}, {43, 1, false}, {45, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "x " << c.x << " level " << c.level);
    kvKeypoint k;
    k.x = c.x;
    k.y = 80;
    k.level = c.level;
    std::vector<kvKeypoint*> keypoints{&k};
    std::vector<kvMea*> out;
    extractor.clear();
    // The call returns true even when its only keypoint is dropped, so callers must look at the
    // list size.
    EXPECT_TRUE(extractor.extract(out, frame.get(), keypoints));
    ASSERT_EQ(out.size(), c.described ? 1u : 0u);
    if (c.described) {
      EXPECT_EQ(out[0]->frame, frame.get());
      // The measurement keeps full-resolution coordinates at level 1 too: 45 stays 45, not 44.
      EXPECT_EQ(out[0]->u, double(c.x));
      EXPECT_EQ(out[0]->v, 80.0);
      EXPECT_EQ(out[0]->level, c.level);
      EXPECT_NE(out[0]->descriptor, nullptr);
    }
  }
}

TEST(DescriptorBinary, BlurredExtractionEqualsDescribingTheBlurredLevel) {
  const cv::Mat photo = test::loadTestImage("graf1.png");
  ASSERT_FALSE(photo.empty());
  auto frame = makeFrame(photo);
  std::vector<kvKeypoint> points;
  for (int i = 0; i < 12; ++i) {
    kvKeypoint k;
    k.x = 60 + 41 * i;
    k.y = 70 + 29 * i;
    k.level = i % 2;
    points.push_back(k);
  }
  std::vector<kvKeypoint*> pointers;
  for (auto& k : points) pointers.push_back(&k);
  DescriptorBinary extractor;
  std::vector<kvMea*> viaFrame;
  extractor.extract(viaFrame, frame.get(), pointers);
  // Results are paired with points by index below, so no point may be lost at the border.
  ASSERT_EQ(viaFrame.size(), points.size());
  // The frame's own levels are untouched by the blur.
  EXPECT_EQ(0, std::memcmp(frame->getLayer(0)->getData(), photo.data, size_t(photo.total())));

  DescriptorBinary reference;
  for (size_t i = 0; i < points.size(); ++i) {
    const int level = points[i].level;
    const auto blurredLevel = GrayImage::makeGaussianImageN(frame->getLayer(level));
    kvKeypoint atLevel = points[i];
    // The image form expects layer coordinates: point 3 at (183, 157) on level 1 becomes (91, 78).
    atLevel.x >>= level;
    atLevel.y >>= level;
    std::vector<kvKeypoint*> one{&atLevel};
    std::vector<kvMea*> out;
    reference.extractWithoutBlur(out, blurredLevel.get(), one);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FLOAT_EQ(out[0]->orientation, viaFrame[i]->orientation);
    EXPECT_EQ(hamming(out[0]->descriptor, viaFrame[i]->descriptor), 0) << i;
  }

  // The measurement form re-describes in place: a measurement with a
  // descriptor keeps its angle and gets its bits recomputed; one without a
  // descriptor outside the border leaves the list.
  kvMea* first = viaFrame[0];
  first->orientation = 1.0f;
  std::memset(first->descriptor, 0xAB, 32);
  // The bits are rewritten in the same storage, so a copy is needed to compare them afterwards.
  std::vector<uint8_t> before(viaFrame[1]->descriptor, viaFrame[1]->descriptor + 32);
  kvMea outside{};
  outside.u = 5.0;
  outside.v = 5.0;
  std::vector<kvMea*> list{first, &outside, viaFrame[1]};
  extractor.extract(list, frame.get());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], first);
  EXPECT_EQ(list[1], viaFrame[1]);
  EXPECT_FLOAT_EQ(first->orientation, 1.0f);
  EXPECT_FALSE(std::all_of(first->descriptor, first->descriptor + 32, [](uint8_t b) { return b == 0xAB; }));
  EXPECT_EQ(std::vector<uint8_t>(viaFrame[1]->descriptor, viaFrame[1]->descriptor + 32), before);
}

// Without any gradient the angle must fall back to exactly 0, and comparing equal samples must
// give a 0 bit.
TEST(DescriptorBinary, UniformPatchGivesAngleZeroAndNoBits) {
  const cv::Mat flat(60, 60, CV_8U, cv::Scalar(128));
  const auto image = toGray(flat);
  DescriptorBinary extractor;
  kvKeypoint k;
  k.x = 30;
  k.y = 30;
  std::vector<kvKeypoint*> keypoints{&k};
  std::vector<kvMea*> out;
  EXPECT_TRUE(extractor.extractWithoutBlur(out, image.get(), keypoints));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->orientation, 0.0f);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(out[0]->descriptor[i], 0);
}

TEST(DescriptorBinary, PoolOf3000BetweenClears) {
  const cv::Mat flat(60, 60, CV_8U, cv::Scalar(9));
  const auto image = toGray(flat);
  DescriptorBinary extractor;
  kvKeypoint k;
  k.x = 30;
  k.y = 30;
  // The same keypoint 3100 times: duplicates are not merged, and each uses up a pool entry.
  std::vector<kvKeypoint*> keypoints(3100, &k);
  std::vector<kvMea*> out;
  EXPECT_TRUE(extractor.extractWithoutBlur(out, image.get(), keypoints));
  EXPECT_EQ(out.size(), 3000u);
  std::vector<kvMea*> more;
  extractor.extractWithoutBlur(more, image.get(), keypoints);
  // A full pool adds nothing more until clear(), after which entries handed out earlier are
  // overwritten.
  EXPECT_TRUE(more.empty());
  extractor.clear();
  extractor.extractWithoutBlur(more, image.get(), std::vector<kvKeypoint*>{&k});
  ASSERT_EQ(more.size(), 1u);
  EXPECT_EQ(more[0], out[0]);  // the pool is reused from its start
}

}  // namespace
}  // namespace orvexAR
