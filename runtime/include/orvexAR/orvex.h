/* Flat function interface of the AR library, for game-engine plug-ins.
 *
 * Every function forwards to one operation of the public interfaces, on a
 * process-wide singleton or on an object an earlier call returned as a
 * handle. Handles name objects the library owns; never free one. A null
 * handle gives 0, false, null or no effect.
 *
 * Texts copied into a caller's buffer are copied as their bytes only, with
 * no terminating zero (orvex_getVersion excepted); the *Length functions
 * tell the size the buffer needs. Where a length is passed, it is the
 * buffer's capacity: at most that many bytes are written, and never more
 * than the source holds.
 *
 * Threading: callable from any thread; each call keeps the locking of the
 * operation it forwards to. The YUV scratch planes and the camera parameter
 * list are meant for one caller thread at a time. */
#ifndef ORVEX_AR_FLAT_INTERFACE_H
#define ORVEX_AR_FLAT_INTERFACE_H

#include <orvexAR/Export.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
namespace orvexAR {
class TrackingState;
class ITrackingResult;
class ITrackable;
class TrackedImage;
class GuideInfo;
class SurfaceThumbnail;
}  // namespace orvexAR
typedef orvexAR::TrackingState orvex_TrackingState;
typedef orvexAR::ITrackingResult orvex_TrackingResult;
typedef orvexAR::ITrackable orvex_Trackable;
typedef orvexAR::TrackedImage orvex_TrackedImage;
typedef orvexAR::GuideInfo orvex_GuideInfo;
typedef orvexAR::SurfaceThumbnail orvex_SurfaceThumbnail;
extern "C" {
#else
typedef struct orvex_TrackingState orvex_TrackingState;
typedef struct orvex_TrackingResult orvex_TrackingResult;
typedef struct orvex_Trackable orvex_Trackable;
typedef struct orvex_TrackedImage orvex_TrackedImage;
typedef struct orvex_GuideInfo orvex_GuideInfo;
typedef struct orvex_SurfaceThumbnail orvex_SurfaceThumbnail;
#endif

/* Library */
ORVEX_API void orvex_getVersion(char* buffer, int length);
ORVEX_API void orvex_onSurfaceChanged(int width, int height);
ORVEX_API void orvex_setScreenOrientation(int orientation);

/* Camera device. `format` is a ColorFormat number: 1 three bytes per pixel in
 * blue, green, red order; 2 NV12, 3 NV21, 4 I420 (4:2:0, luma plane first);
 * 5 gray; 6 four bytes per pixel in blue, green, red, alpha order. Gray is
 * (29 x blue + 150 x green + 77 x red) >> 8. */
ORVEX_API int orvex_CameraDevice_start(int cameraId, int width, int height);
ORVEX_API int orvex_CameraDevice_stop(void);
ORVEX_API bool orvex_CameraDevice_setCalibrationData(const char* path);
ORVEX_API bool orvex_CameraDevice_setNewFrame(unsigned char* pixels, int length, int width,
                                              int height, int format);
ORVEX_API bool orvex_CameraDevice_setNewFramePtr(unsigned char* pixels, int length, int width,
                                                 int height, int format);
ORVEX_API bool orvex_CameraDevice_setNewFrameAndTimestamp(unsigned char* pixels, int length,
                                                          int width, int height, int format,
                                                          uint64_t timestamp);
ORVEX_API bool orvex_CameraDevice_setNewFramePtrAndTimestamp(unsigned char* pixels, int length,
                                                             int width, int height, int format,
                                                             uint64_t timestamp);
ORVEX_API bool orvex_CameraDevice_setFocusMode(int mode);
ORVEX_API bool orvex_CameraDevice_setFlashLightMode(bool on);
ORVEX_API bool orvex_CameraDevice_setAutoWhiteBalanceLock(bool on);
ORVEX_API bool orvex_CameraDevice_setZoom(float factor);
ORVEX_API float orvex_CameraDevice_getMaxZoomValue(void);
ORVEX_API void orvex_CameraDevice_flipVideo(int direction, bool on);
ORVEX_API bool orvex_CameraDevice_isVideoFlipped(int direction);
ORVEX_API int orvex_CameraDevice_getParamList(void);
ORVEX_API int orvex_CameraDevice_Param_getKeyLength(int index);
ORVEX_API void orvex_CameraDevice_Param_getKey(int index, char* buffer);
ORVEX_API bool orvex_CameraDevice_setBoolTypeParameter(const char* key, bool value);
ORVEX_API bool orvex_CameraDevice_setIntTypeParameter(const char* key, int value);
ORVEX_API bool orvex_CameraDevice_setRangeTypeParameter(const char* key, int minValue,
                                                        int maxValue);
ORVEX_API bool orvex_CameraDevice_setStringTypeParameter(const char* key, const char* value);
ORVEX_API int orvex_CameraDevice_getWidth(void);
ORVEX_API int orvex_CameraDevice_getHeight(void);
/* True for the first image and when the camera has turned and settled. */
ORVEX_API bool orvex_CameraDevice_checkCameraMove(orvex_TrackedImage* image);
ORVEX_API void orvex_CameraDevice_getProjectionMatrix(float* matrix16);
ORVEX_API void orvex_CameraDevice_getBackgroundPlaneInfo(float* info5);

/* Tracker manager */
ORVEX_API void orvex_TrackerManager_startTracker(int type);
ORVEX_API void orvex_TrackerManager_stopTracker(void);
ORVEX_API void orvex_TrackerManager_destroyTracker(void);
ORVEX_API void orvex_TrackerManager_addTrackerData(const char* text, bool isAssetFile);
ORVEX_API void orvex_TrackerManager_removeTrackerData(const char* text);
ORVEX_API void orvex_TrackerManager_loadTrackerData(void);
ORVEX_API void orvex_TrackerManager_setTrackingOption(int option);
ORVEX_API bool orvex_TrackerManager_isTrackerDataLoadCompleted(void);
ORVEX_API void orvex_TrackerManager_setVocabulary(const char* path, bool isAssetFile);
ORVEX_API void orvex_TrackerManager_getWorldPositionFromScreenCoordinate(float* screen2,
                                                                         float* world3);
ORVEX_API orvex_TrackingState* orvex_TrackerManager_updateTrackingState(void);
ORVEX_API void orvex_TrackerManager_findSurface(void);
ORVEX_API void orvex_TrackerManager_quitFindingSurface(void);
ORVEX_API orvex_GuideInfo* orvex_TrackerManager_getGuideInfo(void);
ORVEX_API orvex_SurfaceThumbnail* orvex_TrackerManager_saveSurfaceData(const char* path);

/* Sensor device */
ORVEX_API void orvex_SensorDevice_startSensor(void);
ORVEX_API void orvex_SensorDevice_stopSensor(void);

/* Guide information */
ORVEX_API float orvex_GuideInfo_getInitializingProgress(orvex_GuideInfo* guide);
ORVEX_API int orvex_GuideInfo_getKeyframeCount(orvex_GuideInfo* guide);
ORVEX_API int orvex_GuideInfo_getFeatureCount(orvex_GuideInfo* guide);
ORVEX_API void orvex_GuideInfo_getFeatureBuffer(orvex_GuideInfo* guide, float* buffer, int count);
ORVEX_API void orvex_GuideInfo_getBoundingBox(orvex_GuideInfo* guide, float* box27);
ORVEX_API void orvex_GuideInfo_getTagAnchors(orvex_GuideInfo* guide, char* buffer, int length);
ORVEX_API int orvex_GuideInfo_getTagAnchorsLength(orvex_GuideInfo* guide);

/* Surface thumbnail */
ORVEX_API int orvex_SurfaceThumbnail_getWidth(orvex_SurfaceThumbnail* thumbnail);
ORVEX_API int orvex_SurfaceThumbnail_getHeight(orvex_SurfaceThumbnail* thumbnail);
ORVEX_API int orvex_SurfaceThumbnail_getBpp(orvex_SurfaceThumbnail* thumbnail);
ORVEX_API int orvex_SurfaceThumbnail_getLength(orvex_SurfaceThumbnail* thumbnail);
ORVEX_API void orvex_SurfaceThumbnail_getData(orvex_SurfaceThumbnail* thumbnail,
                                              unsigned char* buffer, int length);

/* Tracking result */
ORVEX_API int orvex_TrackingResult_getCount(orvex_TrackingResult* result);
ORVEX_API orvex_Trackable* orvex_TrackingResult_getTrackable(orvex_TrackingResult* result,
                                                             int index);

/* Trackable. The *Length functions give the byte count the buffer needs. */
ORVEX_API void orvex_Trackable_getId(orvex_Trackable* trackable, char* buffer);
ORVEX_API void orvex_Trackable_getName(orvex_Trackable* trackable, char* buffer);
ORVEX_API void orvex_Trackable_getCloudName(orvex_Trackable* trackable, char* buffer);
ORVEX_API void orvex_Trackable_getCloudMeta(orvex_Trackable* trackable, char* buffer,
                                            int* length);
ORVEX_API int orvex_Trackable_getIdLength(orvex_Trackable* trackable);
ORVEX_API int orvex_Trackable_getNameLength(orvex_Trackable* trackable);
ORVEX_API int orvex_Trackable_getCloudNameLength(orvex_Trackable* trackable);
ORVEX_API int orvex_Trackable_getCloudMetaLength(orvex_Trackable* trackable);
ORVEX_API void orvex_Trackable_getPose(orvex_Trackable* trackable, float* pose16);
ORVEX_API float orvex_Trackable_getWidth(orvex_Trackable* trackable);
ORVEX_API float orvex_Trackable_getHeight(orvex_Trackable* trackable);

/* Tracking state */
ORVEX_API orvex_TrackingResult* orvex_TrackingState_getTrackingResult(orvex_TrackingState* state);
ORVEX_API int orvex_TrackingState_getCodeScanResultLength(orvex_TrackingState* state);
ORVEX_API void orvex_TrackingState_getCodeScanResult(orvex_TrackingState* state, char* buffer,
                                                     int length);
ORVEX_API orvex_TrackedImage* orvex_TrackingState_getImage(orvex_TrackingState* state);

/* Tracked image. The YUV views give null pointers (and the 888 view returns
 * null) when the image's format and length do not hold that layout. */
ORVEX_API int orvex_TrackedImage_getIndex(orvex_TrackedImage* image);
ORVEX_API int orvex_TrackedImage_getWidth(orvex_TrackedImage* image);
ORVEX_API int orvex_TrackedImage_getHeight(orvex_TrackedImage* image);
ORVEX_API int orvex_TrackedImage_getLength(orvex_TrackedImage* image);
ORVEX_API uint64_t orvex_TrackedImage_getTimestamp(orvex_TrackedImage* image);
ORVEX_API int orvex_TrackedImage_getFormat(orvex_TrackedImage* image);
ORVEX_API void orvex_TrackedImage_getData(orvex_TrackedImage* image, unsigned char* buffer,
                                          int length);
ORVEX_API unsigned char* orvex_TrackedImage_getDataPtr(orvex_TrackedImage* image);
ORVEX_API void orvex_TrackedImage_getYuv420spY_UVPtr(orvex_TrackedImage* image, unsigned char** y,
                                                     unsigned char** uv);
ORVEX_API void orvex_TrackedImage_getYuv420spY_U_VPtr(orvex_TrackedImage* image,
                                                      unsigned char** y, unsigned char** u,
                                                      unsigned char** v);
ORVEX_API unsigned char* orvex_TrackedImage_getYuv420_888YUVPtr(orvex_TrackedImage* image,
                                                                unsigned char** y,
                                                                unsigned char** u,
                                                                unsigned char** v, int flags);

/* Smart-glasses calibration */
ORVEX_API bool orvex_WearableCalibration_isActivated(void);
ORVEX_API bool orvex_WearableCalibration_init(const char* modelName);
ORVEX_API void orvex_WearableCalibration_deinit(void);
ORVEX_API void orvex_WearableCalibration_setSurfaceSize(int width, int height);
ORVEX_API void orvex_WearableCalibration_getProjectionMatrix(float* out16, int eye);

/* Map viewer (no behaviour on this platform) */
ORVEX_API int orvex_MapViewer_initialize(void);
ORVEX_API int orvex_MapViewer_create(void);
ORVEX_API int orvex_MapViewer_getImageSize(void);
ORVEX_API void orvex_MapViewer_deInitialize(void);
ORVEX_API void orvex_MapViewer_getJson(void);
ORVEX_API void orvex_MapViewer_getIndices(void);
ORVEX_API void orvex_MapViewer_getTexCoords(void);
ORVEX_API void orvex_MapViewer_getImage(void);

#ifdef __cplusplus
}
#endif

#endif /* ORVEX_AR_FLAT_INTERFACE_H */
