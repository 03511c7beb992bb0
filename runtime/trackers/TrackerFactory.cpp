#include "runtime/trackers/TrackerFactory.h"

namespace orvexAR {

std::unique_ptr<AbstractTracker> makeDefaultTracker(int typeBit) {
  switch (typeBit) {
    default: return nullptr;
  }
}

}  // namespace orvexAR
