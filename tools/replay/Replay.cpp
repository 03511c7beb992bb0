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
#include <sstream>
#include <thread>

#include "platform/ios/capture/HostCaptureSystem.h"
#include "platform/ios/iOSCameraController.h"
#include "runtime/CameraFrameCache.h"
#include "runtime/ProjectionMatrix.h"
#include "runtime/Trackable.h"
#include "runtime/TrackedFrame.h"
#include "runtime/TrackingState.h"
#include "tools/replay/Overlay.h"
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

/// The tracker data of the built-in sequence: its photo as an image target.
std::string defaultImageData(const std::string& photoPath) {
  return "{\"image\":{\"image_path\":" + quoted(photoPath) +
         ",\"image_width\":" + number(static_cast<float>(DEFAULT_PHOTO_WIDTH)) + "}}";
}

/// The JSON line of the tracked frame bound to `state`; the trackables'
/// poses and sizes also go to `drawn`.
std::string trackingLine(TrackingState* state, uint64_t timestamp,
                         std::vector<OverlayTrackable>* drawn) {
  std::ostringstream line;
  line << "{\"frame\":" << frameIndexOf(state) << ",\"timestamp\":" << timestamp
       << ",\"trackables\":[";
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
    drawn->push_back(o);
  }
  line << "]}";
  return line.str();
}

}  // namespace

std::string testDataPath(const std::string& name) {
  std::string dir;
  if (const char* env = std::getenv("ORVEX_TESTDATA_DIR"); env != nullptr && env[0] != '\0') {
    dir = env;
  } else if (const char* home = std::getenv("HOME"); home != nullptr) {
    dir = std::string(home) + "/.cache/orvex-testdata";
  }
  return dir + "/" + name;
}

std::string usage() {
  return "usage: orvex_replay [options] [INPUT]\n"
         "  INPUT               video file, image folder or recorded-frames file (.dat);\n"
         "                      without it a built-in sequence of graf1.png is replayed\n"
         "  --capture FILE      play the video FILE as a camera (paced by its timestamps) and\n"
         "                      start the camera device on it; one line per processed frame\n"
         "  --format F          pushed pixel format: 1-6 or rgb, nv12, nv21, i420, gray, rgba\n"
         "                      (default nv12, what a phone camera delivers)\n"
         "  --tracker T         tracker type bit (default 2, planar images)\n"
         "  --data TEXT         tracker data: a map path or a JSON command (repeatable)\n"
         "  --overlay FILE      also write a video with the trackables drawn (.avi)\n"
         "  --frames N          replay at most N frames (built-in sequence: its length)\n"
         "  --size WxH          size of the built-in sequence (default 640x480)\n"
         "  --timeout MS        longest wait for one frame to be tracked (default 10000)\n"
         "  --no-progress       never show progress\n"
         "Prints one JSON line per tracked frame: frame index, timestamp and each\n"
         "trackable's type, id, name and pose (16 floats, column-major).\n";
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
    } else if (arg == "--capture") {
      if (!value(&options->capturePath)) return false;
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
  if (!options.capturePath.empty()) return runCaptureReplay(options, out);
  std::unique_ptr<FrameSource> source;
  std::vector<std::string> trackerData = options.trackerData;
  if (options.input.empty()) {
    const std::string photoPath = testDataPath(DEFAULT_PHOTO);
    cv::Mat photo = cv::imread(photoPath, cv::IMREAD_COLOR);
    if (photo.empty()) {
      std::cerr << "replay: missing " << photoPath
                << "; run scripts/fetch-testdata.sh (or set ORVEX_TESTDATA_DIR)\n";
      return 1;
    }
    const int frames = options.maxFrames > 0 ? options.maxFrames : DEFAULT_SEQUENCE_FRAMES;
    source = makeDefaultSequence(photo, options.width, options.height, frames);
    if (trackerData.empty()) trackerData.push_back(defaultImageData(photoPath));
  } else {
    source = openSource(options.input);
    if (!source) return 1;
  }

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
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options.frameTimeoutMs);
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

    std::vector<OverlayTrackable> drawn;
    out << trackingLine(state, timestamp, &drawn) << "\n";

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
  out.flush();
  manager->stopTracker();
  manager->destroyTracker();
  return result;
}

int runCaptureReplay(const ReplayOptions& options, std::ostream& out) {
  capture::HostCaptureSystem& system = capture::HostCaptureSystem::instance();
  std::string error;
  std::shared_ptr<capture::FileCaptureDevice> device =
      system.addVideoFile(options.capturePath, true, nullptr, &error);
  if (!device) {
    std::cerr << "replay: " << error << "\n";
    return 1;
  }
  // The camera index of the file among the video devices.
  int cameraIndex = 0;
  for (const auto& candidate : system.devices()) {
    if (candidate == device) break;
    if (candidate->hasVideo()) ++cameraIndex;
  }
  std::vector<std::string> trackerData = options.trackerData;
  if (trackerData.empty()) trackerData.push_back(defaultImageData(testDataPath(DEFAULT_PHOTO)));

  TrackerManager* manager = TrackerManager::getInstance();
  CameraDevice* camera = CameraDevice::getInstance();
  manager->startTracker(options.trackerType);
  for (const std::string& data : trackerData) manager->addTrackerData(data.c_str(), false);
  manager->loadTrackerData();

  // The frame size is the preset the camera settles on for the video's size.
  capture::CaptureSession probe;
  probe.addInput(capture::CaptureDeviceInput::deviceInputWithDevice(device, &error));
  const capture::SessionPreset preset = iOSCameraController::checkSessionPreset(
      probe, iOSCameraController::FindSimilarSize(device->videoWidth(), device->videoHeight()));
  if (preset != nullptr) ProjectionMatrix::getInstance().setScreenSize(preset->width, preset->height);

  int result = 0;
  const int started = camera->start(cameraIndex, device->videoWidth(), device->videoHeight());
  if (started != 0) {
    std::cerr << "replay: the camera does not start on " << options.capturePath << " (" << started
              << ")\n";
    result = 1;
  }
  // One line for every frame the tracking thread finishes, until the file
  // has ended and its last delivered frame is processed (or stays unprocessed
  // for the frame timeout).
  uint64_t printed = 0;
  bool any = false;
  int lines = 0;
  auto idleSince = std::chrono::steady_clock::now();
  while (result == 0 && (options.maxFrames == 0 || lines < options.maxFrames)) {
    TrackingState* state = manager->updateTrackingState();
    uint64_t bound = 0;
    if (boundTimestamp(state, &bound) && (!any || bound != printed)) {
      std::vector<OverlayTrackable> drawn;
      out << trackingLine(state, bound, &drawn) << "\n";
      printed = bound;
      any = true;
      ++lines;
      idleSince = std::chrono::steady_clock::now();
      continue;
    }
    if (!device->isStreaming()) {
      std::shared_ptr<const CameraFrame> newest = CameraFrameCache::getInstance().getLastFrame();
      if (!newest || (any && newest->getTimestamp() == printed)) break;
      if (std::chrono::steady_clock::now() - idleSince >
          std::chrono::milliseconds(options.frameTimeoutMs)) {
        break;
      }
    } else {
      idleSince = std::chrono::steady_clock::now();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  out.flush();
  camera->stop();
  system.removeVideoFile(device);
  manager->stopTracker();
  manager->destroyTracker();
  return result;
}

}  // namespace orvexAR::replay
