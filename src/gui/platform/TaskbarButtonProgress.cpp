#include "TaskbarProgress.h"

#include <QWidget>
#include <memory>
#include <objbase.h>
#include <shobjidl.h>

namespace korvane {
namespace {

struct ComRelease
{
    void operator()(IUnknown* object) const { object->Release(); }
};

// COM for this thread, for as long as the display lives; Qt's own
// initialisation, where there was one, stays as it was.
class ComApartment
{
public:
    ComApartment() : initialized_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~ComApartment()
    {
        if (initialized_)
            CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    bool initialized_;
};

// Progress on the window's taskbar button through ITaskbarList3: a green
// bar while the length is known, a moving one while it is not, red while
// the error box is open. Where the shell offers no taskbar list the button
// simply shows nothing, and the HRESULTs of the calls are ignored alike.
class TaskbarButtonProgress : public TaskbarProgress
{
public:
    explicit TaskbarButtonProgress(QWidget* window)
        : window_(reinterpret_cast<HWND>(window->winId()))
    {
        ITaskbarList3* taskbar = nullptr;
        if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_ITaskbarList3, reinterpret_cast<void**>(&taskbar))))
            return;
        taskbar_.reset(taskbar);
        if (FAILED(taskbar_->HrInit()))
            taskbar_.reset();
    }

    void showProgress(const TransferProgress& progress) override
    {
        if (!taskbar_)
            return;
        if (!progress.total) {
            taskbar_->SetProgressState(window_, TBPF_INDETERMINATE);
            return;
        }
        taskbar_->SetProgressState(window_, TBPF_NORMAL);
        taskbar_->SetProgressValue(window_, progress.received, *progress.total);
    }

    void showError() override
    {
        if (taskbar_)
            taskbar_->SetProgressState(window_, TBPF_ERROR);
    }

    void clear() override
    {
        if (taskbar_)
            taskbar_->SetProgressState(window_, TBPF_NOPROGRESS);
    }

private:
    ComApartment apartment_;
    HWND window_;
    std::unique_ptr<ITaskbarList3, ComRelease> taskbar_;
};

} // namespace

std::unique_ptr<TaskbarProgress> TaskbarProgress::forWindow(QWidget* window)
{
    return std::make_unique<TaskbarButtonProgress>(window);
}

} // namespace korvane
