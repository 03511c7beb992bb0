#include "runtime/SDKVersion.h"

#include "foundation/util/Log.h"

namespace orvexAR {

std::shared_ptr<SDKVersion> SDKVersion::getInstance() {
  // The holder is never deleted: objects destroyed at process exit may still
  // ask for the version.
  static std::shared_ptr<SDKVersion>* const instance =
      new std::shared_ptr<SDKVersion>(std::make_shared<SDKVersion>());
  return *instance;
}

void SDKVersion::print() const {
  const char* text = "SLAM None";
  switch (getSDKVersion()) {
    case 20000: text = "SLAM 2.xx.xx"; break;
    case 30000: text = "SLAM 3.00.00"; break;
    case 40000: text = "SLAM 4.00.00"; break;
    case 40100: text = "SLAM 4.01.00"; break;
    default: break;
  }
  logLine("%s", text);
}

}  // namespace orvexAR
