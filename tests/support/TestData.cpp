/*
 * Turns the names of sample photos into paths and decodes them; loadTestImage relies on
 * testDataPath, and that on testDataDir. Failures are reported without ending the test, so callers
 * still receive a path or an empty image.
 */
#include "tests/support/TestData.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <opencv2/imgcodecs.hpp>

namespace orvexAR::test {

std::string testDataDir() {
  // A variable that is set but empty counts as unset.
  if (const char* env = std::getenv("ORVEX_TESTDATA_DIR"); env && *env) return env;
  return ORVEX_DEFAULT_TESTDATA_DIR;
}

std::string sourceDir() { return ORVEX_SOURCE_DIR; }

std::string testDataPath(const std::string& name) {
  const std::string path = testDataDir() + "/" + name;
  if (!std::ifstream(path).good()) {
    ADD_FAILURE() << "test photo " << path
                  << " is missing: run scripts/fetch-testdata.sh (or set ORVEX_TESTDATA_DIR)";
  }
  return path;
}

cv::Mat loadTestImage(const std::string& name, bool color) {
  const std::string path = testDataPath(name);
  cv::Mat image = cv::imread(path, color ? cv::IMREAD_COLOR : cv::IMREAD_GRAYSCALE);
  // A missing file is reported twice, by testDataPath and again here; an unreadable image only
  // here.
  if (image.empty()) ADD_FAILURE() << "cannot decode test photo " << path;
  return image;
}

}  // namespace orvexAR::test
