/* Image training and image-quality functions of the AR library, callable
 * from C. In this build they answer with fixed values: none of them trains,
 * writes a file or touches its out parameters.
 *
 * Threading: callable from any thread. */
#ifndef ORVEX_AR_IMAGE_TRAINING_H
#define ORVEX_AR_IMAGE_TRAINING_H

#include <orvexAR/Export.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Quality score of the image file at `path`: 0.0. */
ORVEX_API float getImageQuality(const char* path);
/* Trains the image named by the texts: -1 (not available). */
ORVEX_API int trainImage(const char* text1, float value, const char* text2, const char* text3, float* outValue);
/* Internal training entry: -1 (not available). */
ORVEX_API int trainImageInternal(const char* text1, const char* text2, const char* text3, float value,
                                 const char* name, float* outValue);
/* Buffer training entry: -1 (not available). */
ORVEX_API int trainImage2Internal(unsigned char* data, int length, const char* name, float value,
                                  unsigned char* output, int* outputLength, float* outValue);

#ifdef __cplusplus
}
#endif

#endif
