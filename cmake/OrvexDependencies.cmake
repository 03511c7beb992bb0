# Third-party packages (Debian 12), gathered in one interface target.
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc imgcodecs calib3d features2d video ml)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(Ceres REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(CURL REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(ZXing REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(CJSON REQUIRED IMPORTED_TARGET libcjson)
# OpenGL ES 3 for the shader utility; EGL makes the tests' headless contexts.
pkg_check_modules(GLESV2 REQUIRED IMPORTED_TARGET glesv2)
pkg_check_modules(EGL REQUIRED IMPORTED_TARGET egl)
# FFmpeg, for reading video files; only the media library links it.
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswscale libavutil)
find_path(SIMDE_INCLUDE_DIR simde/arm/neon.h REQUIRED)
find_library(CXSPARSE_LIBRARY cxsparse REQUIRED)

add_library(orvex_deps INTERFACE)
target_include_directories(orvex_deps SYSTEM INTERFACE ${OpenCV_INCLUDE_DIRS} ${SIMDE_INCLUDE_DIR})
target_link_libraries(orvex_deps INTERFACE
  opencv_core opencv_imgproc opencv_imgcodecs opencv_calib3d opencv_features2d opencv_video opencv_ml
  Eigen3::Eigen Ceres::ceres OpenSSL::Crypto CURL::libcurl Threads::Threads
  nlohmann_json::nlohmann_json ZXing::ZXing PkgConfig::JSONCPP PkgConfig::CJSON PkgConfig::GLESV2
  ${CXSPARSE_LIBRARY})
# Decoded barcode texts as UTF-8 std::string (the library's newer interface).
target_compile_definitions(orvex_deps INTERFACE ZX_USE_UTF8)
# The PDF417 decoder of zxing-cpp 1.4.0 and older reads outside its tables
# on some camera images (a negative codeword count indexes a log table), so
# the code reader leaves PDF417 out with those releases.
if(ZXing_VERSION VERSION_LESS_EQUAL 1.4.0)
  set(ORVEX_CODE_READER_PDF417 0)
  message(STATUS "zxing-cpp ${ZXing_VERSION}: the code reader does not read PDF417")
else()
  set(ORVEX_CODE_READER_PDF417 1)
endif()
target_compile_definitions(orvex_deps INTERFACE ORVEX_CODE_READER_PDF417=${ORVEX_CODE_READER_PDF417})
