#include "orvexVideo/VideoCaptureController.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "media/VideoFileReader.h"
#include "video/ItemClock.h"
#include "video/TextureCache.h"
#include "video/VideoLog.h"
#include "video/VideoOutputQueue.h"

namespace orvexVideo {

namespace {

/// A network open or read that makes no progress this long fails.
constexpr int NETWORK_STALL_MS = 15000;

std::mutex g_resourceMutex;
std::string g_resourceDirectory;  // guarded by g_resourceMutex; empty: the program's folder

std::string programDirectory() {
  std::vector<char> path(4096);
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) return ".";
  std::string exe(path.data(), static_cast<size_t>(n));
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : exe.substr(0, slash));
}

/// How the reader reaches a URL: the source to open and the protocols its
/// scheme allows (nested opens included). False for a scheme we do not open.
bool sourceForUrl(const std::string& url, std::string* source, orvexAR::media::OpenOptions* options) {
  const size_t mark = url.find("://");
  const std::string scheme = url.substr(0, mark);
  if (scheme == "file") {
    // file:///abs/path -> the path itself, read by the file protocol only.
    *source = "file:" + url.substr(mark + 3);
    options->protocolWhitelist = "file";
    options->stallTimeoutMs = 0;
    return true;
  }
  *source = url;
  options->stallTimeoutMs = NETWORK_STALL_MS;
  if (scheme == "https") {
    options->protocolWhitelist = "https,tls,tcp";
    return true;
  }
  if (scheme == "http") {
    options->protocolWhitelist = "http,tcp";
    return true;
  }
  return false;
}

/// The player's item: its time, and the output decoding it.
struct PlayerItem {
  std::shared_ptr<ItemClock> clock;
  std::unique_ptr<VideoOutputQueue> output;
};

}  // namespace

struct __attribute__((visibility("hidden"))) VideoCaptureController::Impl {
  std::shared_ptr<const MediaClock> mediaClock;

  // The current item; shared with the end-of-item handler on the decoder
  // thread, which may still hold it while the application drops it.
  std::shared_ptr<PlayerItem> player;
  bool hasTrack = false;
  bool playable = false;
  double videoWidth = 0.0;
  double videoHeight = 0.0;

  std::atomic<bool> isPlay{false};
  std::atomic<bool> isRepeat{false};
  std::atomic<bool> isEnd{false};
  int mediaState = 0;
  bool isPlatformMetal = false;

  void* textureOpenglContext = nullptr;
  std::unique_ptr<GlesTextureCache> textureCache;
  unsigned int texture = 0;
  void* textureMetalDevice = nullptr;
  /// Texture names left by stop() where their context was not current, each
  /// with its context; deleted by the next update() or open() on it.
  std::vector<std::pair<void*, unsigned int>> orphanTextures;
  /// update() ran off the texture context and said so.
  bool loggedWrongContext = false;

  void deleteOrphansOnCurrentContext();
  void dropPlayer();
  /// The end of `item`: with repeat it starts again at time zero and
  /// textures wait for the next play(); otherwise the end is kept.
  void itemDidReachEnd(PlayerItem* item);
};

void VideoCaptureController::Impl::itemDidReachEnd(PlayerItem* item) {
  if (isRepeat) {
    if (item != nullptr) {
      item->clock->seek(0.0);
      item->output->seekToZero();
    }
    isPlay = false;
    isEnd = false;
  } else {
    isEnd = true;
  }
}

void VideoCaptureController::Impl::deleteOrphansOnCurrentContext() {
  void* current = currentGlContext();
  if (current == nullptr) return;
  for (auto it = orphanTextures.begin(); it != orphanTextures.end();) {
    if (it->first == current) {
      deleteGlTexture(it->second);
      it = orphanTextures.erase(it);
    } else {
      ++it;
    }
  }
}

void VideoCaptureController::Impl::dropPlayer() {
  if (!player) return;
  // No end of the old item may reach the state after this: the observer is
  // removed (waiting out a running call) and the decoder joined.
  player->output->setEndObserver(nullptr);
  player->output->stop();
  player.reset();
}

VideoCaptureController::VideoCaptureController() : VideoCaptureController(nullptr) {}

VideoCaptureController::VideoCaptureController(std::shared_ptr<const MediaClock> clock)
    : m_impl(std::make_unique<Impl>()) {
  m_impl->mediaClock = clock ? std::move(clock) : SteadyMediaClock::shared();
}

VideoCaptureController::~VideoCaptureController() {
  m_impl->dropPlayer();
  // The cache deletes its texture where its context is current; elsewhere
  // (and for the orphans of other contexts) the names stay with their
  // contexts, which free them when they are destroyed.
  m_impl->deleteOrphansOnCurrentContext();
}

std::string VideoCaptureController::checkURL(const std::string& source) const {
  if (source.empty()) return std::string();
  if (source.find("://") != std::string::npos) return source;
  if (source[0] == '/') return "file://" + source;
  std::string folder = resourceDirectory();
  if (folder.empty()) return std::string();
  if (folder.back() != '/') folder += '/';
  return "file://" + folder + source;
}

void VideoCaptureController::setResourceDirectory(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_resourceMutex);
  g_resourceDirectory = folder;
}

std::string VideoCaptureController::resourceDirectory() {
  std::lock_guard<std::mutex> lock(g_resourceMutex);
  return g_resourceDirectory.empty() ? programDirectory() : g_resourceDirectory;
}

bool VideoCaptureController::checkMetal() { return false; }

void VideoCaptureController::setMetalDevice(void* device) { m_impl->textureMetalDevice = device; }

bool VideoCaptureController::checkVideo() {
  if (!m_impl->hasTrack) {
    logLine("Can't Load Video File");
    return false;
  }
  if (!m_impl->playable) {
    logLine("Video File Not Invalid");
    return false;
  }
  return true;
}

bool VideoCaptureController::open(const std::string& text, bool repeat, bool isMetal, void* context) {
  Impl& d = *m_impl;
  // A second open ends the first item's decoder before anything changes.
  d.dropPlayer();
  d.deleteOrphansOnCurrentContext();
  d.isRepeat = repeat;
  d.isEnd = false;
  d.isPlay = false;
  d.mediaState = 0;
  d.isPlatformMetal = isMetal;
  if (isMetal) {
    d.textureMetalDevice = context;
  } else {
    d.textureOpenglContext = context != nullptr ? context : currentGlContext();
  }
  // The track of an earlier open does not outlive this one.
  d.hasTrack = false;
  d.playable = false;
  d.videoWidth = 0.0;
  d.videoHeight = 0.0;

  const std::string url = checkURL(text);
  if (url.empty()) return false;
  std::string source;
  orvexAR::media::OpenOptions options;
  if (!sourceForUrl(url, &source, &options)) {
    logLine("unsupported URL scheme: " + url.substr(0, url.find("://")));
    return false;
  }
  auto reader = std::make_unique<orvexAR::media::VideoFileReader>();
  std::string error;
  if (!reader->open(source, options, &error)) {
    switch (reader->lastOpenFailure()) {
      case orvexAR::media::OpenFailure::NotPlayable:
        d.hasTrack = true;
        return checkVideo();  // logs "Video File Not Invalid"
      case orvexAR::media::OpenFailure::Source:
        logLine("cannot open video: " + error);
        return false;
      default:
        return false;  // no video track: no message now
    }
  }
  d.hasTrack = true;
  d.playable = true;
  d.videoWidth = reader->videoWidth();
  d.videoHeight = reader->videoHeight();

  auto item = std::make_shared<PlayerItem>();
  item->clock = std::make_shared<ItemClock>(d.mediaClock);
  item->output = std::make_unique<VideoOutputQueue>(std::move(reader), item->clock);

  // The texture cache of the chosen back-end, once.
  if (isMetal) {
    // No Metal device on this host: the cache cannot be made.
    logLine("Error at CVOpenGLESTextureCacheCreate: " + std::to_string(TEXTURE_CACHE_NO_METAL_DEVICE));
  } else if (!d.textureCache || d.textureCache->context() != d.textureOpenglContext) {
    if (d.textureCache) {
      if (d.textureCache->isCurrent()) {
        d.textureCache.reset();
      } else {
        d.orphanTextures.emplace_back(d.textureCache->context(), d.textureCache->takeTexture());
        d.textureCache.reset();
      }
    }
    int code = 0;
    d.textureCache = GlesTextureCache::create(d.textureOpenglContext, &code);
    if (!d.textureCache) logLine("Error at CVOpenGLESTextureCacheCreate: " + std::to_string(code));
  }
  d.texture = 0;
  d.loggedWrongContext = false;

  // The end of the item reaches the handler on the decoder thread. The
  // handler holds the item it was posted for, never this controller's
  // current one, so a later open or stop cannot pull it away.
  std::weak_ptr<PlayerItem> weakItem = item;
  Impl* impl = m_impl.get();
  item->output->setEndObserver([impl, weakItem] {
    if (std::shared_ptr<PlayerItem> posted = weakItem.lock()) impl->itemDidReachEnd(posted.get());
  });
  d.player = std::move(item);
  return checkVideo();
}

void VideoCaptureController::playerItemDidReachEnd() {
  std::shared_ptr<PlayerItem> item = m_impl->player;
  m_impl->itemDidReachEnd(item.get());
}

int VideoCaptureController::getState() {
  Impl& d = *m_impl;
  if (!checkVideo()) return 6;
  if (d.mediaState == 0 && d.player && d.player->output->isReady()) {
    // Kept as designed: the player starts once ready, before play().
    d.player->clock->play();
    d.mediaState = 2;
  }
  if (d.isEnd) {
    d.mediaState = 5;
    return 5;
  }
  return d.mediaState;
}

void VideoCaptureController::play() {
  Impl& d = *m_impl;
  if (!checkVideo() || !d.player) return;
  if (!d.isPlay) {
    d.player->clock->play();
    d.isPlay = true;
  }
}

void VideoCaptureController::pause() {
  Impl& d = *m_impl;
  if (!checkVideo() || !d.player) return;
  d.player->clock->pause();
  d.isPlay = false;
}

void VideoCaptureController::stop() {
  Impl& d = *m_impl;
  if (!checkVideo() || !d.player) return;
  d.player->clock->pause();
  d.player->clock->seek(0.0);
  d.isPlay = false;
  d.dropPlayer();
  if (d.textureCache) {
    if (!d.textureCache->isCurrent()) {
      d.orphanTextures.emplace_back(d.textureCache->context(), d.textureCache->takeTexture());
    }
    d.textureCache.reset();
  }
  d.texture = 0;
}

void VideoCaptureController::update() {
  Impl& d = *m_impl;
  if (!checkVideo() || !d.isPlay || d.mediaState != 2 || !d.player) return;
  d.deleteOrphansOnCurrentContext();
  if (!d.isPlatformMetal && d.textureCache && !d.textureCache->isCurrent()) {
    if (!d.loggedWrongContext) {
      logLine("update: the player's OpenGL ES context is not current on this thread");
      d.loggedWrongContext = true;
    }
    return;
  }
  std::shared_ptr<const PixelBuffer> frame =
      d.player->output->copyPixelBufferForItemTime(d.player->clock->itemTime());
  if (!frame) return;  // nothing new is due: the current texture stays
  if (d.isPlatformMetal || !d.textureCache) return;  // no cache, no textures
  int error = 0;
  d.texture = d.textureCache->upload(*frame, &error);
  if (d.texture == 0) {
    std::printf("Error at CVOpenGLESTextureCacheCreateTextureFromImage: %d", error);
    std::fflush(stdout);
  }
}

unsigned int VideoCaptureController::getOpenglesTextureId() const { return m_impl->texture; }

void* VideoCaptureController::getMetalTextureId() const { return nullptr; }

int VideoCaptureController::getVideoWidth() const { return static_cast<int>(m_impl->videoWidth); }
int VideoCaptureController::getVideoHeight() const { return static_cast<int>(m_impl->videoHeight); }

bool VideoCaptureController::waitUntilDecoded(double itemTime, int timeoutMs) {
  std::shared_ptr<PlayerItem> item = m_impl->player;
  return item && item->output->waitUntilDecoded(itemTime, timeoutMs);
}

bool VideoCaptureController::waitUntilEndHandled(int timeoutMs) {
  std::shared_ptr<PlayerItem> item = m_impl->player;
  return item && item->output->waitUntilEndHandled(timeoutMs);
}

}  // namespace orvexVideo
