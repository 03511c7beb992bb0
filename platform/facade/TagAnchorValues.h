#pragma once
// One anchor as the public anchor class holds it: a name, position,
// rotation and scale (three floats each), and for each field the key of the
// source object that filled it.
//
// A source object is a list of key/value members (a JSON object of the
// anchor list, or an application's dictionary). Each key is compared,
// without regard to letter case, with "name", "positionX" ... "scaleZ" in
// that order; the first field it equals claims it, unless an earlier member
// claimed that field already. The name is a text value (anything else reads
// as ""); a float is a number or a text holding a number (leading spaces,
// then a decimal number; the rest is ignored); anything else, and a missing
// key, reads as 0.
//
// A plain value; not synchronised.

#include <array>
#include <string>
#include <vector>

namespace orvexAR {

/// One member of a source object.
struct AnchorMember {
  enum class Kind { TEXT, NUMBER, OTHER };
  std::string key;
  Kind kind = Kind::OTHER;
  std::string text;    ///< the value when TEXT
  double number = 0;   ///< the value when NUMBER
};

class TagAnchorValues {
 public:
  /// The fields in claiming order: name, then the nine floats.
  static constexpr int FIELD_COUNT = 10;
  static const std::array<const char*, FIELD_COUNT> FIELD_NAMES;

  /// Name "", every float 0, no keys (as after clear()).
  TagAnchorValues() = default;
  /// The anchor read from `members` as above.
  static TagAnchorValues fromMembers(const std::vector<AnchorMember>& members);

  /// Name "" and all nine floats 0 (the keys are kept).
  void clear();

  std::string name;
  std::array<float, 3> position{};
  std::array<float, 3> rotation{};
  std::array<float, 3> scale{};
  /// The source key that filled each field (FIELD_NAMES order); "" when none did.
  std::array<std::string, FIELD_COUNT> keys;

  /// The float field i (1 to 9 of FIELD_NAMES: position x ... scale z).
  float& floatField(int field);
};

/// `text` read as a float as above: leading spaces, then a decimal number
/// (sign, digits, point, exponent); 0 when none is there or it is not finite.
float anchorFloatFromText(const std::string& text);
/// `number` as a float (beyond the float range: the infinity of its sign).
float anchorFloatFromNumber(double number);

}  // namespace orvexAR
