/*
 * Checks what the tracking state answers before and after it is bound to a tracked frame. Tests
 * push gray camera frames into one cache, store the newest with some trackables in a second cache,
 * and bind the state to the frame reserved from there. The image comes from the bound frame if
 * something was tracked in it, and otherwise from the newest camera frame. Each pushed frame has
 * its own byte value, so the pixels show which frame an image was copied from.
 */
#include "runtime/TrackingState.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cloud/CloudTrackablePool.h"
#include "runtime/CameraFrameCache.h"
#include "runtime/TrackedFrameCache.h"

namespace orvexAR {
namespace {

/// Stores one gray image whose every byte is `value` into `cache`.
void pushGray(CameraFrameCache& cache, int width, int height, unsigned char value,
              uint64_t timestamp = 0) {
  // One byte per pixel: 8 x 4 gives 32 bytes. The buffer is gone when this helper returns, so the
  // cache has to keep its own copy.
  const std::vector<unsigned char> pixels(static_cast<size_t>(width * height), value);
  ASSERT_TRUE(cache.setNewFrame(pixels.data(), width * height, width, height, COLOR_FORMAT_GRAY8,
                                timestamp));
}

/// The state, a camera-frame cache of its own and a tracked-frame cache to bind from.
struct StateFixture : testing::Test {
  /// Stores the newest camera frame as a tracked frame with `names` as trackables
  /// and binds the state to it, as updateTrackingState does.
  void trackNewestAndBind(const std::vector<std::string>& names) {
    // These trackables die when the helper returns, yet tests read their names and ids later, so
    // setNewData has to take what it needs before then.
    std::vector<std::unique_ptr<Trackable>> owned;
    TrackingResult merged;
    for (const auto& name : names) {
      owned.push_back(std::make_unique<Trackable>());
      owned.back()->setName(name);
      owned.back()->setId("id of " + name);
      owned.back()->setEnable(true);
      merged.addTrackable(owned.back().get());
    }
    // Uses the newest camera frame, so a test pushes one before it calls this helper.
    tracked.setNewData(cameras.getLastFrame(), merged);
    merged.clear();
    state.setTrackedFrame(tracked.reserveLastFrame());
  }

  // Declared before the state, which receives this cache when it is constructed and so must not
  // outlive it.
  CameraFrameCache cameras;
  TrackedFrameCache tracked;
  TrackingStateImpl state{cameras};
};

TEST_F(StateFixture, UnboundStateAnswersEmpty) {
  // Without a bound frame the result is null, while the scan text is still a valid string.
  EXPECT_EQ(state.getTrackingResult(), nullptr);
  EXPECT_STREQ(state.getCodeScanResult(), "");
  EXPECT_EQ(state.getImage(), nullptr) << "no camera frame at all";
}

TEST_F(StateFixture, EmptyBoundFrameWithEmptyCameraCacheHasNoImage) {
  // Nothing was stored, but reserving still gives a frame to bind; its result is an empty list
  // rather than null.
  state.setTrackedFrame(tracked.reserveLastFrame());
  ASSERT_NE(state.getTrackingResult(), nullptr);
  EXPECT_EQ(state.getTrackingResult()->getCount(), 0);
  EXPECT_STREQ(state.getCodeScanResult(), "");
  EXPECT_EQ(state.getImage(), nullptr);
}

TEST_F(StateFixture, ImageComesFromTheTrackedFrameWhenSomethingWasTracked) {
  pushGray(cameras, 8, 4, 11, 111);
  trackNewestAndBind({"poster"});
  pushGray(cameras, 8, 4, 22, 222);  // a newer camera frame arrives meanwhile

  const TrackedImage* image = state.getImage();
  ASSERT_NE(image, nullptr);
  // The first frame pushed has index 1; the newer one would give 2.
  EXPECT_EQ(image->getIndex(), 1);
  EXPECT_EQ(image->getTimestamp(), 111u);
  EXPECT_EQ(image->getWidth(), 8);
  EXPECT_EQ(image->getHeight(), 4);
  EXPECT_EQ(image->getLength(), 32);
  EXPECT_EQ(image->getFormat(), COLOR_FORMAT_GRAY8);
  ASSERT_NE(image->getData(), nullptr);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(image->getData()[i], 11) << i;
}

TEST_F(StateFixture, ImageComesFromTheNewestCameraFrameWhenNothingWasTracked) {
  pushGray(cameras, 8, 4, 11, 111);
  // No names means a bound frame with an empty result, which makes the state pass over that
  // frame's image.
  trackNewestAndBind({});
  pushGray(cameras, 8, 4, 22, 222);

  const TrackedImage* image = state.getImage();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->getIndex(), 2);
  EXPECT_EQ(image->getTimestamp(), 222u);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(image->getData()[i], 22) << i;
}

TEST_F(StateFixture, ImageIsOneObjectWhoseBufferFollowsTheFrameSize) {
  // No tracked frame is bound in this test, so each getImage call takes the newest camera frame.
  pushGray(cameras, 8, 4, 1);
  TrackedImage* first = state.getImage();
  ASSERT_NE(first, nullptr);
  // Kept only to compare addresses while the length stays the same; it is not used after the size
  // changes.
  const unsigned char* firstBuffer = first->getData();

  pushGray(cameras, 8, 4, 2);  // same length: same object, same buffer, new contents
  TrackedImage* second = state.getImage();
  EXPECT_EQ(second, first);
  EXPECT_EQ(second->getData(), firstBuffer);
  EXPECT_EQ(second->getData()[0], 2);

  pushGray(cameras, 16, 12, 3);  // new length: buffer reallocated, sizes follow
  TrackedImage* third = state.getImage();
  EXPECT_EQ(third, first);
  EXPECT_EQ(third->getWidth(), 16);
  EXPECT_EQ(third->getHeight(), 12);
  // 16 x 12 at one byte per pixel.
  EXPECT_EQ(third->getLength(), 192);
  EXPECT_EQ(third->getIndex(), 1) << "the cache restarted on the new length";
  for (int i = 0; i < 192; ++i) ASSERT_EQ(third->getData()[i], 3) << i;
}

TEST_F(StateFixture, CodeScanTextIsTheIdOfTheFirstEntry) {
  pushGray(cameras, 8, 4, 1);
  // Two entries, to show that the first one decides and the second is ignored.
  trackNewestAndBind({"code", "second"});
  EXPECT_STREQ(state.getCodeScanResult(), "id of code");

  // The code reader's trackable carries the read code as JSON in its id.
  std::vector<std::unique_ptr<Trackable>> owned;
  auto reader = std::make_unique<Trackable>();
  reader->setType("code");
  reader->setId("{\"Format\":\"QR_CODE\",\"Value\":\"hello\"}");
  reader->setEnable(true);
  TrackingResult merged;
  merged.addTrackable(reader.get());
  tracked.setNewData(cameras.getLastFrame(), merged);
  // Lets go of the reader's pointer before the reader is destroyed at the end of the test.
  merged.clear();
  // The state keeps the frame it was given, so newly stored data shows only after binding again.
  state.setTrackedFrame(tracked.reserveLastFrame());
  EXPECT_STREQ(state.getCodeScanResult(), "{\"Format\":\"QR_CODE\",\"Value\":\"hello\"}");
}

TEST_F(StateFixture, BoundResultCarriesCloudFieldsWhenReadThroughThePublicAccess) {
  CloudTrackablePool::getInstance()->addCloudData(
      "state_cloud_target", std::make_unique<CloudData>("From The Cloud", 0.2f, "meta"));
  pushGray(cameras, 8, 4, 1);
  trackNewestAndBind({"local_target", "state_cloud_target"});
  // The application's view: reading through the base class must fill the cloud fields too.
  TrackingState& pub = state;
  ITrackingResult* result = pub.getTrackingResult();
  ASSERT_EQ(result->getCount(), 2);
  EXPECT_STREQ(result->getTrackable(1)->getCloudName(), "From The Cloud");
  EXPECT_STREQ(result->getTrackable(1)->getCloudMetaData(), "meta");
  EXPECT_STREQ(result->getTrackable(0)->getCloudName(), "");
  EXPECT_THROW(result->getTrackable(2), std::out_of_range);
  // Empties the shared pool, so the entry does not reach other tests.
  CloudTrackablePool::getInstance()->clear();
}

TEST_F(StateFixture, BoundStateSurvivesRecyclingAndClearing) {
  pushGray(cameras, 8, 4, 5, 55);
  trackNewestAndBind({"kept"});
  // The tracking thread goes on storing tracked frames while the camera ring
  // refills, then clears the tracked-frame cache: the bound state is unchanged.
  for (int i = 0; i < 40; ++i) {
    // The values run from 100 to 139 and the timestamps are 0, so a reused buffer could not pass
    // for the bound frame with its bytes of 5 and timestamp 55.
    pushGray(cameras, 8, 4, static_cast<unsigned char>(100 + i));
    TrackingResult none;
    tracked.setNewData(cameras.getLastFrame(), none);
  }
  // Both caches are emptied, so what follows can come only from the frame that the state itself
  // holds.
  tracked.clear();
  cameras.clear();
  ASSERT_EQ(state.getTrackingResult()->getCount(), 1);
  EXPECT_STREQ(state.getTrackingResult()->getTrackable(0)->getName(), "kept");
  const TrackedImage* image = state.getImage();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->getTimestamp(), 55u);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(image->getData()[i], 5) << i;
}

}  // namespace
}  // namespace orvexAR
