#pragma once
// The player's video output: a decoder thread of its own ("VideoOutputQueue")
// that decodes a few frames ahead of the item time into 32-bit BGRA, each
// with its time in the item, and hands out the frame due at a given item
// time. When the stream has ended and the item time passes its last frame,
// the thread posts the end of the item to the observer, on that thread.
//
// A frame is due at item time t when it is the newest frame whose time is at
// most t. Frames that a newer due frame supersedes are dropped, so the
// decoder keeps up with the clock however rarely the output is asked.
//
// Threading: every public member may be called from any thread. `m_mutex`
// guards the frame queue, the ready, ended and end-posted flags, the seek
// request and its generation, the last frame's time and the observer; the
// reader is used by the decoder thread alone (and by the constructor before
// the thread starts). The observer runs on the decoder thread with no lock
// held; setEndObserver(nullptr) waits for a running observer to return, so
// after it no call of the old observer is running or to come.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media/VideoFileReader.h"
#include "video/ItemClock.h"

namespace orvexVideo {

/// One decoded frame in 32-bit BGRA, rows without padding.
struct PixelBuffer {
  std::vector<uint8_t> bgra;
  int width = 0;
  int height = 0;
  /// Time of the frame in the item, seconds.
  double time = 0.0;
};

class VideoOutputQueue {
 public:
  /// Frames decoded ahead of the item time.
  static constexpr size_t FRAMES_AHEAD = 4;

  /// Takes an open reader and starts the decoder thread on it.
  VideoOutputQueue(std::unique_ptr<orvexAR::media::VideoFileReader> reader,
                   std::shared_ptr<ItemClock> clock);
  /// Stops and joins the decoder thread.
  ~VideoOutputQueue();
  VideoOutputQueue(const VideoOutputQueue&) = delete;
  VideoOutputQueue& operator=(const VideoOutputQueue&) = delete;

  /// The first frame has been decoded.
  bool isReady() const;
  /// The frame due at `itemTime` unless it was handed out already; null
  /// otherwise. Frames older than it are dropped.
  std::shared_ptr<const PixelBuffer> copyPixelBufferForItemTime(double itemTime);
  /// Makes the decoder start again at the first frame; the frames queued are
  /// dropped and the end may be posted again.
  void seekToZero();
  /// The function posted at the end of the item (null: none). See the
  /// threading note above.
  void setEndObserver(std::function<void()> observer);
  /// Stops and joins the decoder thread; the queue then hands out only what
  /// it holds. Idempotent.
  void stop();

  /// Test hook: waits until the frame due at `itemTime` is known (a later
  /// frame is decoded or the stream has ended), at most `timeoutMs`; true
  /// when it is.
  bool waitUntilDecoded(double itemTime, int timeoutMs);
  /// Test hook: waits until the end has been posted and its observer has
  /// returned at least once, at most `timeoutMs`; true when it has.
  bool waitUntilEndHandled(int timeoutMs);

 private:
  void run();
  /// A buffer for the next frame: a returned one when there is one.
  std::shared_ptr<PixelBuffer> takeBuffer();
  /// Drops queued frames that a newer frame due at `itemTime` supersedes.
  void dropSupersededLocked(double itemTime);

  std::unique_ptr<orvexAR::media::VideoFileReader> m_reader;
  std::shared_ptr<ItemClock> m_clock;
  double m_timeBase = 0.0;       ///< seconds per pts tick; set before the thread starts
  double m_frameDuration = 0.0;  ///< seconds per frame at the nominal rate, 0 unknown

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::shared_ptr<PixelBuffer>> m_frames;  ///< guarded by m_mutex, oldest first
  bool m_ready = false;                               ///< guarded by m_mutex
  bool m_ended = false;                               ///< guarded by m_mutex
  bool m_endPosted = false;                           ///< guarded by m_mutex
  bool m_seekRequested = false;                       ///< guarded by m_mutex
  uint64_t m_generation = 0;                          ///< guarded by m_mutex; seeks so far
  double m_lastTime = -1.0;                           ///< guarded by m_mutex; newest frame decoded
  bool m_stopping = false;                            ///< guarded by m_mutex
  std::function<void()> m_observer;                   ///< guarded by m_mutex
  bool m_observerRunning = false;                     ///< guarded by m_mutex
  uint64_t m_endsHandled = 0;                         ///< guarded by m_mutex
  /// Buffers handed back when their last holder dropped them, reused for
  /// later frames (a frame is megabytes: allocating each afresh costs page
  /// faults). Shared with the buffers' deleters, which may run after the
  /// queue is gone.
  struct BufferPool {
    std::mutex mutex;
    std::vector<std::unique_ptr<PixelBuffer>> free;  ///< guarded by mutex
  };
  std::shared_ptr<BufferPool> m_pool = std::make_shared<BufferPool>();
  std::thread m_thread;
};

}  // namespace orvexVideo
