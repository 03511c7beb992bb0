#include "tools/replay/Replay.h"

#include <orvexAR/CameraDevice.h>
#include <orvexAR/SensorDevice.h>
#include <orvexAR/TrackerManager.h>

#include <opencv2/imgcodecs.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "runtime/ProjectionMatrix.h"
#include "runtime/Trackable.h"
#include "runtime/TrackedFrame.h"
#include "runtime/TrackingState.h"
#include "tests/support/TrajectoryScore.h"
#include "tools/replay/Overlay.h"
#include "tools/replay/SceneSource.h"
#include "tools/replay/Sources.h"

namespace orvexAR::replay {

namespace {

/// Name of the built-in sequence's photo among the sample photos.
constexpr const char* DEFAULT_PHOTO = "graf1.png";
/// Inputs at least this long show progress on a terminal.
constexpr int PROGRESS_MIN_FRAMES = 30;

/// JSON string literal of `text`.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof(buffer), "\\u%04x", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string number(float value) {
  if (!std::isfinite(value)) return "null";
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%.6g", static_cast<double>(value));
  return buffer;
}

/// The tracked frame bound to `state`: its camera frame's timestamp, or
/// false when nothing is bound.
bool boundTimestamp(TrackingState* state, uint64_t* timestamp) {
  auto* impl = dynamic_cast<TrackingStateImpl*>(state);
  if (impl == nullptr || impl->getTrackedFrame() == nullptr) return false;
  const CameraFrame* frame = impl->getTrackedFrame()->getCameraFrame();
  if (frame == nullptr) return false;
  *timestamp = frame->getTimestamp();
  return true;
}

int frameIndexOf(TrackingState* state) {
  auto* impl = dynamic_cast<TrackingStateImpl*>(state);
  if (impl == nullptr || impl->getTrackedFrame() == nullptr) return 0;
  const CameraFrame* frame = impl->getTrackedFrame()->getCameraFrame();
  return frame != nullptr ? frame->getFrameIndex() : 0;
}

/// The world-to-camera pose of the scored trackable: the one named `name`,
/// or the first when `name` is empty; none when it is not tracked.
std::optional<test::ScenePose> scoredPose(ITrackingResult* trackables, const std::string& name) {
  const int count = trackables != nullptr ? trackables->getCount() : 0;
  for (int i = 0; i < count; ++i) {
    ITrackable* t = trackables->getTrackable(i);
    if (!name.empty() && (t->getName() == nullptr || name != t->getName())) continue;
    const float* m = t->getPose();
    test::ScenePose pose;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) pose.R(r, c) = m[c * 4 + r];
      pose.t(r) = m[12 + r];
    }
    if (!pose.R.allFinite() || !pose.t.allFinite()) return std::nullopt;
    return pose;
  }
  return std::nullopt;
}

std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace

std::string testDataDir() {
  if (const char* env = std::getenv("ORVEX_TESTDATA_DIR"); env != nullptr && env[0] != '\0') return env;
  if (const char* home = std::getenv("HOME"); home != nullptr) return std::string(home) + "/.cache/orvex-testdata";
  return "";
}

std::string testDataPath(const std::string& name) { return testDataDir() + "/" + name; }

std::string usage() {
  return "usage: orvex_replay [options] [INPUT]\n"
         "  INPUT               video file, image folder or recorded-frames file (.dat);\n"
         "                      without it a built-in sequence of graf1.png is replayed\n"
         "  --format F          pushed pixel format: 1-6 or rgb, nv12, nv21, i420, gray, rgba\n"
         "                      (default nv12, what a phone camera delivers)\n"
         "  --tracker T         tracker type bit (default 2, planar images)\n"
         "  --data TEXT         tracker data: a map path or a JSON command (repeatable)\n"
         "  --overlay FILE      also write a video with the trackables drawn (.avi)\n"
         "  --frames N          replay at most N frames (built-in sequence: its length)\n"
         "  --size WxH          size of the built-in sequence (default 640x480)\n"
         "  --timeout MS        longest wait for one frame to be tracked (default 10000)\n"
         "  --no-progress       never show progress\n"
         "  --scene NAME:PATH   render scene NAME along camera path PATH instead of an INPUT,\n"
         "                      with the engine's default calibration, pushing its attitude\n"
         "                      samples; scenes: " + join(test::RoomScene::sceneNames()) + ";\n"
         "                      paths: " + join(test::CameraPath::pathNames()) + "\n"
         "  --no-attitude       with --scene: push no attitude samples\n"
         "  --truth FILE        with --scene: write its ground truth (CSV: frame, timestamp_us,\n"
         "                      world-to-camera R row by row, t)\n"
         "  --find-surface N    ask for a surface before frame N (1 for the first)\n"
         "  --score NAME        with --scene: score the trackable NAME (default: the first)\n"
         "Prints one JSON line per tracked frame: frame index, timestamp and each\n"
         "trackable's type, id, name and pose (16 floats, column-major). With --scene a\n"
         "closing line follows: tracked fraction, ATE (m) and scale drift of the scored\n"
         "trackable after a similarity fit to the truth, and the median and 95th\n"
         "percentile time from push to processed (ms).\n";
}

bool parseArguments(int argc, char** argv, ReplayOptions* options, bool* help) {
  *help = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        std::cerr << "replay: " << arg << " needs a value\n";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--help" || arg == "-h") {
      *help = true;
      return true;
    } else if (arg == "--format") {
      if (!value(&v)) return false;
      const int format = parseColorFormat(v);
      if (format == 0) {
        std::cerr << "replay: unknown format " << v << "\n";
        return false;
      }
      options->format = static_cast<ColorFormat>(format);
    } else if (arg == "--tracker") {
      if (!value(&v)) return false;
      options->trackerType = std::atoi(v.c_str());
    } else if (arg == "--data") {
      if (!value(&v)) return false;
      options->trackerData.push_back(v);
    } else if (arg == "--overlay") {
      if (!value(&options->overlayPath)) return false;
    } else if (arg == "--frames") {
      if (!value(&v)) return false;
      options->maxFrames = std::max(0, std::atoi(v.c_str()));
    } else if (arg == "--size") {
      if (!value(&v)) return false;
      int w = 0, h = 0;
      if (std::sscanf(v.c_str(), "%dx%d", &w, &h) != 2 || w < 16 || h < 16 || w > 8192 || h > 8192) {
        std::cerr << "replay: bad size " << v << "\n";
        return false;
      }
      options->width = w & ~1;
      options->height = h & ~1;
    } else if (arg == "--timeout") {
      if (!value(&v)) return false;
      options->frameTimeoutMs = std::max(1, std::atoi(v.c_str()));
    } else if (arg == "--no-progress") {
      options->progress = false;
    } else if (arg == "--scene") {
      if (!value(&options->scene)) return false;
    } else if (arg == "--no-attitude") {
      options->attitude = false;
    } else if (arg == "--truth") {
      if (!value(&options->truthPath)) return false;
    } else if (arg == "--find-surface") {
      if (!value(&v)) return false;
      options->findSurfaceFrame = std::max(0, std::atoi(v.c_str()));
    } else if (arg == "--score") {
      if (!value(&options->scoreName)) return false;
    } else if (!arg.empty() && arg[0] == '-') {
      std::cerr << "replay: unknown option " << arg << "\n";
      return false;
    } else if (options->input.empty()) {
      options->input = arg;
    } else {
      std::cerr << "replay: more than one input\n";
      return false;
    }
  }
  return true;
}

int runReplay(const ReplayOptions& options, std::ostream& out) {
  std::unique_ptr<FrameSource> source;
  std::vector<std::string> trackerData = options.trackerData;
  if (options.input.empty() && options.scene.empty()) {
    const std::string photoPath = testDataPath(DEFAULT_PHOTO);
    cv::Mat photo = cv::imread(photoPath, cv::IMREAD_COLOR);
    if (photo.empty()) {
      std::cerr << "replay: missing " << photoPath
                << "; run scripts/fetch-testdata.sh (or set ORVEX_TESTDATA_DIR)\n";
      return 1;
    }
    const int frames = options.maxFrames > 0 ? options.maxFrames : DEFAULT_SEQUENCE_FRAMES;
    source = makeDefaultSequence(photo, options.width, options.height, frames);
    if (trackerData.empty()) {
      trackerData.push_back("{\"image\":{\"image_path\":" + quoted(photoPath) +
                            ",\"image_width\":" + number(static_cast<float>(DEFAULT_PHOTO_WIDTH)) +
                            "}}");
    }
  } else if (options.scene.empty()) {
    source = openSource(options.input);
    if (!source) return 1;
  }
  SceneSource* scene = nullptr;
  if (!options.scene.empty()) {
    if (!options.input.empty()) {
      std::cerr << "replay: --scene replaces an input\n";
      return 1;
    }
    std::string error;
    std::unique_ptr<SceneSource> rendered =
        SceneSource::open(options.scene, testDataDir(), options.width, options.height, options.attitude, &error);
    if (!rendered) {
      std::cerr << "replay: " << error << "\n";
      return 1;
    }
    scene = rendered.get();
    source = std::move(rendered);
  }
  std::vector<test::TruthRow> truth;
  std::vector<std::optional<test::ScenePose>> estimate;
  std::vector<double> processMs;

  TrackerManager* manager = TrackerManager::getInstance();
  CameraDevice* camera = CameraDevice::getInstance();
  SensorDevice* sensor = SensorDevice::getInstance();
  manager->startTracker(options.trackerType);
  for (const std::string& data : trackerData) manager->addTrackerData(data.c_str(), false);
  manager->loadTrackerData();

  OverlayWriter overlay;
  const int total = options.maxFrames > 0 && source->count() > 0
                        ? std::min(options.maxFrames, source->count())
                        : (options.maxFrames > 0 ? options.maxFrames : source->count());
  const bool showProgress = options.progress && isatty(STDERR_FILENO) != 0 &&
                            (total == 0 || total >= PROGRESS_MIN_FRAMES);
  int result = 0;
  int pushed = 0;
  SourceFrame frame;
  while ((options.maxFrames == 0 || pushed < options.maxFrames) && source->next(&frame)) {
    cv::Mat image = frame.image;
    const ColorFormat format = options.format;
    const bool subsampled = format == COLOR_FORMAT_YUV420SP_NV12 ||
                            format == COLOR_FORMAT_YUV420SP_NV21 || format == COLOR_FORMAT_YUV420P;
    if (subsampled && (image.cols % 2 != 0 || image.rows % 2 != 0)) {
      image = image(cv::Rect(0, 0, image.cols & ~1, image.rows & ~1)).clone();
    }
    if (image.cols <= 0 || image.rows <= 0) continue;
    const std::vector<unsigned char> bytes = convertFrame(image, format);
    if (ProjectionMatrix::getInstance().getScreenWidth() != image.cols ||
        ProjectionMatrix::getInstance().getScreenHeight() != image.rows) {
      ProjectionMatrix::getInstance().setScreenSize(image.cols, image.rows);
    }
    if (frame.hasSample) sensor->setNewSensorData(frame.sample.data());
    if (options.findSurfaceFrame == pushed + 1) manager->findSurface();
    // A timestamp that is new for every frame tells the replay when the
    // tracking state shows this frame.
    const uint64_t timestamp = frame.timestamp + static_cast<uint64_t>(pushed) + 1;
    if (!camera->setNewFrameAndTimestamp(bytes.data(), static_cast<int>(bytes.size()), image.cols,
                                         image.rows, format, timestamp)) {
      std::cerr << "replay: the camera device refused frame " << pushed << "\n";
      result = 1;
      break;
    }
    ++pushed;

    TrackingState* state = nullptr;
    uint64_t bound = 0;
    const auto pushedAt = std::chrono::steady_clock::now();
    const auto deadline = pushedAt + std::chrono::milliseconds(options.frameTimeoutMs);
    for (;;) {
      state = manager->updateTrackingState();
      if (boundTimestamp(state, &bound) && bound == timestamp) break;
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (bound != timestamp) {
      std::cerr << "replay: frame " << pushed << " was not tracked within "
                << options.frameTimeoutMs << " ms\n";
      result = 1;
      break;
    }

    processMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pushedAt).count());

    std::ostringstream line;
    line << "{\"frame\":" << frameIndexOf(state) << ",\"timestamp\":" << timestamp
         << ",\"trackables\":[";
    std::vector<OverlayTrackable> drawn;
    ITrackingResult* trackables = state->getTrackingResult();
    const int count = trackables != nullptr ? trackables->getCount() : 0;
    for (int i = 0; i < count; ++i) {
      ITrackable* t = trackables->getTrackable(i);
      auto* internal = dynamic_cast<Trackable*>(t);
      line << (i > 0 ? "," : "") << "{\"type\":" << quoted(internal ? internal->getType() : "")
           << ",\"id\":" << quoted(t->getId()) << ",\"name\":" << quoted(t->getName())
           << ",\"pose\":[";
      OverlayTrackable o;
      for (int k = 0; k < 16; ++k) {
        o.pose[static_cast<size_t>(k)] = t->getPose()[k];
        line << (k > 0 ? "," : "") << number(t->getPose()[k]);
      }
      line << "]}";
      o.width = t->getWidth();
      o.height = t->getHeight();
      drawn.push_back(o);
    }
    line << "]}";
    out << line.str() << "\n";
    if (scene != nullptr) {
      truth.push_back(scene->truth(pushed - 1));
      estimate.push_back(scoredPose(trackables, options.scoreName));
    }

    if (!options.overlayPath.empty()) {
      if (!overlay.isOpen() && !overlay.open(options.overlayPath, image.cols, image.rows)) {
        result = 1;
        break;
      }
      overlay.write(image, drawn, camera->getProjectionMatrix());
    }
    if (showProgress) {
      if (total > 0) {
        std::fprintf(stderr, "\rframe %d / %d", pushed, total);
      } else {
        std::fprintf(stderr, "\rframe %d", pushed);
      }
    }
  }
  if (showProgress) std::fprintf(stderr, "\n");
  if (scene != nullptr) {
    std::vector<test::ScenePose> poses;
    for (const test::TruthRow& row : truth) poses.push_back(row.pose);
    out << test::summaryLine(test::scoreTrajectory(estimate, poses), processMs) << "\n";
    if (!options.truthPath.empty() && !test::writeTruthCsv(truth, options.truthPath)) {
      std::cerr << "replay: cannot write " << options.truthPath << "\n";
      result = 1;
    }
  }
  out.flush();
  manager->stopTracker();
  manager->destroyTracker();
  return result;
}

}  // namespace orvexAR::replay
