#pragma once
// The recognised-target cache: the cloud commands of the five most recently
// recognised targets, oldest first, reloaded into the image tracker whenever
// a new target arrives. An image-form command whose map has since been saved
// is rewritten to the map form, so each image is trained once. Files are
// never removed.
//
// Threading: every operation may be called from any thread. m_listLock
// guards m_cloudList; m_reloadLock serialises whole reloads (rewrite,
// remove, add, load), so two reloads never interleave their calls into the
// manager. Lock order: m_reloadLock, then m_listLock; the manager is called
// with m_reloadLock only and never calls back.

#include <mutex>
#include <string>
#include <vector>

#include "cloud/CloudTrackerPort.h"
#include "cloud/KeyValuePair.h"

namespace orvexAR {

class CloudRecognizerCache {
 public:
  /// Entries kept at most.
  static constexpr size_t MAX_ENTRIES = 5;

  /// The process-wide cache on defaultCloudTrackerPort(), created empty on
  /// the first call (safe when two threads make it together); never destroyed.
  static CloudRecognizerCache& getInstance();

  /// An empty cache on `port` (borrowed; it must outlive the cache).
  explicit CloudRecognizerCache(CloudTrackerPort& port);
  CloudRecognizerCache(const CloudRecognizerCache&) = delete;
  CloudRecognizerCache& operator=(const CloudRecognizerCache&) = delete;

  /// Empties the list; the image tracker's data stays.
  void clear();

  /// Appends (name, command) unless an entry of that name exists (it keeps
  /// its command); a sixth entry drops the oldest.
  void addName(const std::string& name, const std::string& command);

  /// Rewrites every image-form entry whose map ("cloud_image_path" with its
  /// extension replaced by ".2dmap") now exists to the map form, moving it
  /// to the end; then clears the image and object trackers' data, adds every
  /// command in list order and asks the manager to load them.
  void loadMaps();

  /// A copy of the list, oldest first.
  std::vector<KeyValuePair> entries() const;

 private:
  CloudTrackerPort& m_port;
  /// Serialises loadMaps.
  std::mutex m_reloadLock;
  /// Guards m_cloudList.
  mutable std::mutex m_listLock;
  /// At most MAX_ENTRIES entries, oldest first.
  std::vector<KeyValuePair> m_cloudList;
};

}  // namespace orvexAR
