#pragma once

#include "TransferProgress.h"

#include <memory>

class QWidget;

namespace korvane {

// How far a download has got, shown where the system shows it for a
// program: on the taskbar button on Windows, on the dock's or task
// manager's launcher entry on Linux. The busy panel itself only ever says
// "Downloading.....". Each platform implements it in a file of its own.
// Showing progress is a courtesy: a failure here never fails the download.
class TaskbarProgress
{
public:
    virtual ~TaskbarProgress() = default;

    // While a download runs; a progress without a total shows that it runs.
    virtual void showProgress(const TransferProgress& progress) = 0;
    // While the error box of a failed download is open.
    virtual void showError() = 0;
    // Idle again: nothing is shown.
    virtual void clear() = 0;

    // The platform's display for `window`.
    static std::unique_ptr<TaskbarProgress> forWindow(QWidget* window);
};

} // namespace korvane
