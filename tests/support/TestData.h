#pragma once
// Locates the sample photos that scripts/fetch-testdata.sh unpacks from
// Debian's opencv-doc package (outside the source tree).

#include <opencv2/core.hpp>
#include <string>

namespace orvexAR::test {

/// Folder of the sample photos: $ORVEX_TESTDATA_DIR, else the build's default.
std::string testDataDir();

/// Root folder of the source tree, for files kept in the repository (the
/// fuzz seed corpus).
std::string sourceDir();

/// Full path of one sample photo; fails the current test with a message
/// naming the set-up script when the file is missing.
std::string testDataPath(const std::string& name);

/// Loads a sample photo as 8-bit gray (or colour); an empty Mat, with a test
/// failure, when it is missing.
cv::Mat loadTestImage(const std::string& name, bool color = false);

}  // namespace orvexAR::test
