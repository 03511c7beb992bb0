// Fuzz target: arbitrary bytes as the text of a "marker" tracker-data
// command. Whatever the text, the command must neither crash nor leave a
// scale that is not a finite float.

#include "markers/MarkerScale.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace {

using orvexAR::fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orvexAR::MarkerScale table;
  table.setScale(std::string(reinterpret_cast<const char*>(data), size));
  for (int id = 0; id < orvexAR::MarkerScale::MARKER_COUNT; ++id) check(std::isfinite(table.getScale(id)));
  check(table.getScale(-1) == 1.0f && table.getScale(orvexAR::MarkerScale::MARKER_COUNT) == 1.0f);
  return 0;
}
