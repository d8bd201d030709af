/*
 * Drives the real main window against an HTTP server of the test's own and checks what the user
 * sees, what lands on the desktop and what assistive technology is told. init() gives every test a
 * fresh server and window, and cleanup() takes them away again. A click on Download returns only
 * when the download is over, while events are still handled inside it. Tests therefore arm their
 * timers first, to look at the window, click or close it meanwhile, and check the collected
 * results after the click. Errors go to a handler instead of a message box, which would wait for
 * an answer.
 */
#include "BuildFile.h"
#include "BusyPanel.h"
#include "ErrorDisplay.h"
#include "LocalHttpServer.h"
#include "PackageDownload.h"
#include "PictureView.h"
#include "SystemText.h"
#include "TForm1.h"
#include "TargetPath.h"
#include "TaskbarProgress.h"
#include "TestFolder.h"
#include "Wine.h"
#include "ZipPackage.h"
#include "platform/ServerCertificate.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <memory>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using korvane::ErrorDisplay;
using korvane::HttpClient;
using korvane::TForm1;
using korvane::TransferProgress;
using korvane::test::LocalHttpServer;
using korvane::test::Reply;
using korvane::test::TestFolder;
using korvane::test::ZipPackage;
using namespace std::chrono_literals;

namespace {

// The three packages differ in content, so the stored file alone tells which address was fetched.
const QByteArray kInstallDisk = ZipPackage("install disk");
const QByteArray kUpdateDisk = ZipPackage("update disk");
// Has to stay above kPackageHead, which takes its size from it: objects of one file are
// initialised in the order of their definitions.
const QByteArray kPackage = ZipPackage("body");
// The head of a 200 answer that announces kPackage's length.
const QByteArray kPackageHead =
    "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(kPackage.size()) + "\r\n\r\n";

} // namespace

// Lets addColumn() and QFETCH carry the enum in progressForAssistiveTechnology(). The macro
// specialises a Qt template and so must stand outside the unnamed namespace, which is closed
// before it and opened again after it.
Q_DECLARE_METATYPE(korvane::test::Reply::Length)

namespace {

// One error as the window handed it to ErrorDisplay, kept by the handler that openWindow()
// installs.
struct Shown
{
    QWidget* owner;
    QString title;
    QString text;
    // Taken while the handler runs, not after the download, so it tells whether the window had
    // gone idle before the error appeared.
    bool windowIdle;
};

// The state a download sees the window in.
struct WindowState
{
    // Read with isVisible(), which is false for a hidden window too: a window that has closed is
    // not busy().
    bool panelVisible = false;
    QList<bool> inputsEnabled; // txt_Token, btn_Download and the three sources
    bool clientExists = false;

    // Not the opposite of busy(): both demand that everything agrees. With the panel hidden, no
    // client and a single input still disabled, idle() is false and so is busy(), so a
    // half-finished change of state fails either check.
    bool idle() const { return !panelVisible && !inputsEnabled.contains(false) && !clientExists; }
    bool busy() const { return panelVisible && !inputsEnabled.contains(true) && clientExists; }
};

// The order of the braces is the order of the fields of WindowState, and a new input belongs in
// the inner list, where idle() and busy() pick it up. The client's pointer is expected to be null
// outside a download.
WindowState StateOf(const TForm1& window)
{
    return {window.pnl_Download->isVisible(),
            {window.txt_Token->isEnabled(), window.btn_Download->isEnabled(),
             window.rad_Token->isEnabled(), window.rad_PelloraDisk->isEnabled(),
             window.rad_StrandixDisk->isEnabled()},
            window.NetHTTPClient1 != nullptr};
}

// Keeps what the window shows on the taskbar, in order: "received/total"
// ("?" for no total), "error" and "clear".
class RecordingTaskbar : public korvane::TaskbarProgress
{
public:
    // Keeps a reference, because the window takes ownership of the recorder while the test goes on
    // reading the list.
    explicit RecordingTaskbar(QStringList& calls) : calls_(calls) {}

    void showProgress(const TransferProgress& progress) override
    {
        // Half of 100000 bytes gives "50000/100000", and the same amount without an announced
        // length "50000/?".
        calls_.append(QString::number(progress.received) + '/' +
                      (progress.total ? QString::number(*progress.total) : QStringLiteral("?")));
    }
    void showError() override { calls_.append(QStringLiteral("error")); }
    void clear() override { calls_.append(QStringLiteral("clear")); }

private:
    QStringList& calls_;
};

// The longest pause between two ticks of a timer on the UI thread, while
// `action` runs there: a window that stops handling events shows up as a gap.
std::chrono::milliseconds LongestGapDuring(const std::function<void()>& action)
{
    // The ticker can fire only when `action` lets events be handled, so the time between two ticks
    // measures how long the UI thread was away.
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // `last` begins at 0, the start of the clock, so the wait for the first tick counts as a
        // gap as well.
        longest = std::max(longest, clock.elapsed() - last);
        last = clock.elapsed();
    });
    ticker.start(20);
    clock.start();
    action();
    ticker.stop();
    // The stretch after the last tick counts too. Without it an action that blocks throughout
    // would look perfect: no tick comes, `longest` and `last` stay 0, and only elapsed() - 0, say
    // 3000 ms, shows the stall.
    return std::chrono::milliseconds(std::max(longest, clock.elapsed() - last));
}

} // namespace

// Qt Test runs the private slots in the order of their declaration and takes the rows of a test
// from the slot of the same name with _data. initTestCase() runs once, init() and cleanup() around
// every row. Server, window and the list of errors therefore start anew for a row, while the
// desktop folder is shared by all of them.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startState();
    void tabOrder_data();
    void tabOrder();
    void arrowKeysMoveWithinSources();
    void geometry_data();
    void geometry();
    void picture();
    void selectingKeepsTokenAndFocus();
    void addressFollowsSelection_data();
    void addressFollowsSelection();
    void downloadsToDesktop();
    void busyWhileDownloading();
    void aliveDuringStall();
    void inputDuringDownload_data();
    void inputDuringDownload();
    void closeDuringDownload_data();
    void closeDuringDownload();
    void quitDuringDownloadDoesNotAsk_data();
    void quitDuringDownloadDoesNotAsk();
    void stopQuestionForAssistiveTechnology();
    void stopDownloadAsksNoOne();
    void closeWhileErrorIsShown();
    void taskbarProgress_data();
    void taskbarProgress();
    void packageThatCannotFitFailsAtOnce();
    void progressForAssistiveTechnology_data();
    void progressForAssistiveTechnology();
    void attentionWhenEndedElsewhere_data();
    void attentionWhenEndedElsewhere();
    void failureIsShownWhenIdle_data();
    void failureIsShownWhenIdle();
    void errorBoxIsModalCritical();
    void keyboard_data();
    void keyboard();
    void accessibility();
    void iconArrivesAfterFirstFrame();

private:
    QString desktopFile() const { return desktop_.filePath("zuzozarir.zip"); }
    // Replaces the window of init() when a test needs other time limits. It also clears shown_ and
    // installs the usual error handler, so a handler of the test's own has to be set after it.
    void openWindow(const korvane::TransferLimits& limits);

    // One folder for the whole run; cleanup() removes just the package from it. Several tests
    // compare the full list of files, so whatever a test leaves behind under another name makes
    // later ones fail.
    TestFolder desktop_;
    std::unique_ptr<LocalHttpServer> server_;
    std::unique_ptr<TForm1> window_;
    // Filled by the handler from openWindow() only. In a test that installs its own handler it
    // stays empty, whatever errors are shown.
    QList<Shown> shown_;
};

void TestMainWindow::initTestCase()
{
    // Downloads land on a desktop of the test's own, never the real one.
    korvane::SetDesktopFolderForTesting(desktop_.path());
}

void TestMainWindow::init()
{
    server_ = std::make_unique<LocalHttpServer>();
    server_->setReply("/updates/install.zip", Reply::ok(kInstallDisk));
    server_->setReply("/updates/update.zip", Reply::ok(kUpdateDisk));
    // Short limits, on which the stalled server in failureIsShownWhenIdle() depends: its pause of
    // 3000 ms has to end in a timeout. aliveDuringStall() pauses as long and has to come through,
    // so it opens a window with 10000 ms as the second limit.
    openWindow({2000ms, 1000ms});
}

void TestMainWindow::openWindow(const korvane::TransferLimits& limits)
{
    // The server's address and the names of the two disks, from which the window makes addresses
    // such as "/updates/install.zip".
    const korvane::Settings settings{server_->baseUrl(), "install", "update"};
    // On a second call the new window is built before the assignment destroys the old one, so for
    // a moment both exist.
    window_ = std::make_unique<TForm1>("Korvane", settings, limits);
    shown_.clear();
    ErrorDisplay::setHandlerForTesting(
        [this](QWidget* owner, const QString& title, const QString& text) {
            // Looks up window_ at the time of the error, not when the handler is installed. It
            // must not be called once window_ is reset, which is why cleanup() removes the handler
            // first.
            shown_.append({owner, title, text, StateOf(*window_).idle()});
        });
    window_->show();
    QApplication::setActiveWindow(window_.get());
    // Without an active window QApplication::focusWidget() is null, and the tests that send keys
    // to it would have no target.
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
}

void TestMainWindow::cleanup()
{
    // First of all, since a test's own handler refers to local variables of the test, which are
    // gone by now. The window goes next, before the server it talks to.
    ErrorDisplay::setHandlerForTesting({});
    window_.reset();
    server_.reset();
    // Gives the next row an empty desktop. Where nothing was stored, remove() merely returns
    // false.
    QFile::remove(desktopFile());
}

void TestMainWindow::startState()
{
    QCOMPARE(window_->windowTitle(), "Valdrenn File Download Program - Ver. 01/17/2023");
    QVERIFY(window_->rad_PelloraDisk->isChecked());
    QVERIFY(!window_->rad_StrandixDisk->isChecked());
    QVERIFY(!window_->rad_Token->isChecked());
    QCOMPARE(window_->txt_Token->text(), QString());
    QCOMPARE(window_->txt_Token->maxLength(), 32767); // Qt's own, the longest it allows
    // isHidden() asks about the panel itself, whereas isVisible() would also be false if only the
    // window were hidden.
    QVERIFY(window_->pnl_Download->isHidden());
    QVERIFY(StateOf(*window_).idle());
    QCOMPARE(QApplication::focusWidget(), window_->btn_Download);
    QCOMPARE(window_->btn_Download->text(), "Download");
    QCOMPARE(window_->rad_PelloraDisk->text(), "Download Pellora Install Disk");
    QCOMPARE(window_->rad_StrandixDisk->text(), "Download Strandix Update Disk");
    QCOMPARE(window_->rad_Token->text(), "Use Download Token");
    // Fixed size: it cannot be resized by dragging.
    QCOMPARE(window_->minimumSize(), QSize(607, 294));
    // Equal minimum and maximum sizes are what keeps the window from being resized.
    QCOMPARE(window_->maximumSize(), QSize(607, 294));
}

void TestMainWindow::tabOrder_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("forward"); // focus after each Tab from the button

    // A group of radio buttons is a single tab stop, its checked button, so the other two sources
    // are missing from the list. The last name is the button where the walk began: the tour
    // closes.
    QTest::newRow("install disk") << "rad_PelloraDisk"
                                  << QStringList{"txt_Token", "rad_PelloraDisk", "btn_Download"};
    QTest::newRow("token") << "rad_Token" << QStringList{"txt_Token", "rad_Token", "btn_Download"};
    QTest::newRow("update disk") << "rad_StrandixDisk"
                                 << QStringList{"txt_Token", "rad_StrandixDisk", "btn_Download"};
}

void TestMainWindow::tabOrder()
{
    QFETCH(QString, source);
    QFETCH(QStringList, forward);

    // The names in the table are object names, so renaming a control in the window breaks this
    // lookup as well as the comparisons below.
    window_->findChild<QAbstractButton*>(source)->setChecked(true);
    window_->btn_Download->setFocus();
    for (const QString& next : forward) {
        // The key goes to whatever has the focus now, so a wrong step shows up here and is not
        // hidden by the next key.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), next);
    }
    // Shift+Tab walks back the same way.
    for (auto it = forward.crbegin() + 1; it != forward.crend(); ++it) {
        // The focus is on the button, the last name of the list, so the walk starts at the one
        // before it. For the install disk it expects "rad_PelloraDisk" and then "txt_Token".
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget()->objectName(), *it);
    }
}

void TestMainWindow::arrowKeysMoveWithinSources()
{
    // Down has to do two things at once, move the focus and check the source it reaches, so both
    // are compared after a key.
    window_->rad_PelloraDisk->setFocus();
    QTest::keyClick(window_->rad_PelloraDisk, Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), window_->rad_StrandixDisk);
    QVERIFY(window_->rad_StrandixDisk->isChecked());
    QTest::keyClick(window_->rad_StrandixDisk, Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), window_->rad_Token);
    QVERIFY(window_->rad_Token->isChecked());
    QVERIFY(!window_->rad_PelloraDisk->isChecked());
    // The newly selected source is now the group's tab stop.
    window_->btn_Download->setFocus();
    // Two tabs, by way of the token box. The group is entered at the checked source, the last of
    // the three, and not at its first button.
    QTest::keyClick(window_->btn_Download, Qt::Key_Tab);
    QTest::keyClick(window_->txt_Token, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), window_->rad_Token);
}

void TestMainWindow::geometry_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QRect>("bounds"); // at 96 dpi

    // "window" is no object name but a mark for geometry(), which takes the window itself for it.
    QTest::newRow("client area") << "window" << QRect(0, 0, 607, 294);
    QTest::newRow("Image1") << "Image1" << QRect(0, 0, 295, 294);
    QTest::newRow("rad_PelloraDisk") << "rad_PelloraDisk" << QRect(312, 24, 241, 17);
    QTest::newRow("rad_StrandixDisk") << "rad_StrandixDisk" << QRect(312, 47, 241, 17);
    QTest::newRow("rad_Token") << "rad_Token" << QRect(312, 70, 241, 17);
    QTest::newRow("txt_Token") << "txt_Token" << QRect(328, 93, 261, 23);
    QTest::newRow("pnl_Download") << "pnl_Download" << QRect(328, 144, 261, 41);
    QTest::newRow("btn_Download") << "btn_Download" << QRect(514, 261, 75, 25);
}

void TestMainWindow::geometry()
{
    QFETCH(QString, control);
    QFETCH(QRect, bounds);

    QWidget* widget = control == "window" ? window_.get() : window_->findChild<QWidget*>(control);
    QVERIFY(widget);
    // The window's own geometry() would contain its place on the screen, which the window manager
    // chooses, so only its size is compared, put at (0, 0).
    const QRect logical =
        control == "window" ? QRect(QPoint(0, 0), window_->size()) : widget->geometry();
    QCOMPARE(logical, bounds);

    // Qt scales every bound and font by the screen's factor: at 1.5, device
    // pixels are 1.5 times the 96-dpi values.
    const qreal scale = qEnvironmentVariable("QT_SCALE_FACTOR", "1").toDouble();
    // Ties the check to the environment of the run: without QT_SCALE_FACTOR a ratio of exactly 1
    // is expected.
    QCOMPARE(widget->devicePixelRatio(), scale);
    QCOMPARE(widget->font().pixelSize(), 12);
    // At a factor of 1.5 the font is 18 device pixels high, while its logical size stays 12.
    QCOMPARE(qRound(widget->font().pixelSize() * widget->devicePixelRatio()), qRound(12 * scale));
    QCOMPARE(window_->pnl_Download->font().bold(), true);
}

void TestMainWindow::picture()
{
    const QImage picture(":/korvane/picture.png");
    // One row more than the control's 294, so the last row of the picture is cut off, not squeezed
    // in.
    QCOMPARE(picture.size(), QSize(295, 295));
    // Alpha is the top byte of the pixel, and 0xFF means opaque. The pixel comparison below counts
    // on this, as the grabbed image is converted to a format without transparency.
    QVERIFY(!picture.hasAlphaChannel() ||
            picture.convertToFormat(QImage::Format_ARGB32).pixel(0, 0) >> 24 == 0xFF);

    // Rendered as the screen shows it, in device pixels.
    const QImage shown = window_->Image1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = window_->Image1->devicePixelRatio();
    // At a ratio of 1.5 this is 443 by 441 pixels: 295 * 1.5 = 442.5 is rounded up.
    QCOMPARE(shown.size(), QSize(qRound(295 * ratio), qRound(294 * ratio)));
    // At a ratio of 1 the grab has 294 rows and the picture's last one is left out; at 1.5 it has
    // 441, and all 295 rows of the picture are compared.
    const int rows = std::min(shown.height(), 295);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < 295; ++x) {
            // Device pixel against picture pixel at the same place, at every ratio: the picture
            // has to be drawn in its own size even where Qt enlarges the rest of the window.
            if (shown.pixel(x, y) != picture.pixel(x, y))
                QFAIL(qPrintable(QStringLiteral("picture resampled at %1,%2").arg(x).arg(y)));
        }
    }
    // Beyond the picture's own pixels the window's background shows.
    if (ratio > 1) {
        const QRgb background = window_->palette().color(QPalette::Window).rgb();
        QCOMPARE(shown.pixel(shown.width() - 1, 10), background);
        QCOMPARE(shown.pixel(10, shown.height() - 1), background);
    }
}

void TestMainWindow::selectingKeepsTokenAndFocus()
{
    QTest::keyClicks(window_->txt_Token, "my token");
    window_->btn_Download->setFocus();
    for (QRadioButton* source :
         {window_->rad_Token, window_->rad_StrandixDisk, window_->rad_PelloraDisk}) {
        // Six pixels from the left edge hits the circle. A radio button takes clicks only on its
        // circle and text, and the middle of a control 241 pixels wide, where a click goes by
        // default, may lie beyond the text.
        QTest::mouseClick(source, Qt::LeftButton, {}, QPoint(6, source->height() / 2));
        QVERIFY(source->isChecked());
        QCOMPARE(window_->txt_Token->text(), "my token");
        // Asks only that the token box did not get the focus, since whether a click gives it to
        // the radio button is left to the platform.
        QVERIFY(QApplication::focusWidget() != window_->txt_Token);
    }
    // Selected by program or by the arrow keys, the focus does not move either.
    window_->btn_Download->setFocus();
    // click() checks the button without a mouse event, so here the focus must stay exactly where
    // it was.
    window_->rad_Token->click();
    QCOMPARE(QApplication::focusWidget(), window_->btn_Download);
    QVERIFY(window_->txt_Token->isEnabled());
}

void TestMainWindow::addressFollowsSelection_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("target"); // on the server

    // The token holds a slash, so the address would visibly change if it were used although
    // another source is selected.
    QTest::newRow("install disk ignores the token") << "pellora"
                                                    << "a/b"
                                                    << "/updates/install.zip";
    QTest::newRow("update disk") << "strandix"
                                 << ""
                                 << "/updates/update.zip";
    QTest::newRow("token") << "token"
                           << "pkg_1"
                           << "/updates/pkg_1.zip";
    // Blanks are part of the token: those at both ends are kept and escaped as %20, not trimmed.
    QTest::newRow("token with blanks") << "token"
                                       << " a b "
                                       << "/updates/%20a%20b%20.zip";
    // An empty token is no error for the window; it asks the server for "/updates/.zip".
    QTest::newRow("empty token") << "token"
                                 << ""
                                 << "/updates/.zip";
}

void TestMainWindow::addressFollowsSelection()
{
    QFETCH(QString, source);
    QFETCH(QString, token);
    QFETCH(QString, target);

    QString address;
    QString path;
    // Stands in for the whole transfer and only notes its arguments, so the server sees no request
    // and no file is written. The click below returns after it has run, and so both strings are
    // filled by then.
    window_->setPackageFetchForTesting([&](HttpClient&, const QString& a, const QString& p,
                                           const korvane::ProgressReport&,
                                           const korvane::DownloadStop&) {
        address = a;
        path = p;
    });
    window_->txt_Token->setText(token);
    (source == "pellora"    ? window_->rad_PelloraDisk
     : source == "strandix" ? window_->rad_StrandixDisk
                            : window_->rad_Token)
        ->setChecked(true);
    QTest::mouseClick(window_->btn_Download, Qt::LeftButton);
    QCOMPARE(address, server_->url(target));
    // The window passes the path in the system's own notation, with backslashes on Windows.
    QCOMPARE(path, QDir::toNativeSeparators(desktopFile()));
    QVERIFY(shown_.isEmpty());
}

void TestMainWindow::downloadsToDesktop()
{
    QTest::mouseClick(window_->btn_Download, Qt::LeftButton);
    QVERIFY(shown_.isEmpty());
    QFile file(desktopFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), kInstallDisk);
    // Closed before the second download, which has to replace this very file: Windows would refuse
    // that while it is open.
    file.close();

    window_->rad_StrandixDisk->setChecked(true);
    QTest::mouseClick(window_->btn_Download, Qt::LeftButton);
    QVERIFY(shown_.isEmpty());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), kUpdateDisk);
    // One request for a click, without a repetition or a probe beforehand.
    QCOMPARE(server_->requestCount(), 2);
    QVERIFY(StateOf(*window_).idle());
}

void TestMainWindow::busyWhileDownloading()
{
    // The server holds the answer back while the window is looked at.
    server_->setReply("/updates/install.zip", Reply().pause(300).send(kPackageHead + kPackage));
    // Empty until the timer has fired, so a look that never took place fails the test and is not
    // mistaken for a state.
    std::optional<WindowState> during;
    QRgb panelColour = 0;
    // 150 ms lies in the middle of the server's pause of 300 ms, when the download has begun but
    // cannot be over.
    QTimer::singleShot(150, window_.get(), [&] {
        during = StateOf(*window_);
        const QImage frame = window_->grab().toImage();
        const qreal ratio = window_->devicePixelRatio();
        // The point (340, 150) lies 12 pixels right of and 6 below the corner of pnl_Download at
        // (328, 144). The grabbed image is in device pixels, so at a ratio of 1.5 pixel (510, 225)
        // is read.
        panelColour = frame.pixel(qRound(340 * ratio), qRound(150 * ratio));
    });
    QTest::mouseClick(window_->btn_Download, Qt::LeftButton);

    QVERIFY(during && during->busy());
    QCOMPARE(QColor(panelColour), QColor(0, 128, 0));
    QVERIFY(StateOf(*window_).idle());
    QVERIFY(shown_.isEmpty());
    QCOMPARE(server_->requestCount(), 1);
}

void TestMainWindow::aliveDuringStall()
{
    // The limits of init() would end the download during the pause of 3 s; here it has to survive
    // the pause.
    openWindow({2000ms, 10000ms});
    server_->setReply("/updates/install.zip",
                      Reply().send(kPackageHead).pause(3000).send(kPackage));
    bool alwaysBusy = true;
    QTimer watcher;
    // One sample that is not busy clears the flag for good, so it stands for the whole download
    // and not for its last moment.
    connect(&watcher, &QTimer::timeout, [&] { alwaysBusy &= StateOf(*window_).busy(); });
    watcher.start(50);
#ifdef Q_OS_WIN
    // Windows calls a window "Not Responding" when its thread stops taking
    // messages; a message-only window of the UI thread's own asks the same
    // question whichever platform plugin Qt draws with.
    // Wine may refuse a first window while its desktop process is still
    // starting beside another test: asked again, for up to 20 s on a busy
    // machine, it makes one.
    HWND probe = nullptr;
    for (int attempt = 0; !probe && attempt < 80; ++attempt) {
        probe = CreateWindowExW(0, L"STATIC", L"probe", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                nullptr, nullptr);
        if (!probe)
            QTest::qWait(250);
    }
    QVERIFY2(probe, qPrintable("no window: error " + QString::number(GetLastError())));
    // -1 until the question has been put, then 1 if the window answered and 0 if it did not. The
    // comparison with 1 also fails when nobody asked.
    std::atomic<int> answered = -1;
    std::thread asker;
    QTimer::singleShot(1500, window_.get(), [&] {
        // Asked from another thread, because a message sent to a window of the sender's own thread
        // goes straight to its procedure and would be answered by a stalled UI thread too.
        asker = std::thread([&] {
            DWORD_PTR result = 0;
            // Returns 0 when the UI thread counts as hung or takes longer than 1000 ms. It is
            // asked 1500 ms into a pause of 3000 ms, so the answer is due while the download still
            // waits.
            answered =
                SendMessageTimeoutW(probe, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &result) ? 1 : 0;
        });
    });
#endif
    QElapsedTimer download;
    download.start();
    const auto gap =
        LongestGapDuring([&] { QTest::mouseClick(window_->btn_Download, Qt::LeftButton); });
    // Stopped as soon as the click returns, for the window is idle from here on and a further
    // sample would clear alwaysBusy.
    watcher.stop();
#ifdef Q_OS_WIN
    // Joined before the probe is destroyed, since the thread uses its handle.
    asker.join();
    DestroyWindow(probe);
    QCOMPARE(answered.load(), 1);
#endif

    // Shows that the pause really fell into the download; without it the check of the gap would
    // prove nothing.
    QVERIFY(download.elapsed() >= 2500); // Qt's timers may end a pause a little early
    // A window blocked by the stall would show a gap of three seconds.
    QVERIFY2(gap < 500ms, qPrintable(QString::number(gap.count()) + " ms without events"));
    QVERIFY(alwaysBusy);
    QVERIFY(shown_.isEmpty());
    QFile file(desktopFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), kPackage);
}

void TestMainWindow::inputDuringDownload_data()
{
    QTest::addColumn<QString>("input");

    QTest::newRow("second click on Download") << "download";
    QTest::newRow("click on another source") << "source";
}

void TestMainWindow::inputDuringDownload()
{
    QFETCH(QString, input);

    server_->setReply("/updates/install.zip",
                      Reply().send(kPackageHead).pause(1000).send(kPackage));
    // False to begin with, so the test fails if the look at 700 ms never happens.
    bool selectionDuring = false;
    // The times are nested in the server's pause of 1000 ms: input at 300 ms, a look at its effect
    // at 700 ms, the rest of the body after that.
    QTimer::singleShot(300, window_.get(), [&] {
        if (input == "download") {
            // A click within a click: the outer one, further down, is still busy with the download
            // when this one arrives.
            QTest::mouseClick(window_->btn_Download, Qt::LeftButton);
        } else {
            QRadioButton* other = window_->rad_StrandixDisk;
            QTest::mouseClick(other, Qt::LeftButton, {}, QPoint(6, other->height() / 2));
        }
    });
    // Looked at a little later, once what was asked for has been handled.
    QTimer::singleShot(700, window_.get(),
                       [&] { selectionDuring = window_->rad_PelloraDisk->isChecked(); });
    QTest::mouseClick(window_->btn_Download, Qt::LeftButton);
    // Nothing done during the download comes back afterwards.
    QTest::qWait(300);

    QVERIFY(selectionDuring);
    QVERIFY(window_->rad_PelloraDisk->isChecked());
    // A second click that was accepted, or kept and acted on after the download, would show up as
    // a second request.
    QCOMPARE(server_->requestCount(), 1);
    QFile file(desktopFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), kPackage);
}

void TestMainWindow::closeDuringDownload_data()
{
    QTest::addColumn<QString>("answer"); // what the user does with the question, 200 ms after it
    QTest::addColumn<QString>("token");  // "slow": 20 s; "short": ends 1.5 s in; "failing"
    QTest::addColumn<bool>("earlier");   // an earlier copy is on the desktop
    QTest::addColumn<bool>("closes");    // the window closes at the end
    QTest::addColumn<bool>("stored");    // the new package, else the earlier copy or none
    QTest::addColumn<QString>("shown");  // the error shown before the window closes

    // Stopping closes the window too, because the question came from a close request; the earlier
    // copy is what remains.
    QTest::newRow("Stop download") << "stop"
                                   << "slow" << true << true << false << QString();
    QTest::newRow("Stop download, no earlier copy")
        << "stop"
        << "slow" << false << true << false << QString();
    // The keyboard's way to the button that is not the default: Tab moves to it and Space presses
    // it.
    QTest::newRow("Stop download by Tab and Space") << "tab space"
                                                    << "slow" << true << true << false << QString();
    QTest::newRow("Keep downloading") << "keep"
                                      << "short" << true << false << true << QString();
    QTest::newRow("Enter keeps") << "enter"
                                 << "short" << true << false << true << QString();
    QTest::newRow("Escape keeps") << "escape"
                                  << "short" << true << false << true << QString();
    QTest::newRow("closing the question keeps") << "close"
                                                << "short" << true << false << true << QString();
    // Leaving the question open is no refusal. The download ends by itself, the package is stored,
    // and then the window closes as it was asked to.
    QTest::newRow("unanswered, package arrives") << "none"
                                                 << "short" << true << true << true << QString();
    // Here the error comes in between: the question goes, the error is shown over the open window,
    // and the close follows.
    QTest::newRow("unanswered, download fails")
        << "none"
        << "failing" << true << true << false << "The server answered 404 Not Found.";
}

// A close request during a download, as the title bar, Alt+F4 or the
// taskbar make it, asks whether to stop the download; keeping it is the
// default. The application's own loop runs, as in Korvane: it ends with
// status 0 once the window has closed, or the test ends it with 2 once the
// download is over and the window still open.
void TestMainWindow::closeDuringDownload()
{
    QFETCH(QString, answer);
    QFETCH(QString, token);
    QFETCH(bool, earlier);
    QFETCH(bool, closes);
    QFETCH(bool, stored);
    QFETCH(QString, shown);

    openWindow({2000ms, 10000ms});
    // Ten bytes of the body arrive before the pause, so there is something to clean up when the
    // download is stopped. The pause of 20 s outlasts the watchdog's 15 s: only a stop brings this
    // row to its end in time.
    server_->setReply(
        "/updates/slow.zip",
        Reply().send(kPackageHead + kPackage.left(10)).pause(20000).send(kPackage.mid(10)));
    server_->setReply("/updates/short.zip", Reply().send(kPackageHead).pause(1500).send(kPackage));
    server_->setReply("/updates/failing.zip",
                      Reply().pause(1500).send("HTTP/1.1 404 Not Found\r\n"
                                               "Content-Length: 0\r\n\r\n"));
    // The file is closed at the end of this block, before the download may have to replace it.
    if (earlier) {
        QFile file(desktopFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("earlier");
    }
    window_->rad_Token->setChecked(true);
    window_->txt_Token->setText(token);

    QElapsedTimer clock;
    clock.start();
    // -1 marks something that did not happen. answeredAt is set in the "none" rows as well, where
    // the timer fires without doing anything to the box.
    qint64 closedAt = -1;   // the close request
    qint64 shownAt = -1;    // the question on screen
    qint64 answeredAt = -1; // its answer
    // Becomes null by itself when the box is destroyed, which is how the test learns that the
    // question has gone, both at the error and at the end.
    QPointer<QMessageBox> question;
    QString title, text, informative, defaultButton, escapeButton, buttons;
    bool windowModal = false;
    bool busyWhileAsked = false;
    bool visibleAtError = false;
    bool questionGoneAtError = false;
    QList<Shown> errors;
    ErrorDisplay::setHandlerForTesting([&](QWidget* owner, const QString& t, const QString& m) {
        errors.append({owner, t, m, StateOf(*window_).idle()});
        visibleAtError = window_->isVisible();
        questionGoneAtError = question.isNull();
    });
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] {
        auto* box = window_->findChild<QMessageBox*>();
        // `question` makes this run once for a box: the first time it is seen on screen. Later
        // ticks find the pointer set and leave.
        if (!box || !box->isVisible() || question)
            return;
        question = box;
        shownAt = clock.elapsed();
        busyWhileAsked = StateOf(*window_).busy();
        title = box->windowTitle();
        text = box->text();
        informative = box->informativeText();
        defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        escapeButton = box->escapeButton() ? box->escapeButton()->text() : QString();
        for (QAbstractButton* button : box->buttons())
            buttons += button->text() + ';';
        windowModal =
            box->windowModality() == Qt::WindowModal && box->parentWidget() == window_.get();
        // `box` is captured by value because it is a local variable of the outer lambda, which has
        // returned long before the 200 ms are over.
        QTimer::singleShot(200, this, [&, box] {
            answeredAt = clock.elapsed();
            const auto button = [box](const QString& caption) {
                for (QAbstractButton* b : box->buttons())
                    if (b->text() == caption)
                        return b;
                // The cast gives both return statements the same type, as a lambda without a
                // declared one requires.
                return static_cast<QAbstractButton*>(nullptr);
            };
            // Keys go to whatever has the focus, as a user's would, so the Enter row also shows
            // that the default button answers without being chosen first.
            QWidget* focus = QApplication::focusWidget();
            if (answer == "stop")
                button("Stop download")->click();
            else if (answer == "keep")
                button("Keep downloading")->click();
            else if (answer == "enter")
                QTest::keyClick(focus, Qt::Key_Return);
            else if (answer == "escape")
                QTest::keyClick(focus, Qt::Key_Escape);
            else if (answer == "close")
                box->close();
            else if (answer == "tab space") {
                QTest::keyClick(focus, Qt::Key_Tab);
                // The focus is looked up again, because the Tab before has moved it to the other
                // button.
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
            }
        });
    });
    watcher.start(10);
    bool openAfterCommand = false;
    // Started by a timer so that the click happens inside exec(). It returns at the end of the
    // download, and only a window that is still open then makes the test leave the loop itself,
    // with 2.
    QTimer::singleShot(0, window_.get(), [&] {
        QTest::mouseClick(window_->btn_Download, Qt::LeftButton);
        openAfterCommand = window_->isVisible();
        if (openAfterCommand)
            QCoreApplication::exit(2);
    });
    QTimer::singleShot(300, window_.get(), [&] {
        closedAt = clock.elapsed();
        // As the window manager's close button arrives: WM_CLOSE on Windows'
        // own platform, else a close of the window through Qt's window system.
#ifdef Q_OS_WIN
        if (QGuiApplication::platformName() == "windows") {
            // Posted, not sent: the message waits its turn in the queue and is handled by the
            // event loop, like one from the title bar.
            PostMessageW(reinterpret_cast<HWND>(window_->winId()), WM_CLOSE, 0, 0);
            return;
        }
#endif
        window_->windowHandle()->close();
    });
    QTimer watchdog;
    // Ends a run that hangs. Status 1 matches neither expected value, so the comparison with
    // applicationExit fails and the run does not wait for ever.
    connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    watchdog.start(15000);
    const int applicationExit = QApplication::exec();
    const qint64 endedAt = clock.elapsed(); // the window gone, or the test's own end
    watcher.stop();

    QVERIFY(question.isNull()); // gone, answered or not
    QVERIFY2(shownAt >= 0, "no question");
    QVERIFY2(shownAt - closedAt < 1000, qPrintable(QString::number(shownAt - closedAt) + " ms"));
    QVERIFY(busyWhileAsked);
    QCOMPARE(title, "Korvane");
    QCOMPARE(text, "A download is in progress. Stop it?");
    QCOMPARE(informative, earlier ? "The earlier \"zuzozarir.zip\" stays as it was."
                                  : "Nothing is stored as \"zuzozarir.zip\".");
    QCOMPARE(defaultButton, "Keep downloading");
    QCOMPARE(escapeButton, "Keep downloading");
    // The captions were collected with a semicolon after each, as in "Keep downloading;Stop
    // download;", so the empty last part is skipped. Their order is not checked, as it follows the
    // platform's habits.
    QCOMPARE(buttons.split(';', Qt::SkipEmptyParts).size(), 2);
    QVERIFY(buttons.contains("Stop download;"));
    QVERIFY(windowModal);

    QCOMPARE(applicationExit, closes ? 0 : 2);
    QCOMPARE(openAfterCommand, !closes);
    QCOMPARE(window_->isVisible(), !closes);
    if (closes && answer != "none") {
        // From the answer to the window's end, the part file gone with it.
        QVERIFY(answeredAt > 0);
        // The server is still holding back the rest of the body for many seconds, so an end within
        // one second means that the stop did not wait for it.
        QVERIFY2(endedAt - answeredAt < 1000,
                 qPrintable(QString::number(endedAt - answeredAt) + " ms"));
    }
    if (shown.isEmpty()) {
        QCOMPARE(errors.size(), 0);
    } else {
        QCOMPARE(errors.size(), 1);
        // The handler ran in place of a message box, so this is the text the user would have read
        // before the window closed.
        QCOMPARE(errors[0].text, shown);
        QCOMPARE(errors[0].title, "Korvane");
        QVERIFY(visibleAtError);
        QVERIFY(questionGoneAtError);
    }
    // Hidden files are listed too, so that a part file left behind is found whatever its
    // attributes.
    const QStringList entries = QDir(desktop_.path()).entryList(QDir::Files | QDir::Hidden);
    // Neither a new package nor an earlier copy: the desktop has to be as empty as before, and
    // there is no file to compare.
    if (!stored && !earlier) {
        QCOMPARE(entries, QStringList());
        return;
    }
    QCOMPARE(entries, QStringList{"zuzozarir.zip"});
    QFile file(desktopFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), stored ? kPackage : QByteArray("earlier"));
}

void TestMainWindow::quitDuringDownloadDoesNotAsk_data()
{
    QTest::addColumn<bool>("stopFirst"); // stopDownload() before the quit, as a logout would

    QTest::newRow("quit waits for the download") << false;
    QTest::newRow("stopDownload, then quit") << true;
}

// A quit of the application (a session that ends, a signal) asks no one: it
// waits for the end of the download, which stopDownload() brings at once.
void TestMainWindow::quitDuringDownloadDoesNotAsk()
{
    QFETCH(bool, stopFirst);

    openWindow({2000ms, 10000ms});
    // With a stop the answer is held back for 20 s, longer than the watchdog waits, so only the
    // stop can end the download. Without one the 1.5 s pause leaves time to look at the window
    // after the quit.
    server_->setReply("/updates/install.zip",
                      Reply().send(kPackageHead).pause(stopFirst ? 20000 : 1500).send(kPackage));
    {
        QFile file(desktopFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("earlier");
    }
    bool asked = false;
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] {
        if (auto* box = window_->findChild<QMessageBox*>(); box && box->isVisible()) {
            asked = true;
            // The question is not expected. If it does come it is closed, so that the test reaches
            // the check of `asked` and does not stand still.
            box->close();
        }
    });
    watcher.start(10);
    bool shownAfterQuit = false;
    QElapsedTimer clock;
    qint64 quitAt = -1;
    QTimer::singleShot(0, window_.get(),
                       [&] { QTest::mouseClick(window_->btn_Download, Qt::LeftButton); });
    QTimer::singleShot(300, window_.get(), [&] {
        // Counts from the quit, not from the start of the download, so `ended` is the time the
        // application needed to leave.
        clock.start();
        if (stopFirst)
            window_->stopDownload();
        QCoreApplication::quit();
        // Set only when quit() has returned: it must leave the decision to wait to the window and
        // not block here.
        quitAt = clock.elapsed();
    });
    // 200 ms after the quit. In the row without a stop the server is still pausing then, so the
    // window has to be there.
    QTimer::singleShot(500, window_.get(), [&] { shownAfterQuit = window_->isVisible(); });
    QTimer watchdog;
    connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    watchdog.start(15000);
    const int applicationExit = QApplication::exec();
    const qint64 ended = clock.elapsed();
    watcher.stop();

    QVERIFY(!asked);
    QCOMPARE(applicationExit, 0);
    QVERIFY(quitAt >= 0);
    QVERIFY(!window_->isVisible());
    QVERIFY(shown_.isEmpty());
    QFile file(desktopFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    if (stopFirst) {
        QVERIFY2(ended < 1000, qPrintable(QString::number(ended) + " ms"));
        QCOMPARE(file.readAll(), QByteArray("earlier"));
    } else {
        // The window stayed until the package was stored.
        QVERIFY(shownAfterQuit);
        QCOMPARE(file.readAll(), kPackage);
    }
    // Exactly one file, whether it is the old copy or the new package: no part file remains beside
    // it.
    QCOMPARE(QDir(desktop_.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"zuzozarir.zip"});
}

// What a screen reader reads of the question, and the keyboard's way
// through its buttons.
void TestMainWindow::stopQuestionForAssistiveTechnology()
{
    server_->setReply("/updates/install.zip",
                      Reply().send(kPackageHead).pause(20000).send(kPackage));
    QString name, description, focusedFirst, focusedAfterTab, focusedAfterBacktab;
    QAccessible::Role role = QAccessible::NoRole;
    QStringList buttons;
    // The close request that brings up the question; the timer below waits for the box.
    QTimer::singleShot(300, window_.get(), [&] { window_->windowHandle()->close(); });
    QTimer watcher;
    connect(&watcher, &QTimer::timeout, this, [&] {
        auto* box = window_->findChild<QMessageBox*>();
        // Read once it has the keyboard, as a screen reader follows it.
        if (!box || QApplication::activeWindow() != box)
            return;
        // Stopped before anything is read, because the keys sent below let events be handled and
        // another tick would start the reading over.
        watcher.stop();
        QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(box);
        role = dialog->role();
        name = dialog->text(QAccessible::Name);
        description = dialog->text(QAccessible::Description);
        // Every push button of the box, as the screen reader walks its tree.
        const std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
            // The buttons may lie several levels below the dialog, for instance inside a button
            // box, so the walk goes down into every child, listed or not.
            for (int i = 0; i < node->childCount(); ++i) {
                QAccessibleInterface* child = node->child(i);
                if (child->role() == QAccessible::Button && !child->state().invisible)
                    buttons.append(child->text(QAccessible::Name) +
                                   (child->state().defaultButton ? " (default)" : ""));
                walk(child);
            }
        };
        walk(dialog);
        // Sorted because the order of the buttons differs between platforms; the expected list is
        // in alphabetical order.
        buttons.sort();
        const auto focused = [] {
            auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
            // An empty string when the focus is on something other than a button, which then fails
            // the comparison and not the cast.
            return button ? button->text() : QString();
        };
        focusedFirst = focused();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        focusedAfterTab = focused();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        focusedAfterBacktab = focused();
        // Ends the download from outside; otherwise the click below would stay with the server's
        // long pause.
        window_->stopDownload();
    });
    watcher.start(10);
    QTest::mouseClick(window_->btn_Download, Qt::LeftButton);

    QCOMPARE(role, QAccessible::AlertMessage);
    QCOMPARE(name, "Korvane");
    // The question and its informative text, joined by a blank. No earlier copy exists here, hence
    // the sentence that nothing is stored.
    QCOMPARE(description,
             "A download is in progress. Stop it? Nothing is stored as \"zuzozarir.zip\".");
    QCOMPARE(buttons, (QStringList{"Keep downloading (default)", "Stop download"}));
    QCOMPARE(focusedFirst, "Keep downloading");
    QCOMPARE(focusedAfterTab, "Stop download");
    QCOMPARE(focusedAfterBacktab, "Keep downloading");
    // Stopped by stopDownload() while the question was open: nothing is
    // shown, the question goes, and the close it asked about is done.
    QVERIFY(shown_.isEmpty());
    // Two cases are accepted, a box already destroyed and one that is hidden but not yet deleted.
    QVERIFY(!window_->findChild<QMessageBox*>() ||
            !window_->findChild<QMessageBox*>()->isVisible());
    QVERIFY(!window_->isVisible());
    QVERIFY(StateOf(*window_).idle());
}

// Stopped from outside the window's close, the download ends at once with
// no question and no error; the window stays, idle, and the earlier copy as
// it was.
void TestMainWindow::stopDownloadAsksNoOne()
{
    // The second limit is longer than the server's pause of 20 s, so the quick end can come only
    // from stopDownload() and not from a timeout.
    openWindow({2000ms, 30000ms});
    server_->setReply("/updates/install.zip",
                      Reply().send(kPackageHead + kPackage.left(10)).pause(20000));
    {
        QFile file(desktopFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("earlier");
    }
    QElapsedTimer clock;
    QTimer::singleShot(300, window_.get(), [&] {
        clock.start();
        window_->stopDownload();
    });
    QTest::mouseClick(window_->btn_Download, Qt::LeftButton);
    // Measured from the stop, since the clock starts in the timer: the click returns when the
    // stopped download has been wound up.
    const qint64 ended = clock.elapsed();

    QVERIFY2(ended < 1000, qPrintable(QString::number(ended) + " ms"));
    // Stricter than a look at visibility: no question may even have been created.
    QVERIFY(!window_->findChild<QMessageBox*>());
    QVERIFY(shown_.isEmpty());
    QVERIFY(window_->isVisible());
    QVERIFY(StateOf(*window_).idle());
    QCOMPARE(QDir(desktop_.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"zuzozarir.zip"});
    QFile file(desktopFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("earlier"));
    // Closed, as Windows replaces no file held open.
    file.close();
    // Idle, it does nothing, and the next download runs as ever.
    window_->stopDownload();
    server_->setReply("/updates/install.zip", Reply::ok(kInstallDisk));
    QTest::mouseClick(window_->btn_Download, Qt::LeftButton);
    // value(0) gives an empty entry when nothing was shown, where an index into the empty list
    // would be out of range.
    QVERIFY2(shown_.isEmpty(), qPrintable(shown_.value(0).text));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), kInstallDisk);
}

// Once the download is over, a close asks nothing: it waits until the
// error has been read, then the window closes.
void TestMainWindow::closeWhileErrorIsShown()
{
    window_->rad_Token->setChecked(true);
    // The server has no answer set for this name, so the download fails and brings up the error.
    window_->txt_Token->setText("missing");
    bool asked = false;
    bool visibleAfterClose = false;
    ErrorDisplay::setHandlerForTesting([&](QWidget*, const QString&, const QString&) {
        // Runs where the message box would be open, so the close request arrives while the error
        // is still being read.
        window_->windowHandle()->close();
        visibleAfterClose = window_->isVisible();
        asked = window_->findChild<QMessageBox*>() != nullptr;
    });
    QTest::mouseClick(window_->btn_Download, Qt::LeftButton);

    QVERIFY(!asked);
    QVERIFY(visibleAfterClose);
    // The close is remembered and carried out once the handler has returned, before the click
    // itself returns.
    QVERIFY(!window_->isVisible());
}

void TestMainWindow::taskbarProgress_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QStringList>("first");   // the calls a download starts with
    QTest::addColumn<QStringList>("last");    // and those it ends with
    QTest::addColumn<QString>("duringError"); // the last call while the box is open

    // The total is unknown until the answer's head has arrived, so the first call is "0/?" even
    // when a length is announced later.
    QTest::newRow("announced length")
        << "known" << QStringList{"0/?"} << QStringList{"100000/100000", "clear"} << QString();
    // A chunked answer names no length, so the total stays "?" to the end, although the amount
    // received is the whole package.
    QTest::newRow("chunked") << "chunked" << QStringList{"0/?"}
                             << QStringList{QString::number(kPackage.size()) + "/?", "clear"}
                             << QString();
    // The error mark has to last as long as the box is open and is cleared only afterwards.
    QTest::newRow("failure") << "missing" << QStringList{"0/?"} << QStringList{"error", "clear"}
                             << "error";
}

void TestMainWindow::taskbarProgress()
{
    QFETCH(QString, token);
    QFETCH(QStringList, first);
    QFETCH(QStringList, last);
    QFETCH(QString, duringError);

    // 100,000 bytes with the archive's own headers.
    server_->setReply("/updates/known.zip",
                      Reply::ok(ZipPackage(QByteArray(100000 - ZipPackage({}).size(), 'k'))));
    // The whole package as a single chunk, without a wait.
    server_->setReply("/updates/chunked.zip", Reply::paced(kPackage, 1, 0, Reply::Length::Chunked));
    QStringList calls;
    window_->setTaskbarProgressForTesting(std::make_unique<RecordingTaskbar>(calls));
    QString lastWhileShown;
    // Notes the latest call at the moment the error appears. In the rows that succeed it does not
    // run, and lastWhileShown stays empty as the table expects.
    ErrorDisplay::setHandlerForTesting(
        [&](QWidget*, const QString&, const QString&) { lastWhileShown = calls.last(); });
    window_->rad_Token->setChecked(true);
    window_->txt_Token->setText(token);
    QTest::mouseClick(window_->btn_Download, Qt::LeftButton);

    // Only the beginning and the end are compared. How many reports lie between them depends on
    // the pieces in which the data arrives.
    QCOMPARE(calls.mid(0, first.size()), first);
    QCOMPARE(calls.mid(calls.size() - last.size()), last);
    QCOMPARE(lastWhileShown, duringError);
}

void TestMainWindow::progressForAssistiveTechnology_data()
{
    QTest::addColumn<Reply::Length>("length");

    QTest::newRow("length announced") << Reply::Length::Announced;
    QTest::newRow("length unknown") << Reply::Length::Chunked;
}

void TestMainWindow::progressForAssistiveTechnology()
{
    QFETCH(Reply::Length, length);

    // 2.5 s of download in pieces 250 ms apart, so that a value changes
    // more often than it may be announced.
    server_->setReply("/updates/install.zip",
                      Reply::paced(ZipPackage(QByteArray(81920, 'p')), 10, 250, length));
    // The last value lingers a moment before the window goes idle.
    window_->setPackageFetchForTesting(
        [](HttpClient& client, const QString& address, const QString& target,
           const korvane::ProgressReport& progress, const korvane::DownloadStop& stop) {
            // The real download with the arguments passed on, the stop included, so only the wait
            // after it differs from an ordinary run.
            korvane::DownloadPackage(client, address, target, progress, &stop);
            std::this_thread::sleep_for(300ms);
        });
    struct Announcement
    {
        qint64 at;
        QVariant value;
    };
    QList<Announcement> announced;
    QElapsedTimer clock;
    clock.start();
    window_->pnl_Download->observeAnnouncementsForTesting([&](const QVariant& value) {
        announced.append({clock.elapsed(), value});
    });

    QList<QVariant> values;
    bool panelReadRight = true;
    QTimer reader;
    // Reads the panel every 20 ms as a screen reader might, apart from the announcements: the
    // value that can be asked for is current, while announcements are held down to one a second.
    connect(&reader, &QTimer::timeout, this, [&] {
        QAccessibleInterface* panel = QAccessible::queryAccessibleInterface(window_->pnl_Download);
        panelReadRight = panelReadRight && panel->role() == QAccessible::ProgressBar &&
                         panel->text(QAccessible::Name) == "Downloading.....";
        QAccessibleValueInterface* value = panel->valueInterface();
        // An invalid value stands for "not known", whether there is no value interface at all or
        // it has nothing to report.
        values.append(value ? value->currentValue() : QVariant());
        if (value)
            panelReadRight =
                panelReadRight && value->minimumValue() == 0 && value->maximumValue() == 100;
    });
    reader.start(20);
    QTest::mouseClick(window_->btn_Download, Qt::LeftButton);
    reader.stop();
    const qint64 elapsed = clock.elapsed();

    // The observer refers to local variables of this test, while the panel lives on until
    // cleanup().
    window_->pnl_Download->observeAnnouncementsForTesting({});

    QVERIFY(panelReadRight);
    // A download of about 2.5 s read every 20 ms gives some 125 values; the low bound leaves room
    // for a slow machine but rules out a reader that hardly ran.
    QVERIFY(values.size() > 50);
    if (length == Reply::Length::Chunked) {
        // Without a length no percentage may be made up at any time.
        QVERIFY(std::all_of(values.begin(), values.end(),
                            [](const QVariant& value) { return !value.isValid(); }));
        QVERIFY(announced.size() <= 1);
        return;
    }
    int previousValue = 0;
    for (const QVariant& value : values) {
        // Readings from before the length was known are left out; the rest must not go backwards.
        if (!value.isValid())
            continue;
        QVERIFY(value.toInt() >= previousValue);
        previousValue = value.toInt();
    }
    // The loop leaves the last valid reading here, so the bar was seen full and not just nearly
    // so.
    QCOMPARE(previousValue, 100);
    // Each announcement a real change, at most one a second.
    QVERIFY(announced.size() >= 2);
    // With 2800 ms elapsed, 2800 / 1000 + 1 allows three announcements: one at once and one for
    // each full second.
    QVERIFY2(announced.size() <= elapsed / 1000 + 1, qPrintable(QString::number(announced.size())));
    for (qsizetype i = 1; i < announced.size(); ++i) {
        QVERIFY(announced[i].value != announced[i - 1].value);
        // 990 instead of 1000 ms, as timers and the clock may differ by a few milliseconds.
        QVERIFY2(announced[i].at - announced[i - 1].at >= 990,
                 qPrintable(QString::number(announced[i].at - announced[i - 1].at)));
    }
}

void TestMainWindow::attentionWhenEndedElsewhere_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<bool>("active");

    QTest::newRow("stored, window active") << "install" << true;
    QTest::newRow("stored, other window active") << "install" << false;
    QTest::newRow("failed, window active") << "gone" << true;
    QTest::newRow("failed, other window active") << "gone" << false;
}

void TestMainWindow::attentionWhenEndedElsewhere()
{
    QFETCH(QString, token);
    QFETCH(bool, active);

    int asked = 0;
    // -1 means that no error was shown; otherwise it holds the number of requests made before the
    // error appeared.
    int askedBeforeErrorBox = -1;
    window_->setAttentionRequestForTesting([&](QWidget* window) {
        QCOMPARE(window, window_.get());
        ++asked;
    });
    ErrorDisplay::setHandlerForTesting(
        [&](QWidget*, const QString&, const QString&) { askedBeforeErrorBox = asked; });
    QWidget other;
    // `other` is shown only in the rows that need it, and the wait makes sure it really is the
    // active window before the download starts.
    if (!active) {
        other.show();
        QApplication::setActiveWindow(&other);
        QVERIFY(QTest::qWaitForWindowActive(&other));
    }
    window_->rad_Token->setChecked(true);
    window_->txt_Token->setText(token);
    // Calls the slot itself, so no mouse event reaches the window while the other one is active.
    window_->btn_DownloadClick(window_.get());

    QCOMPARE(asked, active ? 0 : 1);
    // The request has to come before the error: the box waits for the user, who may be looking at
    // another window.
    if (token == "gone")
        QCOMPARE(askedBeforeErrorBox, active ? 0 : 1);
    // Nothing took the focus from the other window.
    QCOMPARE(QApplication::activeWindow(), active ? static_cast<QWidget*>(window_.get()) : &other);
}

void TestMainWindow::packageThatCannotFitFailsAtOnce()
{
    // The build prepares this folder and puts a file "mounted" into it when a small volume is
    // really there. Without that mark the test would fill an ordinary disk's folder and is
    // skipped.
    const QString volume = korvane::test::BuildFile("small-volume");
    if (!QFile::exists(volume + "/mounted"))
        QSKIP("no small volume to fill: the build machine could not mount one");
    KORVANE_SKIP_UNDER_WINE("Wine reserves no room for a file: FileAllocationInfo answers "
                            "ERROR_CALL_NOT_IMPLEMENTED");
    const TestFolder desktop(volume);
    korvane::SetDesktopFolderForTesting(desktop.path());
    // The header announces 64 MiB for a volume of 1 MiB; the body would
    // follow only after a long pause.
    server_->setReply(
        "/updates/install.zip",
        Reply().send("HTTP/1.1 200 OK\r\nContent-Length: 67108864\r\n\r\n").pause(10000));
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(window_->btn_Download, Qt::LeftButton);
    const qint64 shownAfter = clock.elapsed();
    // Put back before the first check, because a failed QCOMPARE leaves the function at once and
    // later tests would go on storing into the small volume.
    korvane::SetDesktopFolderForTesting(desktop_.path());

    QCOMPARE(shown_.size(), 1);
    QCOMPARE(shown_[0].text,
             "Cannot create file \"" + QDir::toNativeSeparators(desktop.filePath("zuzozarir.zip")) +
                 "\". " + korvane::test::SystemText(korvane::test::SystemError::NoSpace) + '.');
    // Well below the server's pause of 10 s: the failure came from the announced length and not
    // from writing the body.
    QVERIFY2(shownAfter < 5000, qPrintable(QString::number(shownAfter) + " ms"));
    QCOMPARE(desktop.entries(), QStringList());
}

void TestMainWindow::failureIsShownWhenIdle_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("text");

    QTest::newRow("missing package") << "gone"
                                     << "The server answered 404 Not Found.";
    // 28 is libcurl's code for a transfer that timed out.
    QTest::newRow("stalled server") << "stall"
                                    << "Error reading data: (28) Timeout was reached.";
    QTest::newRow("expired certificate") << "expired"
                                         << "Server Certificate Invalid or not present.";
    // What a hotel's or a train's network answers until the user signs in.
    QTest::newRow("network's sign-in page")
        << "sign-in"
        << "The server sent a web page instead of the package; if this network asks you to sign "
           "in, sign in and try again.";
    // Damaged on its way, by a proxy's cache or a mirror's memory.
    QTest::newRow("damaged package")
        << "damaged"
        << "The package arrived damaged: its contents do not match their checksums.";
}

void TestMainWindow::failureIsShownWhenIdle()
{
    QFETCH(QString, token);
    QFETCH(QString, text);

    // Three of the ten announced bytes arrive, then a pause that is longer than the limits of
    // init() allow.
    server_->setReply("/updates/stall.zip",
                      Reply().send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc").pause(3000));
    // The sign-in page is reached by a redirect and ends with status 200, so it is its content,
    // not the status, that gives it away.
    server_->setReply("/updates/sign-in.zip", Reply::redirect(302, "/portal"));
    server_->setReply("/updates/damaged.zip", Reply::ok(korvane::test::ZipFixture(
                                                  "damaged/deflated-streamed-bit-changed")));
    server_->setReply(
        "/portal", Reply::ok("<html><body>Sign in</body></html>", "Content-Type: text/html\r\n"));
    // Expired, though from a root the download trusts.
    korvane::platform::TrustOnlyRootForTesting(
        korvane::test::BuildFile("fixtures/pki/root.pem").toStdString());
    // The trusted root holds for the whole process. The guard takes the setting back even when a
    // failed check leaves the function early.
    const auto trustSystem = qScopeGuard([] { korvane::platform::TrustOnlyRootForTesting({}); });
    // A second server with a certificate of its own. The plain one sends the "expired" row there
    // by a redirect, so the bad certificate is met on the way and not at the first address.
    LocalHttpServer expired(korvane::test::BuildFile("fixtures/pki/expired.pem"),
                            korvane::test::BuildFile("fixtures/pki/leaf.key"));
    expired.setReply("/p.zip", Reply::ok(kPackage));
    server_->setReply("/updates/expired.zip",
                      Reply::redirect(302, expired.url("/p.zip", "localhost").toUtf8()));
    QFile earlier(desktopFile());
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier");
    // Closed so that nothing but the download's own conduct decides whether the file is replaced.
    earlier.close();

    window_->rad_Token->setChecked(true);
    window_->txt_Token->setText(token);
    QTest::mouseClick(window_->btn_Download, Qt::LeftButton);

    QCOMPARE(shown_.size(), 1);
    QCOMPARE(shown_[0].owner, window_.get());
    QCOMPARE(shown_[0].title, "Korvane");
    QCOMPARE(shown_[0].text, text);
    // The user can start again from the error: panel, inputs and client were already back in their
    // idle state when it was shown.
    QVERIFY(shown_[0].windowIdle);
    QVERIFY(StateOf(*window_).idle());
    // No kind of failure may touch the copy that was there before or leave another file beside it.
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    QCOMPARE(earlier.readAll(), QByteArray("earlier"));
    QCOMPARE(QDir(desktop_.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"zuzozarir.zip"});
}

void TestMainWindow::errorBoxIsModalCritical()
{
    // Without a handler ErrorDisplay shows its real message box, which is what this test is about.
    ErrorDisplay::setHandlerForTesting({});
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QWidget* owner = nullptr;
    bool modal = false;
    // Set up beforehand, because show() does not return until the box is answered. The timer fires
    // in the box's own event loop.
    QTimer::singleShot(0, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->standardButtons();
        owner = box->parentWidget();
        modal = box->isModal();
        // Answers the box, so that show() returns and the collected values can be compared.
        box->button(QMessageBox::Ok)->click();
    });
    ErrorDisplay::show(window_.get(), "Korvane", "Stream write error");

    QCOMPARE(title, "Korvane");
    // The text was passed without a full stop: the display adds it.
    QCOMPARE(text, "Stream write error.");
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(owner, window_.get());
    QVERIFY(modal);
}

void TestMainWindow::keyboard_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("downloads");

    QTest::newRow("Enter on the button") << "button" << int(Qt::Key_Return) << 1;
    QTest::newRow("keypad Enter on the button") << "button" << int(Qt::Key_Enter) << 1;
    QTest::newRow("Space on the button") << "button" << int(Qt::Key_Space) << 1;
    // Only the button itself reacts to Enter. Pressed in the token box or on a source, the key
    // must not start a download by way of a default button.
    QTest::newRow("Enter in the token box") << "token" << int(Qt::Key_Return) << 0;
    QTest::newRow("Enter on a source") << "source" << int(Qt::Key_Return) << 0;
}

void TestMainWindow::keyboard()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, downloads);

    // The casts give the branches of the conditional one common type, which three different
    // control classes do not have by themselves.
    QWidget* target = focus == "button"  ? static_cast<QWidget*>(window_->btn_Download)
                      : focus == "token" ? static_cast<QWidget*>(window_->txt_Token)
                                         : static_cast<QWidget*>(window_->rad_PelloraDisk);
    target->setFocus();
    QTest::keyClick(target, Qt::Key(key));
    // The key, like a click, returns when the download is over, so the request has been counted
    // and the file stored by now.
    QCOMPARE(server_->requestCount(), downloads);
    QCOMPARE(QFile::exists(desktopFile()), downloads > 0);
}

void TestMainWindow::accessibility()
{
    QAccessibleInterface* token = QAccessible::queryAccessibleInterface(window_->txt_Token);
    QVERIFY(token);
    QCOMPARE(token->text(QAccessible::Name), "Download token");
    QAccessibleInterface* panel = QAccessible::queryAccessibleInterface(window_->pnl_Download);
    QVERIFY(panel);
    QCOMPARE(panel->role(), QAccessible::ProgressBar);
    QCOMPARE(panel->text(QAccessible::Name), "Downloading.....");
    QVERIFY(panel->valueInterface());
    // Idle, the panel reports no value at all, not 0, which would read as a download that has just
    // begun.
    QVERIFY(!panel->valueInterface()->currentValue().isValid()); // nothing downloads
}

void TestMainWindow::iconArrivesAfterFirstFrame()
{
    // Tried again until it holds or Qt's time for it runs out, since the icon is still missing
    // when the window first appears.
    QTRY_VERIFY(!window_->windowIcon().isNull());
    QList<QSize> sizes = window_->windowIcon().availableSizes();
    // The order of availableSizes() is not something to rely on. Comparing widths is enough, as
    // the sizes are square and all different.
    std::sort(sizes.begin(), sizes.end(),
              [](const QSize& a, const QSize& b) { return a.width() < b.width(); });
    QCOMPARE(sizes, (QList<QSize>{
                        {16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}}));
}

// Supplies main() with a QApplication, which the widgets need. The .moc file after it holds the
// code Qt generates for a Q_OBJECT class defined in a source file, and the program does not link
// without it.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
