#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace korvane {

// The one place errors reach the user: a modal critical message box owned
// by the window, captioned with the program title, with a single OK button.
// The text gets the display's closing full stop rule.
class ErrorDisplay
{
public:
    static void show(QWidget* owner, const QString& title, const QString& message);

    // Tests see what would be shown instead of a blocking box; an empty
    // handler brings the box back.
    using Handler = std::function<void(QWidget* owner, const QString& title, const QString& text)>;
    static void setHandlerForTesting(Handler handler);
};

} // namespace korvane
