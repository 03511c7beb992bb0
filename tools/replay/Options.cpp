#include "tools/replay/Options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "runtime/TrackerType.h"
#include "tools/replay/Sources.h"

namespace orvexAR::replay {

namespace {

/// Checks and stores the value of one option (empty for a flag); false with
/// `why` set (what is wrong with the value) when it is not accepted.
using ApplyOption = bool (*)(const std::string& value, ReplayOptions* options, std::string* why);

struct Option {
  const char* name;
  /// Name of the value in the usage text; null for a flag without a value.
  const char* valueName;
  /// Usage text; further lines after '\n'.
  std::string help;
  ApplyOption apply;
};

/// What each tracker-type bit tracks, as the usage text lists it.
const char* trackerTypeName(int type) {
  switch (type) {
    case TRACKER_TYPE_CODE_SCANNER: return "code reader";
    case TRACKER_TYPE_IMAGE: return "planar images";
    case TRACKER_TYPE_MARKER: return "square markers";
    case TRACKER_TYPE_OBJECT: return "objects";
    case TRACKER_TYPE_SLAM: return "SLAM";
    case TRACKER_TYPE_INSTANT: return "instant tracking";
    case TRACKER_TYPE_QR_TRACKER: return "QR tracking";
    case TRACKER_TYPE_TABLE_SCANNER: return "tables";
    case TRACKER_TYPE_ZAVOR: return "anchors";
    case TRACKER_TYPE_TABLE_SCANNER_2: return "tables, box off";
    default: return "";
  }
}

/// "1 (code reader), 2 (planar images), ...".
std::string trackerTypeList() {
  std::string list;
  for (int type : ALL_TRACKER_TYPES) {
    if (!list.empty()) list += ", ";
    list += std::to_string(type) + " (" + trackerTypeName(type) + ")";
  }
  return list;
}

/// A whole decimal number from min to max, the whole text; false with `why` set.
bool parseWhole(const std::string& text, long min, long max, const char* unit, int* out,
                std::string* why) {
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || end != text.c_str() + text.size() || text[0] == ' ' || text[0] == '+') {
    *why = "not a whole number";
    return false;
  }
  if (errno == ERANGE || value < min || value > max) {
    *why = "must be from " + std::to_string(min) + " to " + std::to_string(max) + unit;
    return false;
  }
  *out = static_cast<int>(value);
  return true;
}

const std::vector<Option>& optionTable() {
  static const std::vector<Option> table = {
      {"--capture", "FILE",
       "play the video FILE as a camera (paced by its timestamps) and start the camera "
       "device on it; one line per processed frame",
       [](const std::string& value, ReplayOptions* options, std::string* why) {
         if (value.empty()) {
           *why = "needs a file name";
           return false;
         }
         options->capturePath = value;
         return true;
       }},
      {"--format", "F",
       "pushed pixel format: 1-6 or bgr, nv12, nv21, i420, gray, bgra (default nv12, what a "
       "phone camera delivers); bgr and bgra (also called rgb and rgba) push blue first",
       [](const std::string& value, ReplayOptions* options, std::string* why) {
         const int format = parseColorFormat(value);
         if (format == 0) {
           *why = "not a format; use 1-6 or bgr, nv12, nv21, i420, gray, bgra";
           return false;
         }
         options->format = static_cast<ColorFormat>(format);
         return true;
       }},
      {"--tracker", "T", "tracker type (default 2), one of " + trackerTypeList(),
       [](const std::string& value, ReplayOptions* options, std::string* why) {
         int type = 0;
         bool known = parseWhole(value, 1, INT_MAX, "", &type, why);
         known = known && std::string(trackerTypeName(type)).size() > 0;
         if (!known) {
           *why = "not a tracker type; use one of " + trackerTypeList();
           return false;
         }
         options->trackerType = type;
         return true;
       }},
      {"--data", "TEXT", "tracker data: a map path or a JSON command (repeatable)",
       [](const std::string& value, ReplayOptions* options, std::string*) {
         options->trackerData.push_back(value);
         return true;
       }},
      {"--qr", "TEXT",
       "built-in sequence: TEXT as a QR code on the middle of the photo (read it with "
       "--tracker 1)",
       [](const std::string& value, ReplayOptions* options, std::string* why) {
         if (value.empty()) {
           *why = "needs a text";
           return false;
         }
         options->qrText = value;
         return true;
       }},
      {"--overlay", "FILE", "also write a video with the trackables drawn (.avi)",
       [](const std::string& value, ReplayOptions* options, std::string* why) {
         if (value.empty()) {
           *why = "needs a file name";
           return false;
         }
         options->overlayPath = value;
         return true;
       }},
      {"--frames", "N", "replay at most N frames (built-in sequence: its length)",
       [](const std::string& value, ReplayOptions* options, std::string* why) {
         return parseWhole(value, 1, INT_MAX, "", &options->maxFrames, why);
       }},
      {"--size", "WxH", "size of the built-in sequence (default 640x480, 16 to 8192)",
       [](const std::string& value, ReplayOptions* options, std::string* why) {
         const size_t x = value.find('x');
         int w = 0;
         int h = 0;
         if (x == std::string::npos || !parseWhole(value.substr(0, x), 16, 8192, "", &w, why) ||
             !parseWhole(value.substr(x + 1), 16, 8192, "", &h, why)) {
           *why = "not a size WxH with each side from 16 to 8192";
           return false;
         }
         options->width = w & ~1;
         options->height = h & ~1;
         return true;
       }},
      {"--timeout", "MS", "longest wait for one frame to be tracked (default 10000)",
       [](const std::string& value, ReplayOptions* options, std::string* why) {
         return parseWhole(value, 1, 3600000, " ms", &options->frameTimeoutMs, why);
       }},
      {"--no-progress", nullptr, "never show progress",
       [](const std::string&, ReplayOptions* options, std::string*) {
         options->progress = false;
         return true;
       }},
  };
  return table;
}

const Option* findOption(const std::string& name) {
  for (const Option& option : optionTable()) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

/// `text` broken at spaces into lines of at most `width` characters, each
/// line after the first indented by `indent` spaces; '\n' keeps its break.
std::string wrapped(const std::string& text, size_t width, size_t indent) {
  std::string out;
  size_t column = 0;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find_first_of(" \n", at);
    const std::string word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (column > 0 && column + 1 + word.size() > width) {
      out += "\n" + std::string(indent, ' ');
      column = 0;
    } else if (column > 0) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    if (end == std::string::npos) break;
    if (text[end] == '\n') {
      out += "\n" + std::string(indent, ' ');
      column = 0;
    }
    at = end + 1;
  }
  return out;
}

}  // namespace

std::string usage() {
  constexpr size_t HELP_COLUMN = 22;
  constexpr size_t LINE_WIDTH = 80;
  std::string text =
      "usage: orvex_replay [options] [INPUT]\n"
      "  INPUT               video file, image folder or recorded-frames file (.dat);\n"
      "                      without it a built-in sequence of graf1.png is replayed\n";
  for (const Option& option : optionTable()) {
    std::string head = std::string("  ") + option.name;
    if (option.valueName != nullptr) head += std::string(" ") + option.valueName;
    head += head.size() + 1 < HELP_COLUMN ? std::string(HELP_COLUMN - head.size(), ' ')
                                          : "\n" + std::string(HELP_COLUMN, ' ');
    text += head + wrapped(option.help, LINE_WIDTH - HELP_COLUMN, HELP_COLUMN) + "\n";
  }
  text +=
      "  --help              this text\n"
      "Standard output carries one JSON line per replayed frame: the input's\n"
      "number (from 1), the engine's frame index, the timestamp and each\n"
      "trackable's type, id, name and pose (16 floats, column-major). Diagnostics\n"
      "go to standard error. Exit code 0 when frames were replayed, 1 when none\n"
      "was or the replay failed, 2 for a command line that is not accepted.\n";
  return text;
}

ParseOutcome parseArguments(int argc, const char* const* argv, ReplayOptions* options,
                            std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return ParseOutcome::HELP;
    if (arg.size() > 1 && arg[0] == '-') {
      const Option* option = findOption(arg);
      if (option == nullptr) {
        *error = "replay: unknown option " + arg + " (--help lists the options)";
        return ParseOutcome::ERROR;
      }
      std::string value;
      if (option->valueName != nullptr) {
        if (i + 1 >= argc) {
          *error = "replay: " + arg + " needs a value " + option->valueName;
          return ParseOutcome::ERROR;
        }
        value = argv[++i];
      }
      std::string why;
      if (!option->apply(value, options, &why)) {
        *error = "replay: " + arg + " " + value + ": " + why;
        return ParseOutcome::ERROR;
      }
    } else if (options->input.empty()) {
      options->input = arg;
    } else {
      *error = "replay: more than one input (" + options->input + ", " + arg + ")";
      return ParseOutcome::ERROR;
    }
  }
  if (!options->qrText.empty() && !options->input.empty()) {
    *error = "replay: --qr draws on the built-in sequence; leave out the input " + options->input;
    return ParseOutcome::ERROR;
  }
  return ParseOutcome::RUN;
}

}  // namespace orvexAR::replay
