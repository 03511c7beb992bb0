/*
 * Turns the command line of the replay into a ReplayOptions and builds the usage text, both from
 * one table of options. parseArguments walks the arguments, looks each option up in that table,
 * gathers its value and hands it to the entry's own function, which checks and stores it or says
 * why not. Rules that tie several options together are checked only after the walk, so the order
 * of the arguments doesn't matter to them. usage prints the same table, so a new entry is both
 * parsed and listed.
 */
#include "tools/replay/Options.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "runtime/TrackerType.h"
#include "tests/support/CameraPath.h"
#include "tests/support/RoomScene.h"
#include "tools/replay/Sources.h"

namespace orvexAR::replay {

namespace {

/// Checks and stores the value of one option (empty for a flag); false with
/// `why` set (what is wrong with the value) when it is not accepted.
using ApplyOption = bool (*)(const std::string& value, ReplayOptions* options, std::string* why);

// One table entry. The valueName does more than label the usage text: parseArguments takes no
// argument when it is null, one when it is a single word and two when it contains a space.
struct Option {
  // Compared whole with the argument, so it includes the leading dashes.
  const char* name;
  /// Name of the value in the usage text; null for a flag without a value.
  const char* valueName;
  /// Usage text; further lines after '\n'.
  std::string help;
  // A plain function pointer, so the lambdas of the table can't capture anything; what they learn
  // goes into the ReplayOptions they are given.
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
    // The empty name means "unknown": --tracker refuses every number that ends up here. A new
    // tracker type therefore needs a case above before the command line accepts it.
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
  // strtol sets errno on overflow but doesn't clear it on success, so an ERANGE left by an earlier
  // call would make a good number fail the range test below.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // strtol stops at the first character it can't use, so for "12ab" end is not the end of the
  // text. An empty text would pass that comparison and needs its own test, which also has to come
  // first. A leading space or plus sign is refused here because strtol would accept it; a minus
  // sign goes on to the range test.
  if (text.empty() || end != text.c_str() + text.size() || text[0] == ' ' || text[0] == '+') {
    *why = "not a whole number";
    return false;
  }
  // ERANGE matters where long has 32 bits: an overflowing text then yields the same value as
  // INT_MAX and would pass a limit of INT_MAX. out is written only after this test, so a refused
  // value leaves the caller's number as it was.
  if (errno == ERANGE || value < min || value > max) {
    *why = "must be from " + std::to_string(min) + " to " + std::to_string(max) + unit;
    return false;
  }
  *out = static_cast<int>(value);
  return true;
}

/// "a, b, c".
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// Built once, on the first call, because the help texts are put together from the tracker, scene
// and path names. The entries stay in place until the program ends, so findOption can return
// pointers to them. Their order is the order in the usage text.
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
         // parseColorFormat signals an unknown text with 0, which is why 0 can't be stored as a
         // format.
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
         // The name is looked up only when the number parsed; otherwise type would still be 0.
         // Either failure ends in the same message, which replaces the one from parseWhole.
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
         // Appended, so repeated options keep their order on the command line. The text isn't
         // checked here, and an empty one is accepted.
         options->trackerData.push_back(value);
         return true;
       }},
      {"--data-at", "N TEXT", "tracker data TEXT handed in before input N (1 for the first; repeatable)",
       [](const std::string& value, ReplayOptions* options, std::string* why) {
         // The parser joins the two values with one space; N has none.
         const size_t space = value.find(' ');
         // Only the first space separates the two parts, so TEXT may contain spaces: "3 load a b"
         // gives frame 3 and the text "load a b".
         int frame = 0;
         if (!parseWhole(value.substr(0, space), 1, INT_MAX, "", &frame, why)) return false;
         options->dataAt.emplace_back(frame, value.substr(space + 1));
         return true;
       }},
      {"--option", "N",
       "tracking option set after the tracker starts (repeatable, in order): 1 normal, 2 "
       "extended, 4 multi-target, 128 enhanced marker tracking, 8 jitter filtering on, 16 off",
       [](const std::string& value, ReplayOptions* options, std::string* why) {
         int option = 0;
         if (!parseWhole(value, 1, INT_MAX, "", &option, why)) return false;
         // Stored as given: a positive number that the help text doesn't list is accepted too.
         options->trackingOptions.push_back(option);
         return true;
       }},
      {"--qr", "TEXT",
       "built-in sequence: TEXT as a QR code on the middle of the photo (read it with "
       "--tracker 1); with --tracker 64 the text of the tracked code",
       [](const std::string& value, ReplayOptions* options, std::string* why) {
         // parseArguments takes an empty qrText to mean that --qr wasn't given, so an empty value
         // would slip past its checks. The same holds for --attitude, --truth and --score.
         if (value.empty()) {
           *why = "needs a text";
           return false;
         }
         options->qrText = value;
         return true;
       }},
      {"--attitude", "FILE",
       "replay FILE's attitude samples (a time and nine matrix elements a line) through the "
       "sensor device at 100 Hz while the frames are pushed",
       [](const std::string& value, ReplayOptions* options, std::string* why) {
         if (value.empty()) {
           *why = "needs a file name";
           return false;
         }
         options->attitudePath = value;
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
         // parseWhole writes straight into the option and only on success, so a refused value
         // leaves the default in place.
         return parseWhole(value, 1, INT_MAX, "", &options->maxFrames, why);
       }},
      {"--size", "WxH", "size of the built-in sequence or a rendered scene (default 640x480, 16 to 8192)",
       [](const std::string& value, ReplayOptions* options, std::string* why) {
         const size_t x = value.find('x');
         int w = 0;
         int h = 0;
         // The test for a missing 'x' has to come first. A second 'x' fails as well: "640x480x2"
         // leaves "480x2" for the height, which is not a whole number.
         if (x == std::string::npos || !parseWhole(value.substr(0, x), 16, 8192, "", &w, why) ||
             !parseWhole(value.substr(x + 1), 16, 8192, "", &h, why)) {
           *why = "not a size WxH with each side from 16 to 8192";
           return false;
         }
         // Odd sides are rounded down to even ones, 641x481 to 640x480, since NV12, NV21 and I420
         // store colour at half the width and height. The result can't drop below 16, as 16 is
         // even itself.
         options->width = w & ~1;
         options->height = h & ~1;
         return true;
       }},
      {"--timeout", "MS", "longest wait for one frame to be tracked (default 10000)",
       [](const std::string& value, ReplayOptions* options, std::string* why) {
         return parseWhole(value, 1, 3600000, " ms", &options->frameTimeoutMs, why);
       }},
      {"--fps", "N",
       "push at most N frames a second (0, the default: each as soon as the previous one is "
       "tracked)",
       [](const std::string& value, ReplayOptions* options, std::string* why) {
         // The range starts at 0 here, because 0 is a valid setting that means no pacing.
         return parseWhole(value, 0, 1000, "", &options->fps, why);
       }},
      {"--no-progress", nullptr, "never show progress",
       [](const std::string&, ReplayOptions* options, std::string*) {
         options->progress = false;
         return true;
       }},
      {"--scene", "NAME:PATH",
       "render room scene NAME along camera path PATH instead of an input (at --size, in "
       "the projection of the tracker's mode: focal length = width, 0.8125 x width for 8, 512 "
       "and 8192), pushing its attitude samples; scenes: " +
           joined(test::RoomScene::sceneNames()) + "; paths: " + joined(test::CameraPath::pathNames()),
       [](const std::string& value, ReplayOptions* options, std::string* why) {
         const size_t colon = value.find(':');
         const auto& scenes = test::RoomScene::sceneNames();
         const auto& paths = test::CameraPath::pathNames();
         // The missing colon is tested first: npos + 1 wraps to 0, so without this test both
         // lookups would see the whole text, and a name present in both lists would pass.
         if (colon == std::string::npos ||
             std::find(scenes.begin(), scenes.end(), value.substr(0, colon)) == scenes.end() ||
             std::find(paths.begin(), paths.end(), value.substr(colon + 1)) == paths.end()) {
           *why = "not NAME:PATH with a scene of " + joined(scenes) + " and a path of " + joined(paths);
           return false;
         }
         // Kept in one piece with its colon; a non-empty scene is also how parseArguments knows
         // that --scene was given.
         options->scene = value;
         return true;
       }},
      {"--no-attitude", nullptr, "with --scene: push no attitude samples",
       [](const std::string&, ReplayOptions* options, std::string*) {
         // parseArguments reads false as "--no-attitude was given". This relies on attitude being
         // true by default; otherwise each run without --scene would be refused.
         options->attitude = false;
         return true;
       }},
      {"--truth", "FILE",
       "with --scene: write its ground truth (CSV: frame, timestamp_us, world-to-camera R row by "
       "row, t)",
       [](const std::string& value, ReplayOptions* options, std::string* why) {
         if (value.empty()) {
           *why = "needs a file name";
           return false;
         }
         options->truthPath = value;
         return true;
       }},
      {"--find-surface", "N", "ask for a surface before input N (1 for the first)",
       [](const std::string& value, ReplayOptions* options, std::string* why) {
         return parseWhole(value, 1, INT_MAX, "", &options->findSurfaceFrame, why);
       }},
      {"--save-map", "PATH",
       "save the surface data (the map the tracker built) to PATH after the last frame, before the "
       "tracker stops",
       [](const std::string& value, ReplayOptions* options, std::string* why) {
         if (value.empty()) {
           *why = "needs a file path";
           return false;
         }
         options->saveMapPath = value;
         return true;
       }},
      {"--reload", "PATH",
       "track the frames with an object tracker of the replay's own (not the tracker manager's), "
       "loaded with the stored map PATH (a vxMap file, as --save-map writes)",
       [](const std::string& value, ReplayOptions* options, std::string* why) {
         if (value.empty()) {
           *why = "needs a file path";
           return false;
         }
         options->reloadPath = value;
         return true;
       }},
      {"--score", "NAME", "with --scene: score the trackable named NAME (default: the first)",
       [](const std::string& value, ReplayOptions* options, std::string* why) {
         if (value.empty()) {
           *why = "needs a trackable name";
           return false;
         }
         options->scoreName = value;
         return true;
       }},
  };
  return table;
}

const Option* findOption(const std::string& name) {
  for (const Option& option : optionTable()) {
    // Compares the characters, not the pointers, and needs the full name: neither a shortened
    // option nor "--fps=30" is found.
    if (name == option.name) return &option;
  }
  return nullptr;
}

/// `text` broken at spaces into lines of at most `width` characters, each
/// line after the first indented by `indent` spaces; '\n' keeps its break.
std::string wrapped(const std::string& text, size_t width, size_t indent) {
  // column counts the characters of the current line without its indent, so width applies to the
  // text alone.
  std::string out;
  size_t column = 0;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find_first_of(" \n", at);
    const std::string word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // The 1 is the space before the word. With width 58 and column 50, a word of 7 characters
    // still fits (50 + 1 + 7 = 58) and one of 8 moves to the next line. Words are not split, and
    // at column 0 a word is placed whatever its length.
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
    // A break in the text resets the column just as a wrapped line does, so the next word starts
    // without a space before it.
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
  // The help texts start at this column and get the remaining 80 - 22 = 58 characters. The lines
  // written by hand in this function are aligned to the same column and need changing along with
  // it.
  constexpr size_t HELP_COLUMN = 22;
  constexpr size_t LINE_WIDTH = 80;
  std::string text =
      "usage: orvex_replay [options] [INPUT]\n"
      "  INPUT               video file, image folder or recorded-frames file (.dat);\n"
      "                      without it a built-in sequence of graf1.png is replayed;\n"
      "                      with --tracker 4 one of the 12-marker board on a white\n"
      "                      card (40 mm squares, marker scale 0.04); with --tracker 64\n"
      "                      one of a QR code on the photo (pans, tilts, a fly-in,\n"
      "                      leaving the view and coming back)\n";
  for (const Option& option : optionTable()) {
    std::string head = std::string("  ") + option.name;
    if (option.valueName != nullptr) head += std::string(" ") + option.valueName;
    // Pads to the help column only if at least two spaces remain. A head of 20 characters gets 2;
    // one of 21 would get a single space, so its help starts on the next line instead.
    head += head.size() + 1 < HELP_COLUMN ? std::string(HELP_COLUMN - head.size(), ' ')
                                          : "\n" + std::string(HELP_COLUMN, ' ');
    text += head + wrapped(option.help, LINE_WIDTH - HELP_COLUMN, HELP_COLUMN) + "\n";
  }
  text +=
      "  --help              this text\n"
      "Standard output carries one JSON line per replayed frame: the input's\n"
      "number (from 1), the engine's frame index, the timestamp and each\n"
      "trackable's type, id, name and pose (16 floats, column-major); markers also\n"
      "their width and height (the marker scale), QR codes theirs (1: their\n"
      "translation is in code sides). Diagnostics go to standard error. With\n"
      "--scene a closing JSON line follows: tracked fraction, ATE (m)\n"
      "and scale drift of the scored trackable's camera centres after a similarity\n"
      "fit to the truth (null when none can be fitted), and the median and 95th\n"
      "percentile time from push to processed (ms). Exit code 0\n"
      "when frames were replayed, 1 when none was or the replay failed, 2 for a\n"
      "command line that is not accepted.\n";
  return text;
}

// Values are stored while the arguments are read, so after ERROR the options may be partly filled
// in. When an option with a single value is repeated, the last one wins.
ParseOutcome parseArguments(int argc, const char* const* argv, ReplayOptions* options,
                            std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Returns at once: an error in an earlier argument is reported before this is reached, while
    // later arguments aren't looked at.
    if (arg == "--help" || arg == "-h") return ParseOutcome::HELP;
    // A single "-" is not an option and counts as the input.
    if (arg.size() > 1 && arg[0] == '-') {
      const Option* option = findOption(arg);
      if (option == nullptr) {
        *error = "replay: unknown option " + arg + " (--help lists the options)";
        return ParseOutcome::ERROR;
      }
      std::string value;
      if (option->valueName != nullptr) {
        // A value name of two words ("N TEXT") takes two arguments.
        const int count = std::string(option->valueName).find(' ') == std::string::npos ? 1 : 2;
        // Makes sure that all values exist before any is read. With argc 4 and --data-at at i = 2,
        // 2 + 2 >= 4 holds: one value is there, but two are needed.
        if (i + count >= argc) {
          *error = "replay: " + arg + " needs a value " + option->valueName;
          return ParseOutcome::ERROR;
        }
        // Takes the next argument whatever it looks like, so "--fps -1" reaches the range test of
        // the option, and "--capture --help" names a file.
        value = argv[++i];
        if (count == 2) value += std::string(" ") + argv[++i];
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
  // These checks wait until the loop has finished, because the conflicting options may come in
  // either order.
  if (!options->qrText.empty() && !options->input.empty()) {
    *error = "replay: --qr draws on the built-in sequence; leave out the input " + options->input;
    return ParseOutcome::ERROR;
  }
  if (!options->scene.empty() && (!options->input.empty() || !options->qrText.empty())) {
    *error = "replay: --scene renders its own frames; leave out " +
             (options->input.empty() ? std::string("--qr") : "the input " + options->input);
    return ParseOutcome::ERROR;
  }
  // Only one source may deliver attitude samples. With --no-attitude the scene delivers none, and
  // a file given with --attitude is then accepted.
  if (!options->scene.empty() && options->attitude && !options->attitudePath.empty()) {
    *error = "replay: --attitude with --scene: the scene pushes its own samples; add --no-attitude";
    return ParseOutcome::ERROR;
  }
  // These three settings have a meaning only for a rendered scene, so without one they are
  // refused, not silently ignored.
  if (options->scene.empty() && (!options->attitude || !options->truthPath.empty() || !options->scoreName.empty())) {
    *error = "replay: --no-attitude, --truth and --score go with --scene";
    return ParseOutcome::ERROR;
  }
  return ParseOutcome::RUN;
}

}  // namespace orvexAR::replay
