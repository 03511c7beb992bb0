#include "runtime/ARManager.h"

namespace orvexAR {

TrackerOperations bindDefaultTrackerOperations(int /*typeBit*/, AbstractTracker& /*tracker*/) {
  return {};
}

}  // namespace orvexAR
