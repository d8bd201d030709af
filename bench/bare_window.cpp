// The floor for start-up: the smallest Qt Widgets program that shows a
// window of Korvane's size.

#include "FirstFrame.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(607, 294);
    korvane::bench::FirstFrame::reportAndQuit(&window);
    window.show();
    return app.exec();
}
