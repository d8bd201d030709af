#include "SessionEndBlock.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QWidget>
#include <windows.h>

// Windows asks every window whether the session may end; one that answers
// no is listed by the screen that says which programs keep it from ending,
// with the reason the window registered, and the user chooses there to go
// back or to end the session anyway, which the window then hears.

namespace korvane {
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

// Answers for the window before Qt does: Qt would let the session end.
class SessionEndAnswer : public QAbstractNativeEventFilter
{
public:
    SessionEndAnswer(HWND window, std::function<void()> ending)
        : window_(window), ending_(std::move(ending))
    {
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG& msg = *static_cast<const MSG*>(message);
        if (msg.hwnd != window_)
            return false;
        if (msg.message == WM_QUERYENDSESSION) {
            // A critical end cannot be held off: the download stops when it
            // comes.
            if (msg.lParam & ENDSESSION_CRITICAL)
                return false;
            Observe("WM_QUERYENDSESSION: FALSE");
            *result = FALSE;
            return true;
        }
        if (msg.message == WM_ENDSESSION && msg.wParam) {
            // The process may be ended as soon as this message is answered.
            Observe("WM_ENDSESSION");
            ending_();
        }
        // Qt still hears of the end, as it would without the block.
        return false;
    }

private:
    HWND window_;
    std::function<void()> ending_;
};

} // namespace

struct SessionEndBlock::Handle
{
    ~Handle()
    {
        QCoreApplication::instance()->removeNativeEventFilter(&answer);
        if (reasonShown) {
            Observe("ShutdownBlockReasonDestroy");
            ShutdownBlockReasonDestroy(window);
        }
    }

    HWND window;
    SessionEndAnswer answer;
    bool reasonShown = false;
};

SessionEndBlock::SessionEndBlock(QWidget* window, const QString& reason,
                                 std::function<void()> ending)
{
    const auto hwnd = reinterpret_cast<HWND>(window->winId());
    // Built in place: a native event filter cannot be copied.
    handle_.reset(new Handle{hwnd, SessionEndAnswer(hwnd, std::move(ending))});
    const std::wstring text = reason.toStdWString();
    // Without its reason the window still keeps the session from ending;
    // Windows then lists it with none.
    handle_->reasonShown = ShutdownBlockReasonCreate(hwnd, text.c_str());
    Observe(std::string("ShutdownBlockReasonCreate: ") + reason.toStdString() +
            (handle_->reasonShown ? "" : " (refused)"));
    QCoreApplication::instance()->installNativeEventFilter(&handle_->answer);
}

SessionEndBlock::~SessionEndBlock() = default;

void ObserveSessionEndBlocksForTesting(std::function<void(const std::string& call)> observer)
{
    Observer() = std::move(observer);
}

} // namespace korvane
