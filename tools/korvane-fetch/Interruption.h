#pragma once

#include "DownloadStop.h"

// While it lives, the ways a person or the system asks a console program to
// end become a stop of the download instead: Ctrl-C, SIGTERM and a hang-up
// on Linux; Ctrl-C, Ctrl-Break and closing the console on Windows. The
// download then ends cleanly, and endProcess() ends the process the way
// the interruption itself would have. One at a time; each platform answers
// in a file of its own.
class Interruption
{
public:
    explicit Interruption(korvane::DownloadStop& stop);
    // The system's own handling comes back.
    ~Interruption();

    Interruption(const Interruption&) = delete;
    Interruption& operator=(const Interruption&) = delete;

    // Whether an interruption has come.
    bool happened() const;
    // Ends the process as the interruption would have: on Linux killed by
    // its signal, which a shell reports as 128 + its number (130 for
    // Ctrl-C, 143 for SIGTERM); on Windows with STATUS_CONTROL_C_EXIT, as
    // the system's own handler ends a console program.
    [[noreturn]] void endProcess();
};
