// Instrumented Korvane window for the benchmarks.
//   korvane-window-bench startup
//       starts exactly like Korvane and reports its first shown frame;
//   korvane-window-bench download SERVER TOKEN
//       presses Download for TOKEN against SERVER and prints the peak
//       resident memory before and after, in KiB.

#include "FirstFrame.h"
#include "PeakMemory.h"
#include "ProgramTitle.h"
#include "TForm1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QRadioButton>
#include <cstdio>

using korvane::bench::PeakResidentKiB;

int main(int argc, char* argv[])
{
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QString title = korvane::ProgramTitle(QCoreApplication::applicationFilePath());

    if (arguments.value(1) == "startup") {
        korvane::TForm1 window(title);
        korvane::bench::FirstFrame::reportAndQuit(&window);
        window.show();
        return app.exec();
    }
    if (arguments.value(1) == "download" && arguments.size() == 4) {
        korvane::Settings settings = korvane::CompiledSettings();
        settings.ServerAddress = arguments.at(2);
        korvane::TForm1 window(title, settings);
        window.show();
        // Idle: shown, painted and settled, its icon in place.
        QElapsedTimer settling;
        settling.start();
        while (window.windowIcon().isNull() && settling.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const long idle = PeakResidentKiB();
        window.rad_Token->setChecked(true);
        window.txt_Token->setText(arguments.at(3));
        window.btn_DownloadClick(&window);
        std::printf("idle-peak-kib %ld\ndownload-peak-kib %ld\n", idle, PeakResidentKiB());
        return 0;
    }
    std::fputs("usage: korvane-window-bench startup | download SERVER TOKEN\n", stderr);
    return 2;
}
