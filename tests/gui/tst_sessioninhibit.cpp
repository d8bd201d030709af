#include "BuildFile.h"
#include "ErrorDisplay.h"
#include "LocalHttpServer.h"
#include "PackageDownload.h"
#include "SessionEndBlock.h"
#include "TForm1.h"
#include "TargetPath.h"
#include "TestFolder.h"
#include "ZipPackage.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QMutex>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <unistd.h>

using korvane::TForm1;
using korvane::test::LocalHttpServer;
using korvane::test::Reply;
using korvane::test::TestFolder;

namespace {

const QByteArray kEarlier = korvane::test::ZipPackage("the earlier package");
// Half a MiB in ten pieces, 200 ms apart: two seconds of download.
const QByteArray kPackage = korvane::test::ZipPackage(QByteArray(512 * 1024, 'p'));
const QString kReason = QStringLiteral("Downloading zuzozarir.zip");

bool Released(int readEnd)
{
    pollfd end{readEnd, POLLIN, 0};
    return ::poll(&end, 1, 0) == 1 && (end.revents & POLLHUP);
}

// logind as far as its locks go: Inhibit hands out the write end of a pipe,
// whose read end sees the lock released when every copy is closed.
class StandInLogind : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    struct Lock
    {
        QStringList arguments; // what, who, why, mode
        int readEnd;
    };

    ~StandInLogind() override
    {
        for (const Lock& lock : locks_)
            ::close(lock.readEnd);
    }

    // The locks of one kind ("shutdown", "sleep"), oldest first.
    QList<Lock> locks(const QString& what) const
    {
        QMutexLocker guard(&mutex_);
        QList<Lock> found;
        for (const Lock& lock : locks_)
            if (lock.arguments.constFirst() == what)
                found.append(lock);
        return found;
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return {};
        const QDBusUnixFileDescriptor writeEnd(ends[1]); // keeps a copy of its own
        ::close(ends[1]);
        QMutexLocker guard(&mutex_);
        locks_.append({{what, who, why, mode}, ends[0]});
        return writeEnd;
    }

private:
    mutable QMutex mutex_;
    QList<Lock> locks_;
};

// GNOME's session manager as far as its inhibitors go.
class StandInSessionManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.SessionManager")

public:
    struct Inhibitor
    {
        QString appId;
        uint toplevelXid;
        QString reason;
        uint flags;
        bool released;
    };

    QList<Inhibitor> inhibitors() const
    {
        QMutexLocker guard(&mutex_);
        return inhibitors_;
    }

public slots:
    uint Inhibit(const QString& appId, uint toplevelXid, const QString& reason, uint flags)
    {
        QMutexLocker guard(&mutex_);
        inhibitors_.append({appId, toplevelXid, reason, flags, false});
        return uint(inhibitors_.size()); // cookies start at 1
    }

    void Uninhibit(uint cookie)
    {
        QMutexLocker guard(&mutex_);
        if (cookie >= 1 && cookie <= uint(inhibitors_.size()))
            inhibitors_[cookie - 1].released = true;
    }

private:
    mutable QMutex mutex_;
    QList<Inhibitor> inhibitors_;
};

} // namespace

// How the window holds off the end of the session during a download on a
// Linux desktop: GNOME's session manager and logind, as stand-ins on a
// session bus and a system bus of the test's own, each on a thread of its
// own so that a window that waits for an answer cannot keep them from
// answering. No real session or logind of the machine is touched.
class TestSessionInhibit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void heldWhileDownloading_data();
    void heldWhileDownloading();
    void shutdownStopsTheDownload_data();
    void shutdownStopsTheDownload();
    // Alone in a process (tst_sessioninhibit_nobus): Qt keeps the failure of
    // its first connection to a bus for the process's whole life.
    void withoutBuses();

private:
    void startBuses();
    // Runs the download command; `during` runs on the window's thread once
    // the body has begun to arrive.
    void download(TForm1& window, const std::function<void()>& during = {});

    std::unique_ptr<TestFolder> desktop_;
    std::unique_ptr<LocalHttpServer> server_;
    QStringList calls_;
    QStringList errors_;
    QProcess systemBus_;
    QProcess sessionBus_;
    QThread standInThread_;
    StandInLogind* logind_ = nullptr;
    StandInSessionManager* sessionManager_ = nullptr;
};

void TestSessionInhibit::initTestCase()
{
    korvane::ErrorDisplay::setHandlerForTesting(
        [this](QWidget*, const QString&, const QString& message) { errors_.append(message); });
    korvane::ObserveSessionEndBlocksForTesting(
        [this](const std::string& call) { calls_.append(QString::fromStdString(call)); });
}

void TestSessionInhibit::init()
{
    desktop_ = std::make_unique<TestFolder>();
    korvane::SetDesktopFolderForTesting(desktop_->path());
    server_ = std::make_unique<LocalHttpServer>();
    server_->setReply("/updates/install.zip",
                      Reply::paced(kPackage, 10, 200, Reply::Length::Announced));
    calls_.clear();
    errors_.clear();
}

void TestSessionInhibit::cleanup()
{
    server_.reset();
    desktop_.reset();
}

void TestSessionInhibit::cleanupTestCase()
{
    korvane::ObserveSessionEndBlocksForTesting({});
    korvane::ErrorDisplay::setHandlerForTesting({});
    if (!standInThread_.isRunning())
        return;
    QDBusConnection::disconnectFromBus("logind");
    QDBusConnection::disconnectFromBus("session manager");
    standInThread_.quit();
    standInThread_.wait();
    delete logind_;
    delete sessionManager_;
    for (QProcess* bus : {&systemBus_, &sessionBus_}) {
        bus->terminate();
        bus->waitForFinished();
    }
}

void TestSessionInhibit::startBuses()
{
    if (standInThread_.isRunning())
        return;
    const auto start = [](QProcess& bus, const char* variable) {
        bus.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
        QVERIFY2(bus.waitForStarted(), "dbus-daemon must be installed");
        QTRY_VERIFY(bus.canReadLine());
        const QByteArray address = bus.readLine().trimmed();
        // The window finds the buses as a desktop session's programs do.
        qputenv(variable, address);
    };
    start(systemBus_, "DBUS_SYSTEM_BUS_ADDRESS");
    start(sessionBus_, "DBUS_SESSION_BUS_ADDRESS");

    logind_ = new StandInLogind;
    sessionManager_ = new StandInSessionManager;
    logind_->moveToThread(&standInThread_);
    sessionManager_->moveToThread(&standInThread_);
    standInThread_.start();
    QDBusConnection logind =
        QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS"), "logind");
    QVERIFY(logind.registerService("org.freedesktop.login1"));
    QVERIFY(
        logind.registerObject("/org/freedesktop/login1", logind_, QDBusConnection::ExportAllSlots));
    QDBusConnection sessionManager = QDBusConnection::connectToBus(
        qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), "session manager");
    QVERIFY(sessionManager.registerService("org.gnome.SessionManager"));
    QVERIFY(sessionManager.registerObject("/org/gnome/SessionManager", sessionManager_,
                                          QDBusConnection::ExportAllSlots));
}

void TestSessionInhibit::download(TForm1& window, const std::function<void()>& during)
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
        if (bodyBegun && !ran && during) {
            ran = true;
            during();
        }
    });
    watch.start(10);
    window.show();
    window.btn_DownloadClick(&window);
}

// Where the desktop has no session bus and the system no logind, the
// download goes on as ever, and nothing is held.
void TestSessionInhibit::withoutBuses()
{
    if (standInThread_.isRunning())
        QSKIP("the buses of the test's own are up: this test runs alone");
    TForm1 window("Korvane", {server_->baseUrl(), "install", "update"});
    download(window);
    QVERIFY(errors_.isEmpty());
    QCOMPARE(desktop_->read("zuzozarir.zip"), kPackage);
    QCOMPARE(calls_, QStringList());
}

void TestSessionInhibit::heldWhileDownloading_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("error");

    QTest::newRow("stored") << "install" << QString();
    QTest::newRow("server error") << "missing"
                                  << "The server answered 404 Not Found.";
}

// The session manager is asked to hold a logout, for the program's desktop
// entry with the download's reason, and logind to delay a shutdown, while
// the download runs; both are given back at its end, stored or failed.
void TestSessionInhibit::heldWhileDownloading()
{
    QFETCH(QString, package);
    QFETCH(QString, error);
    startBuses();
    const qsizetype inhibitorsBefore = sessionManager_->inhibitors().size();
    const qsizetype locksBefore = logind_->locks("shutdown").size();
    server_->setReply("/updates/missing.zip",
                      Reply().pause(1000).send("HTTP/1.1 404 Not Found\r\n"
                                               "Content-Length: 9\r\n\r\nnot found"));

    QList<StandInSessionManager::Inhibitor> heldInhibitors;
    QList<StandInLogind::Lock> heldLocks;
    bool lockOpen = false;
    TForm1 window("Korvane", {server_->baseUrl(), package, "update"});
    QTimer::singleShot(500, &window, [&] {
        heldInhibitors = sessionManager_->inhibitors().mid(inhibitorsBefore);
        heldLocks = logind_->locks("shutdown").mid(locksBefore);
        lockOpen = !heldLocks.isEmpty() && !Released(heldLocks.constFirst().readEnd);
    });
    download(window);

    QCOMPARE(errors_, error.isEmpty() ? QStringList() : QStringList{error});
    QCOMPARE(heldInhibitors.size(), 1);
    QCOMPARE(heldInhibitors.constFirst().appId, "example.valdrenn.Korvane");
    QCOMPARE(heldInhibitors.constFirst().toplevelXid, 0u);
    QCOMPARE(heldInhibitors.constFirst().reason, kReason);
    QCOMPARE(heldInhibitors.constFirst().flags, 1u); // logout
    QVERIFY(!heldInhibitors.constFirst().released);
    QCOMPARE(heldLocks.size(), 1);
    QCOMPARE(heldLocks.constFirst().arguments,
             (QStringList{"shutdown", "Korvane", kReason, "delay"}));
    QVERIFY(lockOpen);

    // Given back: the Uninhibit call is sent without waiting for its answer.
    QTRY_VERIFY(sessionManager_->inhibitors().at(inhibitorsBefore).released);
    QCOMPARE(sessionManager_->inhibitors().size(), inhibitorsBefore + 1);
    QVERIFY(Released(logind_->locks("shutdown").at(locksBefore).readEnd));
    QCOMPARE(calls_,
             (QStringList{"Inhibit logout: " + kReason, "Inhibit shutdown delay: " + kReason,
                          "Uninhibit", "close the shutdown lock"}));
    if (error.isEmpty())
        QCOMPARE(desktop_->read("zuzozarir.zip"), kPackage);
}

void TestSessionInhibit::shutdownStopsTheDownload_data()
{
    QTest::addColumn<QString>("volume");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<bool>("starting");
    QTest::addColumn<bool>("stops");

    QTest::newRow("shutdown") << QString() << "logind" << true << true;
    QTest::newRow("shutdown, FUSE folder") << "fuse-volume"
                                           << "logind" << true << true;
    QTest::newRow("resumed, not shutting down") << QString() << "logind" << false << false;
    QTest::newRow("announced by another program") << QString() << "another" << true << false;
}

// A shutdown that the user went on with announces itself with
// PrepareForShutdown(true): the download stops as a stop of the window's
// own does, its part file goes and the earlier copy stays, all before the
// delay lock lets the system go on. Only logind's own announcement counts.
void TestSessionInhibit::shutdownStopsTheDownload()
{
    QFETCH(QString, volume);
    QFETCH(QString, sender);
    QFETCH(bool, starting);
    QFETCH(bool, stops);
    startBuses();
    if (!volume.isEmpty()) {
        const QString path = korvane::test::BuildFile(volume.toUtf8().constData());
        if (!QFile::exists(path + "/mounted"))
            QSKIP("the build machine could not mount this volume");
        desktop_ = std::make_unique<TestFolder>(path);
        korvane::SetDesktopFolderForTesting(desktop_->path());
    }
    desktop_->write("zuzozarir.zip", kEarlier);
    const qsizetype locksBefore = logind_->locks("shutdown").size();

    QDBusConnection another = QDBusConnection::connectToBus(
        qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS"), "another program");
    const auto disconnect =
        qScopeGuard([] { QDBusConnection::disconnectFromBus("another program"); });
    // What the folder held, and the package's bytes, when the lock went.
    QStringList entriesAtRelease;
    QByteArray packageAtRelease;
    korvane::ObserveSessionEndBlocksForTesting([&](const std::string& call) {
        calls_.append(QString::fromStdString(call));
        if (call == "close the shutdown lock") {
            entriesAtRelease = desktop_->entries();
            packageAtRelease = desktop_->read("zuzozarir.zip");
        }
    });
    const auto observe = qScopeGuard([this] {
        korvane::ObserveSessionEndBlocksForTesting(
            [this](const std::string& call) { calls_.append(QString::fromStdString(call)); });
    });

    TForm1 window("Korvane", {server_->baseUrl(), "install", "update"});
    download(window, [&] {
        QDBusMessage announcement = QDBusMessage::createSignal(
            "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForShutdown");
        announcement << starting;
        QVERIFY((sender == "logind" ? QDBusConnection("logind") : another).send(announcement));
    });

    QVERIFY(errors_.isEmpty());
    QVERIFY(Released(logind_->locks("shutdown").at(locksBefore).readEnd));
    QCOMPARE(desktop_->entries(), QStringList{"zuzozarir.zip"});
    if (stops) {
        QCOMPARE(desktop_->read("zuzozarir.zip"), kEarlier);
        QCOMPARE(entriesAtRelease, QStringList{"zuzozarir.zip"});
        QCOMPARE(packageAtRelease, kEarlier);
        QCOMPARE(calls_,
                 (QStringList{"Inhibit logout: " + kReason, "Inhibit shutdown delay: " + kReason,
                              "PrepareForShutdown", "close the shutdown lock", "Uninhibit"}));
    } else {
        QCOMPARE(desktop_->read("zuzozarir.zip"), kPackage);
        QVERIFY(!calls_.contains("PrepareForShutdown"));
    }
}

QTEST_MAIN(TestSessionInhibit)
#include "tst_sessioninhibit.moc"
