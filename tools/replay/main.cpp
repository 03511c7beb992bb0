// orvex_replay: pushes a camera sequence through the engine and prints one
// JSON line per tracked frame. Run with --help for the options.

#include <iostream>
#include <string>

#include "tools/replay/OutputRouting.h"
#include "tools/replay/Replay.h"

int main(int argc, char** argv) {
  using namespace orvexAR::replay;
  RoutedOutput output;
  ReplayOptions options;
  std::string error;
  switch (parseArguments(argc, argv, &options, &error)) {
    case ParseOutcome::HELP: output.stream() << usage() << std::flush; return 0;
    case ParseOutcome::ERROR: std::cerr << error << "\n"; return USAGE_EXIT_CODE;
    case ParseOutcome::RUN: break;
  }
  return runReplay(options, output.stream());
}
