#pragma once
// Reading the JSON commands of the scanning modes: the mode's item, the
// anchor keys and the box numbers. The texts come from the application, so
// every value read here is bounded and finite: an anchor name is cut to the
// name field at a UTF-8 character boundary, and a number whose float value
// is not finite counts as 0.
//
// Threading: free functions over a parsed command; the caller holds
// whatever lock guards the map and the box it changes.

#include "Tracker/UnifiedTracker/TagAnchor.h"

#include <memory>
#include <string>

struct cJSON;

namespace orvexAR {

class kvMap;

namespace scancommand {

/// Deletes a parsed command.
struct CommandDeleter {
  void operator()(cJSON* command) const;
};
using Command = std::unique_ptr<cJSON, CommandDeleter>;

/// Parses one command text (up to its first zero byte) and reads the string of the
/// mode's item `itemKey` into `name`. Null, with one diagnostic line, for
/// text that does not parse, a missing item or one that is no string.
Command parse(const std::string& text, const char* itemKey, std::string& name);

/// The string of the command's item `key` (keys matched without regard to
/// case, the first match), or null when the item is missing or no string.
const char* itemString(const cJSON* command, const char* key);

/// The string of `key`, or "" when it is missing or no string.
std::string stringOf(const cJSON* command, const char* key);

/// The three numbers of an "x,y,z" text: its first three comma-separated
/// pieces read in the "C" locale, missing or non-finite pieces 0.
void parseTriple(const std::string& text, float out[3]);

/// The number of `key` as float: its double value, 0 when it is no number
/// or its float value is not finite. `present` tells whether the key exists.
float numberOf(const cJSON* command, const char* key, bool& present);

/// The anchor an "add_anchor" command describes.
TagAnchor anchorOf(const cJSON* command);

/// Adds the command's anchor to the map.
void addAnchor(const cJSON* command, kvMap& map);
/// Removes the map's anchors at the command's "position".
void removeAnchor(const cJSON* command, kvMap& map);

}  // namespace scancommand
}  // namespace orvexAR
