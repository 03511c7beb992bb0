#include "platform/facade/TagAnchorList.h"

#include <cjson/cJSON.h>

#include <cctype>
#include <memory>

#include "platform/facade/FacadeText.h"

namespace orvexAR {
namespace {

struct JsonDeleter {
  void operator()(cJSON* json) const { cJSON_Delete(json); }
};

std::vector<AnchorMember> membersOf(const cJSON* object) {
  std::vector<AnchorMember> members;
  for (const cJSON* item = object->child; item != nullptr; item = item->next) {
    AnchorMember member;
    member.key = item->string != nullptr ? item->string : "";
    if (cJSON_IsString(item) && item->valuestring != nullptr) {
      member.kind = AnchorMember::Kind::TEXT;
      member.text = item->valuestring;
    } else if (cJSON_IsNumber(item)) {
      member.kind = AnchorMember::Kind::NUMBER;
      member.number = item->valuedouble;
    }
    members.push_back(std::move(member));
  }
  return members;
}

}  // namespace

std::vector<TagAnchorValues> parseTagAnchorList(const char* text, int length) {
  std::vector<TagAnchorValues> anchors;
  if (text == nullptr || length <= 0) return anchors;
  const size_t size = static_cast<size_t>(length);
  if (!isValidUtf8(text, size)) return anchors;
  const char* end = nullptr;
  std::unique_ptr<cJSON, JsonDeleter> root(cJSON_ParseWithLengthOpts(text, size, &end, false));
  if (!root || !cJSON_IsObject(root.get())) return anchors;
  // One value only: what follows it may be white space (or the zero bytes
  // of a padded buffer), nothing else.
  for (const char* at = end; at != nullptr && at < text + size; ++at) {
    if (*at != '\0' && !std::isspace(static_cast<unsigned char>(*at))) return anchors;
  }
  const cJSON* list = cJSON_GetObjectItemCaseSensitive(root.get(), "Anchors");
  if (!cJSON_IsArray(list)) return anchors;
  for (const cJSON* element = list->child; element != nullptr; element = element->next) {
    if (cJSON_IsObject(element)) {
      TagAnchorValues anchor = TagAnchorValues::fromMembers(membersOf(element));
      if (!facadeText(anchor.name.c_str())) anchor.name.clear();
      anchors.push_back(std::move(anchor));
    } else {
      anchors.emplace_back();
    }
  }
  return anchors;
}

bool GuideAnchorList::refresh() {
  if (m_guide == nullptr) return false;
  const char* text = m_guide->getTagAnchors();
  const int length = m_guide->getTagAnchorsLength();
  if (text == nullptr) return false;
  m_anchors = parseTagAnchorList(text, length);
  return true;
}

}  // namespace orvexAR
