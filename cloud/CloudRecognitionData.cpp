#include "cloud/CloudRecognitionData.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <strings.h>

#include "cloud/Base64Tool.h"
#include "cloud/ImageFileName.h"

namespace orvexAR {
namespace {

bool sameIgnoringCase(const std::string& a, const char* b) {
  return ::strcasecmp(a.c_str(), b) == 0 && a.size() == std::char_traits<char>::length(b);
}

/// The value when it is a non-empty text, else empty.
std::string nonEmptyText(const nlohmann::json& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

/// A width given as a number or as a text that is a whole number (no blanks
/// or trailing characters, read without the locale); 0 otherwise and for
/// values that are not finite as a float.
float widthOf(const nlohmann::json& value) {
  float width = 0.0f;
  if (value.is_number()) {
    width = static_cast<float>(value.get<double>());
  } else if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, width);
    if (error != std::errc() || stop != end) width = 0.0f;
  }
  return std::isfinite(width) ? width : 0.0f;
}

}  // namespace

void CloudRecognitionData::clear() { *this = CloudRecognitionData(); }

void CloudRecognitionData::initWithData(const nlohmann::json* reply) {
  clear();
  if (!reply || !reply->is_object()) return;
  static constexpr const char* NAMES[] = {"ImgId", "Custom", "Track2dMapUrl", "Name", "ImgGSUrl",
                                          "RealWidth"};
  std::string* keys[] = {&ImgIdKey, &CustomKey, &Track2dMapUrlKey, &NameKey, &ImgGSUrlKey,
                         &RealWidthKey};
  for (const auto& item : reply->items()) {
    for (size_t i = 0; i < 6; ++i) {
      if (sameIgnoringCase(item.key(), NAMES[i])) {
        *keys[i] = item.key();
        break;
      }
    }
  }
  const auto valueOf = [&](const std::string& key) -> const nlohmann::json* {
    if (key.empty()) return nullptr;
    const auto it = reply->find(key);
    return it == reply->end() ? nullptr : &*it;
  };
  const nlohmann::json* id = valueOf(ImgIdKey);
  if (!id || nonEmptyText(*id).empty()) {
    clear();
    return;
  }
  ImgId = nonEmptyText(*id);
  if (const nlohmann::json* v = valueOf(CustomKey)) {
    const std::string custom = nonEmptyText(*v);
    if (!custom.empty()) Custom = Base64Tool::base64_encode(custom);
  }
  if (const nlohmann::json* v = valueOf(Track2dMapUrlKey)) Track2dMapUrl = nonEmptyText(*v);
  if (const nlohmann::json* v = valueOf(NameKey)) Name = nonEmptyText(*v);
  if (const nlohmann::json* v = valueOf(ImgGSUrlKey)) ImgGSUrl = nonEmptyText(*v);
  if (!ImgGSUrl.empty()) ImgGSName = imageFileNameOfUrl(ImgGSUrl);
  if (const nlohmann::json* v = valueOf(RealWidthKey)) RealWidth = widthOf(*v);
}

}  // namespace orvexAR
