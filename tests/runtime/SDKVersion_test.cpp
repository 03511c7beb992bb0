/*
 * Checks two process-wide holders reached through getInstance: the SDK version with its printed
 * line, and the frame holder that remembers a frame without owning it. The version tests cover
 * first use from one thread and from two at once. The frame test fills a local CameraFrameCache,
 * hands its frame to the holder, then drops the references and expects null.
 */
#include "runtime/SDKVersion.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "runtime/CameraFrameCache.h"
#include "runtime/ReservedFrame.h"

namespace orvexAR {
namespace {

TEST(SDKVersion, OneSharedInstanceAt40100) {
  const std::shared_ptr<SDKVersion> a = SDKVersion::getInstance();
  const std::shared_ptr<SDKVersion> b = SDKVersion::getInstance();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->getSDKVersion(), 40100);
}

TEST(SDKVersion, PrintNamesTheVersion) {
  // Only listed versions get a name: 20000 prints a literal "2.xx.xx", while 12345 and 0 fall
  // through to "None".
  const struct {
    int version;
    const char* line;
  } rows[] = {
      {40100, "OrvexAR-Native: SLAM 4.01.00\n"}, {40000, "OrvexAR-Native: SLAM 4.00.00\n"},
      {30000, "OrvexAR-Native: SLAM 3.00.00\n"}, {20000, "OrvexAR-Native: SLAM 2.xx.xx\n"},
      {12345, "OrvexAR-Native: SLAM None\n"},    {0, "OrvexAR-Native: SLAM None\n"},
  };
  SDKVersion version;
  EXPECT_EQ(version.getSDKVersion(), 40100);
  for (const auto& row : rows) {
    version.setSDKVersion(row.version);
    EXPECT_EQ(version.getSDKVersion(), row.version);
    testing::internal::CaptureStdout();
    version.print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), row.line);
  }
}

TEST(SDKVersionThreaded, FirstCallsFromTwoThreadsShareOneInstance) {
  std::shared_ptr<SDKVersion> seen[2];
  std::thread a([&] { seen[0] = SDKVersion::getInstance(); });
  std::thread b([&] { seen[1] = SDKVersion::getInstance(); });
  a.join();
  b.join();
  EXPECT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0], seen[1]);
}

TEST(ReservedFrame, RemembersAFrameWithoutOwningIt) {
  ReservedFrame& holder = ReservedFrame::getInstance();
  EXPECT_EQ(&holder, &ReservedFrame::getInstance());
  // The holder outlives this test, so it is emptied first and the later checks start from a known
  // state.
  holder.setNewFrame(nullptr);
  EXPECT_EQ(holder.getFrame(), nullptr);

  CameraFrameCache cache;
  const unsigned char pixels[4] = {1, 2, 3, 4};
  ASSERT_TRUE(cache.setNewFrame(pixels, 4, 2, 2, COLOR_FORMAT_GRAY8));
  std::shared_ptr<const CameraFrame> frame = cache.getLastFrame();
  holder.setNewFrame(frame);
  EXPECT_EQ(holder.getFrame(), frame);

  // The holder keeps no frame alive and never hands out a dangling one.
  frame.reset();
  // The local pointer and the cache can each keep the frame alive, so both let go before the
  // check.
  cache.clear();
  EXPECT_EQ(holder.getFrame(), nullptr);
}

}  // namespace
}  // namespace orvexAR
