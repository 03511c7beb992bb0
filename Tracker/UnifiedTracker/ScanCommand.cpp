/*
 * Reads values out of JSON command texts and applies anchor commands to a map. parse hands the
 * caller an owning tree, and the other functions look up keys in it without taking ownership. Text
 * keys go through itemString, whose null result stringOf turns into an empty string. Past parse,
 * an absent or mistyped value becomes empty text or zero rather than an error.
 */
#include "Tracker/UnifiedTracker/ScanCommand.h"

#include "Tracker/UnifiedTracker/kvMap.h"
#include "foundation/util/Log.h"
#include "foundation/util/StringUtil.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <vector>

namespace orvexAR {
namespace scancommand {

void CommandDeleter::operator()(cJSON* command) const { cJSON_Delete(command); }

Command parse(const std::string& text, const char* itemKey, std::string& name) {
  // The text ends at its first zero byte, as a C string does.
  Command command(cJSON_Parse(text.c_str()));
  if (!command) {
    logLine("%s command is not JSON", itemKey);
    return nullptr;
  }
  const char* item = itemString(command.get(), itemKey);
  if (item == nullptr) {
    logLine("%s command without a \"%s\" string", itemKey, itemKey);
    return nullptr;
  }
  // Copied because item points into the tree, which is freed with command. On the failure paths
  // above, name keeps its old value.
  name = item;
  return command;
}

const char* itemString(const cJSON* command, const char* key) {
  const cJSON* item = cJSON_GetObjectItem(command, key);
  // cJSON_IsString is false for a null item, so a missing key needs no separate test.
  if (!cJSON_IsString(item) || item->valuestring == nullptr) return nullptr;
  return item->valuestring;
}

std::string stringOf(const cJSON* command, const char* key) {
  const char* text = itemString(command, key);
  return text != nullptr ? std::string(text) : std::string();
}

void parseTriple(const std::string& text, float out[3]) {
  std::vector<std::string> pieces;
  StringUtil::split(text, ',', pieces);
  // "1,2" gives 1, 2, 0, and in "1,2,3,4" the fourth piece is ignored.
  for (size_t i = 0; i < 3; ++i) out[i] = i < pieces.size() ? StringUtil::toFloat(pieces[i]) : 0.0f;
}

float numberOf(const cJSON* command, const char* key, bool& present) {
  const cJSON* item = cJSON_GetObjectItem(command, key);
  // Set before the type check: a key holding the string "5" is present, yet its number is 0.
  present = item != nullptr;
  if (!cJSON_IsNumber(item)) return 0.0f;
  const float value = static_cast<float>(item->valuedouble);
  // A double such as 1e300 is finite but has no finite float value, so it ends up as 0.
  return std::isfinite(value) ? value : 0.0f;
}

TagAnchor anchorOf(const cJSON* command) {
  TagAnchor anchor;
  const std::string name = stringOf(command, "anchor_name");
  // A multi-byte character that would cross the limit is dropped whole, so kept can be shorter
  // than NAME_BYTES - 1.
  const std::string kept = StringUtil::utf8Prefix(name, TagAnchor::NAME_BYTES - 1);
  if (kept.size() < name.size()) {
    logLine("anchor name of %zu bytes cut to %zu", name.size(), kept.size());
  }
  anchor.setName(kept);
  parseTriple(stringOf(command, "position"), anchor.position);
  parseTriple(stringOf(command, "rotation"), anchor.rotation);
  parseTriple(stringOf(command, "scale"), anchor.scale);
  return anchor;
}

void addAnchor(const cJSON* command, kvMap& map) { map.addTagAnchor(anchorOf(command)); }

void removeAnchor(const cJSON* command, kvMap& map) {
  // Removal goes by position alone; the other anchor keys are not read.
  float position[3];
  parseTriple(stringOf(command, "position"), position);
  map.removeTagAnchor(position);
}

}  // namespace scancommand
}  // namespace orvexAR
