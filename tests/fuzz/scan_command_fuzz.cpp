// Fuzz target: arbitrary bytes as tracker-data commands of both scanning
// modes in state 6, one command per line of the input. Whatever the texts,
// no command may crash, and every anchor stored must have a terminated name
// of the length it records and finite numbers, and the box finite
// parameters.

#include "Tracker/UnifiedTracker/NewObjectTrackingLogic.h"
#include "Tracker/UnifiedTracker/TableScanningLogic.h"
#include "Tracker/UnifiedTracker/kvMap.h"
#include "runtime/ColorFormat.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

using orvexAR::fuzz::check;

struct Modes {
  orvexAR::TableScanningLogic table;
  orvexAR::NewObjectTrackingLogic object;
  Modes() {
    const orvexAR::ColorType gray = orvexAR::colorTypeOf(orvexAR::COLOR_FORMAT_GRAY8);
    check(table.initialize(160, 120, gray, nullptr, nullptr));
    check(object.initialize(160, 120, gray, nullptr, nullptr));
  }
};

bool finite3(const Eigen::Vector3f& v) { return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Modes modes;
  modes.table.setMode(6);
  modes.object.setMode(6);
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    const std::string command = input.substr(start, end - start);
    modes.table.analysisJsonCommand(command);
    modes.object.analysisJsonCommand(command);
    start = end + 1;
  }
  for (const orvexAR::TagAnchor& anchor : modes.table.getSlamMap()->getAnchors()) {
    const size_t length = ::strnlen(anchor.name, orvexAR::TagAnchor::NAME_BYTES);
    check(length < static_cast<size_t>(orvexAR::TagAnchor::NAME_BYTES));
    check(static_cast<int32_t>(length) == anchor.nameLength);
    for (int i = 0; i < 3; ++i) {
      check(std::isfinite(anchor.position[i]) && std::isfinite(anchor.rotation[i]) && std::isfinite(anchor.scale[i]));
    }
  }
  check(finite3(modes.table.getBoxScale()) && finite3(modes.table.getBoxPosition()) &&
        finite3(modes.table.getBoxOffset()));
  check(modes.object.getSlamMap() == nullptr);
  modes.table.unboot();  // forgets the anchors and the box for the next input
  return 0;
}
