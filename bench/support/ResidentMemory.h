#pragma once
// The process's resident memory, for the memory columns of benchmark reports.

namespace orvexAR::bench {

/// Resident set size now and at its peak (VmRSS, VmHWM of /proc/self/status),
/// in megabytes; 0 where the system does not tell.
double residentMegabytes();
double peakResidentMegabytes();

}  // namespace orvexAR::bench
