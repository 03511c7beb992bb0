#pragma once
// Process-wide registry from a cloud target's map name (its trackable name: the
// image or map file name without folder and extension) to its cloud record.
//
// Threads: written on the tracking thread while the image tracker loads its
// data, read on the application's render thread while it reads trackables.
// `m_lock` guards `m_records`. Records are immutable and handed out by shared
// ownership, so a record replaced or cleared while a reader still holds it
// stays valid for that reader.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "cloud/CloudData.h"

namespace orvexAR {

class CloudTrackablePool {
 public:
  /// The process-wide pool, created on the first call (safe when two threads make
  /// it together) and never destroyed, so it outlives its users at exit.
  static std::shared_ptr<CloudTrackablePool> getInstance();

  CloudTrackablePool() = default;
  CloudTrackablePool(const CloudTrackablePool&) = delete;
  CloudTrackablePool& operator=(const CloudTrackablePool&) = delete;

  /// Stores `record` under `mapName`, replacing (and releasing) a record stored
  /// under that name before. A null record is ignored.
  void addCloudData(const std::string& mapName, std::unique_ptr<CloudData> record);

  /// The record stored under `mapName`, or null when the name is not registered.
  std::shared_ptr<const CloudData> getCloudData(const std::string& mapName) const;

  /// Removes every record.
  void clear();

 private:
  /// Guards `m_records`.
  mutable std::mutex m_lock;
  /// Records by map name, ordered by byte-wise comparison.
  std::map<std::string, std::shared_ptr<const CloudData>> m_records;
};

}  // namespace orvexAR
