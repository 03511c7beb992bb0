// Descriptor indexes (single and near-extreme forms, counted by hand), the
// stable record sort, and the feature storage record: hand-made golden
// bytes, the writer's refusals and the reader on records cut at every byte.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "cloud/client/DescriptorIndex.h"
#include "cloud/client/FeatureStorage.h"
#include "cloud/client/Sort.h"

namespace orvexAR::cloudclient {
namespace {

using IndexList = JList<std::shared_ptr<Bytes>>;

// A null pointer becomes an empty vector, so a missing array fails the comparison instead of
// crashing the test.
std::vector<int> bytesOf(const std::shared_ptr<Bytes>& b) {
  return b ? std::vector<int>(b->data.get(), b->data.get() + b->count) : std::vector<int>{};
}

/// 64 float values from the x, y, |x| and |y| values of the 16 cells.
std::shared_ptr<Array<float>> floatDescriptor(const float x[16], const float y[16],
                                              const float ax[16], const float ay[16]) {
  auto d = std::make_shared<Array<float>>(64);
  for (int c = 0; c < 16; ++c) {
    // The first 32 values hold x and y in pairs, and the last 32 hold |x| and |y| in the same way.
    // Cell 5 therefore uses places 10, 11, 42 and 43.
    d->data[2 * c] = x[c];
    d->data[2 * c + 1] = y[c];
    d->data[32 + 2 * c] = ax[c];
    d->data[33 + 2 * c] = ay[c];
  }
  return d;
}

// ---- sort ----

TEST(CloudRecordSort, StableInBothDirections) {
  // Each key is the original position, so the keys after sorting show how equal values were
  // ordered.
  auto ints = std::make_shared<JList<std::shared_ptr<JRecordV1<int32_t, int32_t>>>>();
  const int values[] = {3, 1, 3, 2, 1, 3};
  for (int k = 0; k < 6; ++k)
    ints->Add(
        std::make_shared<JRecordV1<int32_t, int32_t>>(JRecordV1<int32_t, int32_t>{k, values[k]}));
  const auto keys = [&] {
    std::vector<int> out;
    for (int i = 0; i < ints->count(); ++i) out.push_back(ints->data()[i]->key);
    return out;
  };
  // False sorts downwards: the three 3s keep the order 0, 2, 5, then comes the 2 at 3 and the 1s
  // at 1 and 4.
  Sort_ListRecordV1(ints, false);
  EXPECT_EQ(keys(), (std::vector<int>{0, 2, 5, 3, 1, 4}));
  // Starts from the list as just sorted. Equal values still come out in their original order,
  // because the first sort did not disturb it.
  Sort_ListRecordV1(ints, true);
  EXPECT_EQ(keys(), (std::vector<int>{1, 4, 3, 0, 2, 5}));

  auto floats = std::make_shared<JList<std::shared_ptr<JRecordV1<int32_t, float>>>>();
  const float fv[] = {-0.5f, 2.0f, -0.5f, 7.0f};
  for (int k = 0; k < 4; ++k)
    floats->Add(std::make_shared<JRecordV1<int32_t, float>>(JRecordV1<int32_t, float>{k, fv[k]}));
  // The two -0.5 values at 0 and 2 keep their order ahead of 2.0 and 7.0.
  Sort_ListRecordV1(floats, true);
  std::vector<int> order;
  for (int i = 0; i < 4; ++i) order.push_back(floats->data()[i]->key);
  EXPECT_EQ(order, (std::vector<int>{0, 2, 1, 3}));
}

// ---- single index ----

TEST(CloudDescriptorIndex, SingleIndexNamesTheExtremeCells) {
  // Each index is three bytes of two cell numbers, four bits each: largest and smallest x, largest
  // and smallest y, then largest |x| and largest |y|. Here that is 2 and 7, 3 and 12, 9 and 14, or
  // 0x27, 0x3C, 0x9E.
  float x[16] = {}, y[16] = {}, ax[16] = {}, ay[16] = {};
  // Cell 5 is set before cell 2 to show that the cell number decides a tie, not the order of
  // assignment.
  x[5] = 9;
  x[2] = 9;
  x[7] = -9;
  x[11] = -9;  // first of equal values wins: 2 and 7
  y[3] = 4;
  y[12] = -1;
  ax[9] = 5;
  ay[14] = 6;
  EXPECT_EQ(bytesOf(GradientDescriptor_MakeIdx_24bit(floatDescriptor(x, y, ax, ay))),
            (std::vector<int>{0x27, 0x3C, 0x9E}));

  // Equal x sums: cell 0 is both largest and smallest.
  float flat[16];
  for (float& v : flat) v = 2.5f;
  EXPECT_EQ(GradientDescriptor_MakeIdx_24bit(floatDescriptor(flat, y, ax, ay))->data[0], 0x00);

  // Fewer than 64 values, or none at all, give an empty array and not a null pointer, so count can
  // be read directly.
  EXPECT_EQ(GradientDescriptor_MakeIdx_24bit(std::make_shared<Array<float>>(63))->count, 0);
  EXPECT_EQ(GradientDescriptor_MakeIdx_24bit(std::shared_ptr<Array<float>>())->count, 0);
}

// ---- near-extreme lists ----

TEST(CloudDescriptorIndex, FloatListCountedByHand) {
  // ratio 0.8. x: top 10, 9 (9 > 8) -> cells 4, 6; bottom -10, -9 (-9 < -8)
  // -> cells 1, 8 (from the end: 1 first). y: 5 and -5 alone -> cells 2, 3.
  // |x|: 10, 9, 8.5 -> cells 0, 5, 10; |y|: 4 alone -> cell 7.
  float x[16] = {}, y[16] = {}, ax[16] = {}, ay[16] = {};
  x[4] = 10;
  x[6] = 9;
  // 7 is below the bound of 8, so this cell stays out. Cell 13 does the same at the negative end.
  x[9] = 7;
  x[1] = -10;
  x[8] = -9;
  x[13] = -7;
  y[2] = 5;
  y[3] = -5;
  // Just under 5 x 0.8 = 4, so y keeps a single cell at each end.
  y[0] = 3.9f;
  y[5] = -3.9f;
  ax[0] = 10;
  ax[5] = 9;
  ax[10] = 8.5f;
  // Exactly 10 x 0.8. The float form asks for more than the bound, so cell 3 is left out.
  ax[3] = 8;
  ay[7] = 4;
  ay[1] = 3.2f;  // 3.2 is not above 4 x 0.8
  const auto list = GradientDescriptor_MakeIdx_24bit(floatDescriptor(x, y, ax, ay), 0.8f);
  // One index for each combination: two x tops, two x bottoms, one y top, one y bottom, three |x|
  // cells and one |y| cell make 12.
  ASSERT_EQ(list->count(), 2 * 2 * 1 * 1 * 3 * 1);
  // The later choices change fastest. Entries 0 to 2 run through the |x| cells 0, 5 and 10, entry
  // 3 moves the x bottom from 1 to 8, and entry 6 would move the x top to 6. Entry 11 is the last
  // of each: 6, 8, 2, 3, 10, 7.
  EXPECT_EQ(bytesOf(list->Get(0)), (std::vector<int>{0x41, 0x23, 0x07}));
  EXPECT_EQ(bytesOf(list->Get(1)), (std::vector<int>{0x41, 0x23, 0x57}));
  EXPECT_EQ(bytesOf(list->Get(3)), (std::vector<int>{0x48, 0x23, 0x07}));
  EXPECT_EQ(bytesOf(list->Get(11)), (std::vector<int>{0x68, 0x23, 0xA7}));
}

TEST(CloudDescriptorIndex, FloatListWithOneDominantCellGivesOneIndex) {
  float x[16] = {}, y[16] = {}, ax[16] = {}, ay[16] = {};
  x[1] = 1;
  x[2] = -1;
  y[3] = 1;
  y[4] = -1;
  ax[5] = 1;
  ay[6] = 1;
  // The other cells are 0 and never pass a bound of 0.5 or -0.5, so each group has one candidate
  // and the list has one entry.
  const auto list = GradientDescriptor_MakeIdx_24bit(floatDescriptor(x, y, ax, ay), 0.5f);
  ASSERT_EQ(list->count(), 1);
  EXPECT_EQ(bytesOf(list->Get(0)), (std::vector<int>{0x12, 0x34, 0x56}));
  // A descriptor that is too short gives an empty list here too, not null.
  EXPECT_EQ(GradientDescriptor_MakeIdx_24bit(std::make_shared<Array<float>>(32), 0.5f)->count(), 0);
}

TEST(CloudDescriptorIndex, ByteListIncludesValuesAtTheBoundAndCapsTopRuns) {
  // x all 130 (3 after centring): ratio 1 keeps every tie, the top run stops
  // at 8 entries, the bottom run takes all 16, in cell order (stable sort).
  auto d = std::make_shared<Bytes>(64);
  for (int c = 0; c < 16; ++c) {
    d->data[2 * c] = 130;
    // After subtracting 127 these are all negative, from -27 to -12. The top is still cell 15, and
    // with ratio 1 no other cell reaches it.
    d->data[2 * c + 1] = static_cast<unsigned char>(100 + c);   // y distinct: top 15, bottom 0
    d->data[32 + 2 * c] = static_cast<unsigned char>(c);        // |x| top 15
    d->data[33 + 2 * c] = static_cast<unsigned char>(200 - c);  // |y| top 0
  }
  auto list = GradientDescriptor_MakeIdx_24bit(d, 1.0f);
  // Only x has ties: 8 tops times 16 bottoms. The other four choices have one cell each.
  ASSERT_EQ(list->count(), 8 * 16);
  // The bottom run is read from the end of the sorted list. With all values equal that starts at
  // cell 15 and goes down, so the second index has 14 there. Entry 127 is top 7 with bottom 0,
  // since 127 = 7 x 16 + 15.
  EXPECT_EQ(bytesOf(list->Get(0)), (std::vector<int>{0x0F, 0xF0, 0xF0}));
  EXPECT_EQ(bytesOf(list->Get(1)), (std::vector<int>{0x0E, 0xF0, 0xF0}));
  EXPECT_EQ(bytesOf(list->Get(127)), (std::vector<int>{0x70, 0xF0, 0xF0}));

  // Byte form: a value equal to first x ratio is taken (float form: not).
  auto e = std::make_shared<Bytes>(64);
  // 127 is the zero point of the signed half, while the magnitude half starts from a plain 0.
  std::memset(e->data.get(), 127, 32);
  std::memset(e->data.get() + 32, 0, 32);
  e->data[2 * 3] = 137;  // x +10
  e->data[2 * 4] = 135;  // x +8 = 10 x 0.8
  e->data[2 * 5] = 117;  // x -10
  e->data[2 * 6] = 119;  // x -8
  e->data[32 + 2 * 2] = 50;
  e->data[32 + 2 * 9] = 40;  // = 50 x 0.8
  e->data[33 + 2 * 1] = 9;
  // y: all 0 -> top 8 (cap), bottom 16; ay: 9 then zeros (0 < 7.2) -> 1.
  list = GradientDescriptor_MakeIdx_24bit(e, 0.8f);
  // 1024 entries. The equal y values make up 8 x 16 of that: their bound is 0 as well, and a value
  // at the bound counts.
  EXPECT_EQ(list->count(), 2 * 2 * 8 * 16 * 2 * 1);
  // x top 3 and bottom 5, then the tied y with top 0 and bottom 15, then |x| cell 2 and |y| cell
  // 1. The next entry differs only in |x|, where cell 9 follows.
  EXPECT_EQ(bytesOf(list->Get(0)), (std::vector<int>{0x35, 0x0F, 0x21}));
  EXPECT_EQ(bytesOf(list->Get(1)), (std::vector<int>{0x35, 0x0F, 0x91}));

  float x[16] = {}, y[16] = {}, ax[16] = {}, ay[16] = {};
  x[3] = 10;
  x[4] = 8;
  x[5] = -10;
  x[6] = -8;
  // Float form: 8 is not above 8, -8 not below -8, and zeros are not above
  // or below zero: one index.
  list = GradientDescriptor_MakeIdx_24bit(floatDescriptor(x, y, ax, ay), 0.8f);
  // The y values are all zero and still supply one cell at each end: the first of a run is taken
  // without being compared with the bound.
  ASSERT_EQ(list->count(), 1);
  EXPECT_EQ(list->Get(0)->data[0], 0x35);
}

// ---- storage record ----

std::shared_ptr<Feature> storageFeature(int x, int y) {
  // The flag is left at its default, which the golden bytes expect to be 0. Descriptor, bytes and
  // indexes stay null until a test sets them.
  auto f = std::make_shared<Feature>();
  f->x = x;
  f->y = y;
  f->scale = 1.0f;
  return f;
}

std::shared_ptr<FeatureList> goldenFeatures() {
  auto features = std::make_shared<FeatureList>();
  // Each coordinate has two different bytes, so a swapped byte order would show up in the record.
  auto a = storageFeature(0x0506, 0x0708);
  a->flag = 1;
  a->scale = 2.0f;
  a->descriptor = std::make_shared<Array<float>>(2);
  a->descriptor->data[0] = 1.0f;
  a->descriptor->data[1] = -2.0f;
  a->bytes = std::make_shared<Bytes>(3);
  a->bytes->data[0] = 9;
  a->bytes->data[1] = 8;
  a->bytes->data[2] = 7;
  a->indexes = std::make_shared<IndexList>();
  for (int i = 0; i < 2; ++i) {
    auto index = std::make_shared<Bytes>(3);
    // Numbers the index bytes from 1 to 6 in one sequence, so a lost or reordered index is
    // visible.
    for (int k = 0; k < 3; ++k) index->data[k] = static_cast<unsigned char>(1 + 3 * i + k);
    a->indexes->Add(index);
  }
  features->Add(a);
  features->Add(storageFeature(1, 2));  // no descriptor, bytes or indexes
  return features;
}

// Sizes and positions have the high byte first, but floats have the low byte first: 2.0 is 00 00
// 00 40. The three counts take one byte each. A feature needs 12 bytes, plus 4 for each descriptor
// value, 1 for each byte and 3 for each index. That makes 12 + 8 + 3 + 6 = 29 for the first and 12
// for the second, 45 with the header.
const std::vector<int> GOLDEN = {
    0x01, 0x02, 0x03, 0x04,                                // width, height
    0x05, 0x06, 0x07, 0x08, 0x01, 0x00, 0x00, 0x00, 0x40,  // x, y, flag, scale 2
    0x02, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0,  // n, 1.0, -2.0
    0x03, 0x09, 0x08, 0x07,                                // k, bytes
    0x02, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,              // j, indexes
    0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x80, 0x3F,  // x 1, y 2, flag 0, scale 1
    0x00, 0x00, 0x00,                                      // n, k, j
};

TEST(CloudStorageRecord, GoldenBytesAndReadBack) {
  // Larger than the record on purpose: `length` has to report the 45 bytes used, not the capacity.
  auto buffer = std::make_shared<Bytes>(100);
  int32_t length = 0;
  ASSERT_TRUE(
      FeatureSerializer_SerializeToStorageIdx3(0x0102, 0x0304, goldenFeatures(), buffer, length));
  ASSERT_EQ(length, int(GOLDEN.size()));
  // The size function must agree with the writer, as it gives the space a record needs without
  // writing it.
  EXPECT_EQ(FeatureSerializer_StorageIdx3Size(goldenFeatures()), int64_t(GOLDEN.size()));
  EXPECT_EQ(std::vector<int>(buffer->data.get(), buffer->data.get() + length), GOLDEN);

  auto read = std::make_shared<FeatureList>();
  int32_t w = 0, h = 0;
  ASSERT_TRUE(FeatureSerializer_DeserializeFromStorageIdx3(buffer, 0, length, w, h, read));
  EXPECT_EQ(w, 0x0102);
  EXPECT_EQ(h, 0x0304);
  ASSERT_EQ(read->count(), 2);
  const Feature& a = *read->Get(0);
  EXPECT_TRUE(a.x == 0x0506 && a.y == 0x0708 && a.flag == 1 && a.scale == 2.0f);
  ASSERT_TRUE(a.descriptor && a.bytes && a.indexes);
  EXPECT_EQ(a.descriptor->data[1], -2.0f);
  EXPECT_EQ(bytesOf(a.bytes), (std::vector<int>{9, 8, 7}));
  ASSERT_EQ(a.indexes->count(), 2);
  EXPECT_EQ(bytesOf(a.indexes->Get(1)), (std::vector<int>{4, 5, 6}));
  const Feature& b = *read->Get(1);
  // A count of zero reads back in two ways: descriptor and bytes stay null, but indexes is an
  // empty list. The writer took null for all three, so a round trip does not preserve a null index
  // list.
  EXPECT_TRUE(!b.descriptor && !b.bytes && b.indexes && b.indexes->count() == 0);

  // Cleared so that the 4 below can come only from this call. A record without features is just
  // the header.
  length = 0;
  ASSERT_TRUE(FeatureSerializer_SerializeToStorageIdx3(7, 8, std::make_shared<FeatureList>(),
                                                       buffer, length));
  EXPECT_EQ(length, 4);
}

TEST(CloudStorageRecord, WriterRefusesRecordsThatWouldNotReadBack) {
  // Makes a feature with `count` indexes of `length` bytes, to break the limit on the number and
  // the rule on the length independently.
  const auto withIndexes = [](int count, int length) {
    auto f = storageFeature(1, 1);
    f->indexes = std::make_shared<IndexList>();
    for (int i = 0; i < count; ++i) f->indexes->Add(std::make_shared<Bytes>(length));
    return f;
  };
  auto values = storageFeature(1, 1);
  // The counts are single bytes, so 255 is the highest. 256 would be stored as 0, and the reader
  // would take the values for the next fields.
  values->descriptor = std::make_shared<Array<float>>(256);
  auto bytes = storageFeature(1, 1);
  bytes->bytes = std::make_shared<Bytes>(256);
  // Each case breaks one rule. 65536 is the first value that does not fit a two-byte field. The
  // last case offers 15 bytes for a record of 4 + 12 = 16. `line` is the complete output expected.
  struct Case {
    std::shared_ptr<Feature> feature;
    int width, height, capacity;
    std::string line;
  } cases[] = {
      {withIndexes(256, 3), 10, 10, 4096, "Too many idx list: 256"},
      {withIndexes(2, 2), 10, 10, 4096, "Invalid idx len. Idx len must be 3: 2"},
      {values, 10, 10, 4096, "Too many descriptor values: 256"},
      {bytes, 10, 10, 4096, "Too many descriptor bytes: 256"},
      {storageFeature(65536, 1), 10, 10, 4096, "Feature position out of range: 65536, 1"},
      {storageFeature(1, -1), 10, 10, 4096, "Feature position out of range: 1, -1"},
      {storageFeature(1, 1), 65536, 10, 4096, "Image size out of range: 65536 x 10"},
      {storageFeature(1, 1), 10, 10, 4 + 12 - 1, "Storage buffer too small: 16 bytes needed"},
  };
  for (const Case& c : cases) {
    auto list = std::make_shared<FeatureList>();
    list->Add(c.feature);
    auto buffer = std::make_shared<Bytes>(c.capacity);
    // A known fill shows that a refusal leaves the buffer untouched: the checks have to come
    // before the first byte is written, not part way through.
    std::memset(buffer->data.get(), 0xAB, size_t(c.capacity));
    // Lets the test see that a refused call does not set the length.
    int32_t length = -1;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(FeatureSerializer_SerializeToStorageIdx3(c.width, c.height, list, buffer, length))
        << c.line;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line + "\n");
    EXPECT_EQ(length, -1);
    for (int i = 0; i < c.capacity; ++i) ASSERT_EQ(buffer->data[i], 0xAB) << c.line;
  }
  // The largest counts and fields still write.
  auto list = std::make_shared<FeatureList>();
  list->Add(withIndexes(255, 3));
  list->Add(storageFeature(65535, 65535));
  auto buffer = std::make_shared<Bytes>(4096);
  int32_t length = 0;
  // Everything is at its upper limit at once, except for the height, where 0 is accepted as well.
  // The total is 4 + 777 + 12 = 793 bytes.
  EXPECT_TRUE(FeatureSerializer_SerializeToStorageIdx3(65535, 0, list, buffer, length));
  EXPECT_EQ(length, 4 + 12 + 3 * 255 + 12);
}

TEST(CloudStorageRecord, ReaderAcceptsOnlyWholeEntries) {
  auto record = std::make_shared<Bytes>(int(GOLDEN.size()));
  for (size_t i = 0; i < GOLDEN.size(); ++i)
    record->data[i] = static_cast<unsigned char>(GOLDEN[i]);
  // The first feature takes 29 bytes, so the places where a cut leaves a valid record are 4, 33
  // and 45.
  const int firstEnd = 4 + 29, secondEnd = int(GOLDEN.size());
  for (int length = 0; length <= secondEnd; ++length) {
    auto read = std::make_shared<FeatureList>();
    int32_t w = 0, h = 0;
    const bool ok = FeatureSerializer_DeserializeFromStorageIdx3(record, 0, length, w, h, read);
    // A cut inside an entry, or inside the header, is an error.
    EXPECT_EQ(ok, length == 4 || length == firstEnd || length == secondEnd) << length;
    // Features read before the cut stay in the list even when the call fails: length 40 returns
    // false and still leaves one feature. A caller has to look at the result, not only at the
    // list.
    const int whole = length >= secondEnd ? 2 : (length >= firstEnd ? 1 : 0);
    EXPECT_EQ(read->count(), whole) << length;
  }
  auto read = std::make_shared<FeatureList>();
  int32_t w = 0, h = 0;
  // Negative values, a span that ends one byte past the array, and two whose offset plus length
  // exceeds the int range. A bounds check that added them as 32-bit ints would overflow.
  for (const auto& span : std::vector<std::pair<int, int>>{
           {-1, 8}, {0, -1}, {1, secondEnd}, {INT_MAX, 4}, {4, INT_MAX}}) {
    EXPECT_FALSE(
        FeatureSerializer_DeserializeFromStorageIdx3(record, span.first, span.second, w, h, read))
        << span.first << " " << span.second;
  }
  EXPECT_FALSE(FeatureSerializer_DeserializeFromStorageIdx3(nullptr, 0, 4, w, h, read));
  // The same list went through all the refused calls, so none of them added a feature.
  EXPECT_EQ(read->count(), 0);
}

TEST(CloudStorageRecord, MutatedRecordsNeverReadOutside) {
  // Every byte of the golden record set to 0, 1, 0x7F and 0xFF, read in an
  // array that ends with the record: the sanitizers catch any read past it.
  for (size_t at = 0; at < GOLDEN.size(); ++at) {
    // The low values shrink a count and the high ones inflate it. Setting byte 13, the first
    // descriptor count, to 0xFF asks for 1020 bytes where only 31 are left. There are 45 x 4 = 180
    // records in all.
    for (int value : {0, 1, 0x7F, 0xFF}) {
      auto record = std::make_shared<Bytes>(int(GOLDEN.size()));
      for (size_t i = 0; i < GOLDEN.size(); ++i)
        record->data[i] = static_cast<unsigned char>(GOLDEN[i]);
      record->data[at] = static_cast<unsigned char>(value);
      auto read = std::make_shared<FeatureList>();
      int32_t w = 0, h = 0;
      // The result is not checked, because some changes, such as another x position, still make a
      // valid record.
      FeatureSerializer_DeserializeFromStorageIdx3(record, 0, record->count, w, h, read);
      // 41 bytes after the header hold at most 3 entries of the smallest size, so a higher count
      // would mean that features were made from bytes that are not there.
      ASSERT_LE(read->count(), (record->count - 4) / 12);  // an entry takes 12 bytes or more
    }
  }
}

}  // namespace
}  // namespace orvexAR::cloudclient
