#pragma once
// What cloud recognition asks of the tracker manager: the trackable count and
// image of the newest tracked frame, and the image tracker's data. The
// runtime binds it to the process-wide manager (defaultCloudTrackerPort);
// tests give their own.
//
// Threading: every operation may be called from any thread, concurrently
// with the application's calls into the manager; an implementation keeps
// the state it refreshes to itself (never the application's tracking
// state) and guards it with its own lock.

#include <orvexAR/TrackedImage.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvexAR {

/// An owned copy of one camera image.
class CloudImage final : public TrackedImage {
 public:
  CloudImage() = default;
  CloudImage(int width, int height, ColorFormat format, int index, uint64_t timestamp,
             std::vector<unsigned char> pixels)
      : m_width(width), m_height(height), m_format(format), m_index(index),
        m_timestamp(timestamp), m_pixels(std::move(pixels)) {}

  int getWidth() const override { return m_width; }
  int getHeight() const override { return m_height; }
  int getLength() const override { return static_cast<int>(m_pixels.size()); }
  uint64_t getTimestamp() const override { return m_timestamp; }
  ColorFormat getFormat() const override { return m_format; }
  const unsigned char* getData() const override {
    return m_pixels.empty() ? nullptr : m_pixels.data();
  }
  int getIndex() const override { return m_index; }

 private:
  int m_width = 0;
  int m_height = 0;
  ColorFormat m_format = COLOR_FORMAT_BGR888;
  int m_index = 0;
  uint64_t m_timestamp = 0;
  std::vector<unsigned char> m_pixels;
};

class CloudTrackerPort {
 public:
  virtual ~CloudTrackerPort() = default;

  /// What one look at the newest tracked frame gave.
  struct View {
    /// Trackables of the frame (0 while nothing has been tracked).
    int trackableCount = 0;
    /// A copy of its image (the tracked frame's when it has trackables, else
    /// the newest camera frame's); null when there is no camera frame or
    /// when no image was asked for.
    std::shared_ptr<const CloudImage> image;
  };

  /// Binds the newest tracked frame and reads it; copies the image only when
  /// `withImage` is set.
  virtual View look(bool withImage) = 0;
  /// isTrackerDataLoadCompleted of the manager.
  virtual bool isTrackerDataLoadCompleted() = 0;
  /// startTracker(TRACKER_TYPE_IMAGE).
  virtual void startImageTracker() = 0;
  /// removeTrackerData(""): clears the image and object trackers' data.
  virtual void removeAllTrackerData() = 0;
  /// addTrackerData(command, false).
  virtual void addTrackerData(const std::string& command) = 0;
  /// loadTrackerData().
  virtual void loadTrackerData() = 0;
};

/// The port of the process-wide tracker manager (made by the runtime on the
/// first call; never destroyed).
CloudTrackerPort& defaultCloudTrackerPort();

}  // namespace orvexAR
