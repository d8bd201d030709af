#include "ErrorDisplay.h"
#include "LocalHttpServer.h"
#include "PackageDownload.h"
#include "SessionEndBlock.h"
#include "TForm1.h"
#include "TargetPath.h"
#include "TestFolder.h"
#include "Wine.h"
#include "ZipPackage.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <memory>
#include <windows.h>

using korvane::TForm1;
using korvane::test::LocalHttpServer;
using korvane::test::Reply;
using korvane::test::TestFolder;

namespace {

const QByteArray kEarlier = korvane::test::ZipPackage("the earlier package");
// Half a MiB in ten pieces, 200 ms apart: two seconds of download.
const QByteArray kPackage = korvane::test::ZipPackage(QByteArray(512 * 1024, 'p'));
const QString kReason = QStringLiteral("Downloading zuzozarir.zip");

HWND WindowHandle(QWidget& window)
{
    return reinterpret_cast<HWND>(window.winId());
}

// What the window answers when Windows asks whether the session may end.
LRESULT QueryEndSession(QWidget& window)
{
    return SendMessageW(WindowHandle(window), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
}

} // namespace

// How the window holds off the end of the session on Windows, asked as
// Windows asks every top-level window, on a real window of the platform.
class TestShutdownBlock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void answersNoWhileDownloading();
    void sessionEndStopsTheDownload();

private:
    // Runs the download command; `during` runs on the window's thread once
    // the body has begun to arrive.
    void download(TForm1& window, const std::function<void()>& during);

    std::unique_ptr<TestFolder> desktop_;
    std::unique_ptr<LocalHttpServer> server_;
    QStringList calls_;
    QStringList errors_;
};

void TestShutdownBlock::initTestCase()
{
    korvane::ErrorDisplay::setHandlerForTesting(
        [this](QWidget*, const QString&, const QString& message) { errors_.append(message); });
    korvane::ObserveSessionEndBlocksForTesting(
        [this](const std::string& call) { calls_.append(QString::fromStdString(call)); });
}

void TestShutdownBlock::init()
{
    desktop_ = std::make_unique<TestFolder>();
    korvane::SetDesktopFolderForTesting(desktop_->path());
    server_ = std::make_unique<LocalHttpServer>();
    server_->setReply("/updates/install.zip",
                      Reply::paced(kPackage, 10, 200, Reply::Length::Announced));
    calls_.clear();
    errors_.clear();
}

void TestShutdownBlock::cleanup()
{
    server_.reset();
    desktop_.reset();
}

void TestShutdownBlock::cleanupTestCase()
{
    korvane::ObserveSessionEndBlocksForTesting({});
    korvane::ErrorDisplay::setHandlerForTesting({});
}

void TestShutdownBlock::download(TForm1& window, const std::function<void()>& during)
{
    std::atomic<bool> bodyBegun = false;
    window.setPackageFetchForTesting(
        [&](korvane::HttpClient& client, const QString& address, const QString& target,
            const korvane::ProgressReport& progress, const korvane::DownloadStop& stop) {
            korvane::DownloadPackage(
                client, address, target,
                [&](const korvane::TransferProgress& figures) {
                    if (figures.received > 0)
                        bodyBegun = true;
                    progress(figures);
                },
                &stop);
        });
    QTimer watch;
    bool ran = false;
    connect(&watch, &QTimer::timeout, &window, [&] {
        if (bodyBegun && !ran) {
            ran = true;
            during();
        }
    });
    watch.start(10);
    window.btn_DownloadClick(&window);
}

// While a download runs the window says no, with the download as the
// reason Windows shows; idle, before and after, it lets the session end.
void TestShutdownBlock::answersNoWhileDownloading()
{
    TForm1 window("Korvane", {server_->baseUrl(), "install", "update"});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(QueryEndSession(window), TRUE);
    // Windows tells every window that the end was called off.
    SendMessageW(WindowHandle(window), WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);

    LRESULT during = -1;
    QString reasonShown;
    download(window, [&] {
        during = QueryEndSession(window);
        SendMessageW(WindowHandle(window), WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
        // Wine has no ShutdownBlockReasonQuery.
        wchar_t text[256] = {};
        DWORD length = std::size(text);
        if (!korvane::test::RunningUnderWine() &&
            ShutdownBlockReasonQuery(WindowHandle(window), text, &length))
            reasonShown = QString::fromWCharArray(text);
    });

    QVERIFY(errors_.isEmpty());
    QCOMPARE(desktop_->read("zuzozarir.zip"), kPackage);
    QCOMPARE(during, FALSE);
    QCOMPARE(QueryEndSession(window), TRUE);
    SendMessageW(WindowHandle(window), WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
    if (korvane::test::RunningUnderWine()) {
        // Wine keeps no reasons: it refuses them.
        QCOMPARE(calls_, (QStringList{"ShutdownBlockReasonCreate: " + kReason + " (refused)",
                                      "WM_QUERYENDSESSION: FALSE"}));
    } else {
        QCOMPARE(reasonShown, kReason);
        QCOMPARE(calls_, (QStringList{"ShutdownBlockReasonCreate: " + kReason,
                                      "WM_QUERYENDSESSION: FALSE", "ShutdownBlockReasonDestroy"}));
    }
}

// A session that the user ends anyway ends the download before Windows is
// told the window is done: its part file is gone and the earlier copy
// stays, with no error left to show.
void TestShutdownBlock::sessionEndStopsTheDownload()
{
    desktop_->write("zuzozarir.zip", kEarlier);
    TForm1 window("Korvane", {server_->baseUrl(), "install", "update"});
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QStringList entriesWhenAnswered;
    QByteArray packageWhenAnswered;
    download(window, [&] {
        QCOMPARE(QueryEndSession(window), FALSE);
        SendMessageW(WindowHandle(window), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
        entriesWhenAnswered = desktop_->entries();
        packageWhenAnswered = desktop_->read("zuzozarir.zip");
    });

    QVERIFY(errors_.isEmpty());
    QCOMPARE(entriesWhenAnswered, QStringList{"zuzozarir.zip"});
    QCOMPARE(packageWhenAnswered, kEarlier);
    QCOMPARE(desktop_->entries(), QStringList{"zuzozarir.zip"});
    QCOMPARE(desktop_->read("zuzozarir.zip"), kEarlier);
    QVERIFY(calls_.contains("WM_ENDSESSION"));
}

QTEST_MAIN(TestShutdownBlock)
#include "tst_shutdownblock.moc"
