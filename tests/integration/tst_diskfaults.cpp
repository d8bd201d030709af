#include "BuildFile.h"
#include "FileFixtures.h"
#include "LocalHttpServer.h"
#include "ProcessWait.h"
#include "SystemText.h"
#include "TestFolder.h"
#include "Wine.h"
#include "ZipPackage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <functional>
#include <memory>

#ifndef Q_OS_WIN
#include <csignal>
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

using korvane::test::kLineEnd;
using korvane::test::LocalHttpServer;
using korvane::test::Reply;
using korvane::test::SystemError;
using korvane::test::TestFolder;
using korvane::test::ZipPackage;

namespace {

const QByteArray kEarlier = "earlier package";
const QByteArray kPackage = ZipPackage("new package");

// A package of `pieces` quarters of a MiB, sent with pauses between them, so
// that two downloads overlap.
QByteArray FilledPackage(char fill, int pieces)
{
    return ZipPackage(QByteArray(256 * 1024 * pieces, fill));
}

} // namespace

// Faults of the disk and the file system, seen through korvane-fetch in a
// process of its own whose limits and rights the test sets.
class TestDiskFaults : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fullDisk_data();
    void fullDisk();
    void writeProtectedDesktop();
    void twoDownloadsAtOnce();
    void killedDownloadLeavesNothing();
    void writeBackErrorIsNeverLost();

private:
    QString desktop() const { return folder_->filePath("desktop"); }
    QString target() const { return folder_->filePath("desktop/zuzozarir.zip"); }
    QStringList desktopEntries() const;
    void useFolder(std::unique_ptr<TestFolder> folder);
    void startFetch(QProcess& process, const QString& url);
    void expectFetchFailure(QProcess& process, const QByteArray& message);

    std::unique_ptr<LocalHttpServer> server_;
    std::unique_ptr<TestFolder> folder_;
    std::function<void()> childSetUp_;
    QString fetchProgram_;
};

void TestDiskFaults::init()
{
    server_ = std::make_unique<LocalHttpServer>();
    useFolder(std::make_unique<TestFolder>());
    childSetUp_ = nullptr;
    fetchProgram_ = korvane::test::BuildFile(KORVANE_FETCH_PATH);
}

void TestDiskFaults::cleanup()
{
    folder_.reset();
    server_.reset();
}

void TestDiskFaults::useFolder(std::unique_ptr<TestFolder> folder)
{
    folder_ = std::move(folder);
    QVERIFY(QDir(folder_->path()).mkdir("desktop"));
    folder_->write("desktop/zuzozarir.zip", kEarlier);
}

QStringList TestDiskFaults::desktopEntries() const
{
    return QDir(desktop()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                     QDir::Name);
}

void TestDiskFaults::startFetch(QProcess& process, const QString& url)
{
#ifndef Q_OS_WIN
    if (childSetUp_)
        process.setChildProcessModifier(childSetUp_);
#endif
    process.start(fetchProgram_, {url, target()});
}

void TestDiskFaults::expectFetchFailure(QProcess& process, const QByteArray& message)
{
    QVERIFY(korvane::test::WaitForProcessEnd(process, 30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.readAllStandardError(), message + '.' + kLineEnd);
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(desktopEntries(), QStringList{"zuzozarir.zip"});
    QCOMPARE(folder_->read("desktop/zuzozarir.zip"), kEarlier);
}

void TestDiskFaults::fullDisk_data()
{
    QTest::addColumn<int>("pauseMs");

    QTest::newRow("package sent at once") << 0;
    // The buffer that fails is on its way to the disk while the next one
    // fills: its failure must still end the download.
    QTest::newRow("write failing while the next piece arrives") << 40;
}

void TestDiskFaults::fullDisk()
{
    QFETCH(int, pauseMs);

    // Chunked, the package announces no length to reserve room for: the
    // disk fills up on the way.
    server_->setReply("/p.zip",
                      Reply::paced(FilledPackage('p', 16), 16, pauseMs, Reply::Length::Chunked));
#ifdef Q_OS_WIN
    // The build mounts a volume of 1 MiB for this (tests/small-volume); the
    // desktop moves there.
    const QString smallVolume = korvane::test::BuildFile("small-volume");
    if (!QFile::exists(smallVolume + "/mounted"))
        QSKIP("no small volume to fill: the build machine could not mount one");
    useFolder(std::make_unique<TestFolder>(smallVolume));
#else
    // A file-size limit fails writes past 1 MiB as a full disk would.
    childSetUp_ = [] {
        const rlimit limit{1024 * 1024, 1024 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, SIG_IGN);
    };
#endif
    QProcess fetch;
    startFetch(fetch, server_->url("/p.zip"));
    expectFetchFailure(fetch, "Stream write error");
}

void TestDiskFaults::writeProtectedDesktop()
{
    KORVANE_SKIP_UNDER_WINE("Wine does not enforce access control lists");
    server_->setReply("/p.zip", Reply::ok(kPackage));
    const korvane::test::WriteProtection protection(desktop());
    QVERIFY(protection.active());
#ifndef Q_OS_WIN
    if (::geteuid() == 0) {
        // Root writes anywhere: the download runs as nobody instead, which
        // may read and enter the folders on the way but write none of them.
        QVERIFY(QFile::setPermissions(folder_->path(), QFile::ReadOwner | QFile::WriteOwner |
                                                           QFile::ExeOwner | QFile::ReadOther |
                                                           QFile::ExeOther));
        // The build may sit where nobody cannot reach it: run a copy.
        fetchProgram_ = folder_->filePath("korvane-fetch");
        QVERIFY(QFile::copy(korvane::test::BuildFile(KORVANE_FETCH_PATH), fetchProgram_));
        QVERIFY(QFile::setPermissions(fetchProgram_, QFile::ReadOwner | QFile::WriteOwner |
                                                         QFile::ExeOwner | QFile::ReadOther |
                                                         QFile::ExeOther));
        childSetUp_ = [] {
            const gid_t nogroup = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setgid(nogroup) != 0 || ::setuid(65534) != 0)
                ::_exit(99);
        };
    }
#endif
    QProcess fetch;
    startFetch(fetch, server_->url("/p.zip"));
    expectFetchFailure(fetch, "Cannot create file \"" +
                                  QDir::toNativeSeparators(target()).toUtf8() + "\". " +
                                  korvane::test::SystemText(SystemError::AccessDenied).toUtf8());
    QCOMPARE(server_->requestCount(), 0);
}

void TestDiskFaults::twoDownloadsAtOnce()
{
    constexpr int kPieces = 16;
    const QByteArray a = FilledPackage('a', kPieces);
    const QByteArray b = FilledPackage('b', kPieces);
    server_->setReply("/a.zip", Reply::paced(a, kPieces, 20, Reply::Length::Announced));
    server_->setReply("/b.zip", Reply::paced(b, kPieces, 20, Reply::Length::Announced));
    QProcess first;
    QProcess second;
    startFetch(first, server_->url("/a.zip"));
    startFetch(second, server_->url("/b.zip"));
    QVERIFY(korvane::test::WaitForProcessEnd(first, 30000));
    QVERIFY(korvane::test::WaitForProcessEnd(second, 30000));
    QVERIFY2(first.exitCode() == 0, first.readAllStandardError().trimmed().constData());
    QVERIFY2(second.exitCode() == 0, second.readAllStandardError().trimmed().constData());
    QCOMPARE(server_->requestCount(), 2);

    // One whole package, never a mix, and nothing else left behind.
    const QByteArray stored = folder_->read("desktop/zuzozarir.zip");
    QVERIFY(stored == a || stored == b);
    QCOMPARE(desktopEntries(), QStringList{"zuzozarir.zip"});
}

void TestDiskFaults::killedDownloadLeavesNothing()
{
    // Several megabytes arrive, then the server waits: the download is busy
    // writing its part file when it is killed, as a user ends a program that
    // does not respond.
    Reply stalled;
    stalled
        .send("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n" +
              QByteArray(10 * 1024 * 1024, 'x'))
        .pause(60000);
    server_->setReply("/stalled.zip", stalled);
    QProcess fetch;
    startFetch(fetch, server_->url("/stalled.zip"));
    QTRY_COMPARE_WITH_TIMEOUT(server_->requestCount(), 1, 30000);
    QTest::qWait(1000);
    fetch.kill();
    QVERIFY(korvane::test::WaitForProcessEnd(fetch, 30000));
    QCOMPARE(fetch.exitStatus(), QProcess::CrashExit);
    QCOMPARE(folder_->read("desktop/zuzozarir.zip"), kEarlier);
#ifdef Q_OS_WIN
    // Windows has no unnamed files: the killed download's part file stays
    // until the next download into the desktop removes it.
    QCOMPARE(desktopEntries().size(), 2);
#else
    QCOMPARE(desktopEntries(), QStringList{"zuzozarir.zip"});
#endif

    server_->setReply("/p.zip", Reply::ok(kPackage));
    QProcess next;
    startFetch(next, server_->url("/p.zip"));
    QVERIFY(korvane::test::WaitForProcessEnd(next, 30000));
    QCOMPARE(next.exitCode(), 0);
    QCOMPARE(folder_->read("desktop/zuzozarir.zip"), kPackage);
    QCOMPARE(desktopEntries(), QStringList{"zuzozarir.zip"});
}

void TestDiskFaults::writeBackErrorIsNeverLost()
{
#ifdef Q_OS_WIN
    QSKIP("the system calls are Linux's");
#else
    // Written through the cache, as on file systems without direct writes,
    // a write-back error comes back from the call that starts the write-back
    // early, once: no later flush reports it again.
    const QString strace = QStandardPaths::findExecutable("strace");
    if (strace.isEmpty() || !QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        QSKIP("needs strace and a memory file system, which takes no direct writes");
    useFolder(std::make_unique<TestFolder>(QStringLiteral("/dev/shm")));
    server_->setReply("/p.zip", Reply::ok(kPackage));
    QProcess fetch;
    // A leak check at the exit would trace the program, which strace does.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
    fetch.setProcessEnvironment(environment);
    fetch.start(strace, {"-f", "-qq", "-o", "/dev/null", "-e", "inject=sync_file_range:error=EIO",
                         fetchProgram_, server_->url("/p.zip"), target()});
    expectFetchFailure(fetch, "Stream write error");
#endif
}

QTEST_GUILESS_MAIN(TestDiskFaults)
#include "tst_diskfaults.moc"
