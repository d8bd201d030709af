#include "Interruption.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace {

constexpr std::array kSignals = {SIGINT, SIGTERM, SIGHUP};

// What the handler may touch: lock-free atomics only.
std::atomic<korvane::DownloadStop*> g_stop = nullptr;
std::atomic<int> g_signal = 0; // the first one that came
static_assert(std::atomic<korvane::DownloadStop*>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

std::array<struct sigaction, kSignals.size()> g_previous{};
std::array<bool, kSignals.size()> g_installed{};

extern "C" void OnSignal(int signal)
{
    // The wake-up's write may set errno under the code it interrupted.
    const int saved = errno;
    int none = 0;
    g_signal.compare_exchange_strong(none, signal);
    if (korvane::DownloadStop* stop = g_stop.load())
        stop->request();
    errno = saved;
}

} // namespace

Interruption::Interruption(korvane::DownloadStop& stop)
{
    g_stop = &stop;
    struct sigaction action
    {
    };
    action.sa_handler = OnSignal;
    // Calls that the signal interrupts go on; the download ends through the
    // stop, not through their errors.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals)
        sigaddset(&action.sa_mask, signal);
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        // A signal ignored by whoever started us stays ignored: nohup's
        // SIGHUP, a background job's SIGINT.
        if (::sigaction(kSignals[i], nullptr, &g_previous[i]) != 0 ||
            g_previous[i].sa_handler == SIG_IGN)
            continue;
        g_installed[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
    }
}

Interruption::~Interruption()
{
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        if (g_installed[i])
            ::sigaction(kSignals[i], &g_previous[i], nullptr);
        g_installed[i] = false;
    }
    g_stop = nullptr;
}

bool Interruption::happened() const
{
    return g_signal.load() != 0;
}

void Interruption::endProcess()
{
    const int signal = g_signal.load();
    // The default action, unblocked, then the signal again: the parent sees
    // the process killed by it, as if nothing had been caught.
    std::signal(signal, SIG_DFL);
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    // Not reached, unless the signal could not be raised.
    ::_exit(128 + signal);
}
