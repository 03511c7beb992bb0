#include "tools/replay/Replay.h"

#include <orvexAR/CameraDevice.h>
#include <orvexAR/GuideInfo.h>
#include <orvexAR/SensorDevice.h>
#include <orvexAR/SurfaceThumbnail.h>
#include <orvexAR/TrackerManager.h>

#include <cjson/cJSON.h>
#include <opencv2/imgcodecs.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Configuration.h"
#include "platform/ios/iOSSensorController.h"
#include "platform/ios/capture/HostCaptureSystem.h"
#include "platform/ios/iOSCameraController.h"
#include "runtime/CameraFrameCache.h"
#include "runtime/ProjectionMatrix.h"
#include "runtime/Trackable.h"
#include "runtime/TrackedFrame.h"
#include "runtime/TrackedInfo.h"
#include "runtime/TrackerType.h"
#include "runtime/TrackingState.h"
#include "tests/support/TrajectoryScore.h"
#include "tools/replay/Overlay.h"
#include "tools/replay/ReloadTracking.h"
#include "tools/replay/ScanGuideOverlay.h"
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

/// The tracker data of the built-in sequence: its photo as an image target.
std::string defaultImageData(const std::string& photoPath) {
  return "{\"image\":\"add_image\",\"image_path\":" + quoted(photoPath) +
         ",\"image_width\":" + number(static_cast<float>(DEFAULT_PHOTO_WIDTH)) + "}";
}

/// The tracker data of the built-in marker sequence: every marker scale
/// the squares' side in metres.
std::string markerScaleData() {
  return "{\"marker\":\"scale\",\"all\":" + number(static_cast<float>(MARKER_BOARD_SCALE)) + "}";
}

/// Whether the tracker type publishes a scanning guide (status, keyframes,
/// progress, anchors): the scanners and the scanned-object tracker.
bool hasScanningGuide(int trackerType) {
  return trackerType == TRACKER_TYPE_OBJECT || trackerType == TRACKER_TYPE_TABLE_SCANNER ||
         trackerType == TRACKER_TYPE_TABLE_SCANNER_2;
}

/// The anchor list of the guide as compact JSON ([] without one).
std::string compactAnchors(GuideInfo* guide) {
  const char* text = guide->getTagAnchors();
  const int length = guide->getTagAnchorsLength();
  if (text == nullptr || length <= 0) return "[]";
  cJSON* root = cJSON_ParseWithLength(text, static_cast<size_t>(length));
  const cJSON* list = root != nullptr ? cJSON_GetObjectItemCaseSensitive(root, "Anchors") : nullptr;
  char* printed = cJSON_IsArray(list) ? cJSON_PrintUnformatted(list) : nullptr;
  const std::string compact = printed != nullptr ? printed : "[]";
  cJSON_free(printed);
  cJSON_Delete(root);
  return compact;
}

/// The scanning guide's members of a JSON line.
std::string scanningGuideFields(GuideInfo* guide) {
  std::ostringstream fields;
  fields << ",\"status\":" << TrackedInfo::getInstance().getTrackedStatus()
         << ",\"keyframes\":" << guide->getKeyframeCount()
         << ",\"progress\":" << number(guide->getInitializingProgress())
         << ",\"anchors\":" << compactAnchors(guide);
  return fields.str();
}

/// Whether tracker data is an anchor command of the scanning modes.
bool isAnchorCommand(const std::string& text) {
  cJSON* root = cJSON_Parse(text.c_str());
  bool anchor = false;
  for (const char* key : {"medium_scanner", "object"}) {
    const cJSON* item = root != nullptr ? cJSON_GetObjectItemCaseSensitive(root, key) : nullptr;
    if (cJSON_IsString(item) && (std::string(item->valuestring) == "add_anchor" ||
                                 std::string(item->valuestring) == "remove_anchor")) {
      anchor = true;
    }
  }
  cJSON_Delete(root);
  return anchor;
}

/// The JSON line of a tracked frame (its index `frame`, its trackables),
/// the `input`-th of the replay; the trackables' poses and sizes also go to
/// `drawn`. With `progress` the line ends with the guide's initialising
/// progress, then with `extra` (further members, each with its leading comma).
std::string trackingLine(ITrackingResult* trackables, int frame, int input, uint64_t timestamp,
                         std::vector<OverlayTrackable>* drawn, bool qrSized,
                         const float* progress = nullptr, const std::string& extra = std::string()) {
  std::ostringstream line;
  line << "{\"input\":" << input << ",\"frame\":" << frame
       << ",\"timestamp\":" << timestamp << ",\"trackables\":[";
  const int count = trackables != nullptr ? trackables->getCount() : 0;
  for (int i = 0; i < count; ++i) {
    ITrackable* t = trackables->getTrackable(i);
    auto* internal = dynamic_cast<Trackable*>(t);
    line << (i > 0 ? "," : "") << "{\"type\":" << quoted(internal ? internal->getType() : "")
         << ",\"id\":" << quoted(t->getId()) << ",\"name\":" << quoted(t->getName())
         << ",\"pose\":[";
    OverlayTrackable o;
    o.type = internal ? internal->getType() : "";
    o.name = t->getName() != nullptr ? t->getName() : "";
    for (int k = 0; k < 16; ++k) {
      o.pose[static_cast<size_t>(k)] = t->getPose()[k];
      line << (k > 0 ? "," : "") << number(t->getPose()[k]);
    }
    line << "]";
    // The instant surface: its plane drawn as a grid.
    o.grid = internal != nullptr && internal->getType() == "instant";
    // Markers carry their printed size (the marker scale), QR codes theirs
    // (1: their translation is in units of the code's side).
    if (internal != nullptr && (internal->getType() == "marker" || qrSized)) {
      line << ",\"width\":" << number(t->getWidth()) << ",\"height\":" << number(t->getHeight());
    }
    line << "}";
    o.width = t->getWidth();
    o.height = t->getHeight();
    drawn->push_back(o);
  }
  line << "]";
  anchorsThroughCamera(drawn);
  if (progress != nullptr) line << ",\"progress\":" << number(*progress);
  line << extra << "}";
  return line.str();
}

/// The line of the tracked frame bound to `state`.
std::string trackingLine(TrackingState* state, int input, uint64_t timestamp,
                         std::vector<OverlayTrackable>* drawn, bool qrSized,
                         const float* progress = nullptr, const std::string& extra = std::string()) {
  return trackingLine(state->getTrackingResult(), frameIndexOf(state), input, timestamp, drawn, qrSized, progress,
                      extra);
}

/// The focal length, in widths, of the projection a tracker works in: the
/// camera device calibrates only the table scanners and the scanned-object
/// tracker (from its table; by default focal length 0.8125 x width); the
/// other modes, and the stored-object mode of --reload, set their camera
/// from the image size alone (focal length = width), which is also the
/// device's projection without a calibration. Rendered scenes use it, so
/// that the renders, the poses and the overlay agree.
double modeFocalFactor(const ReplayOptions& options) {
  const int type = options.trackerType;
  const bool calibrated = type == TRACKER_TYPE_TABLE_SCANNER || type == TRACKER_TYPE_TABLE_SCANNER_2 ||
                          type == TRACKER_TYPE_OBJECT;
  return options.reloadPath.empty() && calibrated ? Configuration::Global::DEFAULT_FOCAL_LENGTH_FACTOR : 1.0;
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

}  // namespace

std::string testDataDir() {
  if (const char* env = std::getenv("ORVEX_TESTDATA_DIR"); env != nullptr && env[0] != '\0') return env;
  if (const char* home = std::getenv("HOME"); home != nullptr) return std::string(home) + "/.cache/orvex-testdata";
  return "";
}

std::string testDataPath(const std::string& name) { return testDataDir() + "/" + name; }

int runReplay(const ReplayOptions& options, std::ostream& out) {
  if (!options.capturePath.empty()) return runCaptureReplay(options, out);
  std::unique_ptr<FrameSource> source;
  std::vector<std::string> trackerData = options.trackerData;
  SceneSource* scene = nullptr;
  if (!options.scene.empty()) {
    std::string error;
    std::unique_ptr<SceneSource> rendered = SceneSource::open(options.scene, testDataDir(), options.width,
                                                              options.height, options.attitude, &error,
                                                              modeFocalFactor(options));
    if (!rendered) {
      std::cerr << "replay: " << error << "\n";
      return 1;
    }
    scene = rendered.get();
    source = std::move(rendered);
  } else if (options.input.empty()) {
    const std::string photoPath = testDataPath(DEFAULT_PHOTO);
    cv::Mat photo = cv::imread(photoPath, cv::IMREAD_COLOR);
    if (photo.empty()) {
      std::cerr << "replay: missing " << photoPath
                << "; run scripts/fetch-testdata.sh (or set ORVEX_TESTDATA_DIR)\n";
      return 1;
    }
    const int frames = options.maxFrames > 0 ? options.maxFrames : DEFAULT_SEQUENCE_FRAMES;
    if (options.trackerType == TRACKER_TYPE_QR_TRACKER) {
      // The QR tracker's built-in run: one code on the photo, no tracker data.
      const std::string text = options.qrText.empty() ? std::string(DEFAULT_QR_TEXT) : options.qrText;
      source = makeQrCodeSequence(text, photo, options.width, options.height, frames);
    } else {
      if (!options.qrText.empty()) {
        std::string why;
        cv::Mat withCode;
        if (!drawQrCode(photo, options.qrText, &withCode, &why)) {
          std::cerr << "replay: cannot draw the QR code: " << why << "\n";
          return 1;
        }
        photo = withCode;
      }
      if (options.trackerType == TRACKER_TYPE_MARKER && options.qrText.empty()) {
        // The marker tracker's built-in run: the marker board on a card on the photo.
        source = makeMarkerBoardSequence(photo, options.width, options.height, frames);
        if (trackerData.empty()) trackerData.push_back(markerScaleData());
      } else {
        source = makeDefaultSequence(photo, options.width, options.height, frames);
        if (trackerData.empty()) trackerData.push_back(defaultImageData(photoPath));
      }
    }
  } else {
    source = openSource(options.input);
    if (!source) return 1;
  }

  TrackerManager* manager = TrackerManager::getInstance();
  CameraDevice* camera = CameraDevice::getInstance();
  SensorDevice* sensor = SensorDevice::getInstance();
  const bool attitudeFile = !options.attitudePath.empty();
  if (attitudeFile) {
    // The file becomes the host's motion source: the sensor device delivers
    // its samples at 100 Hz, as the motion service does on a phone.
    auto motion = AttitudeFileSource::load(options.attitudePath);
    if (!motion) {
      std::cerr << "replay: cannot use the attitude file " << options.attitudePath << "\n";
      return 1;
    }
    iOSSensorController::getInstance()->setMotionSource(motion);
    sensor->start();
  }
  // With a stored map the frames go to the replay's own object tracker, as
  // an application with a tracker of its own drives one; the manager's
  // tracker stays unstarted.
  std::unique_ptr<ReloadTracking> reload;
  if (!options.reloadPath.empty()) {
    reload = std::make_unique<ReloadTracking>(options.reloadPath);
  } else {
    manager->startTracker(options.trackerType);
    for (const std::string& data : trackerData) manager->addTrackerData(data.c_str(), false);
    manager->loadTrackerData();
    for (int option : options.trackingOptions) manager->setTrackingOption(option);
  }

  OverlayWriter overlay;
  const int total = options.maxFrames > 0 && source->count() > 0
                        ? std::min(options.maxFrames, source->count())
                        : (options.maxFrames > 0 ? options.maxFrames : source->count());
  const bool showProgress = options.progress && isatty(STDERR_FILENO) != 0 &&
                            (total == 0 || total >= PROGRESS_MIN_FRAMES);
  const ColorFormat format = options.format;
  const bool subsampled = format == COLOR_FORMAT_YUV420SP_NV12 ||
                          format == COLOR_FORMAT_YUV420SP_NV21 || format == COLOR_FORMAT_YUV420P;
  int result = 0;
  int inputs = 0;  // frames taken from the source
  int pushed = 0;  // frames the engine accepted
  int lastWidth = 0;
  int lastHeight = 0;
  std::vector<test::TruthRow> truth;                     // with a scene: per replayed frame
  std::vector<std::optional<test::ScenePose>> estimate;  // the scored trackable's poses
  std::vector<double> processMs;                         // push to processed
  std::chrono::steady_clock::time_point lastPushAt;      // with --fps: the pace
  SourceFrame frame;
  while ((options.maxFrames == 0 || inputs < options.maxFrames) && source->next(&frame)) {
    ++inputs;
    cv::Mat image = frame.image;
    if (subsampled && (image.cols % 2 != 0 || image.rows % 2 != 0)) {
      if (image.cols < 2 || image.rows < 2) {
        std::cerr << "replay: input " << inputs << " skipped: " << image.cols << "x" << image.rows
                  << " cannot be pushed as " << colorFormatName(format)
                  << ", which needs an even width and height\n";
        continue;
      }
      image = image(cv::Rect(0, 0, image.cols & ~1, image.rows & ~1)).clone();
    }
    if (!options.overlayPath.empty() && !overlay.isOpen() &&
        !overlay.open(options.overlayPath, image.cols, image.rows)) {
      result = 1;
      break;
    }
    const std::vector<unsigned char> bytes = convertFrame(image, format);
    if (ProjectionMatrix::getInstance().getScreenWidth() != image.cols ||
        ProjectionMatrix::getInstance().getScreenHeight() != image.rows) {
      ProjectionMatrix::getInstance().setScreenSize(image.cols, image.rows);
    }
    if (reload) {
      const uint64_t timestamp = frame.timestamp + static_cast<uint64_t>(pushed) + 1;
      const auto trackedFrom = std::chrono::steady_clock::now();
      std::vector<unsigned char> pixels = bytes;
      if (!reload->track(pixels.data(), frame.hasSample ? frame.sample.data() : nullptr, image.cols, image.rows,
                         format)) {
        result = 1;
        break;
      }
      ++pushed;
      processMs.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - trackedFrom).count());
      std::vector<OverlayTrackable> drawn;
      out << trackingLine(reload->result(), reload->frameIndex(), inputs, timestamp, &drawn, false) << "\n"
          << std::flush;
      if (scene != nullptr) {
        truth.push_back(scene->truth(inputs - 1));
        estimate.push_back(scoredPose(reload->result(), options.scoreName));
      }
      if (overlay.isOpen()) overlay.write(image, drawn, camera->getProjectionMatrix(), {});
      continue;
    }
    if (frame.hasSample) sensor->setNewSensorData(frame.sample.data());
    if (options.findSurfaceFrame == inputs) manager->findSurface();
    for (const auto& data : options.dataAt) {
      if (data.first != inputs) continue;
      const IOStatus status = TrackedInfo::getInstance().getTrackedStatus();
      if (hasScanningGuide(options.trackerType) && status != 6 && isAnchorCommand(data.second)) {
        std::cerr << "replay: input " << inputs << ": an anchor command in state " << status
                  << " is ignored; the scanning modes take anchors only in state 6\n";
      }
      manager->addTrackerData(data.second.c_str(), false);
    }
    if (options.fps > 0 && pushed > 0) {
      // Paced like a camera: the mapper threads get the time between frames.
      std::this_thread::sleep_until(lastPushAt + std::chrono::microseconds(1000000 / options.fps));
    }
    // A timestamp that is new for every frame tells the replay when the
    // tracking state shows this frame.
    const uint64_t timestamp = frame.timestamp + static_cast<uint64_t>(pushed) + 1;
    if (!camera->setNewFrameAndTimestamp(bytes.data(), static_cast<int>(bytes.size()), image.cols,
                                         image.rows, format, timestamp)) {
      std::cerr << "replay: input " << inputs << " skipped: the camera device refused its "
                << image.cols << "x" << image.rows << " " << colorFormatName(format)
                << " frame\n";
      continue;
    }
    if (pushed > 0 && (image.cols != lastWidth || image.rows != lastHeight)) {
      std::cerr << "replay: input " << inputs << " is " << image.cols << "x" << image.rows
                << " after " << lastWidth << "x" << lastHeight
                << ": the engine starts again for the new size\n";
    }
    lastWidth = image.cols;
    lastHeight = image.rows;
    ++pushed;

    TrackingState* state = nullptr;
    uint64_t bound = 0;
    const auto pushedAt = std::chrono::steady_clock::now();
    lastPushAt = pushedAt;
    const auto deadline = pushedAt + std::chrono::milliseconds(options.frameTimeoutMs);
    for (;;) {
      state = manager->updateTrackingState();
      if (boundTimestamp(state, &bound) && bound == timestamp) break;
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (bound != timestamp) {
      std::cerr << "replay: input " << inputs << " was not tracked within "
                << options.frameTimeoutMs << " ms\n";
      result = 1;
      break;
    }

    processMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pushedAt).count());

    std::vector<OverlayTrackable> drawn;
    // The SLAM tracker's guide: the initialising progress on each line, the
    // feature points on the overlay.
    // The scanners' guide: status, keyframes, progress and anchors.
    const bool scanning = hasScanningGuide(options.trackerType);
    GuideInfo* guide = options.trackerType == TRACKER_TYPE_SLAM || scanning ? manager->getGuideInfo() : nullptr;
    const float progress = guide != nullptr ? guide->getInitializingProgress() : 0.0f;
    out << trackingLine(state, inputs, timestamp, &drawn, options.trackerType == TRACKER_TYPE_QR_TRACKER,
                        guide != nullptr && !scanning ? &progress : nullptr,
                        guide != nullptr && scanning ? scanningGuideFields(guide) : std::string())
        << "\n" << std::flush;
    if (scene != nullptr) {
      truth.push_back(scene->truth(inputs - 1));
      estimate.push_back(scoredPose(state->getTrackingResult(), options.scoreName));
    }

    if (overlay.isOpen()) {
      std::vector<cv::Vec3f> points;
      const float* buffer = guide != nullptr ? guide->getFeatureBuffer() : nullptr;
      const int count = guide != nullptr && buffer != nullptr ? guide->getFeatureCount() : 0;
      for (int i = 0; i < count; ++i) points.emplace_back(buffer[3 * i], buffer[3 * i + 1], buffer[3 * i + 2]);
      // The scanners' box, covered cells and anchors, in the frame of the
      // scanned object's trackable (the table's "__medium__", the object
      // mode's only one).
      std::optional<ScanGuideOverlay> scanGuide;
      if (scanning && guide != nullptr) {
        scanGuide = scanGuideOverlay(guide->getBoundingBox(), guide->getTagAnchors(), guide->getTagAnchorsLength(),
                                     drawn, options.trackerType == TRACKER_TYPE_OBJECT ? "" : "__medium__");
      }
      overlay.write(image, drawn, camera->getProjectionMatrix(), points, scanGuide ? &*scanGuide : nullptr);
    }
    if (showProgress) {
      if (total > 0) {
        std::fprintf(stderr, "\rframe %d / %d", inputs, total);
      } else {
        std::fprintf(stderr, "\rframe %d", inputs);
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
  if (!options.saveMapPath.empty()) {
    // Before the tracker stops: stopping unboots the mode, which clears the map.
    SurfaceThumbnail* thumbnail = manager->saveSurfaceData(options.saveMapPath.c_str());
    if (thumbnail == nullptr || thumbnail->getBpp() != 1) {
      std::cerr << "replay: the map was not saved to " << options.saveMapPath << "\n";
      result = 1;
    }
  }
  reload.reset();
  manager->stopTracker();
  manager->destroyTracker();
  if (attitudeFile) sensor->stop();
  if (pushed == 0 && result == 0) {
    std::cerr << "replay: no frame was replayed (" << inputs << " read from the input)\n";
    result = 1;
  }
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
  for (int option : options.trackingOptions) manager->setTrackingOption(option);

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
      out << trackingLine(state, lines + 1, bound, &drawn, false) << "\n" << std::flush;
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
  if (result == 0 && lines == 0) {
    std::cerr << "replay: no frame of " << options.capturePath << " was processed\n";
    result = 1;
  }
  camera->stop();
  system.removeVideoFile(device);
  manager->stopTracker();
  manager->destroyTracker();
  return result;
}

}  // namespace orvexAR::replay
