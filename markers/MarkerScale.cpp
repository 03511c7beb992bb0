#include "markers/MarkerScale.h"

#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>

namespace orvexAR {

MarkerScale& MarkerScale::getInstance() {
  static MarkerScale instance;
  return instance;
}

MarkerScale::MarkerScale() { m_scales.fill(1.0f); }

float MarkerScale::getScale(int id) {
  if (id < 0 || id >= MARKER_COUNT) return 1.0f;
  std::lock_guard<std::mutex> guard(m_lock);
  return m_scales[static_cast<size_t>(id)];
}

void MarkerScale::setScale(int id, float value) {
  if (id < 0 || id >= MARKER_COUNT) return;
  std::lock_guard<std::mutex> guard(m_lock);
  m_scales[static_cast<size_t>(id)] = value;
}

void MarkerScale::clear() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_scales.fill(1.0f);
}

namespace {

/// The member's number as a float; 0 for a member that is not a number.
float numberOf(const cJSON* member) {
  return cJSON_IsNumber(member) ? static_cast<float>(member->valuedouble) : 0.0f;
}

/// Decimal integer at the start of `text` (leading blanks and a sign
/// allowed, reading stops at the first other character; no digits give 0).
/// An overlong number saturates, so it falls outside the table.
long leadingInteger(const char* text) {
  return std::strtol(text, nullptr, 10);
}

}  // namespace

void MarkerScale::setScale(const std::string& text) {
  cJSON* root = cJSON_Parse(text.c_str());
  if (root == nullptr) return;
  const cJSON* first = root->child;
  if (first == nullptr || !cJSON_IsString(first) || first->valuestring == nullptr ||
      std::strcmp(first->valuestring, "scale") != 0) {
    cJSON_Delete(root);
    return;
  }
  {
    std::lock_guard<std::mutex> guard(m_lock);
    for (const cJSON* member = first->next; member != nullptr; member = member->next) {
      const char* key = member->string != nullptr ? member->string : "";
      if (const char* id = std::strstr(key, "id")) {
        const char* rest = id + 2;
        if (*rest == '\0') break;
        const long value = leadingInteger(rest);
        if (value >= 0 && value < MARKER_COUNT) m_scales[static_cast<size_t>(value)] = numberOf(member);
      } else if (std::strstr(key, "all") != nullptr) {
        m_scales.fill(numberOf(member));
      }
    }
  }
  cJSON_Delete(root);
}

}  // namespace orvexAR
