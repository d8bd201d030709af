// Loaded into korvane-fetch with LD_PRELOAD, this makes its flushes wrong in
// one of the ways that lose files in a power cut, so that the crash replay
// can be shown to catch each. KORVANE_CRASH_FAULT picks the fault:
//   skip-folder-flush    fsync of a folder does nothing;
//   skip-data-flush      fdatasync does nothing;
//   rename-before-flush  fdatasync waits for the next renameat and runs
//                        after it, so the name moves before the data is
//                        on the disk.
// Nothing else changes: every call still reaches the kernel, or is missing
// from strace's record, just as the fault would have it.

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool FaultIs(const char* name)
{
    const char* fault = std::getenv("KORVANE_CRASH_FAULT");
    return fault != nullptr && std::strcmp(fault, name) == 0;
}

int deferredFlush = -1;

} // namespace

extern "C" int fsync(int fd)
{
    struct stat status
    {
    };
    if (FaultIs("skip-folder-flush") && ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode))
        return 0;
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd)
{
    if (FaultIs("skip-data-flush"))
        return 0;
    if (FaultIs("rename-before-flush")) {
        deferredFlush = fd;
        return 0;
    }
    return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to)
{
    const int result = static_cast<int>(::syscall(SYS_renameat, fromFolder, from, toFolder, to));
    if (deferredFlush != -1) {
        ::syscall(SYS_fdatasync, deferredFlush);
        deferredFlush = -1;
    }
    return result;
}
