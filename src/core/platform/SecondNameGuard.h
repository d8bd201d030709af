#pragma once

#include "UniqueFd.h"

#include <QByteArray>
#include <sys/types.h>

namespace korvane::platform {

// Takes away the hidden second names that putting a package in place gives
// its files, should this process be killed while they exist. A link cannot
// replace a name, so an unnamed package needs a name of its own to be
// renamed over the target, and the earlier copy keeps one to go back to
// until the folder is flushed; unlike an unnamed file, the kernel removes
// neither with the process. A child process that does nothing else waits
// for this one to end: should that come first, it removes each name it was
// told of that still leads to the file it was given to. It is in a process
// group of its own, so that a kill of the program's group spares it, and
// ignores the signals that end a whole session. Ending the guard ends the
// child, and whatever names are left are again this process's to remove.
// Where no child can be made, nothing is guarded: a kill leaves the names
// to the next download's sweep.
class SecondNameGuard
{
public:
    explicit SecondNameGuard(int folder) : folder_(folder) {}
    ~SecondNameGuard();

    SecondNameGuard(const SecondNameGuard&) = delete;
    SecondNameGuard& operator=(const SecondNameGuard&) = delete;

    // Tells the child of `name` in the folder, about to be given to the file
    // open as `file`; the child starts with the first such name.
    void expect(const QByteArray& name, int file);

private:
    void start();

    int folder_;
    bool started_ = false;
    pid_t child_ = -1;
    UniqueFd channel_; // this end; the child sees it close when this process ends
};

} // namespace korvane::platform
