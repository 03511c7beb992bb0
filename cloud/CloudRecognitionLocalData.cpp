#include "cloud/CloudRecognitionLocalData.h"

#include <cmath>
#include <charconv>
#include <nlohmann/json.hpp>

namespace orvexAR {
namespace {

using Json = nlohmann::json;

std::optional<std::string> textMember(const Json& json, const char* key) {
  const auto it = json.find(key);
  if (it == json.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

/// A float from a number, or from a text that is a number and nothing else.
float widthMember(const Json& json) {
  const auto it = json.find("image_width");
  if (it == json.end()) return 0.0f;
  double value = 0.0;
  if (it->is_number()) {
    value = it->get<double>();
  } else if (it->is_string()) {
    const std::string text = it->get<std::string>();
    if (text.empty()) return 0.0f;
    // Read the same in every locale.
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end) return 0.0f;
  } else {
    return 0.0f;
  }
  const float width = static_cast<float>(value);
  return std::isfinite(value) && std::isfinite(width) ? width : 0.0f;
}

}  // namespace

void CloudRecognitionLocalData::initWithString(const std::string& text) {
  *this = CloudRecognitionLocalData();
  const Json json = Json::parse(text, nullptr, false);
  if (!json.is_object()) return;
  cloud = textMember(json, "cloud");
  cloud_2dmap_path = textMember(json, "cloud_2dmap_path");
  output_path = textMember(json, "output_path");
  cloud_image_path = textMember(json, "cloud_image_path");
  cloud_name = textMember(json, "cloud_name");
  cloud_meta = textMember(json, "cloud_meta");
  image_width = widthMember(json);
}

}  // namespace orvexAR
