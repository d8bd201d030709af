#pragma once

#include "DownloadSource.h"
#include "HttpClient.h"
#include "Settings.h"
#include "TransferLimits.h"

#include <QWidget>
#include <functional>
#include <memory>

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace korvane {

class BusyPanel;
class PictureView;

// The main window: three download sources, the token box, the busy panel and
// the Download button. It is idle (panel hidden, inputs enabled) except while
// btn_DownloadClick runs.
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

    // What fetches a package once the window is busy. Tests wrap the real
    // download to look at the window while it runs.
    using PackageFetch =
        std::function<void(HttpClient& client, const QString& address, const QString& target)>;
    void setPackageFetchForTesting(PackageFetch fetch);

public slots:
    // The download command: busy, fetch the selected package to the
    // desktop, idle again; an error then goes to the error display.
    void btn_DownloadClick(QObject* Sender);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    DownloadSource selectedSource() const;
    void setBusy(bool busy);

    QString programTitle_;
    Settings settings_;
    TransferLimits limits_;
    PackageFetch fetch_;
    bool firstFrameSeen_ = false;
};

} // namespace korvane
