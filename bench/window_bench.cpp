// Instrumented Korvane window for the benchmarks.
//   korvane-window-bench startup
//       starts exactly like Korvane and reports its first shown frame;
//   korvane-window-bench download SERVER TOKEN
//       clicks Download for TOKEN against SERVER and prints the peak
//       resident memory before and after, in KiB, and the wall and CPU time
//       from the click until the download command returns.

#include "FirstFrame.h"
#include "PeakMemory.h"
#include "ProcessCpu.h"
#include "ProgramTitle.h"
#include "TForm1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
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
        const double cpuBefore = korvane::bench::ProcessCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        // Through the button, as a user's click runs the download command.
        window.btn_Download->click();
        const double seconds = wall.nsecsElapsed() / 1e9;
        const double cpu = korvane::bench::ProcessCpuSeconds() - cpuBefore;
        std::printf("idle-peak-kib %ld\ndownload-peak-kib %ld\ndownload-wall-s %.3f\n"
                    "download-cpu-s %.3f\n",
                    idle, PeakResidentKiB(), seconds, cpu);
        return 0;
    }
    std::fputs("usage: korvane-window-bench startup | download SERVER TOKEN\n", stderr);
    return 2;
}
