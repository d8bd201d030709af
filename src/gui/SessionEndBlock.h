#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace korvane {

// Holds off the end of the session, a logout or a shutdown, for as long as
// it lives: the desktop then names the window's program and `reason` among
// the busy ones, and the user chooses whether to go on. A download that the
// session ends without a word leaves the user believing it stored the
// package. Where the desktop or the system has nothing to hold the end
// with, or does not answer at once, the download goes on without, silently.
// Each platform implements it in a file of its own.
class SessionEndBlock
{
public:
    // `ending` runs on the window's thread when the session ends all the
    // same, and is given a few seconds before the system goes on: the
    // moment to stop the download and clear up after it.
    SessionEndBlock(QWidget* window, const QString& reason, std::function<void()> ending);
    ~SessionEndBlock();

    SessionEndBlock(const SessionEndBlock&) = delete;
    SessionEndBlock& operator=(const SessionEndBlock&) = delete;

    struct Handle;

private:
    std::unique_ptr<Handle> handle_;
};

// Tests see the calls that take, release and answer for a block, in order,
// each as one line of text; an empty observer stops that.
void ObserveSessionEndBlocksForTesting(std::function<void(const std::string& call)> observer);

} // namespace korvane
