#pragma once

#include "DownloadSource.h"
#include "DownloadStop.h"
#include "HttpClient.h"
#include "Settings.h"
#include "TransferLimits.h"
#include "TransferProgress.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QLineEdit;
class QMessageBox;
class QPushButton;
class QRadioButton;

namespace korvane {

class BusyPanel;
class PictureView;
class TaskbarProgress;

// The main window: three download sources, the token box, the busy panel and
// the Download button. It is idle (panel hidden, inputs enabled) except while
// btn_DownloadClick runs. The download itself runs on a worker thread while
// the window goes on handling its events, so it never looks hung. A close
// request meanwhile asks whether to stop the download; a quit of the
// application waits for the download's end, as it asks no one. A logout or
// shutdown is held off with the download named as the reason; one that the
// user goes on with stops the download first.
class TForm1 : public QWidget
{
    Q_OBJECT

public:
    explicit TForm1(const QString& programTitle, const Settings& settings = CompiledSettings(),
                    const TransferLimits& limits = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    static QString caption()
    {
        return QStringLiteral("Valdrenn File Download Program - Ver. 01/17/2023");
    }

    // The HTTP client of the download in progress; empty otherwise.
    std::unique_ptr<HttpClient> NetHTTPClient1;
    QPushButton* btn_Download;
    PictureView* Image1;
    BusyPanel* pnl_Download;
    QLineEdit* txt_Token;
    QRadioButton* rad_Token;
    QRadioButton* rad_PelloraDisk;
    QRadioButton* rad_StrandixDisk;

    // What fetches a package once the window is busy; it runs on the
    // download's worker thread. Tests wrap the real download to watch it.
    using PackageFetch =
        std::function<void(HttpClient& client, const QString& address, const QString& target,
                           const ProgressReport& progress, const DownloadStop& stop)>;
    void setPackageFetchForTesting(PackageFetch fetch);
    // Where progress is shown; the platform's own display unless set.
    void setTaskbarProgressForTesting(std::unique_ptr<TaskbarProgress> taskbar);
    // How the window asks for attention; QApplication::alert unless set.
    using AttentionRequest = std::function<void(QWidget* window)>;
    void setAttentionRequestForTesting(AttentionRequest request);

public slots:
    // The download command: busy, fetch the selected package to the
    // desktop, idle again; an error then goes to the error display. It
    // returns when all that is done; meanwhile the window stays live.
    void btn_DownloadClick(QObject* Sender);
    // Stops the download in progress without asking anyone, for the
    // system's reasons to end the program: btn_DownloadClick then returns
    // within moments, the earlier package as it was and no error shown.
    // Nothing happens while the window is idle.
    void stopDownload();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    DownloadSource selectedSource() const;
    void setBusy(bool busy);
    void askToStop();

    QString programTitle_;
    Settings settings_;
    TransferLimits limits_;
    PackageFetch fetch_;
    std::unique_ptr<TaskbarProgress> taskbar_;
    AttentionRequest askForAttention_;
    bool commandRunning_ = false;
    // The stop of the download in progress; empty while idle.
    std::unique_ptr<DownloadStop> stop_;
    // Whether to stop the download, while that is being asked.
    QPointer<QMessageBox> stopQuestion_;
    // What to do once the download command has returned.
    bool closeAfterCommand_ = false;
    bool quitAfterCommand_ = false;
    bool firstFrameSeen_ = false;
};

} // namespace korvane
