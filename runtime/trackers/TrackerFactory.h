#pragma once
// Makes the default tracker wrapper of a tracker-type bit, over its default
// tracking mode. The tracker manager builds its table through a
// TrackerMaker, so a test can hand it wrappers over scripted modes instead.

#include <functional>
#include <memory>

#include "runtime/AbstractTracker.h"
#include "runtime/TrackerType.h"

namespace orvexAR {

/// Makes the wrapper of one tracker-type bit; null for a value that is not
/// one of the ten bits.
using TrackerMaker = std::function<std::unique_ptr<AbstractTracker>(int typeBit)>;

/// The default wrapper of `typeBit`: CodeTracker (1), ImageTracker (2),
/// MarkerTracker (4), NewObjectTracker (8), SlamTracker (16),
/// InstantTracker (32), QrCodeTracker (64), a TableScanner each for 512 and
/// 8192, ZavorTracker (4096); null otherwise.
std::unique_ptr<AbstractTracker> makeDefaultTracker(int typeBit);

}  // namespace orvexAR
