/*
 * Looks up one device's camera intrinsics in a JSON text. findDeviceCalibrationRows parses the
 * whole text on each call, narrows it from entry to device to rows, and copies the valid rows out,
 * so the result does not point into the JSON tree. Value types are checked before they are read,
 * because only the parse itself is guarded against JsonCpp exceptions. An unknown device and a
 * known one without rows both give an empty vector.
 */
#include "runtime/DeviceCalibrationTable.h"

#include <json/json.h>

#include <memory>

namespace orvexAR {

// One entry per supported device, in a fixed order. A device whose intrinsics
// have not been measured yet has an empty "calibration_data" list, so every
// image size of it takes the default calibration.
const char orvex_calibration_data[] = R"JSON(
[
  {"name": "EMBT3C", "device": [
    {"model": "EMBT3C", "calibration_data": []}
  ]},
  {"name": "F8331", "device": [
    {"model": "F8331", "calibration_data": []}
  ]},
  {"name": "Galaxy Note4", "device": [
    {"model": "SM-N910S", "calibration_data": []}
  ]},
  {"name": "Galaxy Note8", "device": [
    {"model": "SM-N950N", "calibration_data": []}
  ]},
  {"name": "Galaxy Note9", "device": [
    {"model": "SM-N960N", "calibration_data": []}
  ]},
  {"name": "Galaxy S7", "device": [
    {"model": "SM-G930S", "calibration_data": []}
  ]},
  {"name": "Galaxy S7 Edge", "device": [
    {"model": "SM-G935S", "calibration_data": []}
  ]},
  {"name": "Galaxy S8", "device": [
    {"model": "SM-G950N", "calibration_data": []}
  ]},
  {"name": "Galaxy S8+", "device": [
    {"model": "SM-G955N", "calibration_data": []}
  ]},
  {"name": "Galaxy S9", "device": [
    {"model": "SM-G960N", "calibration_data": []}
  ]},
  {"name": "Galaxy S9+", "device": [
    {"model": "SM-G965N", "calibration_data": []}
  ]},
  {"name": "Galaxy S10", "device": [
    {"model": "SM-G973N", "calibration_data": []}
  ]},
  {"name": "Lenovo PB2-690M", "device": [
    {"model": "Lenovo PB2-690M", "calibration_data": []}
  ]},
  {"name": "LG G5", "device": [
    {"model": "LG-F700L", "calibration_data": []}
  ]},
  {"name": "LG G6", "device": [
    {"model": "LGM-G600S", "calibration_data": []}
  ]},
  {"name": "LG V50 ThinQ", "device": [
    {"model": "LM-V500N", "calibration_data": []}
  ]},
  {"name": "LG-F460K", "device": [
    {"model": "LG-F460K", "calibration_data": []}
  ]},
  {"name": "LM-G710N", "device": [
    {"model": "LM-G710N", "calibration_data": []}
  ]},
  {"name": "Mi A1", "device": [
    {"model": "Mi A1", "calibration_data": []}
  ]},
  {"name": "Mi MIX 2", "device": [
    {"model": "Mi MIX 2", "calibration_data": []}
  ]},
  {"name": "Nexus 6P", "device": [
    {"model": "Nexus 6P", "calibration_data": []}
  ]},
  {"name": "R7-W", "device": [
    {"model": "R7-W", "calibration_data": []}
  ]},
  {"name": "Redmi 5 Plus", "device": [
    {"model": "Redmi 5 Plus", "calibration_data": []}
  ]},
  {"name": "Redmi Note 4", "device": [
    {"model": "Redmi Note 4", "calibration_data": []}
  ]},
  {"name": "SM-G850L", "device": [
    {"model": "SM-G850L", "calibration_data": []}
  ]},
  {"name": "Xperia Z2", "device": [
    {"model": "D6503", "calibration_data": []}
  ]},
  {"name": "iPad 6", "device": [
    {"model": "iPad 6", "calibration_data": []}
  ]},
  {"name": "iPad Air 3", "device": [
    {"model": "iPad Air 3", "calibration_data": []}
  ]},
  {"name": "iPad Mini 4", "device": [
    {"model": "iPad Mini 4", "calibration_data": []}
  ]},
  {"name": "iPad Mini 5", "device": [
    {"model": "iPad Mini 5", "calibration_data": []}
  ]},
  {"name": "iPad Pro (12.9-inch)", "device": [
    {"model": "iPad Pro (12.9-inch)", "calibration_data": []}
  ]},
  {"name": "iPad Pro 3(11)", "device": [
    {"model": "iPad Pro 3(11)", "calibration_data": []}
  ]},
  {"name": "iPhone 5s", "device": [
    {"model": "iPhone 5s", "calibration_data": []}
  ]},
  {"name": "iPhone 6 Plus", "device": [
    {"model": "iPhone 6 Plus", "calibration_data": []}
  ]},
  {"name": "iPhone 6s", "device": [
    {"model": "iPhone 6s", "calibration_data": []}
  ]},
  {"name": "iPhone 8", "device": [
    {"model": "iPhone 8", "calibration_data": []}
  ]},
  {"name": "iPhone 8 Plus", "device": [
    {"model": "iPhone 8 Plus", "calibration_data": []}
  ]},
  {"name": "iPhone X", "device": [
    {"model": "iPhone X", "calibration_data": [
        {"width": 1280, "height": 720, "fx": 943.9531, "fy": 934.91815, "px": 703.12134, "py": 350.73425},
        {"width": 640, "height": 480, "fx": 518.70386, "fy": 524.12683, "px": 309.93893, "py": 237.58904},
        {"width": 1920, "height": 1080, "fx": 1399.4458, "fy": 1392.7981, "px": 1058.1327, "py": 535.76794}
      ]}
  ]},
  {"name": "iPhone XR", "device": [
    {"model": "iPhone XR", "calibration_data": []}
  ]},
  {"name": "iPhone XS Max", "device": [
    {"model": "iPhone XS Max", "calibration_data": []}
  ]}
]
)JSON";

namespace {

/// Deepest nesting a device table is read with; the table itself nests 7
/// levels (entries, devices, rows, distortion).
constexpr int MAX_TABLE_DEPTH = 32;

/// Parses `text` into `root`; false when it does not parse or nests deeper
/// than MAX_TABLE_DEPTH (the reader throws for that).
bool parseTable(const char* text, Json::Value& root) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["stackLimit"] = MAX_TABLE_DEPTH;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  const char* end = text + std::char_traits<char>::length(text);
  try {
    // With nullptr for the error string, a syntax error comes back as plain false and its message
    // is dropped.
    return reader->parse(text, end, &root, nullptr);
  } catch (const Json::Exception&) {
    return false;
  }
}

// Turns one JSON row into a record. The size and the four intrinsics are required, distortion is
// optional; `out` is written after the required fields have passed, so a refused row leaves it as
// it was.
bool readRow(const Json::Value& row, OrvexCalibrationData& out) {
  // operator[] with a key throws on a value that is neither an object nor null, so this test has
  // to come before the lookups.
  if (!row.isObject()) return false;
  const Json::Value& w = row["width"];
  const Json::Value& h = row["height"];
  // A missing key reads as null, which fails isInt as well. A whole number written as 1280.0
  // passes; 1280.5 or a text does not.
  if (!w.isInt() || !h.isInt()) return false;
  // The order here ties values[0] to values[3] to the assignments below, so change both together.
  const char* keys[4] = {"fx", "fy", "px", "py"};
  double values[4];
  for (int i = 0; i < 4; ++i) {
    const Json::Value& v = row[keys[i]];
    if (!v.isNumeric()) return false;
    values[i] = v.asDouble();
  }
  // Starting from a fresh record zeroes the distortion, so coefficients the row lacks stay 0.
  out = OrvexCalibrationData{};
  out.width = w.asInt();
  out.height = h.asInt();
  out.fx = values[0];
  out.fy = values[1];
  out.px = values[2];
  out.py = values[3];
  const Json::Value& distortion = row["distortion"];
  if (distortion.isArray()) {
    // Elements past the fifth are ignored, and one that is not a number leaves its slot at 0:
    // [0.1, "a", 0.2] gives 0.1, 0, 0.2, 0, 0.
    for (Json::ArrayIndex i = 0; i < 5 && i < distortion.size(); ++i) {
      if (distortion[i].isNumeric()) out.distortion[i] = static_cast<float>(distortion[i].asDouble());
    }
  }
  return true;
}

// The type is checked first because asString would turn the number 5 into "5", a false match, and
// throws on arrays and objects.
bool textEquals(const Json::Value& value, const std::string& text) {
  return value.isString() && value.asString() == text;
}

}  // namespace

std::vector<OrvexCalibrationData> findDeviceCalibrationRows(const char* tableJson,
                                                            const std::string& name,
                                                            const std::string& model) {
  std::vector<OrvexCalibrationData> rows;
  if (tableJson == nullptr) return rows;
  Json::Value root;
  if (!parseTable(tableJson, root) || !root.isArray() || root.size() == 0) return rows;

  const Json::Value* entry = nullptr;
  // The first entry with the name wins and no later one is tried: name "Galaxy S9" with model
  // "SM-G965N" stops at the "Galaxy S9" entry, whose one device is "SM-G960N", and the result is
  // empty although "Galaxy S9+" lists that model.
  for (const Json::Value& candidate : root) {
    if (candidate.isObject() && textEquals(candidate["name"], name)) {
      entry = &candidate;
      break;
    }
  }
  if (entry == nullptr) return rows;

  const Json::Value& devices = (*entry)["device"];
  if (!devices.isArray()) return rows;
  const Json::Value* device = nullptr;
  // Either text may match, so table order decides between two candidates. "iPhone X" matches by
  // its name whatever model is passed, while "Galaxy S8" needs the model "SM-G950N".
  for (const Json::Value& candidate : devices) {
    if (candidate.isObject() &&
        (textEquals(candidate["model"], name) || textEquals(candidate["model"], model))) {
      device = &candidate;
      break;
    }
  }
  if (device == nullptr) return rows;

  const Json::Value& data = (*device)["calibration_data"];
  if (!data.isArray()) return rows;
  // A row that readRow refuses is dropped and the others are kept. For "iPhone X" the result is
  // 1280x720, 640x480, 1920x1080, so callers must not expect rows sorted by size.
  for (const Json::Value& row : data) {
    OrvexCalibrationData parsed;
    if (readRow(row, parsed)) rows.push_back(parsed);
  }
  return rows;
}

}  // namespace orvexAR
