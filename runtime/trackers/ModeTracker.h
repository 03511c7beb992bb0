#pragma once
// What every wrapper over one tracking mode shares: the mode slot and the
// factory that makes a fresh mode in init, the shared trackFrame, and the
// frame-rate, timing and enabled-flag answers.
//
// Threading: see AbstractTracker. The mode is reached through m_mode (a
// ModeSlot), so a call from an application thread holds its own reference
// while init replaces the mode. m_enableLock serialises setEnable, so the
// pause/resume or unboot of one transition happens once.

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/frame/Frame.h"
#include "foundation/util/Log.h"
#include "runtime/AbstractTracker.h"
#include "runtime/FileInfo.h"
#include "runtime/Statistics.h"
#include "runtime/SurfaceThumbnailImpl.h"
#include "runtime/TrackedInfo.h"
#include "runtime/trackers/ModeSlot.h"

namespace orvexAR {

template <class Mode>
class ModeTracker : public AbstractTracker {
 public:
  /// Makes the mode that init installs; tests hand in a scripted mode.
  using ModeFactory = std::function<std::shared_ptr<Mode>()>;

  /// The base's init; a new mode, initialised for width x height in the
  /// format's layout (null data and path), then replaces the previous one.
  /// False when the mode's initialisation fails (the new mode is kept).
  bool init(int width, int height, ColorFormat format) override {
    AbstractTracker::init(width, height, format);
    std::shared_ptr<Mode> mode = m_factory ? m_factory() : nullptr;
    const bool ok = mode && mode->initialize(width, height, m_colorType, nullptr, nullptr);
    m_mode.set(std::move(mode));
    return ok;
  }
  /// Without a mode false; otherwise runs the mode and copies its published
  /// trackables into the result. True when it published at least one.
  bool trackFrame(unsigned char* pixels, float* sample, int width, int height,
                  ColorFormat format) override {
    std::shared_ptr<Mode> mode = m_mode.get();
    if (!mode) return false;
    return copyPublished(mode->trackFrame(pixels, width, height, format, sample));
  }
  bool isEnabled() override { return m_enabled; }
  TrackingResult* getTrackingResult() override { return &m_result; }
  float getTrackingFps() override { return static_cast<float>(Statistics::getFps(0)); }
  float getTrackingTime() override {
    return static_cast<float>(Statistics::GetAveTime(Statistics::TRACKING_TOTAL));
  }

  /// A shared reference to the current mode, or null before init.
  std::shared_ptr<Mode> getMode() const { return m_mode.get(); }

 protected:
  ModeTracker(int maxTrackables, ModeFactory factory) : m_factory(std::move(factory)) {
    if (!m_factory) m_factory = [] { return std::make_shared<Mode>(); };
    m_maxTrackables = maxTrackables;
    createTrackables();
  }

  /// Releases the mode (deinit).
  void releaseMode() { m_mode.reset(); }

  /// Stores `on`. Going from enabled to disabled calls `onDisable` with the
  /// mode, from disabled to enabled `onEnable`, each only with a mode.
  template <class OnDisable, class OnEnable>
  void switchEnabled(bool on, OnDisable onDisable, OnEnable onEnable) {
    std::lock_guard<std::mutex> guard(m_enableLock);
    std::shared_ptr<Mode> mode = m_mode.get();
    const bool was = m_enabled;
    if (mode) {
      if (was && !on) onDisable(*mode);
      if (!was && on) onEnable(*mode);
    }
    m_enabled = on;
  }
  /// Pause form: pause() when disabling, resume() when enabling.
  void switchEnabledPause(bool on) {
    switchEnabled(on, [](Mode& m) { m.pause(); }, [](Mode& m) { m.resume(); });
  }
  /// Unboot form: unboot() when disabling, nothing when enabling.
  void switchEnabledUnboot(bool on) {
    switchEnabled(on, [](Mode& m) { m.unboot(); }, [](Mode&) {});
  }

  /// World by nearest point: (0, 0, 0), then with a mode and a non-empty
  /// result the mode's getNearestPoint fills it.
  void worldByNearestPoint(float* screen, float* world) {
    world[0] = 0.0f;
    world[1] = 0.0f;
    world[2] = 0.0f;
    std::shared_ptr<Mode> mode = m_mode.get();
    if (!mode || m_result.getCount() == 0) return;
    mode->getNearestPoint(screen, world);
  }
  /// The guide's feature count with a mode, else 0.
  int guideFeatureCount() {
    return m_mode.get() ? TrackedInfo::getInstance().getFeatureVertexCount() : 0;
  }
  /// Disables the result, then boots the mode (a surface search starts).
  void bootAfterDisabling() {
    disableAllTrackables();
    if (auto mode = m_mode.get()) mode->boot();
  }
  /// Loads `entries` as the mode's maps: unboot, disable the result, register
  /// each entry, boot, then log "<label> Map Count : n". False (after
  /// disabling the result) without a mode.
  bool loadMapsIntoMode(const std::vector<FileInfo>& entries, const char* label) {
    std::shared_ptr<Mode> mode = m_mode.get();
    if (mode) mode->unboot();
    disableAllTrackables();
    if (!mode) return false;
    for (const FileInfo& entry : entries) mode->addMap(entry);
    mode->boot();
    logLine("%s Map Count : %d", label, mode->getMapCount());
    return true;
  }
  /// The mode's unboot, when a mode exists.
  void unbootMode() {
    if (auto mode = m_mode.get()) mode->unboot();
  }
  /// The mode's IOLogic::startRecording, when a mode exists.
  void startModeRecording(const char* directory) {
    if (auto mode = m_mode.get()) mode->startRecording(directory != nullptr ? directory : "");
  }
  /// The mode's keyframe count, 0 without a mode.
  int modeKeyframeCount() {
    std::shared_ptr<Mode> mode = m_mode.get();
    return mode ? mode->getKeyframeCount() : 0;
  }
  /// The mode's jitter filtering, when a mode exists.
  void modeJitterFiltering(bool on) {
    if (auto mode = m_mode.get()) mode->setJitterFiltering(on);
  }

  /// Mesh from map: the surface mesh, made empty on the first call and
  /// refreshed from the mode's map when the mode hands one out. The modes
  /// of the wrappers that ask for it hand out a vxMap or null from getMap,
  /// and the map lives as long as its mode, which is held for the call.
  SurfaceMesh* surfaceMeshFromMap() {
    std::shared_ptr<Mode> mode = m_mode.get();
    vxMap* map = mode ? static_cast<vxMap*>(mode->getMap()) : nullptr;
    return surfaceMeshOf(map);
  }

  /// Saves the mode's map to `path` and fills the thumbnail (made on the
  /// first call) with a copy of keyframe 0's gray pixels. Without a mode
  /// the thumbnail is returned unchanged; a successful save without
  /// keyframes leaves it unchanged; a failed save empties it, unless
  /// `keepOnFailure`. Takes m_thumbnailLock.
  SurfaceThumbnail* saveSurface(const char* path, bool keepOnFailure) {
    std::lock_guard<std::mutex> guard(m_thumbnailLock);
    if (!m_thumbnail) m_thumbnail = std::make_unique<SurfaceThumbnailImpl>();
    std::shared_ptr<Mode> mode = m_mode.get();
    if (!mode) return m_thumbnail.get();
    if (!mode->save(path)) {
      if (!keepOnFailure) m_thumbnail->setProperty(0, 0, 0, 0, nullptr);
      return m_thumbnail.get();
    }
    if (mode->getKeyframeCount() < 1) return m_thumbnail.get();
    const int size = mode->getMapKeyframeSize(0);
    const int width = mode->getMapKeyframeWidth(0);
    const int height = mode->getMapKeyframeHeight(0);
    const unsigned char* pixels = mode->getMapKeyframe(0);
    if (pixels == nullptr || size <= 0) {
      m_thumbnail->setProperty(width, height, 0, 1, nullptr);
      return m_thumbnail.get();
    }
    unsigned char* copy = new unsigned char[static_cast<size_t>(size)];
    std::memcpy(copy, pixels, static_cast<size_t>(size));
    m_thumbnail->setProperty(width, height, size, 1, copy);
    return m_thumbnail.get();
  }

  /// Standard frame size of the trackers that track on 400 x 300 images.
  static void setStandardFrameSize() { Frame::setStandardSize(400, 300); }

  ModeSlot<Mode> m_mode;      ///< the mode; empty until init
  ModeFactory m_factory;      ///< makes the mode in init
  std::mutex m_enableLock;    ///< serialises setEnable transitions
  /// Made by the first saveSurface, released with the wrapper; guarded by
  /// m_thumbnailLock (saves come from the application's threads).
  std::unique_ptr<SurfaceThumbnailImpl> m_thumbnail;
  std::mutex m_thumbnailLock;  ///< guards m_thumbnail
};

}  // namespace orvexAR
