/*
 * Pins the defaults, narrowing, copying and raw byte layout of the small record types, so that a
 * change to a field's width, order or initial value fails here. The tests share no state and can
 * run in any order. Several records hold bare pointers to points and descriptors, and the tests
 * fix when those pointers start null, are kept or are dropped. The layout test compares copied
 * bytes, because it is the position in memory that counts there.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "features/records/Feature.h"
#include "features/records/Keypoint.h"
#include "features/records/MatchPair.h"
#include "features/records/Patch.h"
#include "features/records/SavableFeature.h"
#include "features/records/SavableMappoint.h"
#include "foundation/frame/Mappoint.h"

namespace orvexAR {
namespace {

TEST(Keypoint, Constructors) {
  const Keypoint def;
  EXPECT_EQ(def.polarity, 1);  // not 0
  EXPECT_EQ(def.x, 0);
  EXPECT_EQ(def.score, 0);
  EXPECT_EQ(def.level, 0);
  EXPECT_EQ(def.mappoint, nullptr);
  EXPECT_EQ(def.scanPoint, nullptr);

  const Keypoint three(5, 6, 0);
  EXPECT_EQ(three.x, 5);
  EXPECT_EQ(three.y, 6);
  EXPECT_EQ(three.polarity, 0);
  EXPECT_EQ(three.score, 0);

  const Keypoint four(5, 6, 1, 42);
  EXPECT_EQ(four.score, 42);
  EXPECT_EQ(four.level, 0);
}

TEST(Keypoint, AssignFromCornerRecordResetsLevel) {
  Mappoint point;
  Keypoint kp(1, 2, 1, 3);
  // Level and point are given non-default values first; on a fresh keypoint the reset of the level
  // and the kept pointer would pass unnoticed.
  kp.level = 3;
  kp.mappoint = &point;
  const xys corner = {10, 20, 0, 77, 5};
  kp = corner;
  EXPECT_EQ(kp.x, 10);
  EXPECT_EQ(kp.y, 20);
  EXPECT_EQ(kp.polarity, 0);
  EXPECT_EQ(kp.score, 77);
  EXPECT_EQ(kp.level, 0);
  EXPECT_EQ(kp.mappoint, &point);  // references untouched
}

TEST(Feature, FromKeypointTruncatesToFieldWidths) {
  // The keypoint holds 40000 whole, but a signed 16-bit field cannot: 40000 - 65536 = -25536.
  // Level 258 is 0x102 and keeps its low byte, 2. Polarity 10 shows that the value is copied, not
  // reduced to 0 or 1.
  Keypoint kp(40000, -3, 10, 7);
  kp.level = 258;
  const Feature f(&kp, 35);
  EXPECT_EQ(f.x, static_cast<int16_t>(40000 - 65536));  // low 16 bits, signed
  EXPECT_EQ(f.y, -3);
  EXPECT_EQ(f.polarity, 10);
  EXPECT_EQ(f.level, 2);  // 258 & 0xFF
  EXPECT_EQ(f.orientation, 35);
  EXPECT_EQ(f.spare, 0);
  EXPECT_EQ(f.descriptor, nullptr);
  EXPECT_EQ(f.mappoint, nullptr);

  const Feature plain(&kp);
  EXPECT_EQ(plain.orientation, 0);
}

TEST(Feature, CloneDropsReferencesAndKeepsBytes) {
  uint8_t descriptor[36] = {};
  Mappoint point;
  Feature f;
  f.x = 12;
  f.y = -7;
  f.polarity = 1;
  f.level = 3;
  f.orientation = 17;
  f.spare = 9;
  f.descriptor = descriptor;
  f.mappoint = &point;
  // The clone is a heap object owned by the caller, so the smart pointer frees it.
  std::unique_ptr<Feature> copy(f.clone());
  EXPECT_EQ(copy->x, 12);
  EXPECT_EQ(copy->y, -7);
  EXPECT_EQ(copy->polarity, 1);
  EXPECT_EQ(copy->level, 3);
  EXPECT_EQ(copy->orientation, 17);
  EXPECT_EQ(copy->spare, 9);
  EXPECT_EQ(copy->descriptor, nullptr);
  EXPECT_EQ(copy->mappoint, nullptr);
  EXPECT_EQ(copy->scanPoint, nullptr);
}

TEST(MatchPair, Constructors) {
  const MatchPair def;
  EXPECT_EQ(def.queryIndex, -1);
  EXPECT_EQ(def.trainIndex, -1);
  EXPECT_EQ(def.distance, 0.0f);
  EXPECT_FALSE(def.flag);
  const MatchPair two(3, 4);
  EXPECT_EQ(two.queryIndex, 3);
  EXPECT_EQ(two.trainIndex, 4);
  EXPECT_EQ(two.distance, 0.0f);
  const MatchPair three(3, 4, 2.5f);
  EXPECT_EQ(three.distance, 2.5f);
  EXPECT_FALSE(three.flag);
}

TEST(SavableRecords, ByteLayoutOfTheFileRecords) {
  Feature f;
  f.x = -2;
  f.y = 300;
  f.polarity = 1;
  f.level = 2;
  f.orientation = 33;
  f.spare = 5;
  SavableFeature sf;
  sf.set(f);
  uint8_t bytes[8];
  std::memcpy(bytes, &sf, sizeof(bytes));
  // The coordinates are little-endian 16-bit values: -2 is 0xFFFE, stored FE FF, and 300 is
  // 0x012C, stored 2C 01. The four single-byte fields follow without padding.
  const uint8_t expected[8] = {0xFE, 0xFF, 0x2C, 0x01, 1, 2, 33, 5};
  EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof(bytes)));

  Mappoint p(0.25f, -0.5f, 320.0f, 240.0f, 1.0f);
  p.position = {1, 2, 3};
  p.rightPoint = {4, 5, 6};
  p.downPoint = {7, 8, 9};
  SavableMappoint sp;
  sp.set(p);
  float floats[13];
  std::memcpy(floats, &sp, sizeof(floats));
  // The three positions come first, then 320 and 240, then 0.25 and -0.5, although the constructor
  // takes that last pair first.
  const float want[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 320, 240, 0.25f, -0.5f};
  for (int i = 0; i < 13; ++i) EXPECT_EQ(floats[i], want[i]) << "float " << i;
}

TEST(Patch, FreshTemplateIsZero) {
  Mappoint p;
  EXPECT_EQ(p.patch, nullptr);
  // The point starts without a patch, and the first call creates it.
  Patch* patch = p.ensurePatch();
  ASSERT_NE(patch, nullptr);
  EXPECT_EQ(p.ensurePatch(), patch);  // created once
  EXPECT_EQ(Patch::width, 8);
  EXPECT_EQ(Patch::area, 64);
  EXPECT_EQ(patch->sum, 0);
  EXPECT_EQ(patch->sumSq, 0);
  EXPECT_EQ(patch->matchScore, 0.0f);
  EXPECT_EQ(patch->posX, 0.0f);
  EXPECT_EQ(patch->bias, 0.0f);
  for (uint8_t v : patch->pixels) EXPECT_EQ(v, 0);
}

}  // namespace
}  // namespace orvexAR
