#pragma once
// The QR-code tracking mode: finds QR codes, reads them and tracks them as
// planar targets.
//
// This build holds no detector yet: nothing is published.
//
// Threading: boot and unboot run on the tracking thread; the mode's own
// lock m_modeLock guards the state.

#include <mutex>
#include <string>

#include "runtime/IOLogic.h"

namespace orvexAR {

class QrCodeLogic : public IOLogic {
 public:
  QrCodeLogic() = default;
  ~QrCodeLogic() override = default;

  void* getMap() override { return nullptr; }
  /// In state 0: clears the code trackers.
  void boot() override;
  /// State 0, trackers and per-code entries cleared.
  void unboot() override;
  /// No effect.
  void pause() override {}
  void resume() override {}
  int getKeyframeCount() override { return 0; }
  int getFeatureCount() override { return 0; }
  bool save(const char*) override { return false; }
  int getMapCount() override { return 0; }
  std::string getMapUuid(int) override { return std::string(); }
  unsigned char* getMapKeyframe(int) override { return nullptr; }
  int getMapKeyframeSize(int) override { return 0; }
  int getMapKeyframeWidth(int) override { return 0; }
  int getMapKeyframeHeight(int) override { return 0; }

 private:
  std::mutex m_modeLock;  ///< the mode's own lock: guards the state
};

}  // namespace orvexAR
