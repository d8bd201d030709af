#include "TForm1.h"

#include "BusyPanel.h"
#include "DownloadError.h"
#include "ErrorDisplay.h"
#include "PackageAddress.h"
#include "PackageDownload.h"
#include "PictureView.h"
#include "ProgressHandover.h"
#include "RunAndWait.h"
#include "SessionEndBlock.h"
#include "TargetPath.h"
#include "TaskbarProgress.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTimer>
#include <future>
#include <utility>

namespace korvane {
namespace {

// How long the end of the session waits for a stopped download to clear up:
// well within the few seconds that logind and Windows give.
constexpr std::chrono::seconds kSessionEndWait{3};

// Our own PNG resources, read without probing: asking every image plugin
// whether it reads PNG would load them all and slow the start.
QPixmap LoadPng(const QString& path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

QRadioButton* MakeRadioButton(const QString& caption, const QRect& bounds, QWidget* parent)
{
    auto* button = new QRadioButton(caption, parent);
    button->setGeometry(bounds);
    return button;
}

} // namespace

TForm1::TForm1(const QString& programTitle, const Settings& settings, const TransferLimits& limits,
               QWidget* parent)
    : QWidget(parent), programTitle_(programTitle), settings_(settings), limits_(limits),
      fetch_([](HttpClient& client, const QString& address, const QString& target,
                const ProgressReport& progress, const DownloadStop& stop) {
          DownloadPackage(client, address, target, progress, &stop);
      }),
      askForAttention_([](QWidget* window) { QApplication::alert(window); })
{
    setWindowTitle(caption());
    QFont windowFont(QStringLiteral("Segoe UI"));
    windowFont.setPixelSize(12);
    setFont(windowFont);
    // Laid out in pixels at 96 dpi; Qt scales the whole window per monitor.
    setFixedSize(607, 294);

    // Created in the order of the field list; the tab order is set below.
    btn_Download = new QPushButton(QStringLiteral("Download"), this);
    btn_Download->setGeometry(514, 261, 75, 25);
    btn_Download->setAutoDefault(false);
    btn_Download->installEventFilter(this);

    Image1 = new PictureView(LoadPng(QStringLiteral(":/korvane/picture.png")), this);
    Image1->setGeometry(0, 0, 295, 294);

    pnl_Download = new BusyPanel(this);
    pnl_Download->setGeometry(328, 144, 261, 41);
    pnl_Download->hide();

    txt_Token = new QLineEdit(this);
    txt_Token->setGeometry(328, 93, 261, 23);
    txt_Token->setAccessibleName(QStringLiteral("Download token"));

    rad_Token = MakeRadioButton(QStringLiteral("Use Download Token"), {312, 70, 241, 17}, this);
    rad_PelloraDisk =
        MakeRadioButton(QStringLiteral("Download Pellora Install Disk"), {312, 24, 241, 17}, this);
    rad_StrandixDisk =
        MakeRadioButton(QStringLiteral("Download Strandix Update Disk"), {312, 47, 241, 17}, this);
    auto* sources = new QButtonGroup(this);
    sources->addButton(rad_PelloraDisk);
    sources->addButton(rad_StrandixDisk);
    sources->addButton(rad_Token);
    // Only the selected source is a tab stop, so Tab visits the group once;
    // the others still take the focus from a click.
    for (QAbstractButton* source : sources->buttons()) {
        connect(source, &QAbstractButton::toggled, source, [source](bool checked) {
            source->setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus);
        });
        source->setFocusPolicy(Qt::ClickFocus);
    }
    rad_PelloraDisk->setChecked(true);

    setTabOrder(btn_Download, txt_Token);
    setTabOrder(txt_Token, rad_Token);
    setTabOrder(rad_Token, rad_PelloraDisk);
    setTabOrder(rad_PelloraDisk, rad_StrandixDisk);
    btn_Download->setFocus();

    // Named like their fields, so tools and tests can find them.
    btn_Download->setObjectName(QStringLiteral("btn_Download"));
    Image1->setObjectName(QStringLiteral("Image1"));
    pnl_Download->setObjectName(QStringLiteral("pnl_Download"));
    txt_Token->setObjectName(QStringLiteral("txt_Token"));
    rad_Token->setObjectName(QStringLiteral("rad_Token"));
    rad_PelloraDisk->setObjectName(QStringLiteral("rad_PelloraDisk"));
    rad_StrandixDisk->setObjectName(QStringLiteral("rad_StrandixDisk"));

    connect(btn_Download, &QPushButton::clicked, this, [this] { btn_DownloadClick(btn_Download); });
}

TForm1::~TForm1() = default;

void TForm1::setPackageFetchForTesting(PackageFetch fetch)
{
    fetch_ = std::move(fetch);
}

void TForm1::setTaskbarProgressForTesting(std::unique_ptr<TaskbarProgress> taskbar)
{
    taskbar_ = std::move(taskbar);
}

void TForm1::setAttentionRequestForTesting(AttentionRequest request)
{
    askForAttention_ = std::move(request);
}

void TForm1::btn_DownloadClick(QObject*)
{
    // The disabled button takes no clicks while a download runs; this also
    // stops a call made some other way from starting a second one.
    if (commandRunning_)
        return;
    commandRunning_ = true;
    setBusy(true);
    // Made at the first download, not at start-up, which it would slow.
    if (!taskbar_)
        taskbar_ = TaskbarProgress::forWindow(this);
    taskbar_->showProgress({});
    pnl_Download->setProgress({});
    // A quit of the application, which closes every window, is seen before
    // it reaches this one: it asks no one and waits for the download.
    qApp->installEventFilter(this);

    QString failure;
    try {
        stop_ = std::make_unique<DownloadStop>();
        NetHTTPClient1 = std::make_unique<HttpClient>(limits_);
        const QString address = PackageAddress(selectedSource(), txt_Token->text(), settings_);
        const QString target = TargetFilePath();
        HttpClient& client = *NetHTTPClient1;
        const DownloadStop& stop = *stop_;
        ProgressHandover handover;
        const ProgressReport progress = [&handover](const TransferProgress& figures) {
            handover.post(figures);
        };
        // Set on the download's thread once the download has ended and
        // cleared up after itself, stored or not.
        std::promise<void> fetched;
        const std::future<void> fetchEnd = fetched.get_future();
        // A user who ends the session anyway has chosen to lose the download:
        // it stops, its part file goes and the earlier package stays, before
        // the system takes the program down.
        const SessionEndBlock sessionEnd(this, "Downloading " + QFileInfo(target).fileName(), [&] {
            stopDownload();
            fetchEnd.wait_for(kSessionEndWait);
        });
        RunAndWait(
            [&] {
                const auto ended = qScopeGuard([&fetched] { fetched.set_value(); });
                fetch_(client, address, target, progress, stop);
            },
            [&] {
                if (const auto figures = handover.take()) {
                    taskbar_->showProgress(*figures);
                    pnl_Download->setProgress(*figures);
                }
            });
    } catch (const std::bad_alloc&) {
        failure = QStringLiteral("Out of memory");
    } catch (const std::exception& error) {
        failure = QString::fromStdString(error.what());
    }
    NetHTTPClient1.reset();
    qApp->removeEventFilter(this);
    // A download that ended while its stop was being asked about leaves
    // nothing to ask; the close that asked still stands.
    if (stopQuestion_) {
        delete stopQuestion_;
        closeAfterCommand_ = true;
    }
    // Whoever stopped the download knows it has not stored anything.
    const bool stopped = stop_ && stop_->requested();
    stop_.reset();

    setBusy(false);
    // A user who went to another window while a long download ran learns
    // that it is over, stored or failed, without the focus being taken.
    if (!isActiveWindow())
        askForAttention_(this);
    // No exception crosses the event loop: errors end here, with the window
    // idle again.
    if (!failure.isNull() && !stopped) {
        taskbar_->showError();
        ErrorDisplay::show(this, programTitle_, failure);
    }
    taskbar_->clear();
    commandRunning_ = false;
    if (std::exchange(quitAfterCommand_, false))
        QCoreApplication::quit();
    else if (std::exchange(closeAfterCommand_, false))
        close();
}

void TForm1::stopDownload()
{
    if (stop_)
        stop_->request();
}

void TForm1::askToStop()
{
    if (stopQuestion_) {
        stopQuestion_->raise();
        stopQuestion_->activateWindow();
        return;
    }
    const QFileInfo target(TargetFilePath());
    const QString outcome =
        target.exists()
            ? QStringLiteral("The earlier \"%1\" stays as it was.").arg(target.fileName())
            : QStringLiteral("Nothing is stored as \"%1\".").arg(target.fileName());
    auto* box = new QMessageBox(QMessageBox::Warning, programTitle_,
                                QStringLiteral("A download is in progress. Stop it?"),
                                QMessageBox::NoButton, this);
    box->setInformativeText(outcome);
    // Read out as the box appears, both sentences together.
    box->setAccessibleDescription(box->text() + ' ' + outcome);
    // Keeping is the answer that loses nothing: Enter, Escape and closing
    // the box give it.
    QPushButton* keep = box->addButton(QStringLiteral("Keep downloading"), QMessageBox::RejectRole);
    QPushButton* stop = box->addButton(QStringLiteral("Stop download"), QMessageBox::AcceptRole);
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    box->setWindowModality(Qt::WindowModal);
    connect(box, &QDialog::finished, this, [this, box, stop] {
        if (box->clickedButton() == stop) {
            closeAfterCommand_ = true;
            stopDownload();
        }
        // Answered: the command's end must not take it for unanswered.
        stopQuestion_ = nullptr;
        box->deleteLater();
    });
    stopQuestion_ = box;
    box->open();
}

DownloadSource TForm1::selectedSource() const
{
    if (rad_Token->isChecked())
        return DownloadSource::Token;
    if (rad_StrandixDisk->isChecked())
        return DownloadSource::StrandixDisk;
    return DownloadSource::PelloraDisk;
}

void TForm1::setBusy(bool busy)
{
    pnl_Download->setVisible(busy);
    for (QWidget* input : {static_cast<QWidget*>(txt_Token), static_cast<QWidget*>(btn_Download),
                           static_cast<QWidget*>(rad_Token), static_cast<QWidget*>(rad_PelloraDisk),
                           static_cast<QWidget*>(rad_StrandixDisk)})
        input->setEnabled(!busy);
}

bool TForm1::event(QEvent* event)
{
    // Work the first frame does not need waits until it is painted: the
    // icon's seven sizes, and loading the HTTP transport.
    if (event->type() == QEvent::Paint && !firstFrameSeen_) {
        firstFrameSeen_ = true;
        QTimer::singleShot(0, this, [this] {
            QIcon icon;
            for (const int size : {16, 24, 32, 48, 64, 128, 256})
                icon.addPixmap(LoadPng(QStringLiteral(":/korvane/icons/korvane-%1.png").arg(size)));
            setWindowIcon(icon);
            HttpClient::prepare();
        });
    }
    return QWidget::event(event);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (!commandRunning_) {
        QWidget::closeEvent(event);
        return;
    }
    // The close waits for the download's end, and any error it shows. A
    // download that is over (its error on screen) or being stopped anyway
    // ends within moments; any other is the user's to stop or keep.
    event->ignore();
    if (!stop_ || stop_->requested())
        closeAfterCommand_ = true;
    else
        askToStop();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    // Watched only while the download command runs.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) {
        quitAfterCommand_ = true;
        return true;
    }
    // Enter presses the Download button while it has the focus, as Space
    // does; there is no default button, so Enter anywhere else does nothing.
    if (watched == btn_Download && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            btn_Download->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace korvane
