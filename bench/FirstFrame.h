#pragma once

#include <QObject>

class QWidget;

namespace korvane::bench {

// Prints "first-frame <ns>" with the CLOCK_MONOTONIC time at which the
// widget's first paint has been delivered, then quits the application. The
// runner compares it with the time it started the process.
class FirstFrame : public QObject
{
public:
    static void reportAndQuit(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
    bool seen_ = false;
};

} // namespace korvane::bench
