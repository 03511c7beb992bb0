#include "runtime/CameraDeviceCalibrationFile.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

namespace orvexAR {
namespace {

/// Longest token that can still be a number of the file.
constexpr size_t MAX_TOKEN_LENGTH = 64;
/// Values in the file: width, height, fx, fy, px, py, k1 to k4.
constexpr int VALUE_COUNT = 10;
/// Values that must be present (width to py).
constexpr int REQUIRED_COUNT = 6;

const char* const VALUE_NAMES[VALUE_COUNT] = {"width", "height", "fx", "fy", "px",
                                              "py",    "k1",     "k2", "k3", "k4"};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

bool isSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

/// Reads the next white-space separated token; false at the end of the file.
/// Reading stops at the first character past MAX_TOKEN_LENGTH, with
/// `tooLong` set: a file without white space (a device, a binary) ends the
/// read there instead of being read to its end.
bool nextToken(std::FILE* f, std::string& token, bool& tooLong) {
  token.clear();
  tooLong = false;
  int c = std::fgetc(f);
  while (c != EOF && isSpace(c)) c = std::fgetc(f);
  if (c == EOF) return false;
  while (c != EOF && !isSpace(c)) {
    if (token.size() == MAX_TOKEN_LENGTH) {
      tooLong = true;
      return true;
    }
    token.push_back(static_cast<char>(c));
    c = std::fgetc(f);
  }
  return true;
}

/// Skips one leading '+', which the conversions below do not take.
const char* numberStart(const std::string& token) {
  return (token.size() > 1 && token[0] == '+') ? token.data() + 1 : token.data();
}

bool parseInt(const std::string& token, int& value) {
  const char* first = numberStart(token);
  const char* last = token.data() + token.size();
  const auto result = std::from_chars(first, last, value);
  return result.ec == std::errc() && result.ptr == last;
}

bool parseFloat(const std::string& token, float& value) {
  const char* first = numberStart(token);
  const char* last = token.data() + token.size();
  const auto result = std::from_chars(first, last, value, std::chars_format::general);
  return result.ec == std::errc() && result.ptr == last && std::isfinite(value);
}

}  // namespace

bool readCalibrationFile(const char* path, OrvexCalibrationData& out, std::string& reason) {
  if (path == nullptr) {
    reason = "no path given";
    return false;
  }
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "r"));
  if (!file) {
    reason = "cannot open the file";
    return false;
  }

  int size[2] = {0, 0};
  float values[VALUE_COUNT] = {};
  std::string token;
  for (int i = 0; i < VALUE_COUNT; ++i) {
    bool tooLong = false;
    if (!nextToken(file.get(), token, tooLong)) {
      if (i < REQUIRED_COUNT) {
        reason = std::string("the file ends before ") + VALUE_NAMES[i];
        return false;
      }
      break;  // k1 to k4 may be left out
    }
    if (tooLong) {
      reason = std::string(VALUE_NAMES[i]) + " is longer than " +
               std::to_string(MAX_TOKEN_LENGTH) + " characters";
      return false;
    }
    const bool ok = i < 2 ? parseInt(token, size[i]) : parseFloat(token, values[i]);
    if (!ok) {
      reason = std::string(VALUE_NAMES[i]) + " is not a number";
      return false;
    }
    if (i < 2 ? size[i] <= 0 : (i < 4 && !(values[i] > 0.0f))) {
      reason = std::string(VALUE_NAMES[i]) + " is not positive";
      return false;
    }
  }

  out = OrvexCalibrationData{};
  out.width = size[0];
  out.height = size[1];
  out.fx = values[2];
  out.fy = values[3];
  out.px = values[4];
  out.py = values[5];
  for (int k = 0; k < 4; ++k) out.distortion[k] = values[6 + k];
  out.distortion[4] = 0.0f;
  return true;
}

}  // namespace orvexAR
