// Fuzz target: arbitrary bytes as a cloud command. The reader never fails
// hard, its width is finite, and the members it reads written back as a
// command read back the same.

#include <cmath>
#include <cstdint>
#include <string>

#include "cloud/CloudCommand.h"
#include "cloud/CloudRecognitionLocalData.h"
#include "tests/fuzz/FuzzCheck.h"

using orvexAR::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  orvexAR::CloudRecognitionLocalData read;
  read.initWithString(std::string(reinterpret_cast<const char*>(data), size));
  check(std::isfinite(read.image_width));
  if (!read.cloud_2dmap_path) return 0;
  const auto command = orvexAR::cloudMapCommand(*read.cloud_2dmap_path, read.image_width,
                                                read.cloud_name.value_or(""), read.cloud_meta.value_or(""));
  check(command.has_value());  // the reader's texts are valid UTF-8
  orvexAR::CloudRecognitionLocalData again;
  again.initWithString(*command);
  check(again.cloud_2dmap_path == read.cloud_2dmap_path);
  check(again.cloud_name.value_or("") == read.cloud_name.value_or(""));
  check(again.cloud_meta.value_or("") == read.cloud_meta.value_or(""));
  check(again.cloud.value_or("") == "add_image");
  return 0;
}
