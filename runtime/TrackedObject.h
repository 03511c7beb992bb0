#pragma once
// The results holder of one tracking mode: its state, up to 100 trackables
// and up to 1000 guide feature points per frame, and (through ReservedObject)
// the view of the current camera image.
//
// Frame cycle, on the tracking thread inside IOLogic::trackFrame under the
// mode's base lock: the mode's _finalize calls clear() and setStatus(state),
// takes getLock(), fills the feature arrays, calls addTrackable for each
// result and releases the lock; then the base calls getTrackables(), which
// copies the working trackables into the published ones when the state is
// a published state (0, 3, 5, 6, 7, 8).
//
// Locks: getLock() guards the working trackables and the single trackable
// against a concurrent copy-out; getTrackables() and getTrackable() take it
// themselves, addTrackable/setTrackable expect the caller to hold it. The
// published trackables are read on the tracking thread right after
// getTrackables() returns.

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/IOStatus.h"
#include "runtime/RenderCamera.h"
#include "runtime/ReservedObject.h"
#include "runtime/Trackable.h"
#include "runtime/thread/CriticalSection.h"

namespace orvexAR {

/// Chooses the type text of a published trackable; values not listed
/// give "object".
enum TrackerType : int32_t {
  TRACKED_IMAGE = 0,    ///< "image": image targets
  TRACKED_MARKER = 1,   ///< "marker": markers
  TRACKED_OBJECT = 2,   ///< "object": stored and scanned objects
  TRACKED_SLAM = 3,     ///< "slam": SLAM
  TRACKED_INSTANT = 4,  ///< "instant": instant tracking
  TRACKED_ZAVOR = 5,    ///< "zavor": the anchor mode
  TRACKED_QR = 6,       ///< "object": QR codes
  TRACKED_TABLE = 7,    ///< "slam": table scanning
};

class TrackedObject : public ReservedObject {
 public:
  /// Most trackables published per frame.
  static constexpr int MAX_TRACKABLES = 100;
  /// Most guide feature points per frame.
  static constexpr int MAX_FEATURES = 1000;

  /// Type text of a TrackerType value.
  static const char* typeText(TrackerType type);
  /// True for the states whose trackables are published: 0, 3, 5, 6, 7, 8.
  static bool isPublishedState(IOStatus status);

  /// Status 0, all counts 0, empty trackables.
  TrackedObject();
  ~TrackedObject() override;

  /// Empties the single trackable's and every working trackable's texts and
  /// sets the feature, feature-id and trackable counts to 0. The status, the
  /// poses and the published trackables stay.
  void clear();

  void setStatus(IOStatus status) { m_status = status; }
  IOStatus getStatus() const { return m_status; }

  /// Fills the next working trackable with the type text, name, id and the
  /// 16-float column-major pose; ignored once 100 are filled. Caller holds
  /// getLock().
  void addTrackable(TrackerType type, const std::string& name, const std::string& id,
                    const float* pose);
  /// The same, with the trackable's physical width and height.
  void addTrackable(TrackerType type, const std::string& name, const std::string& id,
                    const float* pose, float width, float height);
  /// Fills the single trackable the same way.
  void setTrackable(TrackerType type, const std::string& name, const std::string& id,
                    const float* pose);

  /// Under the lock: in a published state copies working slot i into
  /// published slot i for every filled slot and returns their addresses in
  /// order; otherwise returns an empty list and the published count is 0.
  /// The pointers stay valid until the next getTrackables.
  std::vector<Trackable*> getTrackables();

  /// Under the lock: the single trackable's copy in a published state, an
  /// output with empty texts otherwise.
  Trackable* getTrackable();

  /// Working trackables filled since the last clear().
  int32_t getTrackableCount() const { return m_trackableCount; }
  /// Trackables handed out by the last getTrackables().
  int32_t getPublishedCount() const { return m_publishedCount; }

  /// The lock the modes hold around addTrackable and the feature arrays.
  CriticalSection& getLock() { return m_lock; }

  // Guide feature points, filled directly by the modes on the tracking
  // thread (under getLock()) and read by them to hand on as guide data.
  int32_t featureCount = 0;                   ///< valid points, 0 to 1000
  float featurePoints[MAX_FEATURES][3] = {};  ///< world x, y, z
  int32_t featureIdCount = 0;                 ///< entries of the two arrays below
  int16_t featureIds[MAX_FEATURES] = {};      ///< index of each point
  int16_t featureStates[MAX_FEATURES] = {};   ///< mode-defined state per point
  /// Keyframe cameras of the mode's map, filled like the guide points;
  /// emptied by clear().
  std::vector<RenderCamera> keyframeCameras;

 private:
  CriticalSection m_lock;  ///< guards the working and single trackables
  Trackable m_single;      ///< filled by setTrackable
  Trackable m_singleOut;   ///< handed out by getTrackable
  IOStatus m_status = 0;   ///< the mode state that decides publication
  int32_t m_trackableCount = 0;  ///< working trackables filled
  int32_t m_publishedCount = 0;  ///< trackables copied out last time
  Trackable m_working[MAX_TRACKABLES];    ///< filled by addTrackable
  Trackable m_published[MAX_TRACKABLES];  ///< handed out by getTrackables
};

}  // namespace orvexAR
