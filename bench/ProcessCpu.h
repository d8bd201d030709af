#pragma once

namespace korvane::bench {

// The CPU time this process has used so far, user and system together, in
// seconds; all its threads count.
double ProcessCpuSeconds();

} // namespace korvane::bench
