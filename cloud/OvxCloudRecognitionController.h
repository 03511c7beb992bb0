#pragma once
// The cloud recognition controller: while it runs it watches the tracking
// state and, when nothing is tracked and the camera has moved and settled,
// sends the newest image's query packet to the recognition service,
// downloads the image the service recognised, hands it to the image tracker
// as a cloud command and has the recognised-target cache reload its targets.
//
// Automatic mode runs a loop on a queue of its own ("Cloud Engine", one
// thread, new for each start); manual mode makes one pass per
// findImageOfCloudRecognition, each on a new queue. A pass:
//   1. fails without an image, or when the secret id or key is 9 UTF-16 code
//      units long or shorter (invalid UTF-8 counts as missing), logging
//      "invalid SecretId, SecretKey";
//   2-6. builds the packet from the image's gray plane (the luma plane of the
//      4:2:0 formats; colour formats 1 and 6 converted) when the tracker data
//      is loaded or the state is 56, under the packet lock; no packet fails;
//   7. states 51 and 52, then the request;
//   8. a reply with a record downloads its image to "<documents>/<name>.jpg";
//   9-13. after the download, with a trackable already tracked: state 53,
//      success, nothing added; else the cloud command (map form when
//      "<documents>/<name>.2dmap" exists, image form otherwise) is added to
//      the cache under the name, the image tracker started and the cache
//      reloaded: state 53, success.
// A pass completes exactly once. `restart` (a start while running) makes the
// pass in progress, or the next one, fail. A stop while a pass is under way
// (or a new start after it) makes that pass end as failed when it next
// looks (after its request or download), adding nothing and leaving the
// state as the stop left it. The loop waits at most passTimeout seconds
// (CloudServiceSettings) for a pass; a pass it stopped waiting for changes
// nothing and adds nothing when it completes.
//
// Threading: every public operation may be called from any thread. m_lock
// guards the credentials, the pass numbers, the epoch, the queue list and
// every read-then-write of the state; the state, the mode and the loop flags
// are atomics read without it. m_packetLock guards the packet buffer (steps
// 4 to 7). The steps after a download (10 to 13) run under m_lock, so a stop
// either precedes them (nothing is added) or follows them (its cache clear
// removes what they added). The manager is called with m_lock held and never
// calls back. Completions are called with no lock held.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cloud/CloudRecognitionAPIController.h"
#include "cloud/CloudTrackerPort.h"
#include "cloud/HttpsAPIController.h"

namespace orvexAR {

class CameraMonitor;
class CloudRecognizerCache;

/// The controller's states (getCloudStatus).
enum CloudRecognitionState : int32_t {
  CLOUD_STATE_PACKET_BUILT = 51,
  CLOUD_STATE_REQUEST_SENT = 52,
  CLOUD_STATE_TRACKED = 53,
  CLOUD_STATE_STOPPED = 54,
  CLOUD_STATE_STARTING = 55,
  CLOUD_STATE_SEARCHING = 56,
};

class OvxCloudRecognitionController {
 public:
  /// Both credentials must be longer than this, in UTF-16 code units.
  static constexpr int CREDENTIAL_MIN_EXCLUSIVE = 9;
  /// Bytes of the packet buffer.
  static constexpr size_t PACKET_BUFFER_BYTES = size_t(1) << 20;
  /// Pause of the loop between two looks, in milliseconds.
  static constexpr int LOOP_PERIOD_MS = 33;
  /// The queue name of the loop and of the manual passes.
  static constexpr const char* QUEUE_NAME = "Cloud Engine";

  /// A pass's completion: whether a target was recognised (or is tracked).
  using Completion = std::function<void(bool)>;

  /// The network calls of a pass.
  struct Services {
    /// Sends a packet for recognition (CloudRecognitionAPIController::Recognize).
    std::function<void(const std::string& secretId, const std::string& secretKey,
                       const std::string& packet, CloudRecognitionAPIController::Completion)>
        recognize;
    /// Downloads a URL to a local file (HttpsAPIController::download).
    std::function<void(const std::string& remote, const std::string& local,
                       HttpsAPIController::DownloadCompletion)>
        download;

    /// The HTTPS request and download of CloudRecognitionAPIController and
    /// HttpsAPIController.
    static Services network();
  };

  /// The process-wide controller on the process-wide manager, cache and
  /// camera monitor, created on the first call (safe when two threads make
  /// it together); never destroyed.
  static OvxCloudRecognitionController& getInstance();

  /// A controller on `port`, `cache` and `monitor` (borrowed: they must
  /// outlive every pass, late completions included) with `services`, as
  /// after init().
  OvxCloudRecognitionController(CloudTrackerPort& port, CloudRecognizerCache& cache,
                                CameraMonitor& monitor, Services services);
  /// Stops, and joins every queue. Completions that arrive later do nothing.
  ~OvxCloudRecognitionController();
  OvxCloudRecognitionController(const OvxCloudRecognitionController&) = delete;
  OvxCloudRecognitionController& operator=(const OvxCloudRecognitionController&) = delete;

  /// State 54, automatic mode, no restart, no loop flag, no credentials.
  void init();
  /// Stores both credentials, unchecked.
  void setCloudRecognitionSecretId(const std::string& secretId, const std::string& secretKey);
  /// Automatic mode only: from 54, state 55 and the loop starts (56);
  /// otherwise sets `restart`.
  void startTracker();
  /// State 54, automatic mode; empties the cache (the image tracker keeps its
  /// data) and clears the camera monitor's angle. The loop ends at its next
  /// look.
  void stopTracker();
  /// Manual mode only: one pass on a new queue.
  void findImageOfCloudRecognition();
  /// Selects automatic (true) or manual mode; a running loop goes on.
  void setAutoEnable(bool automatic);
  /// The current state.
  int getCloudStatus() const { return m_cloudState.load(); }
  /// Starts the loop: state 56, and a new queue with the loop unless one is
  /// still running (it carries on in the new state).
  void startCloud();
  /// One pass with `image` on the calling thread (its network steps on the
  /// loader's); `complete` is called exactly once.
  void getCloudRecognitionImage(std::shared_ptr<const CloudImage> image, Completion complete);

  /// Whether a loop is running.
  bool isLoopRunning() const { return m_loopActive.load(); }
  /// Size of the image given to the latest pass.
  int getImageWidth() const { return m_imageWidth.load(); }
  int getImageHeight() const { return m_imageHeight.load(); }

  /// Whether `text` is a usable credential: valid UTF-8 of more than
  /// CREDENTIAL_MIN_EXCLUSIVE UTF-16 code units.
  static bool isCredential(const std::string& text);

 private:
  struct Pass;
  /// Lets the network callbacks reach the controller while it lives.
  struct Alive;
  struct Queue {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void startCloudLocked();
  void runLoop();
  void runManualPass();
  /// A new pass with its number and the current epoch: a loop pass (awaited
  /// by the loop), a manual pass, or, with `complete`, a caller's pass.
  std::shared_ptr<Pass> newPass(bool loop, bool manual, Completion complete);
  void runPass(const std::shared_ptr<Pass>& pass, std::shared_ptr<const CloudImage> image);
  void onReply(const std::shared_ptr<Pass>& pass, std::optional<CloudRecognitionData> record);
  void onDownload(const std::shared_ptr<Pass>& pass, const CloudRecognitionData& record,
                  std::optional<std::string> path);
  /// Calls the pass's completion unless it was called already. No lock held.
  void finish(const std::shared_ptr<Pass>& pass, bool recognised);
  /// The completion of a loop or manual pass (the state after it).
  void passCompleted(const Pass& pass, bool recognised);
  /// Whether the pass must end as failed without changing anything: a stop
  /// or a later start since it began, or the loop stopped waiting. m_lock held.
  bool staleLocked(const Pass& pass) const;
  /// Sets `state` unless the state is 54. m_lock held.
  void transitionLocked(int32_t state);
  /// Runs `task` on a new queue thread; finished queues are joined first.
  /// m_lock held.
  void spawnQueueLocked(std::function<void()> task);
  /// `work` wrapped so that it runs only while the controller lives (the
  /// destructor waits for one that is running).
  template <typename... Args, typename Work>
  std::function<void(Args...)> whileAlive(Work work);

  CloudTrackerPort& m_port;
  CloudRecognizerCache& m_cache;
  CameraMonitor& m_monitor;
  const Services m_services;

  std::atomic<int32_t> m_cloudState{CLOUD_STATE_STOPPED};
  std::atomic<bool> m_loopState{false};
  std::atomic<bool> m_restart{false};
  std::atomic<bool> m_autoState{true};
  /// Set while a loop task runs (cleared by the loop under m_lock as it ends).
  std::atomic<bool> m_loopActive{false};
  std::atomic<int32_t> m_imageWidth{0};
  std::atomic<int32_t> m_imageHeight{0};

  /// Guards the members below and the state's read-then-write sequences.
  mutable std::mutex m_lock;
  /// Wakes the loop's pause and its wait for a pass.
  std::condition_variable m_wake;
  std::string m_secretId;
  std::string m_secretKey;
  /// Numbers the passes (the first is 1).
  uint64_t m_passCounter = 0;
  /// The loop pass the loop waits for (0: none) and the last loop pass that completed.
  uint64_t m_awaitedPass = 0;
  uint64_t m_completedPass = 0;
  /// Raised by every stop.
  uint64_t m_epoch = 0;
  /// Set by the destructor.
  bool m_shutdown = false;
  /// The queue threads not yet joined.
  std::list<Queue> m_queues;

  /// Shared with the network callbacks; cleared by the destructor.
  std::shared_ptr<Alive> m_alive;

  /// Guards m_descriptData and m_grayScratch.
  std::mutex m_packetLock;
  /// The packet buffer, PACKET_BUFFER_BYTES, allocated once.
  std::vector<unsigned char> m_descriptData;
  /// Gray copy of a colour image.
  std::vector<unsigned char> m_grayScratch;
};

}  // namespace orvexAR
