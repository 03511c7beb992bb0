// The answers the public classes give of their own: the status table, the
// trackable index guard, the tracked image without an image, the zoom
// limit, and the texts handed out.

#include "platform/facade/FacadeAnswers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

#include "cloud/CloudTrackerPort.h"
#include "platform/facade/FacadeText.h"
#include "runtime/TrackingResult.h"

namespace orvexAR {
namespace {

TEST(FacadeAnswers, TrackingStatusTable) {
  // Pairs of cloud state and expected status. 51 and 52 share status 5, while 50, 57, 0 and -1 all
  // give 7, so values on either side of the 51 to 56 range are covered.
  const std::pair<int, int> table[] = {{55, 1}, {54, 2}, {56, 3}, {53, 4}, {51, 5},
                                       {52, 5}, {50, 7}, {57, 7}, {0, 7},  {-1, 7}};
  for (const auto& [cloud, status] : table) {
    EXPECT_EQ(trackingStatusForCloudState(cloud), status) << cloud;
  }
}

TEST(FacadeAnswers, TrackableIndexGuard) {
  Trackable a, b, c;
  a.setName("a");
  c.setName("c");
  TrackingResult result;
  result.addTrackable(&a);
  result.addTrackable(&b);
  result.addTrackable(&c);
  // With three entries the valid indexes are 0 to 2. INT_MIN is tried as well as -1, so the guard
  // has to hold over the whole negative range.
  EXPECT_EQ(trackableAt(&result, -1), nullptr);
  EXPECT_EQ(trackableAt(&result, INT_MIN), nullptr);
  EXPECT_EQ(trackableAt(&result, 0), &a);
  EXPECT_EQ(trackableAt(&result, 2), &c) << "count - 1";
  EXPECT_EQ(trackableAt(&result, 3), nullptr) << "count";
  // A missing result and an empty one both answer null, so callers can ask for index 0 without
  // checking first.
  EXPECT_EQ(trackableAt(nullptr, 0), nullptr);
  TrackingResult empty;
  EXPECT_EQ(trackableAt(&empty, 0), nullptr);
}

TEST(FacadeAnswers, TrackedImageWithAndWithoutAnImage) {
  using A = TrackedImageAnswers;
  EXPECT_EQ(A::width(nullptr), 0);
  EXPECT_EQ(A::height(nullptr), 0);
  EXPECT_EQ(A::length(nullptr), 0);
  EXPECT_EQ(A::timestamp(nullptr), 0u);
  // Without an image the format is 6 and not zero like the sizes; the gray image below gives 5, so
  // the two cases can be told apart.
  EXPECT_EQ(A::format(nullptr), 6);
  EXPECT_EQ(A::data(nullptr), nullptr);

  // One byte a pixel: 4 * 2 = 8 bytes, which matches the vector's size and the length expected
  // below.
  const CloudImage image(4, 2, COLOR_FORMAT_GRAY8, 7, 123456789ull, std::vector<unsigned char>(8, 3));
  EXPECT_EQ(A::width(&image), 4);
  EXPECT_EQ(A::height(&image), 2);
  EXPECT_EQ(A::length(&image), 8);
  EXPECT_EQ(A::timestamp(&image), 123456789ull);
  EXPECT_EQ(A::format(&image), 5);
  EXPECT_EQ(A::data(&image), image.getData());
}

TEST(FacadeAnswers, ZoomLimitTruncatesTowardZero) {
  // The fraction is dropped toward zero, so -1.5 gives -1 where rounding down would give -2.
  // Converting a float outside the int range, or a NaN, is undefined in C++, so those inputs need
  // answers of their own: the nearest int limit, and -1 for NaN.
  const std::pair<float, int> table[] = {{-1.0f, -1}, {1.0f, 1},       {5.99f, 5},  {0.5f, 0},
                                         {-1.5f, -1}, {1e20f, INT_MAX}, {-1e20f, INT_MIN},
                                         {std::numeric_limits<float>::quiet_NaN(), -1}};
  for (const auto& [zoom, expected] : table) EXPECT_EQ(zoomLimitAsInt(zoom), expected) << zoom;
}

TEST(FacadeText, InvalidUtf8GivesNoTextAndMultiByteRoundTrips) {
  Trackable t;
  t.setName("caf\xc3\xa9 \xe6\x9d\xb1\xe4\xba\xac \xf0\x9f\x97\xba");  // two-, three- and four-byte forms
  // Asserted before the next line dereferences the result, since an invalid name would leave
  // nothing to read.
  ASSERT_TRUE(facadeText(t.getName()));
  EXPECT_EQ(*facadeText(t.getName()), t.getName());

  // The last three have well-formed lead and continuation bytes and would decode to 0x2F, U+D800
  // and U+110000, so checking the byte pattern alone would let them through.
  const char* bad[] = {"ab\xff",             // never a UTF-8 byte
                       "\xc3",               // cut sequence
                       "\xc0\xaf",           // overlong
                       "\xed\xa0\x80",       // surrogate
                       "\xf4\x90\x80\x80"};  // above U+10FFFF
  for (const char* name : bad) {
    t.setName(name);
    EXPECT_FALSE(facadeText(t.getName())) << name;
  }
  // Null means no text, while the empty string is a text of length zero; the two must stay
  // distinct.
  EXPECT_FALSE(facadeText(nullptr));
  ASSERT_TRUE(facadeText(""));
  EXPECT_EQ(*facadeText(""), "");
  // Up to the first zero byte only.
  const char withZero[] = {'a', 'b', '\0', '\xff', '\0'};
  // The 0xff after the zero byte would make the text invalid if it were read, so getting "ab"
  // shows that reading stops at the zero.
  ASSERT_TRUE(facadeText(withZero));
  EXPECT_EQ(*facadeText(withZero), "ab");
}

}  // namespace
}  // namespace orvexAR
