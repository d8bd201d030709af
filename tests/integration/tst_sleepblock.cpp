#include "BuildFile.h"
#include "DownloadError.h"
#include "LocalHttpServer.h"
#include "PackageDownload.h"
#include "TestFolder.h"
#include "ZipPackage.h"
#include "platform/SleepBlock.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QMutex>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using korvane::test::LocalHttpServer;
using korvane::test::Reply;
using korvane::test::TestFolder;
using namespace std::chrono_literals;

namespace {

// logind as far as a sleep lock goes: Inhibit hands out the write end of a
// pipe, whose read end sees the lock released when every copy is closed.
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
        // No mutex is needed here: cleanupTestCase() deletes the object only after its thread has
        // ended.
        for (const Lock& lock : locks_)
            ::close(lock.readEnd);
    }

    QList<Lock> locks() const
    {
        QMutexLocker guard(&mutex_);
        return locks_;
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return {};
        // The original must be closed as well: a write end left open on this side would keep
        // Released() false for good.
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

bool Released(int readEnd)
{
    // POLLHUP is reported without being asked for, once no write end is open. The zero timeout
    // makes this a look at the present state: with a writer left and no data, poll() returns 0 and
    // the answer is false.
    pollfd end{readEnd, POLLIN, 0};
    return ::poll(&end, 1, 0) == 1 && (end.revents & POLLHUP);
}

} // namespace

// The sleep lock a download takes from logind, on a system bus of the
// test's own with a stand-in logind: no real logind or power setting of
// the machine is touched.
class TestSleepBlock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void heldForTheWholeDownload_data();
    void heldForTheWholeDownload();

private:
    QProcess bus_;
    QThread logindThread_;
    // Has no parent, since an object with one cannot move to another thread; cleanupTestCase()
    // deletes it.
    StandInLogind* logind_ = nullptr;
};

void TestSleepBlock::initTestCase()
{
    bus_.start("dbus-daemon", {"--session", "--nofork", "--print-address"});
    QVERIFY2(bus_.waitForStarted(), "dbus-daemon must be installed");
    QTRY_VERIFY(bus_.canReadLine());
    const QString address = QString::fromUtf8(bus_.readLine().trimmed());
    // Has to be set before anything in this process opens the system bus, since the address is
    // read on connecting.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());

    // On a thread of its own, so that a download blocked on its answer
    // cannot keep it from answering.
    logind_ = new StandInLogind;
    logind_->moveToThread(&logindThread_);
    logindThread_.start();
    QDBusConnection logind = QDBusConnection::connectToBus(address, "logind");
    QVERIFY(logind.registerService("org.freedesktop.login1"));
    QVERIFY(
        logind.registerObject("/org/freedesktop/login1", logind_, QDBusConnection::ExportAllSlots));
}

void TestSleepBlock::cleanupTestCase()
{
    // The bus goes first so that no new call reaches the object, then the thread ends, and only
    // then can the object be deleted from this thread.
    QDBusConnection::disconnectFromBus("logind");
    logindThread_.quit();
    logindThread_.wait();
    delete logind_;
    bus_.terminate();
    bus_.waitForFinished();
}

void TestSleepBlock::heldForTheWholeDownload_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("error");

    QTest::newRow("stored") << "/p.zip" << QString();
    QTest::newRow("server error") << "/missing.zip"
                                  << "The server answered 404 Not Found";
    // A chunked reply announces no length, so the shortage shows only while the body is being
    // written.
    QTest::newRow("the disk fills up") << "/chunked.zip"
                                       << "Stream write error";
}

void TestSleepBlock::heldForTheWholeDownload()
{
    QFETCH(QString, package);
    QFETCH(QString, error);

    LocalHttpServer server;
    server.setReply("/p.zip", Reply::paced(korvane::test::ZipPackage("body"), 2, 300,
                                           Reply::Length::Announced));
    server.setReply("/chunked.zip",
                    Reply::paced(korvane::test::ZipPackage(QByteArray(2 * 1024 * 1024, 'c')), 4, 0,
                                 Reply::Length::Chunked));
    // The disk-full case needs a volume too small for the package.
    const QString volume = korvane::test::BuildFile("small-volume");
    if (package == "/chunked.zip" && !QFile::exists(volume + "/mounted"))
        QSKIP("no small volume to fill: the build machine could not mount one");
    const TestFolder folder(package == "/chunked.zip" ? volume : QString());
    const QString target = folder.filePath("zuzozarir.zip");

    const qsizetype before = logind_->locks().size();
    QStringList calls;
    korvane::platform::ObserveSleepBlocksForTesting(
        [&](const std::string& call) { calls.append(QString::fromStdString(call)); });
    bool heldAtHeader = false;
    QString failure;
    try {
        korvane::DownloadPackage(server.url(package), target, {2000ms, 2000ms},
                                 [&](const korvane::TransferProgress& progress) {
                                     // Looks at the lock from inside the transfer, before any body
                                     // byte has been received. The count is compared first, so
                                     // last() is not called on an empty list.
                                     if (progress.received == 0)
                                         heldAtHeader = logind_->locks().size() == before + 1 &&
                                                        !Released(logind_->locks().last().readEnd);
                                 });
    } catch (const korvane::DownloadError& caught) {
        failure = QString::fromUtf8(caught.what());
    }

    // The observer refers to the local list, so it is removed before that goes away.
    korvane::platform::ObserveSleepBlocksForTesting({});

    QCOMPARE(failure, error);
    QCOMPARE(calls,
             (QStringList{"Inhibit sleep block: Downloading zuzozarir.zip", "close the lock"}));
    const QList<StandInLogind::Lock> locks = logind_->locks();
    QCOMPARE(locks.size(), before + 1);
    QCOMPARE(locks.last().arguments,
             (QStringList{"sleep", "Korvane", "Downloading zuzozarir.zip", "block"}));
    QVERIFY(Released(locks.last().readEnd));
    // Only the successful row is required to have reported progress and left a file.
    if (error.isEmpty()) {
        QVERIFY(heldAtHeader);
        QCOMPARE(folder.read("zuzozarir.zip"), korvane::test::ZipPackage("body"));
    }
}

QTEST_GUILESS_MAIN(TestSleepBlock)
#include "tst_sleepblock.moc"
