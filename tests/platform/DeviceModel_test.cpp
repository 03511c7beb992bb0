/*
 * Checks the device name given for fixed machine identifiers, then compares machineIdentifier with
 * what uname reports on the machine running the test.
 */
#include "platform/device/DeviceModel.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

namespace orvexAR {
namespace {

TEST(DeviceModel, NamesFromTheListAndFromTheFallbackRules) {
  struct Case {
    const char* machine;
    const char* name;
  };
  // iPad6,7 and iPad6,4 differ only in the last number yet have different names, so an exact entry
  // must win over the substring rule, which gives plain "iPad" as for iPad7,3. An identifier that
  // matches neither, the empty one included, gives "Unknown".
  const Case cases[] = {
      {"x86_64", "Simulator"},
      {"i386", "Simulator"},
      {"iPhone10,3", "iPhone X"},
      {"iPhone10,6", "iPhone X"},
      {"iPhone11,6", "iPhone XS Max"},
      {"iPhone8,1", "iPhone 6S"},
      {"iPod7,1", "iPod Touch"},
      {"iPad6,7", "iPad Pro (12.9\")"},
      {"iPad6,4", "iPad Pro (9.7\")"},
      {"iPad4,7", "iPad Mini"},
      {"iPhone12,1", "iPhone"},   // newer than the list: substring rule
      {"iPad7,3", "iPad"},
      {"iPod9,1", "iPod Touch"},
      {"AppleTV5,3", "Unknown"},
      {"aarch64", "Unknown"},
      {"", "Unknown"},
      {"iphone10,3", "Unknown"},  // identifiers are case-sensitive
  };
  for (const Case& c : cases) {
    EXPECT_EQ(deviceNameForMachine(c.machine), c.name) << c.machine;
  }
}

TEST(DeviceModel, MachineIdentifierIsTheUnameMachineField) {
  struct utsname info;
  ASSERT_EQ(uname(&info), 0);
  EXPECT_EQ(machineIdentifier(), info.machine);
  EXPECT_FALSE(machineIdentifier().empty());
}

}  // namespace
}  // namespace orvexAR
