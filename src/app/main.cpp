// Korvane: start-up. Creates the main window and runs the event loop until
// it closes.

#include "ProgramTitle.h"
#include "TForm1.h"

#include <QApplication>

korvane::TForm1* Form1 = nullptr;

int main(int argc, char* argv[])
{
    // Per-monitor scaling by the exact factor, 1.5 at 144 dpi.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    // Lets the desktop match the window to its launcher entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("example.valdrenn.Korvane"));
    const QString title = korvane::ProgramTitle(QCoreApplication::applicationFilePath());

    korvane::TForm1 window(title);
    Form1 = &window;
    window.show();
    return app.exec();
}
