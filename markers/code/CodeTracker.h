#pragma once
// The code reader (tracker-type bit 1): reads barcodes and QR codes as text.
// It has no tracking mode. While enabled, each image the tracking thread
// hands it starts a scan when none is running; the scan runs on a thread of
// its own, takes the newest camera frame itself, crops a square centred
// horizontally from the top rows (0.8 x the short side on images with a
// side of 640 pixels or more), decodes it and leaves its outcome for the
// next trackFrame, which publishes it as the single trackable: type "code",
// id {"Format": ..., "Value": ...}. Every second scan of the process decodes
// the crop turned by a quarter, so codes lying either way are read.
// PublishedCode decides from the scans' outcomes what is published: a code
// stays published until both orientations have missed it, and a linear code
// is published once two reads agree. Stopping (disabling) and deinit forget
// the published code and the outcome of any scan running across them.
//
// Threading: init, deinit, setEnable and trackFrame run on the tracking
// thread (or the manager's caller); the scan runs on m_scanThread.
// - m_scanLock guards m_scanThread: trackFrame starts and joins it, setEnable
//   (disabling), init and the destructor wait for it.
// - m_scanFinished is written by the scan and read by trackFrame.
// - m_outcomeLock guards m_outcome, the scan's only write into the tracker,
//   and the check of m_generation that drops the outcome of a scan started
//   before a stop or deinit; the trackable and m_published are written on
//   the tracking thread only, under m_dataLock.
// - The crop size, image size and format, and the crop buffers are written
//   by init while no scan runs and read by the scan.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/AbstractTracker.h"
#include "markers/code/PublishedCode.h"
#include "runtime/CameraFrameCache.h"

namespace orvexAR {

class CodeTracker : public AbstractTracker {
 public:
  /// One disabled trackable; scans read the process-wide camera-frame cache.
  CodeTracker();
  /// Scans read `frames` (tests hand in their own cache).
  explicit CodeTracker(CameraFrameCache& frames);
  /// Waits for a running scan, then releases the crop buffers.
  ~CodeTracker() override;

  /// Waits for a running scan; the base's init, then the crop size and both
  /// crop buffers emptied (the next scan allocates them).
  bool init(int width, int height, ColorFormat format) override;
  /// Disables the trackable and forgets the published code and the outcome
  /// of any scan not yet applied (a scan still running is ignored).
  void deinit() override;
  /// Stores the flag and sets the standard frame size to 400 x 300; on
  /// disabling waits for a running scan to end, then forgets as deinit.
  void setEnable(bool on) override;
  bool isEnabled() override { return m_enabled; }
  /// Applies a waiting scan outcome to the trackable and starts a scan when
  /// enabled and none runs. The pixels and sample are not read; always true.
  bool trackFrame(unsigned char* pixels, float* sample, int width, int height,
                  ColorFormat format) override;
  TrackingResult* getTrackingResult() override { return &m_result; }
  float getTrackingFps() override { return 0.0f; }
  float getTrackingTime() override { return 0.0f; }
  int getKeyframeCount() override { return 0; }
  int getFeatureCount() override { return 0; }
  /// Writes (0, 0, 0).
  void getWorldPositionFromScreenCoordinate(float* screen, float* world) override;
  GuideInfo* getGuideInfo() override { return nullptr; }
  SurfaceMesh* getSurfaceMesh() override { return nullptr; }
  void setJitterFiltering(bool) override {}

  /// Side of the square crop (0 until init).
  int getCropWidth() const { return m_cropWidth; }
  int getCropHeight() const { return m_cropHeight; }
  /// True while no scan runs.
  bool isScanFinished() const { return m_scanFinished; }
  /// Scans finished since construction (with or without a frame).
  unsigned getScanCount() const { return m_scanCount; }

  /// Copies `rows` rows of `width` pixels starting at column x0 of a source
  /// `stride` pixels wide into the packed crop: 3 bytes per pixel for colour
  /// type 24, 1 byte for 8 and 12 (the luma plane); nothing for others.
  static void copyToCroppedImage(const unsigned char* src, unsigned char* dst, int x0, int stride,
                                 int width, int rows, ColorType type);
  /// Quarter turn clockwise: source pixel (row i, column j) of a w x h image
  /// goes to row j, column h - 1 - i of the h-wide, w-high destination.
  /// False (and "input buffer is empty" printed) when a buffer is missing.
  static bool rotateImageRGB(const unsigned char* src, unsigned char* dst, int width, int height);
  static bool rotateImageGRAY(const unsigned char* src, unsigned char* dst, int width, int height);

 private:
  /// What a finished scan leaves for trackFrame.
  struct Outcome {
    enum Kind { NONE, NOT_FOUND, FOUND } kind = NONE;
    std::string id;       ///< the JSON id text when FOUND
    bool linear = false;  ///< FOUND: a linear (1-D) code
  };

  /// Body of the scan thread: one scan, then m_scanFinished.
  static void threadWorker(CodeTracker* tracker);
  /// One scan of the newest camera frame.
  void recognize();
  /// Stores the outcome of a scan started in `generation` for trackFrame
  /// (scan thread); dropped when a stop or deinit came in between.
  void leaveOutcome(unsigned generation, bool found, std::string id, bool linear);
  /// Forgets the published code and the waiting outcome; the trackable is
  /// disabled.
  void forgetPublished();
  /// Joins a scan thread that has finished or will finish; m_scanLock held.
  void joinScanLocked();
  void waitForScan();

  CameraFrameCache& m_frames;
  ColorFormat m_format = static_cast<ColorFormat>(0);  ///< format given to init
  int m_cropWidth = 0;
  int m_cropHeight = 0;
  std::unique_ptr<unsigned char[]> m_cropImage;     ///< the crop, packed rows
  std::unique_ptr<unsigned char[]> m_rotatedImage;  ///< the crop turned by a quarter
  std::thread m_scanThread;                         ///< guarded by m_scanLock
  std::mutex m_scanLock;
  std::atomic<bool> m_scanFinished{true};
  std::atomic<unsigned> m_scanCount{0};
  Outcome m_outcome;           ///< guarded by m_outcomeLock
  unsigned m_generation = 0;   ///< guarded by m_outcomeLock; bumped by stop and deinit
  /// m_generation when the current scan started: written before its thread
  /// starts, read by that thread.
  unsigned m_scanGeneration = 0;
  std::mutex m_outcomeLock;
  PublishedCode m_published;   ///< guarded by m_dataLock (tracking thread)
  TrackingResult m_scratch;    ///< the scan's one-trackable result (scan thread only)
  Trackable m_scratchTrackable;
};

}  // namespace orvexAR
