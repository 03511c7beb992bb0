/*
 * Checks that a tracking result is an ordered list of borrowed trackables, with bad indices
 * throwing and clear leaving the objects alive. The fixture owns three named trackables and lends
 * their raw pointers to the result. The cloud test also fills the shared cloud pool, which
 * getTrackable looks up by name and getTrackableInternal does not.
 */
#include "runtime/TrackingResult.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "cloud/CloudTrackablePool.h"

namespace orvexAR {
namespace {

struct ResultOfThree : testing::Test {
  ResultOfThree() {
    for (int i = 0; i < 3; ++i) {
      // Held by unique_ptr, so the address given to the result stays good when the vector grows.
      owned.push_back(std::make_unique<Trackable>());
      owned.back()->setName("target" + std::to_string(i));
      result.addTrackable(owned.back().get());
    }
  }
  // Drops the borrowed pointers before the members, and with them the trackables, are destroyed.
  ~ResultOfThree() override { result.clear(); }
  std::vector<std::unique_ptr<Trackable>> owned;
  TrackingResult result;
};

TEST_F(ResultOfThree, KeepsOrderAndHandsOutTheEntriesThemselves) {
  ASSERT_EQ(result.getCount(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(result.getTrackable(i), owned[static_cast<size_t>(i)].get());
    EXPECT_EQ(result.getTrackableInternal(i), owned[static_cast<size_t>(i)].get());
  }
}

TEST_F(ResultOfThree, IndexOutsideTheListThrowsOutOfRange) {
  // -1 and 3 sit right beside the valid range 0 to 2.
  for (const int bad : {-1, 3, 4, -1000, 1 << 30}) {
    EXPECT_THROW(result.getTrackable(bad), std::out_of_range) << bad;
    EXPECT_THROW(result.getTrackableInternal(bad), std::out_of_range) << bad;
  }
  for (const int good : {0, 1, 2}) {
    EXPECT_NO_THROW(result.getTrackable(good)) << good;
  }
  // Through the public interface as the application sees it.
  ITrackingResult& pub = result;
  EXPECT_THROW(pub.getTrackable(pub.getCount()), std::out_of_range);
  EXPECT_NO_THROW(pub.getTrackable(pub.getCount() - 1));
}

TEST(TrackingResult, EmptyResultThrowsForEveryIndex) {
  TrackingResult empty;
  EXPECT_EQ(empty.getCount(), 0);
  EXPECT_THROW(empty.getTrackable(0), std::out_of_range);
  EXPECT_THROW(empty.getTrackable(-1), std::out_of_range);
}

TEST_F(ResultOfThree, ClearEmptiesWithoutFreeing) {
  result.clear();
  EXPECT_EQ(result.getCount(), 0);
  owned[0]->setId("still alive");  // the owner's objects are untouched
  EXPECT_STREQ(owned[0]->getId(), "still alive");
}

TEST_F(ResultOfThree, RegisteredNameGetsCloudFieldsWhenHandedOut) {
  auto pool = CloudTrackablePool::getInstance();
  pool->addCloudData("target1", std::make_unique<CloudData>("Cloud Poster", 0.3f, "{\"id\":7}"));

  // Until the public access hands it out, the entry has no cloud fields.
  EXPECT_STREQ(result.getTrackableInternal(1)->getCloudName(), "");
  // Handing out fills the fields of the entry itself, so the check for empty fields has to come
  // first.
  ITrackable* handed = result.getTrackable(1);
  EXPECT_STREQ(handed->getCloudName(), "Cloud Poster");
  EXPECT_STREQ(handed->getCloudMetaData(), "{\"id\":7}");

  // Names the pool does not know keep empty cloud fields.
  EXPECT_STREQ(result.getTrackable(0)->getCloudName(), "");
  EXPECT_STREQ(result.getTrackable(2)->getCloudMetaData(), "");
  // The pool is shared by the whole process; an entry left here could reach other tests.
  pool->clear();
}

}  // namespace
}  // namespace orvexAR
