// The flat function interface: each function forwards to one operation of
// the public interfaces (see orvexAR/orvex.h).

#include <orvexAR/orvex.h>

#include <orvexAR/CameraDevice.h>
#include <orvexAR/GuideInfo.h>
#include <orvexAR/OrvexAR.h>
#include <orvexAR/SensorDevice.h>
#include <orvexAR/SurfaceThumbnail.h>
#include <orvexAR/Trackable.h>
#include <orvexAR/TrackedImage.h>
#include <orvexAR/TrackerManager.h>
#include <orvexAR/TrackingResult.h>
#include <orvexAR/TrackingState.h>
#include <orvexAR/WearableCalibration.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cloud/CameraMonitor.h"
#include "foundation/util/Log.h"
#include "runtime/ColorFormat.h"

using namespace orvexAR;

namespace {

// State of the flat interface itself, used by one caller thread at a time.
struct FlatState {
  // Indices given to orvex_CameraDevice_Param_getKeyLength and orvex_CameraDevice_Param_getKey
  // count into this list, so orvex_CameraDevice_getParamList has to run before them.
  std::vector<std::string> cameraParamList;  ///< keys collected by getParamList
  // orvex_TrackedImage_getYuv420spY_U_VPtr hands out pointers into these vectors, so they must
  // outlive that call and cannot be locals. The next split overwrites them, and
  // orvex_CameraDevice_start empties them.
  std::vector<unsigned char> uData, vData;   ///< U and V scratch planes
};

// The state is built on first use and stays on the heap, so no destructor runs at process exit and
// a late call still finds usable vectors. C++ makes the first construction thread-safe, but
// nothing locks the contents afterwards.
FlatState& flatState() {
  static FlatState* state = new FlatState();  // never destroyed
  return *state;
}

// The text's own length decides how much is written, and no terminating zero is added: an
// eight-character name writes exactly eight bytes. The caller sizes the buffer with the matching
// length function and adds a zero byte itself if it needs a C string. A null text leaves the
// buffer as it was.
void copyText(const char* text, char* buffer) {
  if (text == nullptr || buffer == nullptr) return;
  std::memcpy(buffer, text, std::strlen(text));
}

// Null and empty text both give 0. The terminator is not counted, so the result equals the number
// of bytes copyText writes for the same text.
int textLength(const char* text) { return text ? static_cast<int>(std::strlen(text)) : 0; }

// The device's contract rules out a null instance, so the pointer is dereferenced without a check.
CameraDevice& camera() { return *CameraDevice::getInstance(); }
TrackerManager& manager() { return *TrackerManager::getInstance(); }

/// True when the image holds a bi-planar 4:2:0 layout: a luma plane and an
/// interleaved chroma plane, w*h*3/2 bytes.
bool holdsSemiPlanar420(const TrackedImage& image) {
  const int format = image.getFormat();
  // The && chain tests both sizes before colorFormatByteSize runs, so that function sees only
  // positive sizes. By the layout above, a 640 x 480 frame needs 460800 bytes; a longer buffer
  // also passes.
  return (format == COLOR_FORMAT_YUV420SP_NV12 || format == COLOR_FORMAT_YUV420SP_NV21) &&
         image.getData() != nullptr && image.getWidth() > 0 && image.getHeight() > 0 &&
         static_cast<uint64_t>(image.getLength()) >=
             colorFormatByteSize(format, image.getWidth(), image.getHeight());
}

}  // namespace

extern "C" {

// ---- Library ----

void orvex_getVersion(char* buffer, int length) {
  // The sign check has to come before the casts to size_t, where a length of -1 would become a
  // huge byte count for memset.
  if (buffer == nullptr || length <= 0) return;
  std::memset(buffer, 0, static_cast<size_t>(length));
  const char* version = getVersion();
  // The terminator comes from the zero fill above, so it is present only when the text is shorter
  // than the buffer. The 13-character version leaves 19 zeros in a 32-byte buffer, while a length
  // of 13 or less is filled with text alone.
  std::memcpy(buffer, version, std::min<size_t>(std::strlen(version), static_cast<size_t>(length)));
}

// The using-directive makes the inner call find orvexAR::onSurfaceChanged, which stores the size
// in the shared ProjectionMatrix.
void orvex_onSurfaceChanged(int width, int height) { onSurfaceChanged(width, height); }

void orvex_setScreenOrientation(int orientation) {
  setScreenOrientation(static_cast<ScreenOrientation>(orientation));
}

// ---- Camera device ----

int orvex_CameraDevice_start(int cameraId, int width, int height) {
  FlatState& s = flatState();
  // clear() alone keeps the capacity, so shrink_to_fit asks for the memory back as well. This
  // happens before the camera is started and whatever start returns, so U and V pointers obtained
  // earlier must not be used after this call.
  s.uData.clear();
  s.uData.shrink_to_fit();
  s.vData.clear();
  s.vData.shrink_to_fit();
  return camera().start(cameraId, width, height);
}

int orvex_CameraDevice_stop(void) {
  // CameraMonitor is a separate singleton that orvex_CameraDevice_checkCameraMove consults, so
  // stopping the device through camera() alone would bypass this clearing. The returned status is
  // the device's only.
  CameraMonitor::getInstance().clear();
  return camera().stop();
}

bool orvex_CameraDevice_checkCameraMove(orvex_TrackedImage* image) {
  return CameraMonitor::getInstance().checkCameraMove(image);
}

bool orvex_CameraDevice_setCalibrationData(const char* path) {
  return camera().setCalibrationData(path);
}

bool orvex_CameraDevice_setNewFrame(unsigned char* pixels, int length, int width, int height,
                                    int format) {
  // ColorFormat has int as its fixed underlying type, so any int converts with defined behaviour.
  // An unknown value is left for the device to refuse, which shows up here as false.
  return camera().setNewFrame(pixels, length, width, height, static_cast<ColorFormat>(format));
}

bool orvex_CameraDevice_setNewFramePtr(unsigned char* pixels, int length, int width, int height,
                                       int format) {
  // The pointer form takes the same path as the plain one: the device copies the bytes, so the
  // caller may reuse its buffer after the call.
  return orvex_CameraDevice_setNewFrame(pixels, length, width, height, format);
}

bool orvex_CameraDevice_setNewFrameAndTimestamp(unsigned char* pixels, int length, int width,
                                                int height, int format, uint64_t timestamp) {
  return camera().setNewFrameAndTimestamp(pixels, length, width, height,
                                          static_cast<ColorFormat>(format), timestamp);
}

bool orvex_CameraDevice_setNewFramePtrAndTimestamp(unsigned char* pixels, int length, int width,
                                                   int height, int format, uint64_t timestamp) {
  return orvex_CameraDevice_setNewFrameAndTimestamp(pixels, length, width, height, format,
                                                    timestamp);
}

bool orvex_CameraDevice_setFocusMode(int mode) {
  return camera().setFocusMode(static_cast<CameraDevice::FocusMode>(mode));
}
bool orvex_CameraDevice_setFlashLightMode(bool on) { return camera().setFlashLightMode(on); }
bool orvex_CameraDevice_setAutoWhiteBalanceLock(bool on) {
  return camera().setAutoWhiteBalanceLock(on);
}
bool orvex_CameraDevice_setZoom(float factor) { return camera().setZoom(factor); }
float orvex_CameraDevice_getMaxZoomValue(void) { return camera().getMaxZoomValue(); }

void orvex_CameraDevice_flipVideo(int direction, bool on) {
  camera().flipVideo(static_cast<CameraDevice::FlipDirection>(direction), on);
}
bool orvex_CameraDevice_isVideoFlipped(int direction) {
  return camera().isVideoFlipped(static_cast<CameraDevice::FlipDirection>(direction));
}

int orvex_CameraDevice_getParamList(void) {
  FlatState& s = flatState();
  // The device returns its list by value and the range-for keeps that temporary alive for the
  // loop, so the keys can be moved out instead of copied.
  for (std::string& key : camera().getParamList()) s.cameraParamList.push_back(std::move(key));
  return static_cast<int>(s.cameraParamList.size());
}

int orvex_CameraDevice_Param_getKeyLength(int index) {
  const auto& list = flatState().cameraParamList;
  // The size is cast to int so that the comparison is signed, and negative indices are caught
  // first. An index outside the list gives 0, the same answer as an empty key.
  if (index < 0 || index >= static_cast<int>(list.size())) return 0;
  return static_cast<int>(list[static_cast<size_t>(index)].size());
}

void orvex_CameraDevice_Param_getKey(int index, char* buffer) {
  const auto& list = flatState().cameraParamList;
  if (buffer == nullptr || index < 0 || index >= static_cast<int>(list.size())) return;
  const std::string& key = list[static_cast<size_t>(index)];
  // Exactly the count reported by orvex_CameraDevice_Param_getKeyLength is written, with no
  // terminator, so the buffer must hold at least that many bytes.
  std::memcpy(buffer, key.data(), key.size());
}

bool orvex_CameraDevice_setBoolTypeParameter(const char* key, bool value) {
  // A null key answers false before the device is asked. The static type of the value picks the
  // setParam overload, so changing a parameter type in this group can silently select another one.
  return key && camera().setParam(key, value);
}
bool orvex_CameraDevice_setIntTypeParameter(const char* key, int value) {
  return key && camera().setParam(key, value);
}
bool orvex_CameraDevice_setRangeTypeParameter(const char* key, int minValue, int maxValue) {
  return key && camera().setParam(key, minValue, maxValue);
}
bool orvex_CameraDevice_setStringTypeParameter(const char* key, const char* value) {
  return key && value && camera().setParam(key, value);
}

int orvex_CameraDevice_getWidth(void) { return camera().getWidth(); }
int orvex_CameraDevice_getHeight(void) { return camera().getHeight(); }

void orvex_CameraDevice_getProjectionMatrix(float* matrix16) {
  if (matrix16 == nullptr) return;
  const float* m = camera().getProjectionMatrix();
  // The source array belongs to the library and is reused by the calling thread's next request, so
  // the values are copied out. The caller provides room for 16 floats, which stay untouched when
  // there is no matrix.
  if (m) std::memcpy(matrix16, m, 16 * sizeof(float));
}

void orvex_CameraDevice_getBackgroundPlaneInfo(float* info5) {
  if (info5 == nullptr) return;
  const float* m = camera().getBackgroundPlaneInfo();
  if (m) std::memcpy(info5, m, 5 * sizeof(float));
}

// ---- Tracker manager ----

void orvex_TrackerManager_startTracker(int type) { manager().startTracker(type); }
void orvex_TrackerManager_stopTracker(void) { manager().stopTracker(); }
void orvex_TrackerManager_destroyTracker(void) { manager().destroyTracker(); }
void orvex_TrackerManager_addTrackerData(const char* text, bool isAssetFile) {
  if (text) manager().addTrackerData(text, isAssetFile);
}
void orvex_TrackerManager_removeTrackerData(const char* text) {
  if (text) manager().removeTrackerData(text);
}
void orvex_TrackerManager_loadTrackerData(void) { manager().loadTrackerData(); }
void orvex_TrackerManager_setTrackingOption(int option) { manager().setTrackingOption(option); }
bool orvex_TrackerManager_isTrackerDataLoadCompleted(void) {
  return manager().isTrackerDataLoadCompleted();
}
void orvex_TrackerManager_setVocabulary(const char* path, bool isAssetFile) {
  if (path) manager().setVocabulary(path, isAssetFile);
}
void orvex_TrackerManager_getWorldPositionFromScreenCoordinate(float* screen2, float* world3) {
  // Both arrays are required; if either is null, the manager is not called and world3 keeps its
  // old contents.
  if (screen2 && world3) manager().getWorldPositionFromScreenCoordinate(screen2, world3);
}
// This pointer is the root of the read path: it leads to the tracking result, then to its
// trackables by index, and also to the image and the code scan text. The functions along that path
// accept null, so a null state reads as no result, a count of 0 and no trackable.
orvex_TrackingState* orvex_TrackerManager_updateTrackingState(void) {
  return manager().updateTrackingState();
}
void orvex_TrackerManager_findSurface(void) { manager().findSurface(); }
void orvex_TrackerManager_quitFindingSurface(void) { manager().quitFindingSurface(); }
orvex_GuideInfo* orvex_TrackerManager_getGuideInfo(void) { return manager().getGuideInfo(); }
orvex_SurfaceThumbnail* orvex_TrackerManager_saveSurfaceData(const char* path) {
  // A null path never reaches the manager; the null returned for it reads as 0 in the thumbnail's
  // size getters.
  return path ? manager().saveSurfaceData(path) : nullptr;
}

// ---- Sensor device ----

void orvex_SensorDevice_startSensor(void) { SensorDevice::getInstance()->start(); }
void orvex_SensorDevice_stopSensor(void) { SensorDevice::getInstance()->stop(); }

// ---- Guide information ----

float orvex_GuideInfo_getInitializingProgress(orvex_GuideInfo* guide) {
  return guide ? guide->getInitializingProgress() : 0.0f;
}
int orvex_GuideInfo_getKeyframeCount(orvex_GuideInfo* guide) {
  return guide ? guide->getKeyframeCount() : 0;
}
int orvex_GuideInfo_getFeatureCount(orvex_GuideInfo* guide) {
  return guide ? guide->getFeatureCount() : 0;
}

void orvex_GuideInfo_getFeatureBuffer(orvex_GuideInfo* guide, float* buffer, int count) {
  if (guide == nullptr || buffer == nullptr || count <= 0 || guide->getFeatureBuffer() == nullptr)
    return;
  // count is in floats, not points, and each point has three. With 100 points available, a count
  // of 1000 copies 300 floats, while a count of 200 copies 200 and ends inside a point. Clamping
  // at 0 keeps a negative feature count from turning into a huge size.
  const int available = 3 * std::max(0, guide->getFeatureCount());
  std::memcpy(buffer, guide->getFeatureBuffer(),
              static_cast<size_t>(std::min(count, available)) * sizeof(float));
}

void orvex_GuideInfo_getBoundingBox(orvex_GuideInfo* guide, float* box27) {
  if (guide == nullptr || box27 == nullptr || guide->getBoundingBox() == nullptr) return;
  // There is no length parameter, so the caller must always provide room for all 27 floats.
  std::memcpy(box27, guide->getBoundingBox(), 27 * sizeof(float));
}

void orvex_GuideInfo_getTagAnchors(orvex_GuideInfo* guide, char* buffer, int length) {
  if (guide == nullptr || buffer == nullptr || length <= 0) return;
  const char* text = guide->getTagAnchors();
  if (text == nullptr) return;
  // The anchor text carries no terminator, so its reported length bounds the copy and none is
  // added. Bytes of the buffer past the copied part keep their old values.
  std::memcpy(buffer, text,
              static_cast<size_t>(std::min(length, guide->getTagAnchorsLength())));
}

int orvex_GuideInfo_getTagAnchorsLength(orvex_GuideInfo* guide) {
  return guide ? guide->getTagAnchorsLength() : 0;
}

// ---- Surface thumbnail ----

int orvex_SurfaceThumbnail_getWidth(orvex_SurfaceThumbnail* t) { return t ? t->getWidth() : 0; }
int orvex_SurfaceThumbnail_getHeight(orvex_SurfaceThumbnail* t) { return t ? t->getHeight() : 0; }
int orvex_SurfaceThumbnail_getBpp(orvex_SurfaceThumbnail* t) { return t ? t->getBpp() : 0; }
int orvex_SurfaceThumbnail_getLength(orvex_SurfaceThumbnail* t) { return t ? t->getLength() : 0; }

void orvex_SurfaceThumbnail_getData(orvex_SurfaceThumbnail* t, unsigned char* buffer, int length) {
  if (t == nullptr) return;
  // These lines are printed for a non-null thumbnail even when the buffer check below then ends
  // the call without copying.
  std::printf(" get Data SurfaceThumbnail\n");
  std::printf("image Width : %d   image Height : %d\n", t->getWidth(), t->getHeight());
  std::printf("image length : %d  image format : %d\n", t->getLength(), t->getFormat());
  std::fflush(stdout);
  if (buffer == nullptr || length <= 0 || t->getData() == nullptr) return;
  std::memcpy(buffer, t->getData(), static_cast<size_t>(std::min(length, t->getLength())));
}

// ---- Tracking result ----

int orvex_TrackingResult_getCount(orvex_TrackingResult* result) {
  return result ? result->getCount() : 0;
}

orvex_Trackable* orvex_TrackingResult_getTrackable(orvex_TrackingResult* result, int index) {
  // The index is checked against the current count here, so callers get null for a bad index and
  // getTrackable is only asked for entries in range.
  if (result == nullptr || index < 0 || index >= result->getCount()) return nullptr;
  return result->getTrackable(index);
}

// ---- Trackable ----

void orvex_Trackable_getId(orvex_Trackable* t, char* buffer) {
  if (t) copyText(t->getId(), buffer);
}
void orvex_Trackable_getName(orvex_Trackable* t, char* buffer) {
  if (t) copyText(t->getName(), buffer);
}
void orvex_Trackable_getCloudName(orvex_Trackable* t, char* buffer) {
  if (t) copyText(t->getCloudName(), buffer);
}

// The length is written even when buffer is null, so one call can measure and a second can fetch.
// Missing metadata gives length 0 and leaves the buffer alone.
void orvex_Trackable_getCloudMeta(orvex_Trackable* t, char* buffer, int* length) {
  if (t == nullptr) return;
  const char* meta = t->getCloudMetaData();
  copyText(meta, buffer);
  if (length) *length = textLength(meta);
}

// The length getters leave out the terminator, so a caller that wants a C string allocates one
// byte more.
int orvex_Trackable_getIdLength(orvex_Trackable* t) { return t ? textLength(t->getId()) : 0; }
int orvex_Trackable_getNameLength(orvex_Trackable* t) { return t ? textLength(t->getName()) : 0; }
int orvex_Trackable_getCloudNameLength(orvex_Trackable* t) {
  return t ? textLength(t->getCloudName()) : 0;
}
int orvex_Trackable_getCloudMetaLength(orvex_Trackable* t) {
  return t ? textLength(t->getCloudMetaData()) : 0;
}

void orvex_Trackable_getPose(orvex_Trackable* t, float* pose16) {
  if (t == nullptr || pose16 == nullptr || t->getPose() == nullptr) return;
  std::memcpy(pose16, t->getPose(), 16 * sizeof(float));
}
float orvex_Trackable_getWidth(orvex_Trackable* t) { return t ? t->getWidth() : 0.0f; }
float orvex_Trackable_getHeight(orvex_Trackable* t) { return t ? t->getHeight() : 0.0f; }

// ---- Tracking state ----

orvex_TrackingResult* orvex_TrackingState_getTrackingResult(orvex_TrackingState* state) {
  return state ? state->getTrackingResult() : nullptr;
}

int orvex_TrackingState_getCodeScanResultLength(orvex_TrackingState* state) {
  return state ? textLength(state->getCodeScanResult()) : 0;
}

void orvex_TrackingState_getCodeScanResult(orvex_TrackingState* state, char* buffer, int length) {
  if (state == nullptr || buffer == nullptr || length <= 0) return;
  const char* text = state->getCodeScanResult();
  const int n = textLength(text);
  // With a 12-character result, a length of 12 copies it all, 5 copies the first five characters,
  // and 13 copies nothing. Passing the value from orvex_TrackingState_getCodeScanResultLength
  // fetches the whole text; no terminator is added.
  if (n == 0 || n < length) return;  // empty, or shorter than asked: nothing
  std::memcpy(buffer, text, static_cast<size_t>(length));
}

orvex_TrackedImage* orvex_TrackingState_getImage(orvex_TrackingState* state) {
  return state ? state->getImage() : nullptr;
}

// ---- Tracked image ----

int orvex_TrackedImage_getIndex(orvex_TrackedImage* image) { return image ? image->getIndex() : 0; }
int orvex_TrackedImage_getWidth(orvex_TrackedImage* image) { return image ? image->getWidth() : 0; }
int orvex_TrackedImage_getHeight(orvex_TrackedImage* image) {
  return image ? image->getHeight() : 0;
}
int orvex_TrackedImage_getLength(orvex_TrackedImage* image) {
  return image ? image->getLength() : 0;
}
uint64_t orvex_TrackedImage_getTimestamp(orvex_TrackedImage* image) {
  return image ? image->getTimestamp() : 0;
}
// The 0 returned for a null image matches none of the ColorFormat values, which run from 1 to 6.
int orvex_TrackedImage_getFormat(orvex_TrackedImage* image) {
  return image ? static_cast<int>(image->getFormat()) : 0;
}

void orvex_TrackedImage_getData(orvex_TrackedImage* image, unsigned char* buffer, int length) {
  if (image == nullptr || buffer == nullptr || length <= 0 || image->getData() == nullptr) return;
  // The smaller of the two lengths bounds the copy, so a short buffer receives the start of the
  // frame and a long one keeps its tail unchanged.
  std::memcpy(buffer, image->getData(), static_cast<size_t>(std::min(length, image->getLength())));
}

unsigned char* orvex_TrackedImage_getDataPtr(orvex_TrackedImage* image) {
  // The library owns the pixels; a plug-in that writes into them writes
  // into its own copy of the tracked frame.
  return image ? const_cast<unsigned char*>(image->getData()) : nullptr;
}

void orvex_TrackedImage_getYuv420spY_UVPtr(orvex_TrackedImage* image, unsigned char** y,
                                           unsigned char** uv) {
  // The outputs are cleared before any check, so a refused image leaves null pointers rather than
  // stale ones. Either output may be null if the caller does not want it.
  if (y) *y = nullptr;
  if (uv) *uv = nullptr;
  if (image == nullptr || !holdsSemiPlanar420(*image)) return;
  unsigned char* data = const_cast<unsigned char*>(image->getData());
  if (y) *y = data;
  // The chroma plane follows the luma directly, at offset 307200 for 640 x 480. Widening the width
  // first makes the product a size_t, so it cannot overflow int. Both pointers lead into the
  // image's own pixels; nothing is copied.
  if (uv) *uv = data + static_cast<size_t>(image->getWidth()) * image->getHeight();
}

void orvex_TrackedImage_getYuv420spY_U_VPtr(orvex_TrackedImage* image, unsigned char** y,
                                            unsigned char** u, unsigned char** v) {
  if (y) *y = nullptr;
  if (u) *u = nullptr;
  if (v) *v = nullptr;
  if (image == nullptr || !holdsSemiPlanar420(*image)) return;
  const size_t wh = static_cast<size_t>(image->getWidth()) * image->getHeight();
  const size_t quarter = wh / 4;
  FlatState& s = flatState();
  // The vectors are resized only when the frame size changes, so frames of equal size reuse the
  // same memory. Pointers from an earlier call then show the newer frame's samples.
  if (s.uData.size() != quarter) s.uData.assign(quarter, 0);
  if (s.vData.size() != quarter) s.vData.assign(quarter, 0);
  const unsigned char* chroma = image->getData() + wh;
  for (size_t i = 0; i < quarter; ++i) {
    // Even chroma bytes go to uData and odd ones to vData. A 4 x 2 frame has wh = 8 and quarter =
    // 2, so frame bytes 8 and 10 land in uData, 9 and 11 in vData.
    s.uData[i] = chroma[2 * i];
    s.vData[i] = chroma[2 * i + 1];
  }
  if (y) *y = const_cast<unsigned char*>(image->getData());
  if (u) *u = s.uData.data();
  if (v) *v = s.vData.data();
}

unsigned char* orvex_TrackedImage_getYuv420_888YUVPtr(orvex_TrackedImage* image,
                                                      unsigned char** y, unsigned char** u,
                                                      unsigned char** v, int flags) {
  if (y) *y = nullptr;
  if (u) *u = nullptr;
  if (v) *v = nullptr;
  if (image == nullptr || image->getData() == nullptr || image->getWidth() <= 0 ||
      image->getHeight() <= 0)
    return nullptr;
  // A luma plane and two chroma planes of w*h/2 bytes with samples at every
  // second byte: 2*w*h bytes, which a plain 4:2:0 or gray frame does not hold.
  const size_t wh = static_cast<size_t>(image->getWidth()) * image->getHeight();
  // At 640 x 480 the spaced layout takes 614400 bytes, so a plain 4:2:0 frame of 460800 is turned
  // away before the plane pointers are formed.
  if (colorTypeOf(image->getFormat()) != COLOR_TYPE_YUV420 ||
      static_cast<size_t>(image->getLength()) < 2 * wh)
    return nullptr;
  unsigned char* data = const_cast<unsigned char*>(image->getData());
  unsigned char* uPlane = data + wh;
  // For 640 x 480 the U plane starts at byte 307200 and the V plane at 460800, each 153600 bytes
  // long.
  unsigned char* vPlane = uPlane + wh / 2;
  // Bit 0 of flags leaves the chroma bytes as they stand; without it they are packed so that the
  // samples become adjacent.
  if ((flags & 1) == 0) {
    for (size_t i = 0; i < wh / 4; ++i) {
      // Packing works in place because the read position 2i is never behind the write position i.
      // For a 4 x 4 frame, bytes 0, 2, 4 and 6 of each plane move to 0 through 3. Running the loop
      // backwards would overwrite samples not yet read. The image's own pixels are changed, so
      // later readers of this frame see the packed bytes.
      uPlane[i] = uPlane[2 * i];
      vPlane[i] = vPlane[2 * i];
    }
  }
  if (y) *y = data;
  if (u) *u = uPlane;
  if (v) *v = vPlane;
  return uPlane;
}

// ---- Smart-glasses calibration ----

bool orvex_WearableCalibration_isActivated(void) {
  return WearableCalibration::getInstance()->isActivated();
}
bool orvex_WearableCalibration_init(const char* modelName) {
  return WearableCalibration::getInstance()->init(modelName);
}
void orvex_WearableCalibration_deinit(void) { WearableCalibration::getInstance()->deinit(); }
void orvex_WearableCalibration_setSurfaceSize(int width, int height) {
  WearableCalibration::getInstance()->setSurfaceSize(width, height);
}
void orvex_WearableCalibration_getProjectionMatrix(float* out16, int eye) {
  const float* m = WearableCalibration::getInstance()->getProjectionMatrix(eye);
  // Without a matrix for this eye, the caller's 16 floats stay as they were.
  if (out16 == nullptr || m == nullptr) return;
  std::memcpy(out16, m, 16 * sizeof(float));
}

// ---- Map viewer ----

int orvex_MapViewer_initialize(void) { return -1; }
// The map viewer entries answer with constants and touch no state: initialize gives -1, create and
// getImageSize give 0, and the remaining bodies are empty.
int orvex_MapViewer_create(void) { return 0; }
int orvex_MapViewer_getImageSize(void) { return 0; }
void orvex_MapViewer_deInitialize(void) {}
void orvex_MapViewer_getJson(void) {}
void orvex_MapViewer_getIndices(void) {}
void orvex_MapViewer_getTexCoords(void) {}
void orvex_MapViewer_getImage(void) {}

}  // extern "C"
