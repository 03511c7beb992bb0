/*
 * Builds the anchor list as a cJSON tree and prints it to a string. Attached nodes belong to the
 * root, so an early return frees the whole tree; only a node that failed to attach is deleted by
 * hand.
 */
#include "Tracker/UnifiedTracker/TagAnchorJson.h"

#include <cjson/cJSON.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace orvexAR {

namespace {

struct JsonDeleter {
  void operator()(cJSON* item) const { cJSON_Delete(item); }
};

/// Adds a number printed by anchorJsonNumber; false when cJSON runs out of
/// memory.
bool addNumber(cJSON* object, const char* key, float value) {
  // Raw text keeps the format of anchorJsonNumber, which cJSON's own number printing would not.
  cJSON* raw = cJSON_CreateRaw(anchorJsonNumber(value).c_str());
  if (raw == nullptr) return false;
  if (!cJSON_AddItemToObject(object, key, raw)) {
    cJSON_Delete(raw);
    return false;
  }
  return true;
}

}  // namespace

std::string anchorJsonNumber(double value) {
  if (!std::isfinite(value)) return "null";
  // The largest double needs 309 digits before the point, so "%f" still fits.
  char text[384];
  // The range test precedes the cast, which is undefined outside int. 3.0 gives "3", 0.5 gives
  // "0.500000" and 3e9 gives "3000000000.000000".
  if (value == std::floor(value) && value >= INT_MIN && value <= INT_MAX) {
    std::snprintf(text, sizeof(text), "%d", static_cast<int>(value));
  } else {
    std::snprintf(text, sizeof(text), "%f", value);
  }
  return text;
}

std::string anchorListJson(const std::vector<TagAnchor>& anchors, bool formatted) {
  std::unique_ptr<cJSON, JsonDeleter> root(cJSON_CreateObject());
  if (!root) return std::string();
  cJSON* list = cJSON_AddArrayToObject(root.get(), "Anchors");
  if (list == nullptr) return std::string();
  static const char* const kKeys[9] = {"positionX", "positionY", "positionZ", "rotationX", "rotationY",
                                       "rotationZ", "scaleX",    "scaleY",    "scaleZ"};
  for (const TagAnchor& anchor : anchors) {
    cJSON* item = cJSON_CreateObject();
    if (item == nullptr || !cJSON_AddItemToArray(list, item)) {
      cJSON_Delete(item);
      return std::string();
    }
    if (cJSON_AddStringToObject(item, "name", anchor.getName().c_str()) == nullptr) return std::string();
    const float* values[3] = {anchor.position, anchor.rotation, anchor.scale};
    for (int i = 0; i < 9; ++i) {
      if (!addNumber(item, kKeys[i], values[i / 3][i % 3])) return std::string();
    }
  }
  char* text = formatted ? cJSON_Print(root.get()) : cJSON_PrintUnformatted(root.get());
  if (text == nullptr) return std::string();
  std::string out(text);
  // The printed text comes from cJSON's allocator and is released through it once copied.
  cJSON_free(text);
  return out;
}

}  // namespace orvexAR
