#pragma once
// Frame: one camera image as a gray pyramid of up to ten layers, with the
// camera pose estimated for it, depth statistics of the scene it sees, the
// device-motion sample that came with it and the measurements of map points
// found in it. Each tracking mode recycles ten preallocated frames: allocate
// once per camera size, then reset() and setPyramid() for every image.
//
// The process-wide standard size (STD_WIDTH x STD_HEIGHT) selects one layer
// of every pyramid as the working resolution of the camera model, the
// detectors and the patch search. It is written from application threads
// (tracker wrappers, tracking options) while the tracking thread reads it,
// so both values are atomics.
//
// Threading: a frame has no lock. The recycled frames belong to the tracking
// thread under the mode's lock; frames and keyframes shared with mapping
// threads are guarded by the map's locks. The standard-layer cache is an
// atomic because every reader refreshes it.

#include <Eigen/Core>
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "foundation/frame/Measurement.h"
#include "foundation/geometry/SE3.h"

namespace orvexAR {

class ColorImage;
class GrayImage;
class Keyframe;
class Mappoint;

class Frame {
 public:
  /// Most layers a pyramid holds.
  static constexpr int MAX_LAYERS = 10;
  /// Sensor element 0 with this value: no motion sample present.
  static constexpr float NO_SENSOR_DATA = 100.0f;

  /// Standard width (portrait frames compare their layer widths with it).
  static std::atomic<int32_t> STD_WIDTH;
  /// Standard height (landscape frames compare their layer heights with it).
  static std::atomic<int32_t> STD_HEIGHT;

  /// Sets the process-wide standard size; every frame picks its standard
  /// layer anew on the next use.
  static void setStandardSize(int width, int height);

  /// Base-layer size of the pyramid for camera images of width x height:
  /// 1280 -> 640 x h/2, 1440 -> 720 x h/2, 1920 -> 640 x h/3, 2560 -> 640 x
  /// h/4, any other width unchanged.
  static void getBaseSize(int cameraWidth, int cameraHeight, int& baseWidth, int& baseHeight);
  /// Layers of a pyramid whose base is baseWidth wide: halving until the
  /// first layer at most 50 pixels wide; 0 below 25 pixels; at most 10.
  static int getLayerCountForWidth(int baseWidth);
  /// Index of the standard layer of a pyramid with this base size under the
  /// current standard size: the first layer whose height (landscape) or
  /// width (otherwise) is at most the standard value, the last layer when
  /// none is; -1 for a pyramid without layers. The camera model uses the
  /// same rule, so its size is always the standard layer's.
  static int getStandardLayerIndex(int baseWidth, int baseHeight, bool landscape);

  Frame();
  virtual ~Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  /// Prepares the pyramid for camera images of this size (base size by
  /// getBaseSize, zero-filled layers); the same size again keeps the layers.
  void allocate(int width, int height);
  /// Prepares a recycled frame for the next image: id 0, not a keyframe,
  /// depths 1, no measurements, identity pose, standard layer not computed,
  /// no localizing test. Layers and the sensor block stay.
  void reset();
  /// Fills the allocated pyramid from a camera image (gray view for gray
  /// images, else a temporary gray conversion). Images whose size matches no
  /// downsampling of the base layer leave the pyramid unchanged.
  void setPyramid(ColorImage* image);
  /// The same from a gray camera image.
  void setPyramid(GrayImage* image);
  /// For a frame without layers: takes `image` as layer 0 (the frame owns it
  /// from now on) and builds the coarser layers by halving. Null does nothing.
  void setLayersWithoutClone(GrayImage* image);
  /// The same as setLayersWithoutClone.
  void setLayersWithoutCloneForDetection(GrayImage* image);

  /// Layers in use (0 to 10).
  int getLayerCount() const { return layerCount_; }
  /// Layer i; null when i is out of range.
  GrayImage* getLayer(int i) const;
  /// Puts image in slot i (0 <= i < layer count) without deleting the old
  /// image, which the caller keeps; the frame owns the new one.
  void setLayer(int i, GrayImage* image);
  /// Deletes the image in slot i (0 <= i < layer count) and puts image there;
  /// otherwise nothing (the frame then does not take image).
  void replaceLayer(int i, GrayImage* image);
  /// Computes, stores and returns the standard-layer index; -1 without layers.
  int getStandardLayerCount();
  /// The standard layer (recomputed); null without layers.
  GrayImage* getStandardLayer();
  /// Layer 0; null without layers.
  GrayImage* getBaseLayer() const;
  /// Width of layer i over the width of the standard layer; i must be valid.
  float getScale(int i);

  /// Copies the pose and refreshes the camera centre -R^T t.
  void setPose(const SE3& pose);
  SE3& getPose() { return pose_; }
  const SE3& getPose() const { return pose_; }
  /// Camera centre in world coordinates, as of the last setPose.
  const Eigen::Vector3f& getCenter() const { return center_; }

  float getMeanDepth() const { return meanDepth_; }
  float getMinDepth() const { return minDepth_; }
  float getStdDepth() const { return stdDepth_; }
  void setMeanDepth(float depth) { meanDepth_ = depth; }
  void setMinDepth(float depth) { minDepth_ = depth; }
  void setStdDepth(float depth) { stdDepth_ = depth; }

  /// Copies nine floats (a 3x3 rotation, column by column); null does nothing.
  void setSensorData(const float* values);
  float* getSensorData() { return sensorData_.data(); }
  const float* getSensorData() const { return sensorData_.data(); }
  /// True unless element 0 is NO_SENSOR_DATA.
  bool isSensorAvailable() const { return sensorData_[0] != NO_SENSOR_DATA; }

  bool isKeyframe() const { return keyframe_; }
  void setFrameId(int id) { frameId_ = id; }
  int getFrameId() const { return frameId_; }
  void setLocalizingTest(bool flag) { localizingTest_ = flag; }
  bool isLocalizingTest() const { return localizingTest_; }

  /// Stores a copy of the measurement under the map point, replacing an
  /// earlier one of the same point.
  void addMeasurement(Mappoint* mappoint, const Measurement& measurement);
  /// The measurements, ordered by map-point pointer; callers iterate and
  /// erase in it.
  std::map<Mappoint*, Measurement>& getMeasurements() { return measurements_; }
  const std::map<Mappoint*, Measurement>& getMeasurements() const { return measurements_; }
  /// Erases every measurement whose map point was created in `frame`.
  void removeMeasurementsFromKeyframe(const Frame* frame);

  /// A new frame (owned by the caller) with the same id, layers (deep
  /// copies), standard layer, depths, measurements and pose; fresh sensor
  /// block, not a keyframe, no localizing test.
  Frame* clone() const;
  /// A new frame with the same layer count, standard layer and pose whose
  /// only layer is a copy of layer i, in slot i; null for an invalid i.
  Frame* clone(int i) const;
  /// Copies into a frame with the same layer count (otherwise nothing):
  /// standard layer, id, depths, the pixels of every layer of equal size,
  /// the pose, and with withMeasurements into a keyframe the measurements
  /// (re-pointed at target). Sensor data and flags are not copied.
  void copyTo(Frame* target, bool withMeasurements) const;
  /// A new keyframe (owned by the caller) allocated for layer 0's size with
  /// copyTo(keyframe, true).
  Keyframe* generateKeyframeN() const;

 protected:
  bool keyframe_ = false;  ///< true for Keyframe objects

 private:
  void deleteLayers();
  void buildCoarserLayers();
  void fillCoarserLayers();

  int32_t frameId_ = 0;
  int32_t layerCount_ = 0;
  std::atomic<int32_t> standardLayer_{-1};  ///< cache; -1 = not computed
  std::array<std::unique_ptr<GrayImage>, MAX_LAYERS> layers_;  ///< owned
  std::array<float, 9> sensorData_{};
  float meanDepth_ = 1.0f;
  float minDepth_ = 1.0f;
  float stdDepth_ = 1.0f;
  bool localizingTest_ = false;
  SE3 pose_;
  Eigen::Vector3f center_ = Eigen::Vector3f::Zero();
  std::map<Mappoint*, Measurement> measurements_;
};

}  // namespace orvexAR
