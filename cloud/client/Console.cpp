/*
 * Writes text and line end under one hold of a non-recursive lock, so a thread already holding
 * Console_Lock must not call Console_WriteLine.
 */
#include "cloud/client/Console.h"

#include <cstdio>

namespace orvexAR::cloudclient {

std::mutex& Console_Lock() {
  static std::mutex* lock = new std::mutex;  // never destroyed
  return *lock;
}

void Console_WriteLine() { Console_WriteLine(std::string()); }

void Console_WriteLine(const std::string& text) {
  std::lock_guard<std::mutex> guard(Console_Lock());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace orvexAR::cloudclient
