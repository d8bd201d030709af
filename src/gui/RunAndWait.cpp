#include "RunAndWait.h"

#include <QEventLoop>
#include <QThread>
#include <atomic>
#include <exception>
#include <memory>
#include <system_error>

namespace korvane {

void RunAndWait(const std::function<void()>& task)
{
    QEventLoop loop;
    std::exception_ptr failure;
    std::atomic<bool> began = false;
    // A thread of Qt's own rather than std::thread: Qt would adopt a foreign
    // thread at its first posted event, and under mingw-w64 the adopted
    // thread's clean-up at its end crashed.
    const std::unique_ptr<QThread> worker(QThread::create([&] {
        began = true;
        try {
            task();
        } catch (...) {
            failure = std::current_exception();
        }
        // Queued behind everything the task posted to this thread, so the
        // caller has seen all of it by the time the wait ends.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    }));
    worker->start();
    // A thread that could not start is finished without having begun.
    if (worker->isFinished() && !began)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    loop.exec();
    worker->wait();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace korvane
