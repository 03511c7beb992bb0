#pragma once
// Keeps OpenCV on one thread for the lifetime of the guard, so that its
// side of a pair runs on one core like ours.

#include <opencv2/core.hpp>

struct SingleThreadedOpenCV {
  SingleThreadedOpenCV() : previous(cv::getNumThreads()) { cv::setNumThreads(1); }
  ~SingleThreadedOpenCV() { cv::setNumThreads(previous); }
  SingleThreadedOpenCV(const SingleThreadedOpenCV&) = delete;
  SingleThreadedOpenCV& operator=(const SingleThreadedOpenCV&) = delete;
  int previous;
};
