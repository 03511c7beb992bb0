/*
 * Runs a decode loop on one thread that fills a short frame queue, while callers take due frames,
 * ask for a rewind or wait for progress. Both sides meet at one mutex and one condition variable,
 * and the loop releases the mutex while it reads, rewinds or calls the observer. A generation
 * counter tells the loop that a rewind was requested during a read, so that read's result is
 * discarded. Frame buffers circulate through a pool that their deleters refill.
 */
#include "video/VideoOutputQueue.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "video/VideoLog.h"

namespace orvexVideo {

namespace {
/// How often an idle decoder looks at the item clock for the end.
constexpr std::chrono::milliseconds IDLE_POLL(5);
}  // namespace

VideoOutputQueue::VideoOutputQueue(std::unique_ptr<orvexAR::media::VideoFileReader> reader,
                                   std::shared_ptr<ItemClock> clock)
    : m_reader(std::move(reader)), m_clock(std::move(clock)) {
  if (m_reader && m_reader->isOpen()) {
    m_reader->setOutputFormat(orvexAR::media::OutputFormat::BGRA);
    if (m_reader->timeBaseNum() > 0 && m_reader->timeBaseDen() > 0) {
      // With a time base of 1/1000, a pts of 2500 becomes 2.5 seconds.
      m_timeBase = static_cast<double>(m_reader->timeBaseNum()) / m_reader->timeBaseDen();
    }
    const double rate = m_reader->frameRate();
    if (rate > 0.0) m_frameDuration = 1.0 / rate;
  } else {
    // Without an open reader the stream counts as ended, which keeps the loop from ever reading.
    m_ended = true;
  }
  // Started last, because run() reads the time base and frame duration without a lock.
  m_thread = std::thread([this] { run(); });
}

VideoOutputQueue::~VideoOutputQueue() { stop(); }

std::shared_ptr<PixelBuffer> VideoOutputQueue::takeBuffer() {
  std::unique_ptr<PixelBuffer> buffer;
  {
    std::lock_guard<std::mutex> lock(m_pool->mutex);
    if (!m_pool->free.empty()) {
      buffer = std::move(m_pool->free.back());
      m_pool->free.pop_back();
    }
  }
  if (!buffer) buffer = std::make_unique<PixelBuffer>();
  // A weak reference lets a frame outlive the queue: its deleter then finds no pool and frees the
  // buffer.
  std::weak_ptr<BufferPool> pool = m_pool;
  return std::shared_ptr<PixelBuffer>(buffer.release(), [pool](PixelBuffer* done) {
    std::unique_ptr<PixelBuffer> owned(done);
    if (std::shared_ptr<BufferPool> alive = pool.lock()) {
      std::lock_guard<std::mutex> lock(alive->mutex);
      // Enough for the frames ahead, the one being drawn and one in hand.
      if (alive->free.size() < FRAMES_AHEAD + 2) alive->free.push_back(std::move(owned));
    }
  });
}

void VideoOutputQueue::stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

bool VideoOutputQueue::isReady() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_ready;
}

// With frames at 0.00, 0.04 and 0.08 and item time 0.05, 0.00 goes and 0.04 stays, since 0.08 is
// not due yet.
void VideoOutputQueue::dropSupersededLocked(double itemTime) {
  while (m_frames.size() >= 2 && m_frames[1]->time <= itemTime) m_frames.pop_front();
}

std::shared_ptr<const PixelBuffer> VideoOutputQueue::copyPixelBufferForItemTime(double itemTime) {
  std::shared_ptr<const PixelBuffer> due;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    dropSupersededLocked(itemTime);
    if (!m_frames.empty() && m_frames.front()->time <= itemTime) {
      due = m_frames.front();
      m_frames.pop_front();
    }
  }
  // A slot has become free, so the decoder need not sleep out its idle poll.
  if (due) m_changed.notify_all();
  return due;
}

void VideoOutputQueue::seekToZero() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_seekRequested = true;
    ++m_generation;
    m_frames.clear();
    // Nothing is decoded of the restarted item yet (waiters see that at
    // once, not after the decoder has come round to the seek).
    m_lastTime = -1.0;
    m_ended = false;
  }
  m_changed.notify_all();
}

void VideoOutputQueue::setEndObserver(std::function<void()> observer) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!observer) {
    // Wait out a running call unless it is this very thread's (an observer
    // removing itself).
    if (std::this_thread::get_id() != m_thread.get_id()) {
      // The wait releases the mutex, which the decoder needs to clear the flag.
      m_changed.wait(lock, [this] { return !m_observerRunning; });
    }
  }
  m_observer = std::move(observer);
}

bool VideoOutputQueue::waitUntilDecoded(double itemTime, int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    // The comparison is strict: a frame at exactly itemTime could still be followed by another one
    // due. Stopping also ends the wait with true.
    return m_ended || m_stopping || m_lastTime > itemTime;
  });
}

bool VideoOutputQueue::waitUntilEndHandled(int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return m_endsHandled > 0; });
}

void VideoOutputQueue::run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_stopping) {
    if (m_seekRequested) {
      // Cleared before unlocking, so a seek requested during the rewind sets it again and gets its
      // own pass.
      m_seekRequested = false;
      lock.unlock();
      const bool rewound = m_reader && m_reader->isOpen() && m_reader->rewind();
      lock.lock();
      m_lastTime = -1.0;
      m_ended = !rewound;
      // A source that cannot go back ends here for good.
      m_endPosted = !rewound;
      if (!rewound) logLine("cannot seek the video to its start");
      continue;
    }
    dropSupersededLocked(m_clock->itemTime());
    if (!m_ended && m_frames.size() < FRAMES_AHEAD) {
      const uint64_t generation = m_generation;
      lock.unlock();
      std::shared_ptr<PixelBuffer> frame = takeBuffer();
      std::string error;
      int64_t pts = 0;
      frame->bgra.resize(m_reader->outputBytes());
      const bool got = m_reader->readFrameInto(frame->bgra.data(), frame->bgra.size(), &pts, &error);
      if (got) {
        frame->width = m_reader->outputWidth();
        frame->height = m_reader->outputHeight();
        // Negative times are clamped to 0, which keeps -1 free to mean that nothing is decoded.
        frame->time = std::max(0.0, static_cast<double>(pts) * m_timeBase);
      }
      lock.lock();
      if (generation != m_generation) continue;  // a seek came in meanwhile
      if (got) {
        m_lastTime = frame->time;
        m_frames.push_back(std::move(frame));
        m_ready = true;
      } else {
        // The end of the stream, or a decode error that ends it as the end.
        if (!error.empty()) logLine("video stopped: " + error);
        m_ended = true;
      }
      m_changed.notify_all();
      continue;
    }
    if (m_ended && !m_endPosted && m_observer) {
      // The last frame keeps its full duration: one at 3.96 lasting 0.04 puts the end at 4.00.
      // With no frame decoded the end is 0.
      const double end = m_lastTime < 0.0 ? 0.0 : m_lastTime + m_frameDuration;
      if (m_clock->itemTime() >= end) {
        m_endPosted = true;
        // The copy stays alive even if the observer replaces or removes itself during the call.
        std::function<void()> observer = m_observer;
        m_observerRunning = true;
        lock.unlock();
        observer();
        lock.lock();
        m_observerRunning = false;
        ++m_endsHandled;
        m_changed.notify_all();
        continue;
      }
    }
    // Timed, because the end can fall due just by the clock advancing, with no notification.
    m_changed.wait_for(lock, IDLE_POLL);
  }
}

}  // namespace orvexVideo
