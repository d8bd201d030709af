/*
 * Keeps the system from going to sleep while a SleepBlock lives. The constructor first tries a
 * power request that carries the reason, then the calling thread's execution state, and stores a
 * Handle only if one of them succeeded; destroying that Handle undoes it. If both fail, the object
 * still exists but blocks nothing.
 */
#include "SleepBlock.h"

#include <QString>
#include <windows.h>

namespace korvane::platform {
namespace {

std::function<void(const std::string&)>& Observer()
{
    static std::function<void(const std::string&)> observer;
    return observer;
}

void Observe(const std::string& call)
{
    if (Observer())
        Observer()(call);
}

} // namespace

// A power request, which `powercfg /requests` lists with its reason; where
// the system refuses one, the older per-thread execution state, which the
// thread that took it must also give back.
struct SleepBlock::Handle
{
    ~Handle()
    {
        // The request's value records which way was taken: a real handle means a power request,
        // INVALID_HANDLE_VALUE the thread's execution state.
        if (request != INVALID_HANDLE_VALUE) {
            Observe("PowerClearRequest SystemRequired");
            PowerClearRequest(request, PowerRequestSystemRequired);
            CloseHandle(request);
        } else {
            Observe("SetThreadExecutionState ES_CONTINUOUS");
            SetThreadExecutionState(ES_CONTINUOUS);
        }
    }

    HANDLE request = INVALID_HANDLE_VALUE;
};

SleepBlock::SleepBlock(const std::string& reason)
{
    std::wstring text = QString::fromStdString(reason).toStdWString();
    REASON_CONTEXT context{};
    context.Version = POWER_REQUEST_CONTEXT_VERSION;
    context.Flags = POWER_REQUEST_CONTEXT_SIMPLE_STRING;
    context.Reason.SimpleReasonString = text.data();
    auto handle = std::make_unique<Handle>();
    handle->request = PowerCreateRequest(&context);
    if (handle->request != INVALID_HANDLE_VALUE) {
        if (PowerSetRequest(handle->request, PowerRequestSystemRequired)) {
            Observe("PowerSetRequest SystemRequired: " + reason);
            handle_ = std::move(handle);
            return;
        }
        CloseHandle(handle->request);
        // Without this reset, Handle's destructor would use the closed handle again and leave the
        // execution state set.
        handle->request = INVALID_HANDLE_VALUE;
    }
    // ES_CONTINUOUS makes the state last until it is cleared; a result of 0 means failure.
    if (SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0) {
        Observe("SetThreadExecutionState ES_CONTINUOUS | ES_SYSTEM_REQUIRED");
        handle_ = std::move(handle);
    }
}

SleepBlock::~SleepBlock() = default;

void ObserveSleepBlocksForTesting(std::function<void(const std::string& call)> observer)
{
    Observer() = std::move(observer);
}

} // namespace korvane::platform
