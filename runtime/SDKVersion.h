#pragma once
// The running map-format version: the number every map writer stamps at the
// head of its file and by which the readers choose a file layout.
//
// Threading: any thread may read or set the version (an atomic value).
// Lifetime: the instance is created on the first getInstance() (thread-safe)
// and never destroyed, so static objects may use it while the process exits.

#include <atomic>
#include <cstdint>
#include <memory>

namespace orvexAR {

class SDKVersion {
 public:
  /// The version of this engine's map formats.
  static constexpr int32_t CURRENT_VERSION = 40100;

  /// The shared instance, created with CURRENT_VERSION on the first call.
  static std::shared_ptr<SDKVersion> getInstance();

  /// A version object holding CURRENT_VERSION. The engine uses only
  /// getInstance().
  SDKVersion() = default;

  /// The running version.
  int getSDKVersion() const { return m_version.load(std::memory_order_relaxed); }
  /// Replaces the running version.
  void setSDKVersion(int version) { m_version.store(version, std::memory_order_relaxed); }

  /// Logs one line naming the version: "SLAM 2.xx.xx" (20000), "SLAM 3.00.00"
  /// (30000), "SLAM 4.00.00" (40000), "SLAM 4.01.00" (40100), else
  /// "SLAM None".
  void print() const;

 private:
  /// The running map-format version.
  std::atomic<int32_t> m_version{CURRENT_VERSION};
};

}  // namespace orvexAR
