// The cloud client's list, dictionary, sorting, feature copies, byte order
// and console. Free of OpenCV so that the 64-bit Arm check runs it too.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "cloud/client/ByteOrder.h"
#include "cloud/client/Console.h"
#include "cloud/client/Containers.h"
#include "cloud/client/Feature.h"
#include "cloud/client/JDictionary.h"
#include "cloud/client/JMathFunc.h"
#include "cloud/client/Sort.h"
#include "foundation/Configuration.h"

namespace orvexAR::cloudclient {
namespace {

// Copies only the first count() items, so spare capacity never enters a comparison.
std::vector<int32_t> items(const JList<int32_t>& list) {
  return std::vector<int32_t>(list.data(), list.data() + list.count());
}

TEST(CloudJList, GrowsByDoublingAndKeepsOrder) {
  JList<int32_t> list;
  EXPECT_EQ(list.capacity(), 8);
  for (int32_t i = 0; i < 9; ++i) list.Add(i);
  // The ninth item no longer fits in the initial 8 slots, which forces one doubling.
  EXPECT_EQ(list.capacity(), 16);
  list.EnsureCapacity(100);  // 9 + 100 fit in 128
  EXPECT_EQ(list.capacity(), 128);
  EXPECT_EQ(items(list), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));

  JList<int32_t> other;
  other.Add(-1);
  other.Add(-2);
  EXPECT_TRUE(list.InsertRange(1, other));
  // An index equal to the count is valid for insertion and appends; the list now holds 9 + 2 + 2 =
  // 13 items.
  EXPECT_TRUE(list.InsertRange(list.count(), other));
  // Source and target are the same list, so the 13 items to copy must be fixed before the count
  // moves, and must survive any growth of the storage. The result is 26 items.
  list.AddRange(list);  // itself
  const std::vector<int32_t> once{0, -1, -2, 1, 2, 3, 4, 5, 6, 7, 8, -1, -2};
  std::vector<int32_t> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(items(list), twice);
  EXPECT_TRUE(list.Set(0, 42));
  EXPECT_EQ(list.Get(0), 42);
  list.Clear();
  EXPECT_EQ(list.count(), 0);
}

TEST(CloudJList, OutOfRangeWritesTheIndexAndGivesNothing) {
  JList<std::shared_ptr<int>> list;
  list.Add(std::make_shared<int>(5));
  JList<std::shared_ptr<int>> none;
  const struct {
    int32_t index;
    const char* line;
  } cases[] = {{-1, "Out of Range idx: -1\n"}, {1, "Out of Range idx: 1\n"}};
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(list.Get(c.index));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(list.Set(c.index, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
  }
  testing::internal::CaptureStdout();
  // With one item, insertion is allowed at 0 and 1, so 2 is the first bad index. It is reported
  // even though the inserted list is empty.
  EXPECT_FALSE(list.InsertRange(2, none));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Out of Range idx: 2\n");
  EXPECT_EQ(*list.Get(0), 5);
}

// Jenkins' one-at-a-time hash as published, in its shift form.
uint32_t oneAtATime(const uint8_t* key, size_t n) {
  // The hash relies on unsigned arithmetic wrapping modulo 2 to the 32nd.
  uint32_t h = 0;
  for (size_t i = 0; i < n; ++i) {
    h += key[i];
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}

TEST(CloudJDictionary, HashIsTheOneAtATimeHashOfTheKeyBytes) {
  std::mt19937 rng(Configuration::Global::RANDOM_SEED);
  std::uniform_int_distribution<uint32_t> bits;
  // 0.0f and -0.0f compare equal but differ in the sign bit, and the expected hash is taken from
  // the bytes of each.
  std::vector<float> keys{0.0f, -0.0f, 1.0f, 640.0f / 453.0f, 2.0f, 1e-30f};
  for (int i = 0; i < 1000; ++i) {
    const uint32_t b = bits(rng);
    float f;
    std::memcpy(&f, &b, 4);
    keys.push_back(f);
  }
  for (float key : keys) {
    uint32_t b;
    std::memcpy(&b, &key, 4);
    // Shifting takes the lowest byte first whatever the byte order of the host.
    const uint8_t bytes[4] = {uint8_t(b), uint8_t(b >> 8), uint8_t(b >> 16), uint8_t(b >> 24)};
    using Dictionary = JDictionary<float, int32_t>;
    // The mask clears the top bit, so the hash is never negative as an int32_t.
    EXPECT_EQ(Dictionary::Hash(key), int32_t(oneAtATime(bytes, 4) & 0x7FFFFFFFu));
  }
}

TEST(CloudJDictionary, AgreesWithTheStandardMapThroughGrowth) {
  JDictionary<float, int32_t> dict;
  dict.Initialize(2);  // 4 slots: grows several times
  std::unordered_map<float, int32_t> reference;
  std::mt19937 rng(Configuration::Global::RANDOM_SEED);
  std::uniform_int_distribution<int> pick(0, 299);
  for (int i = 0; i < 3000; ++i) {
    const float key = static_cast<float>(pick(rng)) / 7.0f;
    // Every third round (i = 0, 3, 6 and so on) inserts without the add flag, which must overwrite
    // a present key. With the flag, a present key is refused and keeps its old value. Some 3000
    // rounds over 300 keys meet both cases often.
    const bool add = i % 3 != 0;
    const bool present = reference.count(key) != 0;
    testing::internal::CaptureStdout();
    const bool inserted = dict.Insert(key, i, add);
    const std::string out = testing::internal::GetCapturedStdout();
    if (present && add) {
      EXPECT_FALSE(inserted);
      EXPECT_EQ(out, "Fail to insert. Duplicated data\n");
    } else {
      EXPECT_TRUE(inserted);
      EXPECT_EQ(out, "");
      reference[key] = i;
    }
  }
  EXPECT_EQ(dict.count(), int32_t(reference.size()));
  EXPECT_GE(dict.slots(), dict.count());
  for (const auto& [key, value] : reference) {
    EXPECT_GE(dict.FindEntry(key), 0);
    EXPECT_EQ(dict.Get(key), value);
  }
  testing::internal::CaptureStdout();
  // Keys are never negative here, so -1 is surely absent. The capture spans both lookups, and
  // together they may write only one line.
  EXPECT_EQ(dict.FindEntry(-1.0f), -1);
  EXPECT_EQ(dict.Get(-1.0f), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "key does not exist.\n");
}

TEST(CloudSort, SortsBothWaysLikeTheStandardSort) {
  std::mt19937 rng(Configuration::Global::RANDOM_SEED);
  for (int n : {0, 1, 2, 3, 17, 1000, 5000}) {
    // A range of 3 leaves seven distinct values, -3 to 3, so long lists consist mostly of ties.
    for (int range : {3, 1000000}) {  // many ties, few ties
      std::uniform_int_distribution<int> d(-range, range);
      std::vector<int32_t> values(static_cast<size_t>(n));
      for (auto& v : values) v = d(rng);
      auto list = std::make_shared<JList<int32_t>>();
      for (int32_t v : values) list->Add(v);
      Sort_List(list, true);
      std::sort(values.begin(), values.end());
      EXPECT_EQ(items(*list), values);
      // The list is already ascending at this point, so the descending sort starts from fully
      // reversed input.
      Sort_List(list, false);
      std::reverse(values.begin(), values.end());
      EXPECT_EQ(items(*list), values);
    }
  }
  // Already sorted, reversed and organ-pipe inputs stay shallow and correct.
  for (int kind = 0; kind < 3; ++kind) {
    std::vector<int32_t> values(20000);
    for (int32_t i = 0; i < 20000; ++i) {
      // The third kind climbs to 10000 in the middle and falls back to 1. Such orderly inputs
      // drive a quicksort with a naive pivot towards one level of recursion per item, here up to
      // 20000.
      values[size_t(i)] = kind == 0 ? i : (kind == 1 ? -i : std::min(i, 20000 - i));
    }
    std::vector<int32_t> expected = values;
    std::sort(expected.begin(), expected.end());
    QuickSort_ascending(values.data(), int32_t(values.size()));
    EXPECT_EQ(values, expected);
  }
}

TEST(CloudFeature, CloneCopiesDeeplyButNotExtra) {
  Feature f;
  f.x = 300;
  f.y = 200;
  f.flag = 1;
  f.scale = 2.0f;
  f.label = "a";
  f.extra = std::make_shared<int>(1);
  f.descriptor = std::make_shared<Array<float>>(64);
  f.descriptor->data[5] = 1.5f;
  f.bytes = std::make_shared<Array<unsigned char>>(64);
  // The last element is set so that a copy cut short would show.
  f.bytes->data[63] = 9;
  f.indexes = std::make_shared<JList<std::shared_ptr<Array<unsigned char>>>>();
  auto first = std::make_shared<Array<unsigned char>>(3);
  first->data[0] = 0x12;
  first->data[2] = 0x34;
  auto shorter = std::make_shared<Array<unsigned char>>(1);
  shorter->data[0] = 0x56;
  f.indexes->Add(first);
  f.indexes->Add(shorter);

  auto copy = f.Clone();
  EXPECT_EQ(copy->x, 300);
  EXPECT_EQ(copy->y, 200);
  EXPECT_EQ(copy->flag, 1);
  EXPECT_EQ(copy->scale, 2.0f);
  EXPECT_EQ(copy->label, "a");
  EXPECT_FALSE(copy->extra);
  ASSERT_NE(copy->descriptor, f.descriptor);
  EXPECT_EQ(copy->descriptor->data[5], 1.5f);
  ASSERT_NE(copy->bytes, f.bytes);
  EXPECT_EQ(copy->bytes->data[63], 9);
  ASSERT_EQ(copy->indexes->count(), 2);
  EXPECT_NE(copy->indexes->Get(0), first);
  EXPECT_EQ(copy->indexes->Get(0)->data[2], 0x34);
  // Every index takes the first index's length; the shorter one is copied
  // without reading past its end.
  ASSERT_EQ(copy->indexes->Get(1)->count, 3);
  EXPECT_EQ(copy->indexes->Get(1)->data[0], 0x56);
  EXPECT_EQ(copy->indexes->Get(1)->data[1], 0);
  // Writing to the original after cloning shows that the copy owns its descriptor storage.
  f.descriptor->data[5] = 0.0f;
  EXPECT_EQ(copy->descriptor->data[5], 1.5f);

  const auto bare = Feature().Clone();
  EXPECT_FALSE(bare->descriptor);
  EXPECT_FALSE(bare->bytes);
  EXPECT_FALSE(bare->indexes);
}

TEST(CloudByteOrder, LayoutsAndBounds) {
  auto f4 = F4_ToYa(1.0f);  // 0x3F800000, little-endian
  EXPECT_EQ(std::vector<int>(f4->data.get(), f4->data.get() + 4), (std::vector<int>{0, 0, 0x80, 0x3F}));
  auto u2 = U2_ToYa(0x1234);  // big-endian
  EXPECT_EQ(u2->data[0], 0x12);
  EXPECT_EQ(u2->data[1], 0x34);
  // -2 is 0xFFFFFFFFFFFFFFFE; big-endian order puts the FE last. Integers are stored high byte
  // first, floating-point values low byte first.
  auto i8 = I8_ToYa(-2);
  EXPECT_EQ(i8->data[0], 0xFF);
  EXPECT_EQ(i8->data[7], 0xFE);
  auto f8 = F8_ToYa(-2.0);  // 0xC000000000000000, little-endian
  EXPECT_EQ(f8->data[7], 0xC0);
  EXPECT_EQ(f8->data[0], 0x00);

  auto buffer = std::make_shared<Array<unsigned char>>(10);
  // Position 6 plus 4 bytes ends exactly at the array's 10, the last place that fits; position 7
  // is refused below. Exact equality holds on reading because the bits are stored unrounded.
  EXPECT_TRUE(F4_ToYa(640.0f / 453.0f, buffer, 6));
  EXPECT_EQ(F4_FromYa(buffer, 6), 640.0f / 453.0f);
  EXPECT_TRUE(F8_ToYa(0.1, buffer, 2));
  EXPECT_EQ(F8_FromYa(buffer, 2), 0.1);
  EXPECT_TRUE(I8_ToYa(INT64_MIN + 7, buffer, 0));
  EXPECT_EQ(I8_FromYa(buffer, 0), INT64_MIN + 7);
  EXPECT_TRUE(U2_ToYa(65535, buffer, 8));
  EXPECT_EQ(U2_FromYa(buffer, 8), 65535);
  // Past the end, at a negative position or without an array: nothing.
  EXPECT_FALSE(F4_ToYa(1.0f, buffer, 7));
  EXPECT_FALSE(U2_ToYa(1, buffer, -1));
  EXPECT_FALSE(I8_ToYa(1, nullptr, 0));
  // An 8-byte read at 3 would end at 11, one past the array, and gives zero.
  EXPECT_EQ(F8_FromYa(buffer, 3), 0.0);
  EXPECT_EQ(U2_FromYa(buffer, 9), 0);
}

TEST(CloudMathFunc, KeptHelpers) {
  EXPECT_NEAR(JMathFunc_Gaussian(0, 0, 1.0f), 1.0f / (2.0f * 3.14159265f), 1e-7f);
  // The squared distance is 1 + 4 = 5 and sigma squared is 4, giving exp(-5 / 8) / (2 x pi x 4).
  EXPECT_NEAR(JMathFunc_Gaussian(1, 2, 2.0f), std::exp(-5.0f / 8.0f) / (8.0f * 3.14159265f), 1e-7f);
  auto values = std::make_shared<Array<float>>(4);
  values->data[0] = 1.0f;
  values->data[1] = 4.0f;
  values->data[2] = -2.0f;
  values->data[3] = 3.9f;
  EXPECT_EQ(JMathFunc_Max(values), 4.0f);
  auto bytes = std::make_shared<Array<unsigned char>>(4);
  JMathFunc_Normalize(values, bytes);
  // Values are scaled by 255 / maximum, not stretched from the minimum: 1 x 255 / 4 = 63.75 is cut
  // to 63, 3.9 gives 248, and the negative value becomes 0.
  EXPECT_EQ(std::vector<int>(bytes->data.get(), bytes->data.get() + 4), (std::vector<int>{63, 255, 0, 248}));
  auto ints = std::make_shared<Array<int32_t>>(3);
  ints->data[0] = 7;
  ints->data[1] = 14;
  ints->data[2] = 3;
  // The same byte array is passed again on purpose: its fourth element still holds 248 from the
  // float call, which the last check relies on.
  JMathFunc_Normalize(ints, bytes);
  EXPECT_EQ(bytes->data[0], 127);  // 7 x 255 / 14
  EXPECT_EQ(bytes->data[1], 255);
  EXPECT_EQ(bytes->data[2], 54);
  EXPECT_EQ(bytes->data[3], 248);  // beyond the values: untouched
}

TEST(CloudConsole, WritesWholeLinesUnderOneLock) {
  // Each call must return the same lock object, or callers would not exclude one another.
  EXPECT_EQ(&Console_Lock(), &Console_Lock());
  testing::internal::CaptureStdout();
  Console_WriteLine("ImgPyramid:\t3 ms");
  Console_WriteLine();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ImgPyramid:\t3 ms\n\n");
}

}  // namespace
}  // namespace orvexAR::cloudclient
