/*
 * Shows an error in a modal box and returns once it is closed, unless a test handler takes its
 * place.
 */
#include "ErrorDisplay.h"

#include "ErrorText.h"

#include <QMessageBox>

namespace korvane {
namespace {

ErrorDisplay::Handler& TestHandler()
{
    static ErrorDisplay::Handler handler;
    return handler;
}

} // namespace

void ErrorDisplay::show(QWidget* owner, const QString& title, const QString& message)
{
    // Converted before the branch, so a handler gets the same text as the box.
    const QString text = DisplayedMessage(message);
    if (TestHandler()) {
        TestHandler()(owner, title, text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, owner);
    box.exec();
}

void ErrorDisplay::setHandlerForTesting(Handler handler)
{
    TestHandler() = std::move(handler);
}

} // namespace korvane
