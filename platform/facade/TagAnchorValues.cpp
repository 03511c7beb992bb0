#include "platform/facade/TagAnchorValues.h"

#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>

namespace orvexAR {
namespace {

bool equalsIgnoringCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return i == a.size() && b[i] == '\0';
}

}  // namespace

const std::array<const char*, TagAnchorValues::FIELD_COUNT> TagAnchorValues::FIELD_NAMES = {
    "name",      "positionX", "positionY", "positionZ", "rotationX",
    "rotationY", "rotationZ", "scaleX",    "scaleY",    "scaleZ"};

float& TagAnchorValues::floatField(int field) {
  const int i = field - 1;
  std::array<float, 3>& group = i < 3 ? position : (i < 6 ? rotation : scale);
  return group[static_cast<size_t>(i % 3)];
}

void TagAnchorValues::clear() {
  name.clear();
  position.fill(0.0f);
  rotation.fill(0.0f);
  scale.fill(0.0f);
}

TagAnchorValues TagAnchorValues::fromMembers(const std::vector<AnchorMember>& members) {
  TagAnchorValues out;
  std::array<bool, FIELD_COUNT> claimed{};
  for (const AnchorMember& member : members) {
    int field = -1;
    for (int f = 0; f < FIELD_COUNT; ++f) {
      if (equalsIgnoringCase(member.key, FIELD_NAMES[static_cast<size_t>(f)])) {
        field = f;
        break;
      }
    }
    if (field < 0 || claimed[static_cast<size_t>(field)]) continue;
    claimed[static_cast<size_t>(field)] = true;
    out.keys[static_cast<size_t>(field)] = member.key;
    if (field == 0) {
      // Only a text is a name: a number or an object there is no name text.
      out.name = member.kind == AnchorMember::Kind::TEXT ? member.text : std::string();
      continue;
    }
    float value = 0.0f;
    if (member.kind == AnchorMember::Kind::NUMBER) value = anchorFloatFromNumber(member.number);
    if (member.kind == AnchorMember::Kind::TEXT) value = anchorFloatFromText(member.text);
    out.floatField(field) = value;
  }
  return out;
}

float anchorFloatFromNumber(double number) {
  if (std::isnan(number)) return 0.0f;
  if (number > static_cast<double>(FLT_MAX)) return std::numeric_limits<float>::infinity();
  if (number < -static_cast<double>(FLT_MAX)) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(number);
}

float anchorFloatFromText(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  // Only a decimal number: no second sign, no "inf", "nan" or hexadecimal.
  if (at >= text.size() || !(std::isdigit(static_cast<unsigned char>(text[at])) || text[at] == '.')) {
    return 0.0f;
  }
  double value = 0.0;
  const char* begin = text.data() + at;
  const auto parsed = std::from_chars(begin, text.data() + text.size(), value, std::chars_format::general);
  if (parsed.ec != std::errc() || !std::isfinite(value)) return 0.0f;
  return anchorFloatFromNumber(negative ? -value : value);
}

}  // namespace orvexAR
