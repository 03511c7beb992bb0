#pragma once
// One cloud-recognised target's record: its name at the recognition service,
// its physical width and the custom metadata the service attached to it.

#include <string>

namespace orvexAR {

/// Immutable cloud record of one target. Safe to read from any thread.
class CloudData {
 public:
  /// Stores the cloud name, the real (physical) width and the decoded metadata.
  CloudData(std::string cloudName, float realWidth, std::string metaData);

  /// The target's name at the service (a copy).
  std::string getCloudName() const { return m_cloudName; }
  /// The target's physical width.
  float getCloudRealWidth() const { return m_realWidth; }
  /// The target's custom metadata bytes (a copy).
  std::string getCloudMetaData() const { return m_metaData; }

 private:
  std::string m_cloudName;  ///< name at the recognition service
  float m_realWidth;        ///< physical width of the target
  std::string m_metaData;   ///< decoded custom metadata
};

}  // namespace orvexAR
