#pragma once
// What every fuzz target asserts with: a failed check stops the run at once
// (libFuzzer records the input as a crash).

namespace orvexAR::fuzz {

inline void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace orvexAR::fuzz
