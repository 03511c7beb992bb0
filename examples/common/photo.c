/*
 * Decodes a JPEG file to one gray byte per pixel with libjpeg. Library errors do not return
 * through the calls: they print a message and jump back to a single cleanup branch in the loader,
 * which releases the decoder, the file and the pixels. Width and height are written only once the
 * whole image has been decoded.
 */
#include "photo.h"

#include <limits.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>

#include <jpeglib.h>

/* libjpeg reports a bad file through error_exit; jump back instead of the
 * default exit(). */
struct photo_error {
  /* Must stay the first member: the error handler casts the library's pointer to this manager back
     to the whole struct. */
  struct jpeg_error_mgr manager;
  jmp_buf jump;
};

static void photo_error_exit(j_common_ptr info) {
  struct photo_error* error = (struct photo_error*)info->err;
  char message[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, message);
  fprintf(stderr, "photo: %s\n", message);
  longjmp(error->jump, 1);
}

unsigned char* photo_load_gray(const char* path, int* width, int* height) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) {
    fprintf(stderr, "photo: cannot open %s\n", path);
    return NULL;
  }
  struct jpeg_decompress_struct info;
  struct photo_error error;
  /* Written after setjmp, read after a longjmp: volatile. */
  unsigned char* volatile pixels = NULL;
  /* jpeg_std_error fills in all the default handlers, so the override has to follow it. */
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = photo_error_exit;
  /* The jump target must be set before the first library call that can fail. Freeing pixels is
     harmless if they were not yet allocated, since free accepts NULL. */
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&info);
    fclose(file);
    free(pixels);
    return NULL;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  /* The output format has to be chosen after the header is read, which sets defaults, and before
     decompression starts. */
  info.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&info);
  const size_t row = (size_t)info.output_width;
  /* The engine takes a frame's byte count as an int. */
  if (row * info.output_height > (size_t)INT_MAX) {
    fprintf(stderr, "photo: %s is too large\n", path);
    jpeg_destroy_decompress(&info);
    fclose(file);
    return NULL;
  }
  pixels = (unsigned char*)malloc(row * info.output_height);
  if (pixels == NULL) {
    fprintf(stderr, "photo: out of memory for %s\n", path);
    jpeg_destroy_decompress(&info);
    fclose(file);
    return NULL;
  }
  /* The library advances output_scanline as it delivers rows, which both ends the loop and places
     the row: at width 640, row 2 starts at byte 1280. */
  while (info.output_scanline < info.output_height) {
    JSAMPROW line = pixels + row * info.output_scanline;
    jpeg_read_scanlines(&info, &line, 1);
  }
  jpeg_finish_decompress(&info);
  *width = (int)info.output_width;
  *height = (int)info.output_height;
  jpeg_destroy_decompress(&info);
  fclose(file);
  return pixels;
}
