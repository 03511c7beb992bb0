#pragma once
// Device-model lookup: the machine identifier that the kernel reports and
// the device's marketing name derived from it, which selects the device's
// rows of the built-in camera-calibration table.

#include <string>

namespace orvexAR {

/// The machine field of uname() ("x86_64", "iPhone10,3"); empty when uname
/// fails.
std::string machineIdentifier();

/// The marketing name of a machine identifier: its row of the known-device
/// list; otherwise "iPod Touch", "iPad" or "iPhone" when the identifier
/// contains that word (tested in this order); otherwise "Unknown".
/// Thread-safe (the list is constant).
std::string deviceNameForMachine(const std::string& machine);

}  // namespace orvexAR
