/*
 * Reads the kernel's machine string and turns such a string into a marketing name. The two
 * functions share no state: one asks uname(), the other searches a constant table by exact
 * identifier and then falls back to the family word. HostCamera chains them. A failed uname()
 * passes through as an empty string, which matches no row and no word and so ends as "Unknown".
 */
#include "platform/device/DeviceModel.h"

#include <sys/utsname.h>

#include <cstring>

namespace orvexAR {
namespace {

// Both pointers refer to string literals, so a row owns nothing and needs no cleanup.
struct KnownDevice {
  const char* machine;  ///< machine identifier as uname reports it
  const char* name;     ///< marketing name
};

// Constant data: nothing to construct at load or to destroy at exit.
constexpr KnownDevice KNOWN_DEVICES[] = {
    {"i386", "Simulator"},         {"x86_64", "Simulator"},
    {"iPod1,1", "iPod Touch"},     {"iPod2,1", "iPod Touch"},
    {"iPod3,1", "iPod Touch"},     {"iPod4,1", "iPod Touch"},
    {"iPod7,1", "iPod Touch"},     {"iPhone1,1", "iPhone"},
    {"iPhone1,2", "iPhone"},       {"iPhone2,1", "iPhone"},
    {"iPhone3,1", "iPhone 4"},     {"iPhone3,3", "iPhone 4"},
    {"iPhone4,1", "iPhone 4S"},    {"iPhone5,1", "iPhone 5"},
    {"iPhone5,2", "iPhone 5"},     {"iPhone5,3", "iPhone 5c"},
    {"iPhone5,4", "iPhone 5c"},    {"iPhone6,1", "iPhone 5s"},
    {"iPhone6,2", "iPhone 5s"},    {"iPhone7,1", "iPhone 6 Plus"},
    {"iPhone7,2", "iPhone 6"},     {"iPhone8,1", "iPhone 6S"},
    {"iPhone8,2", "iPhone 6S Plus"}, {"iPhone8,4", "iPhone SE"},
    {"iPhone9,1", "iPhone 7"},     {"iPhone9,3", "iPhone 7"},
    {"iPhone9,2", "iPhone 7 Plus"}, {"iPhone9,4", "iPhone 7 Plus"},
    {"iPhone10,1", "iPhone 8"},    {"iPhone10,4", "iPhone 8"},
    {"iPhone10,2", "iPhone 8 Plus"}, {"iPhone10,5", "iPhone 8 Plus"},
    {"iPhone10,3", "iPhone X"},    {"iPhone10,6", "iPhone X"},
    {"iPhone11,2", "iPhone XS"},   {"iPhone11,4", "iPhone XS Max"},
    {"iPhone11,6", "iPhone XS Max"}, {"iPhone11,8", "iPhone XR"},
    {"iPad1,1", "iPad"},           {"iPad3,1", "iPad"},
    {"iPad3,4", "iPad"},           {"iPad2,1", "iPad 2"},
    {"iPad2,5", "iPad Mini"},      {"iPad4,4", "iPad Mini"},
    {"iPad4,5", "iPad Mini"},      {"iPad4,7", "iPad Mini"},
    {"iPad4,1", "iPad Air"},       {"iPad4,2", "iPad Air"},
    {"iPad6,7", "iPad Pro (12.9\")"}, {"iPad6,8", "iPad Pro (12.9\")"},
    {"iPad6,3", "iPad Pro (9.7\")"}, {"iPad6,4", "iPad Pro (9.7\")"},
};

}  // namespace

std::string machineIdentifier() {
  struct utsname info;
  if (uname(&info) != 0) return std::string();
  // The length is bounded by the array size, so a field filled to its last byte without a
  // terminator is not read past its end.
  return std::string(info.machine, strnlen(info.machine, sizeof(info.machine)));
}

std::string deviceNameForMachine(const std::string& machine) {
  // Whole strings are compared, so "iPhone1,1" cannot match the row of "iPhone10,1", and the row
  // order is free as long as no identifier appears twice.
  for (const KnownDevice& device : KNOWN_DEVICES) {
    if (machine == device.machine) return device.name;
  }
  // Identifiers without a row fall back to their family: "iPhone12,1" gives "iPhone", while
  // "arm64" gives "Unknown". The search is case-sensitive and finds the word anywhere in the
  // string.
  if (machine.find("iPod") != std::string::npos) return "iPod Touch";
  if (machine.find("iPad") != std::string::npos) return "iPad";
  if (machine.find("iPhone") != std::string::npos) return "iPhone";
  return "Unknown";
}

}  // namespace orvexAR
