#include "Interruption.h"

#include <atomic>
#include <windows.h>

namespace {

// The console's handlers run on a thread of the system's own.
std::atomic<korvane::DownloadStop*> g_stop = nullptr;
std::atomic<bool> g_happened = false;

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    g_happened = true;
    if (korvane::DownloadStop* stop = g_stop.load())
        stop->request();
    // A closing console ends the process as soon as its handler returns,
    // which would leave the part file behind: this one returns never, and
    // the main thread ends the process once the download has cleaned up.
    // The system's own limit for a closing console (5 s) still holds.
    if (event == CTRL_CLOSE_EVENT)
        Sleep(INFINITE);
    return TRUE;
}

} // namespace

Interruption::Interruption(korvane::DownloadStop& stop)
{
    g_stop = &stop;
    // A program started with Ctrl-C switched off (a new process group) is
    // not called for it: that choice of its starter holds.
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

Interruption::~Interruption()
{
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    g_stop = nullptr;
}

bool Interruption::happened() const
{
    return g_happened.load();
}

void Interruption::endProcess()
{
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}
