#include "RunAndWait.h"

#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <exception>
#include <thread>

namespace korvane {

void RunAndWait(const std::function<void()>& task, const std::function<void()>& whileWaiting)
{
    // The worker never touches Qt's event machinery; the waiting thread
    // looks in on it instead. A thread that posts Qt events becomes Qt's
    // own, and under Wine both such a thread and a QThread left the
    // process crashing or hanging at its end.
    std::exception_ptr failure;
    std::atomic<bool> done = false;
    std::thread worker([&] {
        try {
            task();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    });
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (whileWaiting)
            whileWaiting();
        if (done)
            loop.quit();
    });
    tick.start(kWaitTick);
    loop.exec();
    worker.join();
    if (whileWaiting)
        whileWaiting();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace korvane
