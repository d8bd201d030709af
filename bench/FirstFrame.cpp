/*
 * Times a window's first paint: an event filter parented to that window waits for a Paint event,
 * then queues a zero-length timer that prints the clock and ends the event loop.
 */
#include "FirstFrame.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <ctime>

namespace korvane::bench {

void FirstFrame::reportAndQuit(QWidget* window)
{
    window->installEventFilter(new FirstFrame(window));
}

bool FirstFrame::eventFilter(QObject*, QEvent* event)
{
    if (event->type() == QEvent::Paint && !seen_) {
        seen_ = true;
        // Runs once the paint has been delivered and the frame flushed.
        QTimer::singleShot(0, [] {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::printf("first-frame %lld\n",
                        static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    }
    // False lets the event go on to the widget, which still has to paint.
    return false;
}

} // namespace korvane::bench
