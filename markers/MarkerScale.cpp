#include "markers/MarkerScale.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdlib>
#include <limits>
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

/// The member's number as a float in `value` (0 for a member that is not a
/// number); false for a number beyond float's range, which sets no scale.
bool numberOf(const cJSON* member, float* value) {
  if (!cJSON_IsNumber(member)) {
    *value = 0.0f;
    return true;
  }
  const double number = member->valuedouble;
  if (!std::isfinite(number) || std::fabs(number) > static_cast<double>(std::numeric_limits<float>::max())) {
    return false;
  }
  *value = static_cast<float>(number);
  return true;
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
        float scale = 0.0f;
        if (value >= 0 && value < MARKER_COUNT && numberOf(member, &scale)) {
          m_scales[static_cast<size_t>(value)] = scale;
        }
      } else if (std::strstr(key, "all") != nullptr) {
        float scale = 0.0f;
        if (numberOf(member, &scale)) m_scales.fill(scale);
      }
    }
  }
  cJSON_Delete(root);
}

}  // namespace orvexAR
