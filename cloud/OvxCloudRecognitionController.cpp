#include "cloud/OvxCloudRecognitionController.h"

#include <pthread.h>
#include <chrono>
#include <cmath>

#include "cloud/CameraMonitor.h"
#include "cloud/CloudCommand.h"
#include "cloud/CloudDocuments.h"
#include "cloud/CloudRecognitionClient.h"
#include "cloud/CloudRecognizerCache.h"
#include "cloud/CloudServiceSettings.h"
#include "cloud/Utf8.h"
#include "foundation/image/ImageKernels.h"
#include "foundation/util/Log.h"
#include "platform/ios/PlatformLog.h"

namespace orvexAR {

struct OvxCloudRecognitionController::Pass {
  uint64_t number = 0;
  /// m_epoch when the pass began.
  uint64_t epoch = 0;
  /// A loop pass (awaited by the loop).
  bool loop = false;
  /// A loop or manual pass: completes through passCompleted.
  bool owned = false;
  /// A caller's completion (not owned passes).
  Completion complete;
  /// The documents folder the pass keeps its files in.
  std::string folder;
  std::atomic<bool> completed{false};
};

struct OvxCloudRecognitionController::Alive {
  /// Held while a callback runs; recursive because a download whose file
  /// exists completes inside the reply's callback.
  std::recursive_mutex lock;
  /// The controller, or null once it is destroyed. Guarded by `lock`.
  OvxCloudRecognitionController* self = nullptr;
};

namespace {

/// The image's gray plane, width x height packed bytes: the image itself for
/// gray and the 4:2:0 formats (their luma plane), a converted copy in
/// `scratch` for the three- and four-byte colour formats; null for a
/// missing, short or unknown buffer.
const unsigned char* grayPlaneOf(const TrackedImage& image, std::vector<unsigned char>& scratch) {
  const unsigned char* data = image.getData();
  const int width = image.getWidth();
  const int height = image.getHeight();
  if (data == nullptr || width <= 0 || height <= 0) return nullptr;
  const uint64_t pixels = uint64_t(width) * uint64_t(height);
  const uint64_t held = image.getLength() > 0 ? uint64_t(image.getLength()) : 0;
  uint64_t step = 0;
  switch (image.getFormat()) {
    case COLOR_FORMAT_YUV420SP_NV12:
    case COLOR_FORMAT_YUV420SP_NV21:
    case COLOR_FORMAT_YUV420P:
    case COLOR_FORMAT_GRAY8:
      return held >= pixels ? data : nullptr;
    case COLOR_FORMAT_BGR888:
      step = 3;
      break;
    case COLOR_FORMAT_BGRA8888:
      step = 4;
      break;
    default:
      return nullptr;
  }
  if (held < step * pixels) return nullptr;
  scratch.resize(pixels);
  for (uint64_t i = 0; i < pixels; ++i) {
    const unsigned char* p = data + step * i;
    scratch[i] = grayFromBytes(p[0], p[1], p[2]);
  }
  return scratch.data();
}

/// The loop's bound on one pass, in seconds.
double passTimeoutSeconds() {
  const double seconds = CloudServiceSettings::current().passTimeout;
  return std::isfinite(seconds) && seconds > 0.0 ? seconds : 40.0;
}

}  // namespace

OvxCloudRecognitionController::Services OvxCloudRecognitionController::Services::network() {
  Services services;
  services.recognize = [](const std::string& secretId, const std::string& secretKey,
                          const std::string& packet, CloudRecognitionAPIController::Completion done) {
    CloudRecognitionAPIController::Recognize(secretId, secretKey, packet.data(), packet.size(),
                                             std::move(done));
  };
  services.download = [](const std::string& remote, const std::string& local,
                         HttpsAPIController::DownloadCompletion done) {
    HttpsAPIController::download(remote, local, std::move(done));
  };
  return services;
}

OvxCloudRecognitionController& OvxCloudRecognitionController::getInstance() {
  static OvxCloudRecognitionController* const controller = new OvxCloudRecognitionController(
      defaultCloudTrackerPort(), CloudRecognizerCache::getInstance(), CameraMonitor::getInstance(),
      Services::network());
  return *controller;
}

OvxCloudRecognitionController::OvxCloudRecognitionController(CloudTrackerPort& port,
                                                             CloudRecognizerCache& cache,
                                                             CameraMonitor& monitor,
                                                             Services services)
    : m_port(port),
      m_cache(cache),
      m_monitor(monitor),
      m_services(std::move(services)),
      m_alive(std::make_shared<Alive>()),
      m_descriptData(PACKET_BUFFER_BYTES) {
  m_alive->self = this;
  init();
}

OvxCloudRecognitionController::~OvxCloudRecognitionController() {
  std::list<Queue> queues;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_shutdown = true;
    m_cloudState = CLOUD_STATE_STOPPED;
    m_loopState = false;
    ++m_epoch;
    queues.swap(m_queues);
  }
  m_wake.notify_all();
  for (Queue& queue : queues) {
    if (queue.thread.get_id() == std::this_thread::get_id()) {
      queue.thread.detach();
    } else if (queue.thread.joinable()) {
      queue.thread.join();
    }
  }
  std::lock_guard<std::recursive_mutex> lock(m_alive->lock);
  m_alive->self = nullptr;
}

void OvxCloudRecognitionController::init() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_cloudState = CLOUD_STATE_STOPPED;
  m_autoState = true;
  m_restart = false;
  m_loopState = false;
  m_secretId.clear();
  m_secretKey.clear();
}

void OvxCloudRecognitionController::setCloudRecognitionSecretId(const std::string& secretId,
                                                                const std::string& secretKey) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_secretId = secretId;
  m_secretKey = secretKey;
}

bool OvxCloudRecognitionController::isCredential(const std::string& text) {
  return utf16Length(text) > CREDENTIAL_MIN_EXCLUSIVE;
}

// ---------------------------------------------------------------------------
// Starting and stopping

void OvxCloudRecognitionController::startTracker() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_autoState) return;
  if (m_cloudState == CLOUD_STATE_STOPPED) {
    m_cloudState = CLOUD_STATE_STARTING;
    startCloudLocked();
  } else {
    m_restart = true;
  }
}

void OvxCloudRecognitionController::startCloud() {
  std::lock_guard<std::mutex> lock(m_lock);
  startCloudLocked();
}

void OvxCloudRecognitionController::startCloudLocked() {
  if (m_shutdown) return;
  m_loopState = true;
  m_cloudState = CLOUD_STATE_SEARCHING;
  // A loop that has not yet decided to end carries on in the new state; the
  // decision to end is taken under m_lock too.
  if (m_loopActive) return;
  m_loopActive = true;
  spawnQueueLocked([this] { runLoop(); });
}

void OvxCloudRecognitionController::stopTracker() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_cloudState = CLOUD_STATE_STOPPED;
    m_autoState = true;
    ++m_epoch;
  }
  m_wake.notify_all();
  m_cache.clear();
  m_monitor.clear();
}

void OvxCloudRecognitionController::setAutoEnable(bool automatic) { m_autoState = automatic; }

void OvxCloudRecognitionController::findImageOfCloudRecognition() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_autoState || m_shutdown) return;
  spawnQueueLocked([this] { runManualPass(); });
}

void OvxCloudRecognitionController::spawnQueueLocked(std::function<void()> task) {
  for (auto it = m_queues.begin(); it != m_queues.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = m_queues.erase(it);
    } else {
      ++it;
    }
  }
  Queue queue;
  queue.done = std::make_shared<std::atomic<bool>>(false);
  queue.thread = std::thread([task = std::move(task), done = queue.done] {
    pthread_setname_np(pthread_self(), QUEUE_NAME);
    task();
    done->store(true);
  });
  m_queues.push_back(std::move(queue));
}

// ---------------------------------------------------------------------------
// The loop and the manual pass

void OvxCloudRecognitionController::transitionLocked(int32_t state) {
  if (m_cloudState != CLOUD_STATE_STOPPED) m_cloudState = state;
}

bool OvxCloudRecognitionController::staleLocked(const Pass& pass) const {
  return m_shutdown || m_cloudState == CLOUD_STATE_STOPPED || pass.epoch != m_epoch ||
         (pass.loop && pass.number != m_awaitedPass);
}

std::shared_ptr<OvxCloudRecognitionController::Pass> OvxCloudRecognitionController::newPass(
    bool loop, bool manual, Completion complete) {
  auto pass = std::make_shared<Pass>();
  pass->loop = loop;
  pass->owned = loop || manual;
  pass->complete = std::move(complete);
  std::lock_guard<std::mutex> lock(m_lock);
  pass->number = ++m_passCounter;
  pass->epoch = m_epoch;
  if (loop) m_awaitedPass = pass->number;
  return pass;
}

void OvxCloudRecognitionController::runLoop() {
  using std::chrono::milliseconds;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_lock);
      if (m_shutdown || m_cloudState == CLOUD_STATE_STOPPED || !m_loopState) {
        m_loopState = false;
        m_loopActive = false;
        return;
      }
      const uint64_t epoch = m_epoch;
      m_wake.wait_for(lock, milliseconds(LOOP_PERIOD_MS),
                      [&] { return m_shutdown || m_epoch != epoch; });
      if (m_shutdown || m_epoch != epoch) continue;
    }
    CloudTrackerPort::View view = m_port.look(true);
    bool searching = false;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      if (view.trackableCount != 0) {
        transitionLocked(CLOUD_STATE_TRACKED);
      } else {
        if (m_cloudState == CLOUD_STATE_TRACKED) m_cloudState = CLOUD_STATE_SEARCHING;
        searching = m_cloudState == CLOUD_STATE_SEARCHING;
      }
    }
    if (!searching || !m_port.isTrackerDataLoadCompleted()) continue;
    if (m_cloudState == CLOUD_STATE_STOPPED || !m_monitor.checkCameraMove(view.image.get())) continue;

    // A pass, then a bounded wait for its completion.
    std::shared_ptr<Pass> pass = newPass(true, false, nullptr);
    runPass(pass, std::move(view.image));
    const std::chrono::duration<double> bound(passTimeoutSeconds());
    std::unique_lock<std::mutex> lock(m_lock);
    m_wake.wait_for(lock, bound, [&] {
      return m_shutdown || m_completedPass == pass->number || m_epoch != pass->epoch;
    });
    if (m_completedPass != pass->number && !m_shutdown && m_epoch == pass->epoch) {
      transitionLocked(CLOUD_STATE_SEARCHING);
    }
    m_awaitedPass = 0;
  }
}

void OvxCloudRecognitionController::runManualPass() {
  CloudTrackerPort::View view = m_port.look(true);
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_shutdown) return;
    if (view.trackableCount != 0) {
      transitionLocked(CLOUD_STATE_TRACKED);
    } else if (m_cloudState == CLOUD_STATE_TRACKED || m_cloudState == CLOUD_STATE_STOPPED) {
      m_cloudState = CLOUD_STATE_SEARCHING;
    }
    if (m_cloudState != CLOUD_STATE_SEARCHING) return;
  }
  runPass(newPass(false, true, nullptr), std::move(view.image));
}

void OvxCloudRecognitionController::passCompleted(const Pass& pass, bool recognised) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_shutdown) return;
    // A pass the loop no longer waits for changes and signals nothing.
    if (pass.loop && pass.number != m_awaitedPass) return;
    if (pass.epoch == m_epoch) {
      transitionLocked(recognised ? CLOUD_STATE_TRACKED : CLOUD_STATE_SEARCHING);
    }
    if (m_restart) {
      m_loopState = true;
      m_restart = false;
    }
    if (pass.loop) m_completedPass = pass.number;
  }
  m_wake.notify_all();
}

void OvxCloudRecognitionController::finish(const std::shared_ptr<Pass>& pass, bool recognised) {
  if (pass->completed.exchange(true)) return;
  if (pass->owned) {
    passCompleted(*pass, recognised);
  } else if (pass->complete) {
    pass->complete(recognised);
  }
}

// ---------------------------------------------------------------------------
// One pass

void OvxCloudRecognitionController::getCloudRecognitionImage(std::shared_ptr<const CloudImage> image,
                                                             Completion complete) {
  runPass(newPass(false, false, std::move(complete)), std::move(image));
}

template <typename... Args, typename Work>
std::function<void(Args...)> OvxCloudRecognitionController::whileAlive(Work work) {
  return [alive = m_alive, work = std::move(work)](Args... args) {
    std::lock_guard<std::recursive_mutex> lock(alive->lock);
    if (alive->self != nullptr) work(std::move(args)...);
  };
}

void OvxCloudRecognitionController::runPass(const std::shared_ptr<Pass>& pass,
                                            std::shared_ptr<const CloudImage> image) {
  // 1. An image and usable credentials.
  if (!image) return finish(pass, false);
  std::string secretId, secretKey;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    secretId = m_secretId;
    secretKey = m_secretKey;
  }
  if (!isCredential(secretId) || !isCredential(secretKey)) {
    platformLog("invalid SecretId, SecretKey");
    return finish(pass, false);
  }
  // 2. The image's size.
  m_imageWidth = image->getWidth();
  m_imageHeight = image->getHeight();
  // 4. The packet, built and copied out under the packet lock.
  std::string packet;
  if (m_port.isTrackerDataLoadCompleted() || m_cloudState == CLOUD_STATE_SEARCHING) {
    std::lock_guard<std::mutex> lock(m_packetLock);
    if (const unsigned char* gray = grayPlaneOf(*image, m_grayScratch)) {
      int length = 0;
      const int built = CloudRecognitionClient::ExtractSerializedFeatureClient(
          gray, image->getWidth(), image->getHeight(), image->getWidth(), m_descriptData.data(),
          length);
      if (built == 1 && length >= 1 && static_cast<size_t>(length) <= m_descriptData.size()) {
        packet.assign(reinterpret_cast<const char*>(m_descriptData.data()), size_t(length));
      }
    }
  }
  // 5, 6. A restart, or no packet.
  if (m_restart || packet.empty()) return finish(pass, false);
  // 7. States 51 and 52, then the request.
  bool stale = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    stale = staleLocked(*pass);
    if (!stale) {
      m_cloudState = CLOUD_STATE_PACKET_BUILT;
      m_cloudState = CLOUD_STATE_REQUEST_SENT;
    }
  }
  if (stale) return finish(pass, false);
  m_services.recognize(secretId, secretKey, packet,
                       whileAlive<std::optional<CloudRecognitionData>>(
                           [this, pass](std::optional<CloudRecognitionData> record) {
                             onReply(pass, std::move(record));
                           }));
}

void OvxCloudRecognitionController::onReply(const std::shared_ptr<Pass>& pass,
                                            std::optional<CloudRecognitionData> record) {
  // 8. A record's image is downloaded into the documents folder.
  std::optional<std::string> imagePath;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (staleLocked(*pass)) {
      // Ended below without changing anything.
    } else if (m_restart || !record) {
      transitionLocked(CLOUD_STATE_SEARCHING);
    } else {
      pass->folder = cloudDocumentsFolder(CloudServiceSettings::current());
      imagePath = cloudTargetPath(pass->folder, record->ImgGSName, ".jpg");
      if (!imagePath || !ensureCloudDocumentsFolder(pass->folder)) {
        logLine("no folder for the recognised target's files (%s)", pass->folder.c_str());
        imagePath.reset();
        transitionLocked(CLOUD_STATE_SEARCHING);
      }
    }
  }
  if (!imagePath) return finish(pass, false);
  auto target = std::make_shared<const CloudRecognitionData>(std::move(*record));
  m_services.download(target->ImgGSUrl, *imagePath,
                      whileAlive<int32_t, std::optional<std::string>, std::optional<std::string>>(
                          [this, pass, target](int32_t, std::optional<std::string>,
                                               std::optional<std::string> path) {
                            onDownload(pass, *target, std::move(path));
                          }));
}

void OvxCloudRecognitionController::onDownload(const std::shared_ptr<Pass>& pass,
                                               const CloudRecognitionData& record,
                                               std::optional<std::string> path) {
  bool recognised = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (staleLocked(*pass)) {
      // 9. Stopped, restarted or abandoned since the pass began: nothing added.
    } else if (m_restart || !path) {
      transitionLocked(CLOUD_STATE_SEARCHING);
    } else if (m_port.look(false).trackableCount > 0) {
      // 10. Something is tracked already.
      transitionLocked(CLOUD_STATE_TRACKED);
      recognised = true;
    } else {
      // 11. The map form when the map was trained before, else the image form.
      const std::optional<std::string> mapPath =
          cloudTargetPath(pass->folder, record.ImgGSName, ".2dmap");
      std::optional<std::string> command;
      if (mapPath && isRegularFile(*mapPath)) {
        command = cloudMapCommand(*mapPath, record.RealWidth, record.Name, record.Custom);
      } else if (mapPath) {
        command = cloudImageCommand(*path, *mapPath, record.RealWidth, record.Name, record.Custom);
      }
      if (!command || m_restart) {
        // 12.
        transitionLocked(CLOUD_STATE_SEARCHING);
      } else {
        // 13.
        m_port.startImageTracker();
        m_cache.addName(record.ImgGSName, *command);
        m_cache.loadMaps();
        transitionLocked(CLOUD_STATE_TRACKED);
        recognised = true;
      }
    }
  }
  finish(pass, recognised);
}

}  // namespace orvexAR
