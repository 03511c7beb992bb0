// The cloud query packet: descriptor bytes, the packet layout read back by
// an independent reader written from the layout table, our reader on whole
// and cut packets, the centre crop, the flat entry point's formats and
// checks, and a packet too long for the work buffer.

#include <gtest/gtest.h>
#include <orvexAR/TrackedImage.h>
#include <orvexAR/orvex.h>

#include <cmath>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "cloud/CloudRecognitionClient.h"
#include "cloud/client/FeatureExtractor.h"
#include "cloud/client/FeatureSerializer.h"
#include "cloud/client/JMathFunc.h"
#include "cloud/client/QueryPacket.h"
#include "tests/support/TestData.h"

namespace orvexAR::cloudclient {
namespace {

// The resized matrix is freshly allocated and continuous, so datastart to dataend is exactly width
// x height bytes without row padding. Callers rely on that when they pass the width as the stride.
std::vector<unsigned char> grayPhoto(int width, int height) {
  const cv::Mat photo = test::loadTestImage("graf1.png");
  cv::Mat scaled;
  cv::resize(photo, scaled, cv::Size(width, height), 0, 0, cv::INTER_AREA);
  return std::vector<unsigned char>(scaled.datastart, scaled.dataend);
}

// ---- descriptor bytes ----

TEST(CloudQueryNormalize, SignedHalfMapsZeroExtremesAndHalf) {
  // 127 for zero, 0 and 254 at the extremes, 63 for -a/2 (63.5 truncated).
  const float values[5] = {0.0f, -8.0f, 8.0f, -4.0f, 2.0f};
  // Filled with 9, a value no result has, so that a byte left unwritten shows.
  unsigned char bytes[5] = {9, 9, 9, 9, 9};
  // The largest magnitude, 8, is the divisor: 2 becomes (2 / 8 + 1) x 127 = 158.75, cut to 158.
  // The top of this mapping is 254, not 255.
  JMathFunc_Normalize_AbsMax(values, 0, bytes, 0, 5);
  EXPECT_EQ(std::vector<int>(bytes, bytes + 5), (std::vector<int>{127, 0, 254, 63, 158}));
}

// Source and target each have their own start index, followed by a common count. Here 6 / 12 x 255
// = 127.5 is cut to 127, and bytes 0, 1 and 5 lie outside the range and have to stay 0.
TEST(CloudQueryNormalize, MagnitudeHalfReaches255AtTheMaximum) {
  const float values[4] = {3.0f, 12.0f, 6.0f, 0.0f};
  unsigned char bytes[6] = {};
  JMathFunc_Normalize(values, 1, bytes, 2, 3);  // values 12, 6, 0 into bytes 2..4
  EXPECT_EQ(std::vector<int>(bytes, bytes + 6), (std::vector<int>{0, 0, 255, 127, 0, 0}));
}

// A maximum of zero, negative zero included, leaves nothing to divide by, so the target keeps its
// old contents. A caller that wants zeros for such a range has to start from a zeroed buffer.
TEST(CloudQueryNormalize, ZeroMaximumOrEmptyRangeWritesNothing) {
  const float zeros[4] = {0.0f, -0.0f, 0.0f, 0.0f};
  unsigned char bytes[4] = {7, 7, 7, 7};
  JMathFunc_Normalize_AbsMax(zeros, 0, bytes, 0, 4);
  JMathFunc_Normalize(zeros, 0, bytes, 0, 4);
  JMathFunc_Normalize(zeros, 0, bytes, 0, 0);
  EXPECT_EQ(std::vector<int>(bytes, bytes + 4), (std::vector<int>{7, 7, 7, 7}));
}

// The first 32 floats go through the signed mapping and the last 32 through the magnitude mapping,
// each with its own maximum. An all-zero signed half therefore ends as 0 from the new byte array,
// not as the 127 that a zero gets beside a nonzero value.
TEST(CloudQueryNormalize, DescriptorHalfWithZeroMaximumStaysZero) {
  auto features = std::make_shared<FeatureList>();
  auto f = std::make_shared<Feature>();
  f->descriptor = std::make_shared<Array<float>>(64);
  for (int i = 32; i < 64; ++i) f->descriptor->data[i] = float(i);  // signed half all zero
  features->Add(f);
  auto bare = std::make_shared<Feature>();  // no descriptor at all
  // A feature without a descriptor still has to receive 64 zero bytes, because the packet writer
  // refuses a feature whose bytes have the wrong size.
  features->Add(bare);
  NormalizeDescriptor(features);
  ASSERT_TRUE(f->bytes && bare->bytes);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(f->bytes->data[i], 0) << i;
  EXPECT_EQ(f->bytes->data[63], 255);
  // 32 / 63 x 255 = 129.5, cut to 129. The maximum is 63, the last value of the half.
  EXPECT_EQ(f->bytes->data[32], static_cast<unsigned char>(32.0f / 63.0f * 255.0f));
  for (int i = 0; i < 64; ++i) EXPECT_EQ(bare->bytes->data[i], 0);
}

// ---- layout ----

std::shared_ptr<Feature> recordFeature(int x, int y, uint8_t flag, float scale,
                                       unsigned char fill) {
  // Builds a feature ready for the writer: the bytes are set directly, without a descriptor or
  // normalization. They count up from `fill`, so the first one tells records apart.
  auto f = std::make_shared<Feature>();
  f->x = x;
  f->y = y;
  f->flag = flag;
  f->scale = scale;
  f->bytes = std::make_shared<Bytes>(PACKET_DESCRIPTOR_BYTES);
  for (int i = 0; i < PACKET_DESCRIPTOR_BYTES; ++i)
    f->bytes->data[i] = static_cast<unsigned char>(fill + i);
  return f;
}

TEST(CloudQueryPacket, HeaderAndRecordGoldens) {
  // Scales 1, 2 and 4 in that order: the third feature has index 2.
  auto features = std::make_shared<FeatureList>();
  features->Add(recordFeature(10, 20, 0, 1.0f, 0));
  features->Add(recordFeature(11, 21, 1, 2.0f, 0));
  features->Add(recordFeature(300, 200, 1, 4.0f, 5));
  features->Add(recordFeature(12, 22, 0, 2.0f, 0));  // shares index 1
  auto buffer = std::make_shared<Bytes>(4096);
  int32_t length = -1;
  ASSERT_TRUE(FeatureSerializer_SerializeToPacket(640, 480, features, buffer, length));
  const unsigned char* p = buffer->data.get();
  // 4 header bytes, 3 distinct scales of 4 bytes and 4 records of 68 bytes make 288. The fourth
  // feature adds a record but no scale.
  EXPECT_EQ(length, 4 + 4 * 3 + 68 * 4);
  // Width and height share three bytes, 12 bits each: 640 = 0x280 and 480 = 0x1E0 give 28 01 E0.
  // The fourth byte is the number of scales.
  EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{0x28, 0x01, 0xE0, 3}));
  // The floats 1, 2 and 4 (0x3F800000, 0x40000000, 0x40800000), lowest byte first.
  const unsigned char scales[12] = {0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0x80, 0x40};
  EXPECT_EQ(std::memcmp(p + 4, scales, 12), 0);
  // Records begin at 4 + 3 x 4 = 16, behind the scale list.
  const unsigned char* third = p + 16 + 2 * 68;
  // x = 300 = 0x12C and y = 200 = 0x0C8 pack into 12 C0 C8 like the header. The next byte has the
  // flag in bit 7 and the scale index in bits 3 to 6: 0x80 + (2 << 3) = 0x90. The 5 is the first
  // descriptor byte.
  EXPECT_EQ(std::vector<int>(third, third + 5), (std::vector<int>{0x12, 0xC0, 0xC8, 0x90, 5}));
  EXPECT_EQ(p[16 + 3 * 68 + 3], 1 << 3);  // flag 0, index 1
}

TEST(CloudQueryPacket, WriterRefusesWhatCouldNotBeReadBack) {
  auto buffer = std::make_shared<Bytes>(4096);
  const auto one = [](std::shared_ptr<Feature> f) {
    auto list = std::make_shared<FeatureList>();
    list->Add(std::move(f));
    return list;
  };
  auto noBytes = recordFeature(1, 1, 0, 1.0f, 0);
  noBytes->bytes = std::make_shared<Bytes>(32);
  // The scale index has four bits, so 16 distinct scales (0 to 15) are the most a packet can name.
  auto seventeen = std::make_shared<FeatureList>();
  for (int i = 0; i < 17; ++i) seventeen->Add(recordFeature(1, 1, 0, 1.0f + float(i), 0));
  // Each case breaks one rule and keeps the others. Sizes and coordinates have 12 bits, so 4096 is
  // the first value that does not fit, and the last case offers 75 bytes for a packet of 76.
  struct Case {
    const char* what;
    int width, height;
    std::shared_ptr<FeatureList> features;
    int capacity;
  } cases[] = {
      {"empty list", 640, 480, std::make_shared<FeatureList>(), 4096},
      {"width 4096", 4096, 480, one(recordFeature(1, 1, 0, 1.0f, 0)), 4096},
      {"height 0", 640, 0, one(recordFeature(1, 1, 0, 1.0f, 0)), 4096},
      {"x 4096", 640, 480, one(recordFeature(4096, 1, 0, 1.0f, 0)), 4096},
      {"y -1", 640, 480, one(recordFeature(1, -1, 0, 1.0f, 0)), 4096},
      {"32 descriptor bytes", 640, 480, one(noBytes), 4096},
      {"17 scales", 640, 480, seventeen, 4096},
      {"buffer one byte short", 640, 480, one(recordFeature(1, 1, 0, 1.0f, 0)), 4 + 4 + 68 - 1},
  };
  for (const Case& c : cases) {
    // The buffer is filled with a pattern to show that a refusal is all or nothing: neither a
    // header nor an early record may be left behind, and the length keeps its old value.
    auto small = std::make_shared<Bytes>(c.capacity);
    std::memset(small->data.get(), 0xAB, size_t(c.capacity));
    int32_t length = -7;
    EXPECT_FALSE(FeatureSerializer_SerializeToPacket(c.width, c.height, c.features, small, length))
        << c.what;
    EXPECT_EQ(length, -7) << c.what;
    for (int i = 0; i < c.capacity; ++i) ASSERT_EQ(small->data[i], 0xAB) << c.what;
  }
  int32_t length = 0;
  // The largest values that fit, in a buffer of exactly the needed size. A point at x = 4095 in an
  // image 4095 wide lies just outside it and is accepted: the writer checks the field range, not
  // the image bounds.
  EXPECT_TRUE(FeatureSerializer_SerializeToPacket(4095, 4095,
                                                  one(recordFeature(4095, 4095, 1, 1.0f, 0)),
                                                  std::make_shared<Bytes>(4 + 4 + 68), length));
  EXPECT_EQ(length, 76);
}

/// The packet as the layout table describes it, read without our reader.
struct TablePacket {
  // `scaleIndex` points into `scales`, and `lowBits` holds the three bits below it, which the
  // writer leaves at 0.
  int width = 0, height = 0;
  std::vector<float> scales;
  struct Record {
    int x, y, flag, scaleIndex, lowBits;
    std::vector<unsigned char> bytes;
  };
  std::vector<Record> records;
};

// Reads the header and the scale list without checking `length`, so `p` must hold at least 4 + 4n
// bytes. That makes it fit for packets the writer has just produced, not for cut or altered ones.
TablePacket readFromTable(const unsigned char* p, int length) {
  TablePacket t;
  t.width = p[0] * 16 + p[1] / 16;
  t.height = (p[1] % 16) * 256 + p[2];
  const int n = p[3];
  for (int s = 0; s < n; ++s) {
    const unsigned char* q = p + 4 + 4 * s;
    // Putting the value together byte by byte fixes the order in the packet, whatever the byte
    // order of the machine; memcpy then takes the bits over as a float.
    const uint32_t bits =
        uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24;
    float v;
    std::memcpy(&v, &bits, 4);
    t.scales.push_back(v);
  }
  // A rest shorter than 68 bytes is dropped silently here, which is why the photo test compares
  // the exact length as well.
  for (int at = 4 + 4 * n; at + 68 <= length; at += 68) {
    const unsigned char* r = p + at;
    // For a fourth byte of 0x90 = 144: 144 / 128 = 1 is the flag, (144 / 8) % 16 = 2 the scale
    // index and 144 % 8 = 0 the low bits.
    t.records.push_back({r[0] * 16 + r[1] / 16, (r[1] % 16) * 256 + r[2], r[3] / 128,
                         (r[3] / 8) % 16, r[3] % 8, std::vector<unsigned char>(r + 4, r + 68)});
  }
  return t;
}

TEST(CloudQueryPacket, PhotoPacketsMatchTheTableAndReadBack) {
  for (const cv::Size size : {cv::Size(640, 480), cv::Size(400, 300)}) {
    const std::vector<unsigned char> gray = grayPhoto(size.width, size.height);
    std::vector<unsigned char> packet(QUERY_PACKET_CAPACITY);
    int32_t length = 0;
    ASSERT_EQ(ExtractSerializedFeature(gray.data(), size.width, size.height, size.width,
                                       packet.data(), length),
              QUERY_PACKET_WRITTEN);

    // What the pipeline found, for comparison.
    auto img = Img_Create_Y8(size.width, size.height);
    std::memcpy(img->data.get(), gray.data(), gray.size());
    auto expected = std::make_shared<FeatureList>();
    // Runs the extraction a second time on the same pixels. The comparison below goes index by
    // index, so the extraction must be repeatable and the writer must keep the order of the list.
    ExtractFeature_Y8(img, expected);
    NormalizeDescriptor(expected);

    const TablePacket t = readFromTable(packet.data(), length);
    EXPECT_EQ(t.width, size.width);
    EXPECT_EQ(t.height, size.height);
    ASSERT_EQ(int(t.records.size()), expected->count());
    // Leaves no room for trailing bytes that the table reader would have skipped.
    EXPECT_EQ(length, 4 + 4 * int(t.scales.size()) + 68 * int(t.records.size()));
    ASSERT_FALSE(t.scales.empty());
    // Scales are listed in the order in which they first appear, so this also says that the first
    // feature comes from the full-size level.
    EXPECT_EQ(t.scales[0], 1.0f);
    // A scale listed twice would waste one of the 16 entries.
    for (size_t s = 0; s < t.scales.size(); ++s) {
      for (size_t r = 0; r < s; ++r) EXPECT_NE(t.scales[s], t.scales[r]);
    }
    for (int i = 0; i < expected->count(); ++i) {
      const Feature& f = *expected->data()[i];
      const TablePacket::Record& r = t.records[size_t(i)];
      ASSERT_EQ(r.x, f.x) << i;
      ASSERT_EQ(r.y, f.y) << i;
      ASSERT_EQ(r.flag, f.flag) << i;
      ASSERT_EQ(r.lowBits, 0) << i;
      ASSERT_LT(size_t(r.scaleIndex), t.scales.size());
      // Exact equality is right here: the packet carries the bits of the float, with no rounding
      // on the way.
      ASSERT_EQ(t.scales[size_t(r.scaleIndex)], f.scale) << i;
      ASSERT_EQ(0, std::memcmp(r.bytes.data(), f.bytes->data.get(), 64)) << i;
    }
    if (size.width == 640) {
      // 640 x 480: level widths 640, 453, 320, 226, 160, 113, 80, 57.
      for (float s : t.scales) {
        bool known = false;
        // A level's scale is the image width divided by the level's width, as a float, so the same
        // division gives exactly the same value.
        for (int w : {640, 453, 320, 226, 160, 113, 80, 57}) known |= s == 640.0f / float(w);
        EXPECT_TRUE(known) << s;
      }
    }

    // Our reader, from an offset inside a larger array.
    auto held = std::make_shared<Bytes>(length + 10);
    // Seven bytes stand before the packet and three behind it, so a reader that ignored the
    // offset, or ran on to the end of the array, would give a different result.
    std::memcpy(held->data.get() + 7, packet.data(), size_t(length));
    auto read = std::make_shared<FeatureList>();
    int32_t w = 0, h = 0;
    ASSERT_TRUE(FeatureSerializer_DeserializeFromPacket(held, 7, length, w, h, read));
    EXPECT_EQ(w, size.width);
    EXPECT_EQ(h, size.height);
    ASSERT_EQ(read->count(), expected->count());
    for (int i = 0; i < read->count(); ++i) {
      const Feature& a = *read->data()[i];
      const Feature& b = *expected->data()[i];
      ASSERT_TRUE(a.x == b.x && a.y == b.y && a.flag == b.flag && a.scale == b.scale) << i;
      ASSERT_EQ(0, std::memcmp(a.bytes->data.get(), b.bytes->data.get(), 64)) << i;
    }
  }
}

TEST(CloudQueryPacket, ReaderChecksSpanHeaderScalesAndRecords) {
  auto features = std::make_shared<FeatureList>();
  features->Add(recordFeature(5, 6, 1, 1.0f, 0));
  features->Add(recordFeature(7, 8, 0, 2.0f, 0));
  // Exactly the packet's 148 bytes: scales end at 12 and the records at 80 and 148. Offset 1 with
  // length 148 therefore runs one byte past the array.
  auto packet = std::make_shared<Bytes>(4 + 8 + 136);
  int32_t length = 0;
  ASSERT_TRUE(FeatureSerializer_SerializeToPacket(100, 90, features, packet, length));
  struct Case {
    int offset, length;
    bool ok;
    int features;
  } cases[] = {
      {0, 148, true, 2},         {0, 4, true, 0},    {0, 12, true, 0},  {0, 80, true, 1},
      {0, 3, false, 0},          {0, 11, false, 0},  {0, 79, false, 0}, {0, 147, false, 1},
      {0, 149, false, 0},        {-1, 10, false, 0}, {0, -4, false, 0}, {1, 148, false, 0},
      {2147483647, 4, false, 0},
  };
  // Lengths that end between records are whole packets with fewer features. Length 11 cuts the
  // second scale and 79 the first record; 147 cuts the second record, and the first one stays in
  // the list although the call fails. With offset 2147483647, adding the length would overflow 32
  // bits.
  for (const Case& c : cases) {
    auto read = std::make_shared<FeatureList>();
    int32_t w = -1, h = -1;
    EXPECT_EQ(FeatureSerializer_DeserializeFromPacket(packet, c.offset, c.length, w, h, read), c.ok)
        << c.offset << " " << c.length;
    EXPECT_EQ(read->count(), c.features) << c.offset << " " << c.length;
    // Width and height are set as soon as the four header bytes are there, even if the scales or
    // records then turn out to be cut. A caller has to go by the return value, not by the sizes.
    if (c.length >= 4 && c.offset == 0 && c.length <= 148) {
      EXPECT_TRUE(w == 100 && h == 90);
    }
  }
  EXPECT_FALSE(FeatureSerializer_DeserializeFromPacket(nullptr, 0, 4, length, length, features));
}

TEST(CloudQueryPacket, MutatedPacketsNeverReadOutside) {
  // Every byte of a two-record packet set to 0 and 0xFF (scale count and
  // scale index included), read in an array that ends with the packet.
  auto features = std::make_shared<FeatureList>();
  features->Add(recordFeature(5, 6, 1, 1.0f, 0));
  features->Add(recordFeature(7, 8, 0, 2.0f, 0));
  auto written = std::make_shared<Bytes>(4 + 8 + 136);
  int32_t length = 0;
  ASSERT_TRUE(FeatureSerializer_SerializeToPacket(100, 90, features, written, length));
  testing::internal::CaptureStdout();  // "Out of Range idx" lines
  for (int at = 0; at < length; ++at) {
    for (int value : {0, 0xFF}) {
      // A new array of exactly `length` bytes, so that a read past the packet is also a read past
      // the allocation.
      auto packet = std::make_shared<Bytes>(length);
      std::memcpy(packet->data.get(), written->data.get(), size_t(length));
      packet->data[at] = static_cast<unsigned char>(value);
      auto read = std::make_shared<FeatureList>();
      int32_t w = 0, h = 0;
      // The result is ignored on purpose: a changed coordinate still gives a readable packet, a
      // changed scale count may not.
      FeatureSerializer_DeserializeFromPacket(packet, 0, length, w, h, read);
      // Even with a scale count of 0 the 144 bytes after the header hold only two whole records.
      ASSERT_LE(read->count(), 2);
    }
  }
  testing::internal::GetCapturedStdout();
}

TEST(CloudQueryPacket, ScaleIndexPastTheListReadsZero) {
  // One scale, one record naming index 3.
  auto packet = std::make_shared<Bytes>(4 + 4 + 68);
  // The header's size bytes stay 0; only the scale count is set.
  packet->data[3] = 1;
  F4_ToYa(1.0f, packet, 4);
  // The only record starts at 4 + 4 = 8, and its fourth byte carries the index from bit 3 up.
  packet->data[8 + 3] = 3 << 3;
  auto read = std::make_shared<FeatureList>();
  int32_t w = 0, h = 0;
  testing::internal::CaptureStdout();
  // An index past the list does not make the packet unreadable: the record is kept with scale 0
  // and a line is printed, so users of the list can meet a scale of 0.
  ASSERT_TRUE(FeatureSerializer_DeserializeFromPacket(packet, 0, packet->count, w, h, read));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Out of Range idx: 3"), std::string::npos);
  ASSERT_EQ(read->count(), 1);
  EXPECT_EQ(read->data()[0]->scale, 0.0f);
}

// ---- the client and its crop ----

int headerWidth(const std::vector<unsigned char>& p) { return p[0] << 4 | p[1] >> 4; }
// Shifts bind tighter than |, so the low half of byte 1 becomes the top four bits: 01 E0 gives
// 0x100 + 0xE0 = 480.
int headerHeight(const std::vector<unsigned char>& p) { return (p[1] & 15) << 8 | p[2]; }

// From a width of 1280 on, only the centre block of half the width and half the height is
// analysed; 1279 is the last width taken whole. The packet header shows the analysed size, not
// that of the input.
TEST(CloudQueryClient, CropTable) {
  struct Case {
    int width, height, analysedWidth, analysedHeight;
  } cases[] = {
      {1279, 400, 1279, 400},
      {1280, 720, 640, 360},
      {1920, 1080, 960, 540},
      {3840, 2160, 1920, 1080},
  };
  for (const Case& c : cases) {
    const std::vector<unsigned char> gray = grayPhoto(c.width, c.height);
    std::vector<unsigned char> packet(QUERY_PACKET_CAPACITY);
    int length = 0;
    ASSERT_EQ(CloudRecognitionClient::ExtractSerializedFeatureClient(
                  gray.data(), c.width, c.height, c.width, packet.data(), length),
              1)
        << c.width;
    EXPECT_EQ(headerWidth(packet), c.analysedWidth);
    EXPECT_EQ(headerHeight(packet), c.analysedHeight);
    if (c.width >= 1280) {
      // The packet is that of the centre block.
      std::vector<unsigned char> block;
      // For 1280 x 720 this takes rows 180 to 539 and columns 320 to 959.
      for (int y = c.height / 4; y < c.height / 4 + c.height / 2; ++y) {
        block.insert(block.end(), gray.begin() + y * c.width + c.width / 4,
                     gray.begin() + y * c.width + c.width / 4 + c.width / 2);
      }
      std::vector<unsigned char> direct(QUERY_PACKET_CAPACITY);
      int directLength = 0;
      // The stride of 0 stands for rows without padding, which is how the block was built.
      ASSERT_EQ(ExtractSerializedFeature(block.data(), c.width / 2, c.height / 2, 0, direct.data(),
                                         directLength),
                QUERY_PACKET_WRITTEN);
      ASSERT_EQ(directLength, length);
      // Equal bytes also mean that feature coordinates count from the corner of the block. A user
      // who needs full-image positions has to add a quarter of the width and height.
      EXPECT_EQ(0, std::memcmp(direct.data(), packet.data(), size_t(length)));
    }
  }
}

TEST(CloudQueryClient, NothingToAnalyseLeavesLengthAndPacket) {
  std::vector<unsigned char> flat(640 * 480, 128);
  std::vector<unsigned char> small = grayPhoto(32, 200);
  std::vector<unsigned char> wide(8192 * 8, 128);  // analysed as 4096 x 4
  std::vector<unsigned char> packet(QUERY_PACKET_CAPACITY, 0x5A);
  struct Case {
    const unsigned char* gray;
    // The flat image has pixels but no features, and 1280 x 1 is cropped to a height of 0. The
    // 6400 bytes of `small` are enough for each size it is passed with.
    int width, height;
  } cases[] = {{flat.data(), 640, 480}, {small.data(), 32, 200}, {small.data(), 200, 32},
               {wide.data(), 8192, 8},  {small.data(), 1280, 1}, {nullptr, 640, 480},
               {flat.data(), 0, 480}};
  for (const Case& c : cases) {
    int length = 1234;
    EXPECT_EQ(CloudRecognitionClient::ExtractSerializedFeatureClient(
                  c.gray, c.width, c.height, c.width, packet.data(), length),
              0)
        << c.width << " x " << c.height;
    EXPECT_EQ(length, 1234);
  }
  // One packet serves all the cases, so a write by any of them would show here.
  for (unsigned char b : packet) ASSERT_EQ(b, 0x5A);
}

TEST(CloudQueryClient, SideAbove4095IsRefusedNotWrapped) {
  // 4096 x 600 analysed whole would wrap the 12-bit width.
  std::vector<unsigned char> gray = grayPhoto(2048, 600);
  // Calls the extraction directly further down, because the client would first crop 4096 x 600 to
  // 2048 x 300. The doubled columns keep the photo's structure, so features exist and it is the
  // writer that refuses.
  std::vector<unsigned char> wide(size_t(4096) * 600);
  for (int y = 0; y < 600; ++y) {
    for (int x = 0; x < 4096; ++x) wide[size_t(y) * 4096 + x] = gray[size_t(y) * 2048 + x / 2];
  }
  std::vector<unsigned char> packet(QUERY_PACKET_CAPACITY);
  int length = 5;
  EXPECT_EQ(ExtractSerializedFeature(wide.data(), 4096, 600, 4096, packet.data(), length),
            QUERY_SERIALIZATION_FAILED);
  EXPECT_EQ(length, 5);
}

/// Periodic dots on a flat ground: every dot of a level has the same
/// response, so ties keep them all and the packet passes 1 MiB.
std::vector<unsigned char> dotPattern(int width, int height, int period) {
  std::vector<unsigned char> gray(size_t(width) * height, 40);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // With a period of 5 the centre is at 2, and a squared distance of at most 2 makes each dot
      // a 3 x 3 block.
      const int dx = x % period - period / 2, dy = y % period - period / 2;
      if (dx * dx + dy * dy <= 2) gray[size_t(y) * width + x] = 220;
    }
  }
  return gray;
}

TEST(CloudQueryClient, PacketPastTheWorkBufferFailsWithNothingWritten) {
  // Dots and their tied neighbours give nearly 30,000 features: more than the
  // 15,420 records that fit in 1 MiB.
  const int width = 400, height = 400;
  // 400 / 5 = 80 dots each way make 6,400, which alone would fit; the tied neighbours take the
  // count past the limit. A larger period or a smaller image could bring the packet back under it.
  const std::vector<unsigned char> gray = dotPattern(width, height, 5);

  std::vector<unsigned char> packet(QUERY_PACKET_CAPACITY, 0x5A);
  int length = 77;
  EXPECT_EQ(ExtractSerializedFeature(gray.data(), width, height, width, packet.data(), length),
            QUERY_SERIALIZATION_FAILED);
  EXPECT_EQ(length, 77);
  // The packet is built in a buffer of its own, so the caller's array is untouched even when the
  // writer runs out of room.
  for (unsigned char b : packet) ASSERT_EQ(b, 0x5A);
}

// ---- the flat entry point ----

class FakeImage final : public orvexAR::TrackedImage {
 public:
  // The pixel count is not checked against the size or the format, which lets the tests describe
  // images that are too short.
  FakeImage(std::vector<unsigned char> pixels, int width, int height, orvexAR::ColorFormat format)
      : pixels_(std::move(pixels)), width_(width), height_(height), format_(format) {}
  int getWidth() const override { return width_; }
  int getHeight() const override { return height_; }
  int getLength() const override { return int(pixels_.size()); }
  uint64_t getTimestamp() const override { return 0; }
  orvexAR::ColorFormat getFormat() const override { return format_; }
  // An empty vector may return a non-null data(), so the null pointer is given explicitly.
  const unsigned char* getData() const override {
    return pixels_.empty() ? nullptr : pixels_.data();
  }
  int getIndex() const override { return 1; }

 private:
  std::vector<unsigned char> pixels_;
  int width_, height_;
  orvexAR::ColorFormat format_;
};

// The gray path serves as the reference for the flat entry point. It uses EXPECT because the fatal
// ASSERT macros need a function that returns void; trimming to `length` lets whole packets be
// compared with ==.
std::vector<unsigned char> clientPacket(const std::vector<unsigned char>& gray, int width,
                                        int height) {
  std::vector<unsigned char> packet(QUERY_PACKET_CAPACITY);
  int length = 0;
  EXPECT_EQ(CloudRecognitionClient::ExtractSerializedFeatureClient(gray.data(), width, height,
                                                                   width, packet.data(), length),
            1);
  packet.resize(size_t(length));
  return packet;
}

// With an expected result of 0 it also checks that length and packet are untouched, and returns an
// empty vector. Otherwise it returns the packet cut to its length.
std::vector<unsigned char> flatPacket(FakeImage& image, int expectResult) {
  std::vector<unsigned char> packet(ORVEX_CLOUD_PACKET_CAPACITY, 0x5A);
  int length = -3;
  EXPECT_EQ(orvex_CloudManager_GetFeatureClient(&image, packet.data(), &length), expectResult);
  if (expectResult == 0) {
    EXPECT_EQ(length, -3);
    for (unsigned char b : packet) EXPECT_EQ(b, 0x5A);
    return {};
  }
  packet.resize(size_t(length));
  return packet;
}

TEST(CloudQueryFlat, LumaFormatsPassTheirFirstPlane) {
  const int w = 320, h = 240;
  std::vector<unsigned char> yuv = grayPhoto(w, h);
  const std::vector<unsigned char> expected = clientPacket(yuv, w, h);
  // The chroma bytes are added only after the reference packet was made, and with an arbitrary
  // value: they must have no influence.
  yuv.resize(size_t(w) * h * 3 / 2, 99);
  for (auto format : {orvexAR::COLOR_FORMAT_YUV420SP_NV12, orvexAR::COLOR_FORMAT_YUV420SP_NV21,
                      orvexAR::COLOR_FORMAT_YUV420P}) {
    FakeImage image(yuv, w, h, format);
    EXPECT_EQ(flatPacket(image, 1), expected) << format;
  }
  // The luma plane alone is enough; one byte less is not.
  FakeImage lumaOnly(std::vector<unsigned char>(yuv.begin(), yuv.begin() + w * h), w, h,
                     orvexAR::COLOR_FORMAT_YUV420SP_NV12);
  EXPECT_EQ(flatPacket(lumaOnly, 1), expected);
  // 76,799 bytes for 320 x 240 = 76,800 pixels.
  FakeImage shortLuma(std::vector<unsigned char>(yuv.begin(), yuv.begin() + w * h - 1), w, h,
                      orvexAR::COLOR_FORMAT_YUV420SP_NV12);
  flatPacket(shortLuma, 0);
}

TEST(CloudQueryFlat, ThreeByteImageGivesThePacketOfItsGrayConversion) {
  // 322 x 241 = 77,602 leaves 2 pixels after the last group of eight, so a conversion working in
  // eights has to handle a rest.
  const int w = 322, h = 241;  // a pixel count that is not a multiple of 8
  const cv::Mat photo = test::loadTestImage("graf1.png", true);
  cv::Mat scaled;
  cv::resize(photo, scaled, cv::Size(w, h), 0, 0, cv::INTER_AREA);
  std::vector<unsigned char> rgb(scaled.datastart, scaled.dataend);
  std::vector<unsigned char> gray(size_t(w) * h);
  for (size_t i = 0; i < gray.size(); ++i) {
    // The weights sum to 256, so white stays 255 and nothing overflows. Despite the vector's name,
    // byte 0 is blue, as OpenCV loads it, and gets the smallest weight.
    gray[i] = static_cast<unsigned char>(
        (29 * rgb[3 * i] + 150 * rgb[3 * i + 1] + 77 * rgb[3 * i + 2]) / 256);
  }
  FakeImage image(rgb, w, h, orvexAR::COLOR_FORMAT_BGR888);
  EXPECT_EQ(flatPacket(image, 1), clientPacket(gray, w, h));
  // One byte short of three per pixel is enough for a refusal.
  rgb.pop_back();
  FakeImage shortImage(rgb, w, h, orvexAR::COLOR_FORMAT_BGR888);
  flatPacket(shortImage, 0);
}

TEST(CloudQueryFlat, OtherFormatsAndNullPointersReturnZero) {
  const int w = 320, h = 240;
  const std::vector<unsigned char> gray = grayPhoto(w, h);
  // Gray images are refused by their format, although the same bytes pass when labelled NV12, as
  // `image` below is.
  FakeImage asGray(gray, w, h, orvexAR::COLOR_FORMAT_GRAY8);
  flatPacket(asGray, 0);
  std::vector<unsigned char> rgba(size_t(w) * h * 4, 0);
  for (size_t i = 0; i < gray.size(); ++i)
    rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = gray[i];
  FakeImage asRgba(rgba, w, h, orvexAR::COLOR_FORMAT_BGRA8888);
  flatPacket(asRgba, 0);
  FakeImage noData({}, w, h, orvexAR::COLOR_FORMAT_YUV420SP_NV12);
  flatPacket(noData, 0);

  // This image is one the entry point accepts, so the zeros below come from the null arguments
  // alone.
  FakeImage image(gray, w, h, orvexAR::COLOR_FORMAT_YUV420SP_NV12);
  std::vector<unsigned char> packet(ORVEX_CLOUD_PACKET_CAPACITY);
  int length = 9;
  EXPECT_EQ(orvex_CloudManager_GetFeatureClient(nullptr, packet.data(), &length), 0);
  EXPECT_EQ(orvex_CloudManager_GetFeatureClient(&image, nullptr, &length), 0);
  EXPECT_EQ(orvex_CloudManager_GetFeatureClient(&image, packet.data(), nullptr), 0);
  EXPECT_EQ(length, 9);
}

}  // namespace
}  // namespace orvexAR::cloudclient
