#pragma once

#include "TransferProgress.h"

#include <chrono>
#include <cstdio>
#include <optional>

// One line on a terminal, redrawn in place with how far a download has got:
// the percentage, bytes so far and the total, the rate and the time left;
// bytes and rate alone when the answer announced no length. Erased at the
// end, so the terminal is left as it was.
class ProgressLine
{
public:
    explicit ProgressLine(std::FILE* terminal) : terminal_(terminal) {}
    ~ProgressLine() { erase(); }

    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void show(const korvane::TransferProgress& progress);
    void erase();

private:
    std::FILE* terminal_;
    std::optional<std::chrono::steady_clock::time_point> start_;
    std::size_t shownLength_ = 0;
};
