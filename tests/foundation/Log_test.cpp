/*
 * Captures standard output around logger calls and compares the complete text, so tag, line ending
 * and length are all checked exactly; a last test confirms that a sample photo can be loaded.
 */
#include "foundation/util/Log.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestData.h"

namespace orvexAR {
namespace {

TEST(Log, OneTaggedLinePerCall) {
  testing::internal::CaptureStdout();
  logLine("AR2D Map Count : %d", 3);
  logLine("Fail to read map file : %s", "a.2dmap");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "OrvexAR-Native: AR2D Map Count : 3\n"
            "OrvexAR-Native: Fail to read map file : a.2dmap\n");
}

TEST(Log, LongMessagesAreNotCut) {
  const std::string big(5000, 'x');
  testing::internal::CaptureStdout();
  // The 5000 characters go in as an argument, so the expanded text has to survive whole.
  logLine("%s", big.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(LOG_TAG) + big + "\n");
}

TEST(TestData, SamplePhotosArePresent) {
  EXPECT_FALSE(test::loadTestImage("graf1.png").empty());
}

}  // namespace
}  // namespace orvexAR
