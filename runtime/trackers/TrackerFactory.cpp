/*
 * Makes a new wrapper for one tracker-type bit and hands its ownership to the caller. The value is
 * compared as a whole, not bit by bit, so a mask such as 2 | 4 = 6 matches no case and gives null.
 * Callers with several bits set have to ask once for each.
 */
#include "runtime/trackers/TrackerFactory.h"

#include "markers/code/CodeTracker.h"
#include "runtime/trackers/ImageTracker.h"
#include "runtime/trackers/InstantTracker.h"
#include "runtime/trackers/MarkerTracker.h"
#include "runtime/trackers/NewObjectTracker.h"
#include "runtime/trackers/QrCodeTracker.h"
#include "runtime/trackers/SlamTracker.h"
#include "runtime/trackers/TableScanner.h"
#include "runtime/trackers/ZavorTracker.h"

namespace orvexAR {

std::unique_ptr<AbstractTracker> makeDefaultTracker(int typeBit) {
  switch (typeBit) {
    case TRACKER_TYPE_CODE_SCANNER: return std::make_unique<CodeTracker>();
    case TRACKER_TYPE_IMAGE: return std::make_unique<ImageTracker>();
    case TRACKER_TYPE_MARKER: return std::make_unique<MarkerTracker>();
    case TRACKER_TYPE_OBJECT: return std::make_unique<NewObjectTracker>();
    case TRACKER_TYPE_SLAM: return std::make_unique<SlamTracker>();
    case TRACKER_TYPE_INSTANT: return std::make_unique<InstantTracker>();
    case TRACKER_TYPE_QR_TRACKER: return std::make_unique<QrCodeTracker>();
    case TRACKER_TYPE_TABLE_SCANNER:
    // Both bits share the class, but each call makes its own instance, so the two scanners keep
    // separate data lists.
    case TRACKER_TYPE_TABLE_SCANNER_2: return std::make_unique<TableScanner>();
    case TRACKER_TYPE_ZAVOR: return std::make_unique<ZavorTracker>();
    default: return nullptr;
  }
}

}  // namespace orvexAR
