// The exported image-training and image-quality functions. Two trainers
// serve them: one behind getImageQuality and trainImage, one behind the two
// internal entries. Each is created on its first use and destroyed at exit.

#include <string>

#include <orvexAR/ImageTraining.h>

#include "imagetarget/ImageTrainer.h"

namespace {

std::string text(const char* value) { return value != nullptr ? std::string(value) : std::string(); }

orvexAR::ImageTrainer& publicTrainer() {
  static orvexAR::ImageTrainer trainer;
  return trainer;
}

orvexAR::ImageTrainer& internalTrainer() {
  static orvexAR::ImageTrainer trainer;
  return trainer;
}

}  // namespace

extern "C" {

float getImageQuality(const char* path) { return publicTrainer().getImageQuality(text(path)); }

int trainImage(const char* text1, float value, const char* text2, const char* text3, float* outValue) {
  return publicTrainer().process(text(text1), text(text2), text(text3), value, std::string(), outValue);
}

int trainImageInternal(const char* text1, const char* text2, const char* text3, float value, const char* name,
                       float* outValue) {
  return internalTrainer().process(text(text1), text(text2), text(text3), value, text(name), outValue);
}

int trainImage2Internal(unsigned char* data, int length, const char* name, float value, unsigned char* output,
                        int* outputLength, float* outValue) {
  return internalTrainer().process(data, length, text(name), value, output, outputLength, outValue);
}

}  // extern "C"
