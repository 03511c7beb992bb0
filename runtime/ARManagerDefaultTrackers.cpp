/*
 * Builds a table of callbacks for a tracker wrapper known only by its base class.
 * bindDefaultTrackerOperations finds the concrete type by casting, the bind templates fill the
 * operations that several wrappers share, and the branch itself adds the rest. The callbacks hold
 * a raw pointer to the wrapper, so they must not be called once the tracker is destroyed.
 */
#include "runtime/ARManager.h"
#include "runtime/trackers/ImageTracker.h"
#include "runtime/trackers/InstantTracker.h"
#include "runtime/trackers/MarkerTracker.h"
#include "runtime/trackers/NewObjectTracker.h"
#include "runtime/trackers/ObjectTracker.h"
#include "runtime/trackers/SlamTracker.h"
#include "runtime/trackers/TableScanner.h"
#include "runtime/trackers/ZavorTracker.h"

namespace orvexAR {
namespace {

// The surface and recording operations that the map-building wrappers share.
template <typename T>
void bindSurface(TrackerOperations& ops, T* t) {
  ops.findSurface = [t] { t->findSurface(); };
  ops.quitFindingSurface = [t] { t->quitFindingSurface(); };
}

template <typename T>
void bindRecording(TrackerOperations& ops, T* t) {
  ops.startRecording = [t](const char* path) { t->startRecording(path); };
}

template <typename T>
void bindThumbnailSave(TrackerOperations& ops, T* t) {
  // Passes on the pointer that the wrapper returns, unlike bindPlainSave, whose callback gives
  // null every time.
  ops.saveSurfaceData = [t](const char* path) -> SurfaceThumbnail* { return t->saveSurfaceData(path); };
}

// Wrappers whose save reports success but makes no thumbnail.
template <typename T>
void bindPlainSave(TrackerOperations& ops, T* t) {
  ops.saveSurfaceData = [t](const char* path) -> SurfaceThumbnail* {
    // The wrapper's return value is dropped here, so a null from this callback does not tell the
    // caller that the save failed.
    t->saveSurfaceData(path);
    return nullptr;
  };
}

}  // namespace

// The type bit is ignored; the runtime type alone picks the branch. The first cast that succeeds
// wins, so a wrapper derived from another listed one needs its branch above that of its base.
TrackerOperations bindDefaultTrackerOperations(int /*typeBit*/, AbstractTracker& tracker) {
  TrackerOperations ops;
  AbstractTracker* base = &tracker;
  if (auto* t = dynamic_cast<ImageTracker*>(base)) {
    ops.enableNormalTracking = [t] { t->enableNormalTracking(); };
    ops.enableExtendedTracking = [t] { t->enableExtendedTracking(); };
    ops.enableMultiTracking = [t] { t->enableMultiTracking(); };
  } else if (auto* t = dynamic_cast<MarkerTracker*>(base)) {
    ops.enableNormalTracking = [t] { t->enableNormalTracking(); };
    ops.enableEnhancedTracking = [t] { t->enableEnhancedTracking(); };
  } else if (auto* t = dynamic_cast<NewObjectTracker*>(base)) {
    bindSurface(ops, t);
    bindRecording(ops, t);
    bindThumbnailSave(ops, t);
    ops.enableNormalTracking = [t] { t->enableNormalTracking(); };
    ops.enableExtendedTracking = [t] { t->enableExtendedTracking(); };
  } else if (auto* t = dynamic_cast<ObjectTracker*>(base)) {
    bindSurface(ops, t);
    bindThumbnailSave(ops, t);
  } else if (auto* t = dynamic_cast<SlamTracker*>(base)) {
    bindSurface(ops, t);
    bindRecording(ops, t);
    bindThumbnailSave(ops, t);
  } else if (auto* t = dynamic_cast<TableScanner*>(base)) {
    bindSurface(ops, t);
    bindRecording(ops, t);
    bindThumbnailSave(ops, t);
    ops.enableBoundingBox = [t](bool on) { t->enableBoundingBox(on); };
  } else if (auto* t = dynamic_cast<InstantTracker*>(base)) {
    bindSurface(ops, t);
    bindRecording(ops, t);
    bindPlainSave(ops, t);
  } else if (auto* t = dynamic_cast<ZavorTracker*>(base)) {
    bindSurface(ops, t);
    bindRecording(ops, t);
    bindPlainSave(ops, t);
  }
  // A tracker that matches no branch gets the table just as it was constructed, with nothing
  // bound.
  return ops;
}

}  // namespace orvexAR
