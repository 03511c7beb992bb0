#include "runtime/TrackedObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace orvexAR {
namespace {

const float kPose[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, -1.0f, 2.0f, 1};

void addThree(TrackedObject& tracked) {
  CriticalSectionGuard lock(tracked.getLock());
  tracked.addTrackable(TRACKED_IMAGE, "a", "id-a", kPose);
  tracked.addTrackable(TRACKED_MARKER, "b", "id-b", kPose, 2.0f, 3.0f);
  tracked.addTrackable(TRACKED_SLAM, "c", "id-c", kPose);
}

TEST(TrackedObject, PublishesOnlyInThePublishedStates) {
  struct Row {
    IOStatus state;
    bool published;
  };
  const Row table[] = {{0, true},  {1, false}, {2, false}, {3, true}, {4, false},
                       {5, true},  {6, true},  {7, true},  {8, true}, {9, false}};
  for (const Row& row : table) {
    TrackedObject tracked;
    tracked.clear();
    tracked.setStatus(row.state);
    addThree(tracked);
    const std::vector<Trackable*> list = tracked.getTrackables();
    EXPECT_EQ(list.size(), row.published ? 3u : 0u) << "state " << row.state;
    EXPECT_EQ(tracked.getPublishedCount(), row.published ? 3 : 0) << "state " << row.state;
    EXPECT_EQ(TrackedObject::isPublishedState(row.state), row.published);
  }
}

TEST(TrackedObject, PublishedListNamesTheSlotsInOrderOfAdding) {
  TrackedObject tracked;
  tracked.setStatus(6);
  addThree(tracked);
  const std::vector<Trackable*> list = tracked.getTrackables();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_STREQ(list[0]->getName(), "a");
  EXPECT_STREQ(list[1]->getName(), "b");
  EXPECT_STREQ(list[2]->getId(), "id-c");
  EXPECT_EQ(list[1], list[0] + 1);
  EXPECT_EQ(list[2], list[0] + 2);
  EXPECT_EQ(list[1]->getType(), "marker");
  EXPECT_FLOAT_EQ(list[1]->getWidth(), 2.0f);
  EXPECT_FLOAT_EQ(list[1]->getHeight(), 3.0f);
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(list[2]->getPose()[i], kPose[i]);

  // The next frame publishes into the same slots; only its own are listed.
  tracked.clear();
  {
    CriticalSectionGuard lock(tracked.getLock());
    tracked.addTrackable(TRACKED_OBJECT, "d", "id-d", kPose);
  }
  const std::vector<Trackable*> next = tracked.getTrackables();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0], list[0]);
  EXPECT_STREQ(next[0]->getName(), "d");
  EXPECT_STREQ(list[1]->getName(), "b");  // untouched until overwritten
}

TEST(TrackedObject, KeepsTheFirstHundredTrackables) {
  TrackedObject tracked;
  tracked.setStatus(0);
  for (int i = 0; i < 101; ++i) tracked.addTrackable(TRACKED_IMAGE, std::to_string(i), "", kPose);
  EXPECT_EQ(tracked.getTrackableCount(), 100);
  const std::vector<Trackable*> list = tracked.getTrackables();
  ASSERT_EQ(list.size(), 100u);
  EXPECT_STREQ(list[99]->getName(), "99");
}

TEST(TrackedObject, ClearKeepsTheStatusAndEmptiesTheCounts) {
  TrackedObject tracked;
  tracked.setStatus(7);
  addThree(tracked);
  tracked.featureCount = 5;
  tracked.featureIdCount = 5;
  tracked.clear();
  EXPECT_EQ(tracked.getStatus(), 7u);
  EXPECT_EQ(tracked.getTrackableCount(), 0);
  EXPECT_EQ(tracked.featureCount, 0);
  EXPECT_EQ(tracked.featureIdCount, 0);
  EXPECT_TRUE(tracked.getTrackables().empty());
}

TEST(TrackedObject, TypeTextsByTrackerType) {
  const struct {
    int type;
    const char* text;
  } table[] = {{0, "image"}, {1, "marker"}, {2, "object"}, {3, "slam"},   {4, "instant"},
               {5, "zavor"}, {6, "object"}, {7, "slam"},   {8, "object"}, {-1, "object"}};
  for (const auto& row : table) {
    EXPECT_STREQ(TrackedObject::typeText(static_cast<TrackerType>(row.type)), row.text) << row.type;
  }
}

TEST(TrackedObject, SingleTrackableFollowsThePublishingRule) {
  TrackedObject tracked;
  tracked.setTrackable(TRACKED_INSTANT, "instant", "nothing", kPose);
  tracked.setStatus(5);
  EXPECT_STREQ(tracked.getTrackable()->getName(), "instant");
  EXPECT_STREQ(tracked.getTrackable()->getId(), "nothing");
  tracked.setStatus(1);
  EXPECT_STREQ(tracked.getTrackable()->getName(), "");
}

TEST(ReservedObject, CreateTwiceKeepsTheFirstImageAndSetFrameCounts) {
  ReservedObject reserved;
  EXPECT_FALSE(reserved.isEmpty());
  unsigned char a[12] = {}, b[12] = {};
  EXPECT_EQ(reserved.setFrame(a), nullptr);
  EXPECT_EQ(reserved.getFrameCount(), 0);
  reserved.create(4, 3, COLOR_TYPE_GRAY, a, false);
  ColorImage* first = reserved.getFrame();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(reserved.isEmpty());
  reserved.create(8, 6, COLOR_TYPE_RGB, b, false);
  EXPECT_EQ(reserved.getFrame(), first);
  EXPECT_EQ(first->getWidth(), 4);
  EXPECT_EQ(reserved.setFrame(b), first);
  EXPECT_EQ(first->getData(), b);
  EXPECT_EQ(reserved.getFrameCount(), 1);
}

TEST(TrackedObjectThreaded, CopyOutAndAddingUnderTheLockDoNotRace) {
  TrackedObject tracked;
  tracked.setStatus(6);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) tracked.getTrackable();
  });
  for (int frame = 0; frame < 200; ++frame) {
    CriticalSectionGuard lock(tracked.getLock());
    tracked.setTrackable(TRACKED_ZAVOR, "status", "tracking", kPose);
  }
  stop = true;
  reader.join();
  EXPECT_STREQ(tracked.getTrackable()->getName(), "status");
}

}  // namespace
}  // namespace orvexAR
