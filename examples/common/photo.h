/* Loads a JPEG photo as 8-bit gray pixels, the frames both examples push. */
#ifndef ORVEX_EXAMPLE_PHOTO_H
#define ORVEX_EXAMPLE_PHOTO_H

#ifdef __cplusplus
extern "C" {
#endif

/* The photo at `path` as width x height gray bytes, row by row (malloc'ed;
 * the caller frees it), or NULL with a message on stderr when the file cannot
 * be read or is not a JPEG. */
unsigned char* photo_load_gray(const char* path, int* width, int* height);

#ifdef __cplusplus
}
#endif

#endif /* ORVEX_EXAMPLE_PHOTO_H */
