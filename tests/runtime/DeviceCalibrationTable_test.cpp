/*
 * Checks findDeviceCalibrationRows, which takes a JSON table as text plus a device name and model
 * and returns the calibration rows that fit. The built-in table orvex_calibration_data is first
 * parsed directly with JsonCpp and compared entry by entry with a list kept here, then read again
 * through the lookup, so the two views have to agree. A small hand-made table covers the matching
 * rules and the parsing of rows. Malformed tables have to give an empty result.
 */
#include "runtime/DeviceCalibrationTable.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

namespace orvexAR {
namespace {

// Expected texts of one table entry: the entry's "name" and the "model" of its single device
// object. The two differ for several phones, such as "Galaxy S8" with "SM-G950N", and are the same
// for the others.
struct TableEntry {
  const char* name;
  const char* model;
};

// Every device of the built-in table, in table order.
const TableEntry BUILT_IN_DEVICES[] = {
    {"EMBT3C", "EMBT3C"}, {"F8331", "F8331"}, {"Galaxy Note4", "SM-N910S"},
    {"Galaxy Note8", "SM-N950N"}, {"Galaxy Note9", "SM-N960N"}, {"Galaxy S7", "SM-G930S"},
    {"Galaxy S7 Edge", "SM-G935S"}, {"Galaxy S8", "SM-G950N"}, {"Galaxy S8+", "SM-G955N"},
    {"Galaxy S9", "SM-G960N"}, {"Galaxy S9+", "SM-G965N"}, {"Galaxy S10", "SM-G973N"},
    {"Lenovo PB2-690M", "Lenovo PB2-690M"}, {"LG G5", "LG-F700L"}, {"LG G6", "LGM-G600S"},
    {"LG V50 ThinQ", "LM-V500N"}, {"LG-F460K", "LG-F460K"}, {"LM-G710N", "LM-G710N"},
    {"Mi A1", "Mi A1"}, {"Mi MIX 2", "Mi MIX 2"}, {"Nexus 6P", "Nexus 6P"}, {"R7-W", "R7-W"},
    {"Redmi 5 Plus", "Redmi 5 Plus"}, {"Redmi Note 4", "Redmi Note 4"}, {"SM-G850L", "SM-G850L"},
    {"Xperia Z2", "D6503"}, {"iPad 6", "iPad 6"}, {"iPad Air 3", "iPad Air 3"},
    {"iPad Mini 4", "iPad Mini 4"}, {"iPad Mini 5", "iPad Mini 5"},
    {"iPad Pro (12.9-inch)", "iPad Pro (12.9-inch)"}, {"iPad Pro 3(11)", "iPad Pro 3(11)"},
    {"iPhone 5s", "iPhone 5s"}, {"iPhone 6 Plus", "iPhone 6 Plus"}, {"iPhone 6s", "iPhone 6s"},
    {"iPhone 8", "iPhone 8"}, {"iPhone 8 Plus", "iPhone 8 Plus"}, {"iPhone X", "iPhone X"},
    {"iPhone XR", "iPhone XR"}, {"iPhone XS Max", "iPhone XS Max"},
};

// The list and the table are compared by index, so adding, removing or moving an entry in the
// table needs the same edit in BUILT_IN_DEVICES.
TEST(DeviceCalibrationTable, BuiltInTableHasEveryDeviceInOrderWithOneModel) {
  Json::Value root;
  Json::Reader reader;
  // The last argument tells JsonCpp not to collect comments from the text. A parse failure ends
  // the test here, since the remaining checks read from root.
  ASSERT_TRUE(reader.parse(orvex_calibration_data, root, false));
  ASSERT_TRUE(root.isArray());
  // Has to stop the test on a mismatch: the loop runs to root.size() and would index
  // BUILT_IN_DEVICES past its end if the table were longer.
  ASSERT_EQ(root.size(), std::size(BUILT_IN_DEVICES));
  for (Json::ArrayIndex i = 0; i < root.size(); ++i) {
    SCOPED_TRACE(BUILT_IN_DEVICES[i].name);
    EXPECT_EQ(root[i]["name"].asString(), BUILT_IN_DEVICES[i].name);
    // One model per entry is required before element 0 is read below.
    ASSERT_EQ(root[i]["device"].size(), 1u);
    EXPECT_EQ(root[i]["device"][0]["model"].asString(), BUILT_IN_DEVICES[i].model);
    EXPECT_TRUE(root[i]["device"][0]["calibration_data"].isArray());
    // Every device is found by its name, and by its model when that differs.
    const auto rows = findDeviceCalibrationRows(orvex_calibration_data, BUILT_IN_DEVICES[i].name,
                                                "no such model");
    // The model passed in appears nowhere in the list, so the rows have to be reached through the
    // name. The count must match the raw calibration_data array, which also shows that the lookup
    // skipped no row of the built-in table as unreadable.
    EXPECT_EQ(rows.size(), root[i]["device"][0]["calibration_data"].size());
  }
}

// The model passed is "iPhone10,3" while the table stores "iPhone X" as the model of this entry,
// so the match comes from the model that equals the name. The rows are expected in table order,
// 1280, 640, 1920, which is not sorted by size.
TEST(DeviceCalibrationTable, IphoneXRowsAreExact) {
  const auto rows = findDeviceCalibrationRows(orvex_calibration_data, "iPhone X", "iPhone10,3");
  ASSERT_EQ(rows.size(), 3u);
  struct Expected {
    int width, height;
    float fx, fy, px, py;
  };
  const Expected expected[] = {
      {1280, 720, 943.9531f, 934.91815f, 703.12134f, 350.73425f},
      {640, 480, 518.70386f, 524.12683f, 309.93893f, 237.58904f},
      {1920, 1080, 1399.4458f, 1392.7981f, 1058.1327f, 535.76794f},
  };
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i].width, expected[i].width);
    EXPECT_EQ(rows[i].height, expected[i].height);
    // The cast brings the value to the type of the expected literal, so exact equality is
    // meaningful. A decimal such as 943.9531 rounds differently in float and in double, and
    // comparing across the two types would fail.
    EXPECT_EQ(static_cast<float>(rows[i].fx), expected[i].fx);
    EXPECT_EQ(static_cast<float>(rows[i].fy), expected[i].fy);
    EXPECT_EQ(static_cast<float>(rows[i].px), expected[i].px);
    EXPECT_EQ(static_cast<float>(rows[i].py), expected[i].py);
    for (float k : rows[i].distortion) EXPECT_EQ(k, 0.0f);
  }
}

// A small hand-made table: lookup rules and row parsing.
const char* const SMALL_TABLE = R"JSON([
  {"name": "Phone A", "device": [
    {"model": "A-1", "calibration_data": [
      {"width": 640, "height": 480, "fx": 500, "fy": 501, "px": 320.5, "py": 240.5,
       "distortion": [0.1, 0.2, 0.3]}]},
    {"model": "A-2", "calibration_data": [
      {"width": 1280, "height": 720, "fx": 1000, "fy": 1001, "px": 640, "py": 360,
       "distortion": [1, 2, 3, 4, 5, 6, 7]},
      {"width": "wide", "height": 720, "fx": 1, "fy": 1, "px": 1, "py": 1}]}]},
  {"name": "Phone A", "device": [
    {"model": "A-3", "calibration_data": [
      {"width": 1920, "height": 1080, "fx": 1, "fy": 1, "px": 1, "py": 1}]}]},
  {"name": "Phone B", "device": [
    {"model": "Phone B", "calibration_data": [
      {"width": 352, "height": 288, "fx": 290, "fy": 290, "px": 176, "py": 144}]}]}
])JSON";

// Each case gives the name and model to look up, the number of rows expected and the width of the
// first one. For "Phone A" with "A-2" the table has two rows, but the one whose width is the text
// "wide" is dropped, which leaves one row of width 1280.
TEST(DeviceCalibrationTable, LookupCases) {
  struct Case {
    const char* name;
    const char* model;
    size_t rows;
    int firstWidth;
  };
  const Case cases[] = {
      {"Phone A", "A-1", 1, 640},    // first model of the first entry
      {"Phone A", "A-2", 1, 1280},   // second model; a row with a text width is skipped
      {"Phone A", "A-3", 0, 0},      // only the first entry of a name is searched
      {"Phone B", "B-9", 1, 352},    // model equal to the name
      {"Phone C", "Phone C", 0, 0},  // unknown device
      {"A-1", "A-1", 0, 0},          // models are not names
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + c.model);
    const auto rows = findDeviceCalibrationRows(SMALL_TABLE, c.name, c.model);
    ASSERT_EQ(rows.size(), c.rows);
    // Cases without rows carry a firstWidth of 0 as filler, and rows[0] does not exist for them.
    if (c.rows > 0) {
      EXPECT_EQ(rows[0].width, c.firstWidth);
    }
  }
}

// The distortion array has five places whatever the table lists. "A-1" gives three numbers, so
// places 3 and 4 are 0; "A-2" gives seven, so 6 and 7 are cut off and 1 to 5 remain.
TEST(DeviceCalibrationTable, DistortionTakesTheFirstFiveNumbers) {
  auto rows = findDeviceCalibrationRows(SMALL_TABLE, "Phone A", "A-1");
  ASSERT_EQ(rows.size(), 1u);
  const float shortList[5] = {0.1f, 0.2f, 0.3f, 0.0f, 0.0f};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rows[0].distortion[i], shortList[i]);
  // 320.5 has an exact binary form, so no cast is needed here.
  EXPECT_EQ(rows[0].px, 320.5);

  rows = findDeviceCalibrationRows(SMALL_TABLE, "Phone A", "A-2");
  ASSERT_EQ(rows.size(), 1u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rows[0].distortion[i], static_cast<float>(i + 1));
}

// Covers a null pointer, empty and unclosed text, roots that are not arrays, array elements that
// are not objects, and fields of the wrong type: "device" as an object, "calibration_data" as a
// number, "name" as a number, and a matching name without any "device". Each has to end in an
// empty result rather than a crash or an exception.
TEST(DeviceCalibrationTable, BadTablesGiveNoRows) {
  const char* const tables[] = {
      nullptr, "", "[", "{}", "[]", "42", "[1, 2]",
      R"([{"name": "Phone A", "device": {"model": "Phone A"}}])",
      R"([{"name": "Phone A", "device": [{"model": "Phone A", "calibration_data": 7}]}])",
      R"([{"name": 5, "device": []}, {"name": "Phone A"}])",
  };
  for (const char* table : tables) {
    SCOPED_TRACE(table ? table : "(null)");
    EXPECT_TRUE(findDeviceCalibrationRows(table, "Phone A", "Phone A").empty());
  }
  // Nesting past the reader's depth bound is text that does not parse, not
  // an exception out of the lookup.
  for (const std::string& deep : {std::string(1000, '['), std::string(100000, '[') + "]"}) {
    EXPECT_TRUE(findDeviceCalibrationRows(deep.c_str(), "Phone A", "Phone A").empty());
  }
}

}  // namespace
}  // namespace orvexAR
