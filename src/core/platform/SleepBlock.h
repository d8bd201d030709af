#pragma once

#include <functional>
#include <memory>
#include <string>

namespace korvane::platform {

// Keeps the computer awake for as long as it lives. A download lasts
// minutes, and to the system a user who pressed Download and walked away
// looks idle: sleep would cut the connection half-way. Only sleep is held
// off; the screen still dims and locks. Where the system offers no way to
// hold it off, the download goes on without, silently.
class SleepBlock
{
public:
    // `reason` is what the system shows as the holder's reason.
    explicit SleepBlock(const std::string& reason);
    ~SleepBlock();

    SleepBlock(const SleepBlock&) = delete;
    SleepBlock& operator=(const SleepBlock&) = delete;

    struct Handle;

private:
    std::unique_ptr<Handle> handle_;
};

// Tests see the system calls that take and release a block, in order, each
// as one line of text; an empty observer stops that.
void ObserveSleepBlocksForTesting(std::function<void(const std::string& call)> observer);

} // namespace korvane::platform
