/*
 * Decides where a tracker-data text goes by searching it for substrings. routeTrackerData first
 * asks isTrackerDataCommand whether the text parses as non-empty JSON; the quoted keys are tried
 * only then, and the map extensions only otherwise. Removal does no parsing and knows just paths
 * and the empty text. Nothing is kept between calls.
 */
#include "runtime/TrackerManagerRouting.h"

#include <cjson/cJSON.h>

#include <cstring>

namespace orvexAR {

namespace {

struct CommandKey {
  // The quotes belong to the search word, so "image" is not found inside "my_image".
  const char* quoted;
  TrackerDataRoute route;
};

/// The command keys with their quotes, in the order they are tested.
constexpr CommandKey COMMAND_KEYS[] = {
    {"\"image\"", TrackerDataRoute::IMAGE_COMMAND},
    {"\"cloud\"", TrackerDataRoute::CLOUD_COMMAND},
    {"\"zavor\"", TrackerDataRoute::ANCHOR_COMMAND},
    {"\"medium_scanner\"", TrackerDataRoute::MEDIUM_SCANNER_COMMAND},
    {"\"marker\"", TrackerDataRoute::MARKER_COMMAND},
    {"\"object\"", TrackerDataRoute::OBJECT_COMMAND},
};

constexpr const char* IMAGE_MAP_EXTENSION = ".2dmap";
constexpr const char* SCENE_MAP_EXTENSION = ".3dmap";

bool contains(const char* text, const char* word) { return std::strstr(text, word) != nullptr; }

}  // namespace

bool isTrackerDataCommand(const char* text) {
  if (text == nullptr) return false;
  cJSON* root = cJSON_Parse(text);
  if (root == nullptr) return false;
  // {} and [] have no child, and a bare number such as 12 fails the type test, so neither is a
  // command.
  const bool command = (cJSON_IsObject(root) || cJSON_IsArray(root)) && root->child != nullptr;
  cJSON_Delete(root);
  return command;
}

TrackerDataRoute routeTrackerData(const char* text) {
  if (text == nullptr) return TrackerDataRoute::IGNORED;
  if (isTrackerDataCommand(text)) {
    for (const CommandKey& key : COMMAND_KEYS) {
      // Table order wins over text order: {"object":"image"} yields IMAGE_COMMAND.
      if (contains(text, key.quoted)) return key.route;
    }
    return TrackerDataRoute::IGNORED;
  }
  if (contains(text, IMAGE_MAP_EXTENSION)) return TrackerDataRoute::IMAGE_MAP;
  if (contains(text, SCENE_MAP_EXTENSION)) return TrackerDataRoute::SCENE_MAP;
  return TrackerDataRoute::IGNORED;
}

TrackerDataRemoval routeTrackerDataRemoval(const char* text) {
  if (text == nullptr) return TrackerDataRemoval::NONE;
  if (text[0] == '\0') return TrackerDataRemoval::ALL;
  if (contains(text, IMAGE_MAP_EXTENSION)) return TrackerDataRemoval::IMAGE_MAP;
  if (contains(text, SCENE_MAP_EXTENSION)) return TrackerDataRemoval::SCENE_MAP;
  return TrackerDataRemoval::NONE;
}

int selectTrackingOption(int option) {
  for (int bit : TRACKING_OPTION_ORDER) {
    // For option 136 (128 + 8) the result is 128, which is tested before 8.
    if ((option & bit) != 0) return bit;
  }
  return 0;
}

}  // namespace orvexAR
