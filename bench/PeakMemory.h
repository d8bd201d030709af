#pragma once

namespace korvane::bench {

// The process's peak resident memory so far (peak working set on Windows),
// in KiB.
long PeakResidentKiB();

} // namespace korvane::bench
