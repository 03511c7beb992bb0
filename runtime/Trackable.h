#pragma once
// One target as a tracking mode publishes it and as the application reads it.
//
// Not thread-safe: each object is written and read by one thread at a time.
// The tracking modes fill their own trackables on the tracking thread; the
// tracked-frame cache copies them; the application reads the copies.

#include <orvexAR/Trackable.h>

#include <string>

#include "runtime/gl_helper/Mat4.h"

namespace orvexAR {

class Trackable : public ITrackable {
 public:
  /// Identity pose, empty texts, zero width, height and distance, not enabled.
  Trackable();

  const float* getPose() const override { return m_pose; }
  const char* getName() const override { return m_name.c_str(); }
  const char* getId() const override { return m_id.c_str(); }
  float getWidth() const override { return m_width; }
  float getHeight() const override { return m_height; }
  const char* getCloudName() const override { return m_cloudName.c_str(); }
  const char* getCloudMetaData() const override { return m_cloudMetaData.c_str(); }

  /// Copies 16 column-major floats into the pose.
  void setPose(const float* m);
  /// Copies the matrix's 16 column-major floats into the pose.
  void setPose(const gl_helper::Mat4& m) { setPose(m.data()); }
  /// The kind of target: "image", "marker", "object", "slam", "instant", "zavor" or "code".
  void setType(const std::string& type) { m_type = type; }
  /// A copy of the kind of target.
  std::string getType() const { return m_type; }
  void setName(const std::string& name) { m_name = name; }
  void setId(const std::string& id) { m_id = id; }
  void setCloudName(const std::string& name) { m_cloudName = name; }
  void setCloudMetaData(const std::string& metaData) { m_cloudMetaData = metaData; }
  /// Physical width and height of the target.
  void setSize(float width, float height);
  void setDistance(float distance) { m_distance = distance; }
  float getDistance() const { return m_distance; }
  /// Only enabled trackables count as tracked.
  void setEnable(bool enabled) { m_enabled = enabled; }
  bool isEnabled() const { return m_enabled; }

  /// Copies the other's pose, name, id, enabled flag, width, height, cloud
  /// metadata and cloud name; this object's type and distance stay as they were.
  void clone(const Trackable* other);
  /// Empties name, id, cloud name and cloud metadata; pose, type, size and the
  /// enabled flag stay.
  void clear();

 private:
  float m_pose[16];             ///< world-to-camera pose, column-major
  std::string m_type;           ///< kind of target
  std::string m_id;             ///< identifier
  std::string m_name;           ///< target (map) name
  std::string m_cloudName;      ///< name at the cloud service
  std::string m_cloudMetaData;  ///< metadata from the cloud service
  float m_width = 0.f;          ///< physical width
  float m_height = 0.f;         ///< physical height
  float m_distance = 0.f;       ///< distance as the mode reports it
  bool m_enabled = false;       ///< counts as tracked
};

}  // namespace orvexAR
