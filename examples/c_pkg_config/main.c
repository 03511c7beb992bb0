/* A game-engine plug-in's view of the engine, built with pkg-config: C99 and
 * the flat functions only. Starts the code reader, pushes a few frames of a
 * photo through the camera device, reads the tracking state of each through
 * its handles and stops cleanly.
 *   orvex_example_c PHOTO.jpg */
#define _POSIX_C_SOURCE 199309L

#include <orvexAR/orvex.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "photo.h"

enum {
  FRAME_COUNT = 5,
  /* Longest wait, in milliseconds, for the tracking thread to show one frame. */
  FRAME_TIMEOUT_MS = 10000,
  /* Tracker-type bit of the code reader and the gray pixel format. */
  TRACKER_CODE_SCANNER = 1,
  FORMAT_GRAY8 = 5
};

/* Polls the tracking state until its image is the frame pushed with
 * `timestamp`; NULL on timeout. */
static orvex_TrackingState* wait_for_frame(uint64_t timestamp) {
  const struct timespec pause = {0, 1000000};
  for (int waited = 0; waited < FRAME_TIMEOUT_MS; ++waited) {
    orvex_TrackingState* state = orvex_TrackerManager_updateTrackingState();
    orvex_TrackedImage* image = orvex_TrackingState_getImage(state);
    if (image != NULL && orvex_TrackedImage_getTimestamp(image) == timestamp) return state;
    nanosleep(&pause, NULL);
  }
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s PHOTO.jpg\n", argv[0]);
    return 2;
  }
  int width = 0, height = 0;
  unsigned char* gray = photo_load_gray(argv[1], &width, &height);
  if (gray == NULL) return 1;

  char version[64];
  orvex_getVersion(version, (int)sizeof(version));
  printf("engine: %s\n", version);
  orvex_onSurfaceChanged(width, height);
  orvex_TrackerManager_startTracker(TRACKER_CODE_SCANNER);

  int status = 0;
  for (int i = 1; i <= FRAME_COUNT; ++i) {
    if (!orvex_CameraDevice_setNewFrameAndTimestamp(gray, width * height, width, height,
                                                    FORMAT_GRAY8, (uint64_t)i)) {
      fprintf(stderr, "frame %d refused by the camera device\n", i);
      status = 1;
      break;
    }
    orvex_TrackingState* state = wait_for_frame((uint64_t)i);
    if (state == NULL) {
      fprintf(stderr, "frame %d not tracked in time\n", i);
      status = 1;
      break;
    }
    orvex_TrackedImage* image = orvex_TrackingState_getImage(state);
    orvex_TrackingResult* result = orvex_TrackingState_getTrackingResult(state);
    /* The code text comes without a terminating zero. */
    char code[256] = {0};
    orvex_TrackingState_getCodeScanResult(state, code, (int)sizeof(code) - 1);
    printf("frame %d: %dx%d, %d trackables, code \"%s\"\n", orvex_TrackedImage_getIndex(image),
           orvex_TrackedImage_getWidth(image), orvex_TrackedImage_getHeight(image),
           orvex_TrackingResult_getCount(result), code);
  }

  orvex_TrackerManager_stopTracker();
  orvex_TrackerManager_destroyTracker();
  free(gray);
  return status;
}
