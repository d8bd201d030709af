/*
 * Runs a private dbus-daemon, listens on it as a dock would, and checks the Update signals that a
 * TForm1 causes while it downloads from a local HTTP server. initTestCase must start the bus and
 * put its address in the environment before a window opens; it also connects update(), which files
 * the signals in updates_. init gives each test a fresh server and an empty list. The tests wait
 * with timeouts, because signals arrive through the event loop and may come after the download has
 * returned.
 */
#include "ErrorDisplay.h"
#include "LauncherEntryProgress.h"
#include "LocalHttpServer.h"
#include "TForm1.h"
#include "TargetPath.h"
#include "TestFolder.h"
#include "ZipPackage.h"

#include <QApplication>
#include <QDBusConnection>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QVariantMap>
#include <memory>

using korvane::TForm1;
using korvane::test::LocalHttpServer;
using korvane::test::Reply;
using korvane::test::TestFolder;
using namespace std::chrono_literals;

namespace {

// A quarter of a MiB, in four pieces.
const QByteArray kPackage = korvane::test::ZipPackage(QByteArray(256 * 1024, 'p'));

} // namespace

// The download's progress on Linux as a dock sees it: Update signals of the
// launcher entry interface, on a session bus that the test starts itself.
class TestLauncherEntry : public QObject
{
    Q_OBJECT

public slots:
    // The connection finds this slot by the text in SLOT(), so its name and argument types must
    // change together with that text.
    void update(const QString& uri, const QVariantMap& properties)
    {
        updates_.append({uri, properties});
    }

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void progressDuringDownload();
    void urgentWhileErrorShown();
    void noBus();

private:
    // A download of 256 KiB in four pieces, 150 ms apart.
    void download(TForm1& window);

    TestFolder desktop_;
    QProcess bus_;
    QString address_;
    std::unique_ptr<LocalHttpServer> server_;
    QList<std::pair<QString, QVariantMap>> updates_;
};

void TestLauncherEntry::initTestCase()
{
    korvane::SetDesktopFolderForTesting(desktop_.path());
    // --nofork keeps the daemon a direct child, so that terminate() reaches it later;
    // --print-address writes the address to standard output.
    bus_.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
    QVERIFY2(bus_.waitForStarted(), "dbus-daemon must be installed");
    QTRY_VERIFY(bus_.canReadLine());
    address_ = QString::fromUtf8(bus_.readLine().trimmed());
    // The window finds the bus as a desktop session's programs do.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());

    QDBusConnection dock = QDBusConnection::connectToBus(address_, "dock");
    QVERIFY(dock.isConnected());
    // The empty service and path match every sender and object, so the window's bus name need not
    // be known.
    QVERIFY(dock.connect({}, {}, "com.canonical.Unity.LauncherEntry", "Update", this,
                         SLOT(update(QString, QVariantMap))));
}

void TestLauncherEntry::init()
{
    server_ = std::make_unique<LocalHttpServer>();
    server_->setReply("/updates/install.zip",
                      Reply::paced(kPackage, 4, 150, Reply::Length::Announced));
    updates_.clear();
}

void TestLauncherEntry::cleanupTestCase()
{
    server_.reset();
    QDBusConnection::disconnectFromBus("dock");
    bus_.terminate();
    bus_.waitForFinished();
}

void TestLauncherEntry::download(TForm1& window)
{
    window.show();
    window.btn_DownloadClick(&window);
    // The click returns once the download has ended, so the file can be measured at once. A
    // failure here leaves only this helper, not the test that called it.
    QCOMPARE(QFileInfo(desktop_.filePath("zuzozarir.zip")).size(), kPackage.size());
}

void TestLauncherEntry::progressDuringDownload()
{
    TForm1 window("Korvane", {server_->baseUrl(), "install", "update"});
    download(window);

    QTRY_VERIFY(!updates_.isEmpty() && !updates_.last().second.value("progress-visible").toBool());
    double previous = 0;
    int shown = 0;
    for (const auto& [uri, properties] : updates_) {
        QCOMPARE(uri, "application://example.valdrenn.Korvane.desktop");
        if (!properties.value("progress-visible").toBool())
            continue;
        const double progress = properties.value("progress").toDouble();
        QVERIFY(progress >= previous && progress <= 1);
        previous = progress;
        ++shown;
    }
    QVERIFY(shown >= 3);
    QCOMPARE(previous, 1.0);
}

void TestLauncherEntry::urgentWhileErrorShown()
{
    const auto urgent = [this] {
        return !updates_.isEmpty() && updates_.last().second.value("urgent").toBool();
    };
    bool urgentWhileShown = false;
    // Waits inside the handler, while the error counts as shown, and lets events through so that
    // the signal can reach update().
    korvane::ErrorDisplay::setHandlerForTesting([&](QWidget*, const QString&, const QString&) {
        urgentWhileShown = QTest::qWaitFor(urgent, 5000);
    });
    const auto restore = qScopeGuard([] { korvane::ErrorDisplay::setHandlerForTesting({}); });
    TForm1 window("Korvane", {server_->baseUrl(), "missing", "update"});
    window.show();
    window.btn_DownloadClick(&window);
    QVERIFY(urgentWhileShown);
    // value() gives false for a missing key too, so contains() makes sure that the signal really
    // took the urgency back.
    QTRY_VERIFY(updates_.last().second.contains("urgent") && !urgent());
}

void TestLauncherEntry::noBus()
{
    TForm1 window("Korvane", {server_->baseUrl(), "install", "update"});
    window.setTaskbarProgressForTesting(std::make_unique<korvane::LauncherEntryProgress>(
        QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "none")));
    download(window);
    // Gives an unexpected signal time to arrive before the list is judged empty.
    QTest::qWait(200);
    QVERIFY(updates_.isEmpty());
}

QTEST_MAIN(TestLauncherEntry)
#include "tst_launcherentry.moc"
