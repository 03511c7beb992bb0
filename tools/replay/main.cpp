// orvex_replay: pushes a camera sequence through the engine and prints one
// JSON line per tracked frame. Run with --help for the options.

#include <iostream>

#include "tools/replay/Replay.h"

int main(int argc, char** argv) {
  orvexAR::replay::ReplayOptions options;
  bool help = false;
  if (!orvexAR::replay::parseArguments(argc, argv, &options, &help)) {
    std::cerr << orvexAR::replay::usage();
    return 2;
  }
  if (help) {
    std::cout << orvexAR::replay::usage();
    return 0;
  }
  return orvexAR::replay::runReplay(options, std::cout);
}
