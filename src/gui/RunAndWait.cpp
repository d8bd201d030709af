#include "RunAndWait.h"

#include <QEventLoop>
#include <exception>
#include <thread>

namespace korvane {

void RunAndWait(const std::function<void()>& task)
{
    QEventLoop loop;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            task();
        } catch (...) {
            failure = std::current_exception();
        }
        // Queued behind everything the task posted to this thread, so the
        // caller has seen all of it by the time the wait ends.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace korvane
