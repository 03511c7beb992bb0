/*
 * Scans the process status text for the first line starting with a key and converts its kilobyte
 * figure, so 204800 becomes 200.0.
 */
#include "bench/support/ResidentMemory.h"

#include <fstream>
#include <sstream>
#include <string>

namespace orvexAR::bench {

namespace {

double statusMegabytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    std::istringstream value(line.substr(key.size()));
    double kilobytes = 0;
    value >> kilobytes;
    return kilobytes / 1024.0;
  }
  // Reached when the file cannot be opened or no line has the key.
  return 0.0;
}

}  // namespace

double residentMegabytes() { return statusMegabytes("VmRSS:"); }
double peakResidentMegabytes() { return statusMegabytes("VmHWM:"); }

}  // namespace orvexAR::bench
