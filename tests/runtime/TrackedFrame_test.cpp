#include "runtime/TrackedFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <set>
#include <vector>

namespace orvexAR {
namespace {

std::shared_ptr<const CameraFrame> makeCameraFrame(int index) {
  const std::vector<unsigned char> pixels(16, static_cast<unsigned char>(index));
  return std::make_shared<CameraFrame>(pixels.data(), 16, 4, 4, COLOR_FORMAT_GRAY8, index, nullptr,
                                       static_cast<uint64_t>(index) * 1000u);
}

/// Trackables a tracker would own, with a merged result borrowing them.
struct Published {
  explicit Published(int count) {
    for (int i = 0; i < count; ++i) {
      auto t = std::make_unique<Trackable>();
      float pose[16];
      for (int e = 0; e < 16; ++e) pose[e] = static_cast<float>(100 * i + e + 1);
      t->setPose(pose);
      t->setName("target" + std::to_string(i));
      t->setId(std::to_string(i));
      t->setType("image");
      t->setDistance(2.f);
      t->setSize(0.5f, 0.25f);
      t->setEnable(true);
      result.addTrackable(t.get());
      owned.push_back(std::move(t));
    }
  }
  ~Published() { result.clear(); }
  std::vector<std::unique_ptr<Trackable>> owned;
  TrackingResult result;
};

struct FlipCase {
  bool vertical;
  bool horizontal;
  std::set<int> negated;  // pose elements whose sign changes
};

void PrintTo(const FlipCase& c, std::ostream* os) {
  *os << "vertical " << c.vertical << ", horizontal " << c.horizontal;
}

class TrackedFrameFlip : public testing::TestWithParam<FlipCase> {};

TEST_P(TrackedFrameFlip, NegatesThePoseRowsOfTheFlippedAxes) {
  const FlipCase& c = GetParam();
  Published source(1);
  const TrackedFrame frame(makeCameraFrame(1), source.result, ViewFlip{c.vertical, c.horizontal});
  const float* copied = frame.getTrackingResult()->getTrackableInternal(0)->getPose();
  const float* original = source.owned[0]->getPose();
  for (int e = 0; e < 16; ++e) {
    const float expected = static_cast<float>(e + 1) * (c.negated.count(e) ? -1.f : 1.f);
    EXPECT_EQ(copied[e], expected) << "element " << e;
    EXPECT_EQ(original[e], static_cast<float>(e + 1)) << "the tracker's own pose changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TrackedFrameFlip,
                         testing::Values(FlipCase{false, false, {}},
                                         FlipCase{true, false, {0, 4, 8, 12}},
                                         FlipCase{false, true, {1, 5, 9, 13}},
                                         FlipCase{true, true, {0, 1, 4, 5, 8, 9, 12, 13}}),
                         [](const testing::TestParamInfo<FlipCase>& info) {
                           return std::string(info.param.vertical ? "V" : "noV") +
                                  (info.param.horizontal ? "H" : "noH");
                         });

TEST(TrackedFrame, EmptyFrameHasNoCameraFrameAndNoTrackables) {
  const TrackedFrame empty;
  EXPECT_EQ(empty.getCameraFrame(), nullptr);
  EXPECT_EQ(empty.getTrackingResult()->getCount(), 0);
  const TrackingResult none;
  const TrackedFrame alsoEmpty(nullptr, none, ViewFlip{});
  EXPECT_EQ(alsoEmpty.getCameraFrame(), nullptr);
  EXPECT_EQ(alsoEmpty.getTrackingResult()->getCount(), 0);
}

TEST(TrackedFrame, ThreeTrackablesGiveThreeOwnedCopiesInOrder) {
  Published source(3);
  const auto camera = makeCameraFrame(7);
  const TrackedFrame frame(camera, source.result, ViewFlip{});
  EXPECT_EQ(frame.getCameraFrame(), camera.get());
  const TrackingResult* copied = frame.getTrackingResult();
  ASSERT_EQ(copied->getCount(), 3);
  for (int i = 0; i < 3; ++i) {
    const Trackable* c = copied->getTrackableInternal(i);
    EXPECT_NE(c, source.owned[static_cast<size_t>(i)].get()) << "a copy, not the tracker's own";
    EXPECT_TRUE(c->isEnabled());
    EXPECT_STREQ(c->getName(), ("target" + std::to_string(i)).c_str());
    EXPECT_FLOAT_EQ(c->getWidth(), 0.5f);
    EXPECT_EQ(c->getPose()[0], static_cast<float>(100 * i + 1));
    // The copy keeps the type (the replay's lines name it); the distance is
    // not carried over.
    EXPECT_EQ(c->getType(), "image");
    EXPECT_EQ(c->getDistance(), 0.f);
  }
  // The tracker may change its trackables afterwards; the copies stay.
  source.owned[1]->setName("changed");
  EXPECT_STREQ(copied->getTrackableInternal(1)->getName(), "target1");
}

TEST(TrackedFrame, DisabledEntryLeavesADefaultDisabledCopyInItsPlace) {
  Published source(3);
  source.owned[1]->setEnable(false);
  const TrackedFrame frame(makeCameraFrame(1), source.result, ViewFlip{true, true});
  const TrackingResult* copied = frame.getTrackingResult();
  ASSERT_EQ(copied->getCount(), 3);
  const Trackable* hole = copied->getTrackableInternal(1);
  EXPECT_FALSE(hole->isEnabled());
  EXPECT_STREQ(hole->getName(), "");
  EXPECT_EQ(hole->getPose()[0], 1.f);  // identity, not flipped
  EXPECT_EQ(hole->getPose()[12], 0.f);
  EXPECT_STREQ(copied->getTrackableInternal(2)->getName(), "target2");
}

TEST(TrackedFrame, RefillReplacesEverythingAndReleasesTheOldCameraFrame) {
  Published three(3);
  auto firstCamera = makeCameraFrame(1);
  const std::weak_ptr<const CameraFrame> firstWatch = firstCamera;
  TrackedFrame frame(std::move(firstCamera), three.result, ViewFlip{});
  EXPECT_FALSE(firstWatch.expired()) << "the tracked frame holds its camera frame";

  Published one(1);
  one.owned[0]->setName("only");
  const auto secondCamera = makeCameraFrame(2);
  frame.setNewData(secondCamera, one.result, ViewFlip{true, false});
  EXPECT_TRUE(firstWatch.expired()) << "the old camera frame is let go";
  EXPECT_EQ(frame.getCameraFrame(), secondCamera.get());
  ASSERT_EQ(frame.getTrackingResult()->getCount(), 1);
  EXPECT_STREQ(frame.getTrackingResult()->getTrackableInternal(0)->getName(), "only");
  EXPECT_EQ(frame.getTrackingResult()->getTrackableInternal(0)->getPose()[0], -1.f);

  // Refilled from a result that had a disabled entry where an enabled one was:
  // nothing of the earlier copy remains.
  one.owned[0]->setEnable(false);
  frame.setNewData(secondCamera, one.result, ViewFlip{});
  EXPECT_STREQ(frame.getTrackingResult()->getTrackableInternal(0)->getName(), "");
  EXPECT_EQ(frame.getTrackingResult()->getTrackableInternal(0)->getPose()[0], 1.f);
}

}  // namespace
}  // namespace orvexAR
