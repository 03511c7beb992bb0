// Feature block: in-place copies that point at their own descriptor slots,
// the capacity rule, adopted features and clearing the list.

#include "features/records/FeatureBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace orvexAR {
namespace {

TEST(FeatureBlock, CopiesIntoItsOwnSlotsWithinTheCapacity) {
  std::vector<uint8_t> bytes(3 * FeatureBlock::DESCRIPTOR_LENGTH);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  std::vector<Feature> records(3);
  std::vector<Feature*> list;
  for (int i = 0; i < 3; ++i) {
    records[static_cast<size_t>(i)].x = static_cast<int16_t>(10 * i);
    records[static_cast<size_t>(i)].descriptor = &bytes[static_cast<size_t>(i) * FeatureBlock::DESCRIPTOR_LENGTH];
    list.push_back(&records[static_cast<size_t>(i)]);
  }
  records[2].descriptor = nullptr;

  FeatureBlock block;
  EXPECT_FALSE(block.add(list));  // no capacity yet
  block.reset(4);
  EXPECT_TRUE(block.add({list[0], list[1]}));
  EXPECT_FALSE(block.add(list));  // 2 + 3 > 4: nothing
  EXPECT_EQ(block.list().size(), 2u);
  EXPECT_TRUE(block.add({list[2]}));
  EXPECT_FALSE(block.add({}));
  ASSERT_EQ(block.list().size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const Feature* f = block.list()[static_cast<size_t>(i)];
    EXPECT_EQ(f->x, 10 * i);
    EXPECT_NE(f->descriptor, records[static_cast<size_t>(i)].descriptor);
  }
  bytes.assign(bytes.size(), 0xff);  // the copies do not see the caller's bytes
  EXPECT_EQ(block.list()[1]->descriptor[1], FeatureBlock::DESCRIPTOR_LENGTH + 1);
  EXPECT_EQ(block.list()[2]->descriptor[0], 0);  // no descriptor: zeroed slot

  // The list empties; the entries stay for the next fill.
  block.clearList();
  EXPECT_TRUE(block.list().empty());
  EXPECT_EQ(block.capacity(), 4);
  EXPECT_TRUE(block.add(list));

  block.set({list[0]});
  EXPECT_EQ(block.capacity(), 1);
  EXPECT_EQ(block.list().size(), 1u);
  block.reset(0);
  EXPECT_FALSE(block.add({list[0]}));
}

TEST(FeatureBlock, AdoptedFeaturesFollowTheEntriesAndAreOwned) {
  FeatureBlock block;
  Feature record;
  block.reset(1);
  ASSERT_TRUE(block.add({&record}));
  auto adopted = std::make_unique<Feature>();
  Feature* raw = adopted.get();
  std::unique_ptr<uint8_t[]> descriptor(new uint8_t[FeatureBlock::DESCRIPTOR_LENGTH]());
  descriptor[0] = 9;
  block.adopt(std::move(adopted), std::move(descriptor));
  ASSERT_EQ(block.list().size(), 2u);
  EXPECT_EQ(block.list()[1], raw);
  EXPECT_EQ(raw->descriptor[0], 9);
  EXPECT_FALSE(block.add({&record}));  // the list is past the capacity
  block.clearList();                   // deletes the adopted feature (leak check)
  EXPECT_TRUE(block.list().empty());
}

}  // namespace
}  // namespace orvexAR
