#pragma once
// A cloud command (CloudCommand.h) read back: each member, or none when the
// command lacks it.
//
// A plain value; one owner at a time.

#include <optional>
#include <string>

namespace orvexAR {

class CloudRecognitionLocalData {
 public:
  std::optional<std::string> cloud;
  std::optional<std::string> cloud_2dmap_path;
  std::optional<std::string> output_path;
  std::optional<std::string> cloud_image_path;
  std::optional<std::string> cloud_name;
  std::optional<std::string> cloud_meta;
  /// "image_width" as a float, from a number or a text holding a number; 0
  /// when missing, not a number or not finite as a float.
  float image_width = 0.0f;

  /// Reads `text`. A text that is not a JSON object leaves every member
  /// missing; a member that is not a text counts as missing.
  void initWithString(const std::string& text);
};

}  // namespace orvexAR
