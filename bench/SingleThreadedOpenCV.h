#pragma once
// Runs OpenCV on a single thread for the scope of one benchmark, so that
// peers are timed like our one-thread code.

#include <opencv2/core/utility.hpp>

namespace orvexAR::bench {

struct SingleThreadedOpenCV {
  SingleThreadedOpenCV() : previous(cv::getNumThreads()) { cv::setNumThreads(1); }
  ~SingleThreadedOpenCV() { cv::setNumThreads(previous); }
  SingleThreadedOpenCV(const SingleThreadedOpenCV&) = delete;
  SingleThreadedOpenCV& operator=(const SingleThreadedOpenCV&) = delete;
  int previous;
};

}  // namespace orvexAR::bench
