/* Drives the library as a game-engine plug-in does: C only, through the
 * flat functions of the shared library. */
#include <orvexAR/orvex.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Failures are counted and the run goes on, so one session reports all failed checks; main turns
   the count into the exit status. */
static int failures = 0;
/* The do/while (0) wrapper makes the macro a single statement that takes a semicolon, even in an
   unbraced if. The condition is evaluated once, so it may be a call with effects, as the
   setNewFrame checks are. */
#define CHECK(cond)                                              \
  do {                                                           \
    if (!(cond)) {                                               \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                \
    }                                                            \
  } while (0)

int main(void) {
  char version[64];
  /* The filler leaves no zero byte in the buffer, so the terminator that strlen finds below must
     come from the library. */
  memset(version, 'x', sizeof(version));
  orvex_getVersion(version, (int)sizeof(version));
  CHECK(strlen(version) > 0 && strlen(version) < sizeof(version));
  char four[8];
  memset(four, 'x', sizeof(four));
  orvex_getVersion(four, 4);
  /* The call was told of 4 bytes, so index 4 is the first byte it must leave alone. */
  CHECK(four[4] == 'x');

  orvex_onSurfaceChanged(1280, 720);
  orvex_setScreenOrientation(1);

  /* No capture hardware on the host: the start code says so. */
  CHECK(orvex_CameraDevice_start(0, 640, 480) == 1000);

  /* Pushed frames: a right-sized 4:2:0 frame is taken, a short one refused. */
  const int w = 64, h = 48;
  /* 4:2:0 takes one luma byte per pixel and half as much chroma: 64 x 48 x 3 / 2 = 4608 bytes. */
  unsigned char* frame = (unsigned char*)calloc((size_t)(w * h * 3 / 2), 1);
  CHECK(frame != NULL);
  CHECK(orvex_CameraDevice_setNewFrame(frame, w * h * 3 / 2, w, h, 2));
  CHECK(orvex_CameraDevice_setNewFrameAndTimestamp(frame, w * h * 3 / 2, w, h, 2, 1234u));
  /* These 3072 bytes hold the luma plane but none of the 1536 chroma bytes. */
  CHECK(!orvex_CameraDevice_setNewFrame(frame, w * h, w, h, 2));
  CHECK(!orvex_CameraDevice_setNewFrame(NULL, w * h * 3 / 2, w, h, 2));
  CHECK(orvex_CameraDevice_getWidth() == w);
  float projection[16];
  orvex_CameraDevice_getProjectionMatrix(projection);
  float plane[5];
  orvex_CameraDevice_getBackgroundPlaneInfo(plane);

  /* A tracking session: start the planar-image tracker, push frames, read
   * the tracking state back through its handles. */
  orvex_TrackerManager_addTrackerData("missing.2dmap", false);
  orvex_TrackerManager_startTracker(2);
  orvex_TrackerManager_loadTrackerData();
  for (int i = 0; i < 20; ++i) {
    /* Adding i shifts the pattern, so successive frames differ: pixel 40 is 280 & 0xff = 24 in
       frame 0 and 25 in frame 1. The chroma bytes stay zero. */
    for (int p = 0; p < w * h; ++p) frame[p] = (unsigned char)((p * 7 + i) & 0xff);
    CHECK(orvex_CameraDevice_setNewFrameAndTimestamp(frame, w * h * 3 / 2, w, h, 2, 1000u + i));
  }
  orvex_TrackingState* state = orvex_TrackerManager_updateTrackingState();
  CHECK(state != NULL);
  CHECK(state == orvex_TrackerManager_updateTrackingState());
  orvex_TrackingResult* result = orvex_TrackingState_getTrackingResult(state);
  CHECK(result != NULL);
  const int count = orvex_TrackingResult_getCount(result);
  CHECK(count >= 0);
  /* Valid indexes end at count - 1, so count is the first one refused, even when nothing is
     tracked and it is 0. */
  CHECK(orvex_TrackingResult_getTrackable(result, count) == NULL);
  orvex_TrackedImage* image = orvex_TrackingState_getImage(state);
  if (image != NULL) {
    CHECK(orvex_TrackedImage_getWidth(image) == w);
    unsigned char *y = NULL, *uv = NULL;
    orvex_TrackedImage_getYuv420spY_UVPtr(image, &y, &uv);
    /* The interleaved chroma must follow the luma directly in one block, here 3072 bytes after y. */
    CHECK(y != NULL && uv == y + w * h);
  }
  CHECK(orvex_TrackingState_getCodeScanResultLength(state) >= 0);
  float screen[2] = {32.0f, 24.0f}, world[3];
  orvex_TrackerManager_getWorldPositionFromScreenCoordinate(screen, world);
  orvex_TrackerManager_setTrackingOption(1);
  orvex_TrackerManager_stopTracker();
  orvex_TrackerManager_destroyTracker();
  free(frame);

  /* Null handles give zeros and no effect. */
  CHECK(orvex_TrackingResult_getCount(NULL) == 0);
  CHECK(orvex_TrackingResult_getTrackable(NULL, 0) == NULL);
  CHECK(orvex_TrackedImage_getTimestamp(NULL) == 0);
  CHECK(orvex_TrackingState_getImage(NULL) == NULL);
  CHECK(orvex_GuideInfo_getFeatureCount(NULL) == 0);
  CHECK(orvex_Trackable_getNameLength(NULL) == 0);
  orvex_Trackable_getPose(NULL, projection);

  /* Smart glasses. */
  CHECK(!orvex_WearableCalibration_init("unknown"));
  CHECK(orvex_WearableCalibration_init("R7-W"));
  CHECK(orvex_WearableCalibration_isActivated());
  orvex_WearableCalibration_setSurfaceSize(1920, 1080);
  float eye[16];
  memset(eye, 0, sizeof(eye));
  orvex_WearableCalibration_getProjectionMatrix(eye, 0);
  orvex_WearableCalibration_getProjectionMatrix(eye, 7); /* refused, no crash */
  orvex_WearableCalibration_deinit();
  CHECK(!orvex_WearableCalibration_isActivated());

  CHECK(orvex_MapViewer_initialize() == -1);
  CHECK(orvex_CameraDevice_getParamList() == 0);
  CHECK(orvex_CameraDevice_Param_getKeyLength(0) == 0);
  orvex_CameraDevice_stop();

  if (failures == 0) printf("c api session: all checks passed\n");
  /* The count itself is not returned: POSIX keeps 8 bits of an exit status, so 256 failures would
     read as success. */
  return failures == 0 ? 0 : 1;
}
