#include "SecondNameGuard.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvane::platform {
namespace {

// One name, as it goes to the child: whole, in one message.
struct ExpectedName
{
    dev_t device;
    ino_t inode;
    char name[NAME_MAX + 1];
};

// Each of the two files tries a few names (LinkAsPartFile); a name told
// after these is not guarded.
constexpr int kMostNames = 32;

// The child keeps nothing of this process's open but the folder and its
// end of the channel: not this process's end, or it would never see that
// close; not another guard's, which a child forked meanwhile for another
// download of this process holds, or each child would wait for the other;
// not the download's connection, which would outlive the download.
void CloseAllBut(int keep, int keepToo)
{
    const unsigned low = unsigned(std::min(keep, keepToo));
    const unsigned high = unsigned(std::max(keep, keepToo));
    if ((low <= 3 || ::close_range(3, low - 1, 0) == 0) &&
        (high <= low + 1 || ::close_range(low + 1, high - 1, 0) == 0) &&
        ::close_range(high + 1, ~0U, 0) == 0)
        return;
    // Kernels before 5.9 have no close_range.
    rlimit limit{};
    const int most = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < rlim_t(INT_MAX)
                         ? int(limit.rlim_cur)
                         : 65536;
    for (int fd = 3; fd < most; ++fd)
        if (fd != keep && fd != keepToo)
            ::close(fd);
}

// The child. It is forked from a process with threads, so it makes system
// calls only: no allocation, no lock that another thread may have held.
[[noreturn]] void Guard(int folder, int channel)
{
    // The child outlives the program that a signal to its whole process
    // group ends (a terminal's Ctrl-C, a kill of the group): in a group of
    // its own. A stop, or a shutdown, sends SIGTERM to every process.
    ::setpgid(0, 0);
    for (const int stop : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        ::signal(stop, SIG_IGN);
    ExpectedName names[kMostNames];
    int count = 0;
    for (;;) {
        ExpectedName next;
        const ssize_t got = ::recv(channel, &next, sizeof next, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0)
            break; // every end of this process's is closed: it has ended
        if (got != ssize_t(sizeof next))
            ::_exit(1);
        if (count < kMostNames)
            names[count++] = next;
    }
    for (int i = 0; i < count; ++i) {
        struct stat status
        {
        };
        // Names are salted, so only a sweep may have taken one since; one
        // that leads elsewhere is not this download's.
        if (::fstatat(folder, names[i].name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            status.st_dev == names[i].device && status.st_ino == names[i].inode)
            ::unlinkat(folder, names[i].name, 0);
    }
    ::_exit(0);
}

} // namespace

SecondNameGuard::~SecondNameGuard()
{
    if (child_ < 0)
        return;
    // Ended before this end of the channel closes, which the child would
    // take for this process's death.
    ::kill(child_, SIGKILL);
    while (::waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void SecondNameGuard::start()
{
    started_ = true;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return;
    UniqueFd mine(ends[0]);
    UniqueFd theirs(ends[1]);
    const pid_t child = ::fork();
    if (child == 0) {
        CloseAllBut(folder_, theirs.get());
        Guard(folder_, theirs.get());
    }
    if (child < 0)
        return;
    // Here too, so that it is in its own group before the first name, however
    // late the child runs.
    ::setpgid(child, child);
    child_ = child;
    channel_ = std::move(mine);
}

void SecondNameGuard::expect(const QByteArray& name, int file)
{
    if (!started_)
        start();
    ExpectedName expected{};
    struct stat status
    {
    };
    // A name too long is refused by the link too.
    if (!channel_ || name.size() > NAME_MAX || ::fstat(file, &status) != 0)
        return;
    expected.device = status.st_dev;
    expected.inode = status.st_ino;
    std::memcpy(expected.name, name.constData(), std::size_t(name.size()));
    // A child that is gone leaves the name unguarded; never a SIGPIPE.
    while (::send(channel_.get(), &expected, sizeof expected, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

} // namespace korvane::platform
