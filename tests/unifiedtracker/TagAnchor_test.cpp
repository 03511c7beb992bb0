// Anchor records and the anchor list JSON; the point and measurement file
// records.

#include "Tracker/UnifiedTracker/SavableKvMea.h"
#include "Tracker/UnifiedTracker/SavableKvPoint.h"
#include "Tracker/UnifiedTracker/TagAnchor.h"
#include "Tracker/UnifiedTracker/TagAnchorJson.h"
#include "Tracker/UnifiedTracker/kvMea.h"
#include "Tracker/UnifiedTracker/kvPoint.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <sstream>

namespace orvexAR {
namespace {

// Only the first rotation value is set. The other two keep the zeros of a new TagAnchor, which the
// expected values in RecordLayout rely on.
TagAnchor make(const std::string& name, float px, float py, float pz) {
  TagAnchor a;
  a.setName(name);
  a.position[0] = px;
  a.position[1] = py;
  a.position[2] = pz;
  a.rotation[0] = 0.5f;
  a.scale[0] = a.scale[1] = a.scale[2] = 1.0f;
  return a;
}

TEST(TagAnchor, RecordLayout) {
  TagAnchor a = make("door", 1.0f, -2.0f, 0.25f);
  std::ostringstream out;
  a.save(out);
  const std::string bytes = out.str();
  // The size is 256 bytes of name, 4 of length and 9 * 4 = 36 of floats, so the length starts at
  // 256 and the floats at 260.
  ASSERT_EQ(bytes.size(), 296u);
  EXPECT_EQ(bytes.substr(0, 5), std::string("door\0", 5));
  // The rest of the name field must be zero, 5 + 251 = 256 bytes, so that equal anchors give equal
  // files.
  EXPECT_EQ(bytes.substr(5, 251), std::string(251, '\0'));
  int32_t length;
  std::memcpy(&length, bytes.data() + 256, 4);
  EXPECT_EQ(length, 4);
  float values[9];
  std::memcpy(values, bytes.data() + 260, 36);
  const float expected[9] = {1.0f, -2.0f, 0.25f, 0.5f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(values[i], expected[i]) << i;

  // The const_cast is acceptable because the stream is opened for reading only.
  FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
  TagAnchor b;
  ASSERT_TRUE(b.load(f));
  // The failed second load must also leave b as it was, since b is compared with a afterwards.
  EXPECT_FALSE(b.load(f));  // nothing left
  std::fclose(f);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof(TagAnchor)), 0);

  // Names longer than 255 bytes are cut; the field stays terminated.
  TagAnchor longName;
  longName.setName(std::string(300, 'x'));
  // Of 300 characters 255 are kept, which leaves index 255 for the terminating zero. The stored
  // length is that of the cut name.
  EXPECT_EQ(longName.nameLength, 255);
  EXPECT_EQ(longName.name[255], 0);
}

TEST(TagAnchorJson, Goldens) {
  const TagAnchor one = make("door", 1.0f, 0.5f, -2.0f);
  // Whole numbers print without decimals and others with six, so 1 and 0.500000 stand side by
  // side.
  EXPECT_EQ(anchorListJson({one}, false),
            "{\"Anchors\":[{\"name\":\"door\",\"positionX\":1,\"positionY\":0.500000,\"positionZ\":-2,"
            "\"rotationX\":0.500000,\"rotationY\":0,\"rotationZ\":0,\"scaleX\":1,\"scaleY\":1,\"scaleZ\":1}]}");
  EXPECT_EQ(anchorListJson({}, false), "{\"Anchors\":[]}");
  EXPECT_EQ(anchorListJson({}, true), "{\n\t\"Anchors\":\t[]\n}");

  const std::string quarter = anchorListJson({make("q", 2.0f, 0.25f, -1.0f)}, false);
  EXPECT_NE(quarter.find("\"positionX\":2,\"positionY\":0.250000,\"positionZ\":-1,"), std::string::npos) << quarter;

  const std::string escaped = anchorListJson({make("a\"b\tc", 0.0f, 0.0f, 0.0f)}, false);
  EXPECT_NE(escaped.find("\"name\":\"a\\\"b\\tc\""), std::string::npos) << escaped;

  const std::string formatted = anchorListJson({one}, true);
  EXPECT_EQ(formatted.substr(0, 36), "{\n\t\"Anchors\":\t[{\n\t\t\t\"name\":\t\"door\",\n");
  EXPECT_NE(formatted.find("\t\t\t\"positionY\":\t0.500000,\n"), std::string::npos) << formatted;
  // The last field has no comma after it, and the closing brackets share one line.
  EXPECT_EQ(formatted.substr(formatted.size() - 21), "\t\t\t\"scaleZ\":\t1\n\t\t}]\n}");
}

TEST(TagAnchorJson, Numbers) {
  struct Case {
    double value;
    const char* text;
  };
  // The whole-number form ends at the largest 32-bit signed integer; one more gets six decimals.
  // Negative zero loses its sign, 1e-7 rounds to 0.000000, and infinity becomes null because JSON
  // has no such number.
  const Case cases[] = {{1.0, "1"},           {0.5, "0.500000"},       {-0.0, "0"},
                        {2147483647.0, "2147483647"}, {2147483648.0, "2147483648.000000"},
                        {1e-7, "0.000000"},    {-3.25, "-3.250000"},
                        {std::numeric_limits<double>::infinity(), "null"}};
  for (const Case& c : cases) EXPECT_EQ(anchorJsonNumber(c.value), c.text) << c.value;
}

TEST(SavableKvRecords, PointBytes) {
  kvPoint p(Eigen::Vector3d(1, 2, 3));
  p.minDistance = 0.5;
  p.maxDistance = 4.0;
  p.state = 3;
  SavableKvPoint record;
  record.set(&p);
  std::ostringstream out;
  record.save(out);
  std::string expected;
  // Five doubles fill bytes 0 to 39. The state follows in bytes 40 to 43, low byte first, and the
  // reserved bytes 44 to 47 are written as zero, 48 in all.
  for (double v : {1.0, 2.0, 3.0, 0.5, 4.0}) expected.append(reinterpret_cast<const char*>(&v), 8);
  expected += std::string("\x03\0\0\0\0\0\0\0", 8);
  EXPECT_TRUE(out.str() == expected);

  // The reserved bytes are ignored when read.
  std::string dirty = expected;
  // Offset 44 is just past the state. Were the state read as eight bytes, it would no longer come
  // back as 3.
  dirty.replace(44, 4, "\xFF\xFF\xFF\xFF");
  FILE* f = fmemopen(&dirty[0], dirty.size(), "rb");
  SavableKvPoint back;
  ASSERT_TRUE(back.load(f));
  std::fclose(f);
  kvPoint q;
  back.get(&q);
  EXPECT_EQ(q.position, p.position);
  EXPECT_EQ(q.state, 3);
  EXPECT_EQ(q.maxDistance, 4.0);
}

TEST(SavableKvRecords, MeasurementPointIndex) {
  struct Case {
    int32_t index;
    const char* tail;
  };
  // The index fills the low half of an eight-byte tail and its sign fills the high half: -1 gives
  // eight FF bytes, 7 gives one 07 and seven zeros.
  for (const Case& c : {Case{-1, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"}, Case{7, "\x07\0\0\0\0\0\0\0"}}) {
    SCOPED_TRACE(c.index);
    kvMea m{};
    m.u = 1.5;
    m.v = 2.5;
    m.level = 2;
    SavableKvMea record;
    record.set(&m, 4, c.index);
    std::ostringstream out;
    record.save(out);
    const std::string bytes = out.str();
    ASSERT_EQ(bytes.size(), 32u);
    EXPECT_TRUE(bytes.substr(24) == std::string(c.tail, 8));
    for (const char* high : {"\0\0\0\0", "\x12\x34\x56\x78"}) {
      std::string edited = bytes;
      // Only bytes 28 to 31 change, so the index must come from bytes 24 to 27 alone. The explicit
      // length of 4 is needed because the first literal would otherwise end at its first zero.
      edited.replace(28, 4, std::string(high, 4));
      FILE* f = fmemopen(&edited[0], edited.size(), "rb");
      SavableKvMea back;
      ASSERT_TRUE(back.load(f));
      std::fclose(f);
      kvMea n{};
      int frame = 0, point = 0;
      back.get(&n, frame, point);
      EXPECT_EQ(point, c.index);
      EXPECT_EQ(frame, 4);
      EXPECT_EQ(n.u, 1.5);
      EXPECT_EQ(n.level, 2);
    }
  }
  // A short read leaves the rest zero.
  std::string half(16, '\x01');
  FILE* f = fmemopen(&half[0], half.size(), "rb");
  SavableKvMea back;
  back.level = 9;
  EXPECT_FALSE(back.load(f));
  std::fclose(f);
  EXPECT_EQ(back.level, 0);
}

}  // namespace
}  // namespace orvexAR
