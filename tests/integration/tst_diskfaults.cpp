#include "BuildFile.h"
#include "FileFixtures.h"
#include "LocalHttpServer.h"
#include "ProcessWait.h"
#include "SystemText.h"
#include "TestFolder.h"
#include "Wine.h"
#include "ZipPackage.h"
#include "platform/PartFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <functional>
#include <memory>

#ifndef Q_OS_WIN
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/syscall.h>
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

#ifndef Q_OS_WIN
QByteArray ReadProcFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The fields of /proc/<pid>/stat after the program's name, which may hold
// spaces and brackets: the state first.
QList<QByteArray> StatFields(const QString& path)
{
    const QByteArray stat = ReadProcFile(path);
    const qsizetype end = stat.lastIndexOf(')');
    return end < 0 ? QList<QByteArray>() : stat.mid(end + 2).split(' ');
}

// The child of `tracer` that runs korvane-fetch, or 0: strace runs the
// program it traces as its child, once it has tried ptrace on others.
qint64 TracedProgram(qint64 tracer)
{
    const QByteArray children =
        ReadProcFile(QStringLiteral("/proc/%1/task/%1/children").arg(tracer));
    for (const QByteArray& child : children.split(' ')) {
        if (ReadProcFile("/proc/" + QString::fromLatin1(child) + "/comm") == "korvane-fetch\n")
            return child.toLongLong();
    }
    return 0;
}

// A thread of `pid` that its tracer holds stopped at the entry of system
// call `number`, or 0.
qint64 ThreadHeldAt(qint64 pid, long number)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool inCall = false;
        const long call =
            ReadProcFile(tasks + '/' + tid + "/syscall").split(' ').value(0).toLong(&inCall);
        if (inCall && call == number && StatFields(tasks + '/' + tid + "/stat").value(0) == "t")
            return tid.toLongLong();
    }
    return 0;
}

// Waits until a thread of `pid` has been held at the entry of `number` for
// 100 ms, and returns it, or 0: strace stops a thread at every call it
// traces, but only for a moment, except where it delays the call.
qint64 WaitUntilHeldAt(qint64 pid, long number, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    qint64 seen = 0;
    while (timer.elapsed() < timeoutMs) {
        const qint64 held = ThreadHeldAt(pid, number);
        if (held != 0 && held == seen)
            return held;
        seen = held;
        QTest::qWait(100);
    }
    return 0;
}

// How many of thread `tid`'s uses of `call` returned, in strace's record:
// one cut off by the thread's end is left unfinished, or returns "?".
int ReturnedCalls(const QList<QByteArray>& lines, qint64 tid, const QByteArray& call)
{
    int returned = 0;
    for (const QByteArray& line : lines) {
        // The thread's number comes first, padded to a width.
        const qsizetype space = line.indexOf(' ');
        if (space < 0 || line.left(space).toLongLong() != tid)
            continue;
        const QByteArray rest = line.mid(space).trimmed();
        if ((rest.startsWith(call + '(') || rest.startsWith("<... " + call + " resumed>")) &&
            !rest.endsWith("<unfinished ...>") && !rest.endsWith("= ?"))
            ++returned;
    }
    return returned;
}

long SystemCallNumber(const QString& name)
{
    const QList<std::pair<QString, long>> numbers = {{"linkat", SYS_linkat},
                                                     {"renameat", SYS_renameat},
                                                     {"fsync", SYS_fsync},
                                                     {"unlinkat", SYS_unlinkat},
                                                     {"kill", SYS_kill}};
    for (const auto& [known, number] : numbers)
        if (known == name)
            return number;
    return -1;
}

bool HasUnnamedFiles(const QString& folder)
{
    const int file = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_RDWR, 0600);
    if (file < 0)
        return false;
    ::close(file);
    return true;
}
#endif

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
    void everyDiskCallFailing_data();
    void everyDiskCallFailing();
    void failedFolderFlushKeepsAnotherPackage_data();
    void failedFolderFlushKeepsAnotherPackage();
    void killedWhilePutInPlace_data();
    void killedWhilePutInPlace();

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

void TestDiskFaults::everyDiskCallFailing_data()
{
    // Where the desktop lies: the local disk, where whole blocks go directly
    // to the disk and the last piece through the cache; a ramfs, where
    // everything goes through the cache; a FUSE folder, where the part file
    // has a name from the start.
    QTest::addColumn<QString>("volume");
    QTest::addColumn<QString>("call");    // made to fail by strace
    QTest::addColumn<QString>("error");   // with this error
    QTest::addColumn<int>("when");        // at this use of it by the thread that makes it
    QTest::addColumn<QString>("failed");  // text in the failed call's line: it failed where meant
    QTest::addColumn<bool>("paced");      // the body comes slowly, so that flushes run behind it
    QTest::addColumn<QString>("message"); // "" where the download must succeed
    QTest::addColumn<bool>("earlier");    // an earlier copy is there

    const QString local = QStringLiteral("local disk");
    const QString cached = QStringLiteral("plain-volume");
    const QString named = QStringLiteral("fuse-volume");
    const QString cannotCreate = QStringLiteral("Cannot create file \"%1\". ");
    const QString writeError = QStringLiteral("Stream write error");
    const QList<std::pair<QString, QString>> errors = {{"EIO", "Input/output error"},
                                                       {"ENOSPC", "No space left on device"}};
    const auto add = [](const QString& volume, const QString& call, const QString& error, int when,
                        const QString& failed, bool paced, const QString& message,
                        bool earlier = true) {
        const QString name = QStringLiteral("%1: %2 %3, use %4 (%5)%6")
                                 .arg(volume, call, error)
                                 .arg(when)
                                 .arg(failed, earlier ? "" : ", no earlier copy");
        QTest::newRow(qPrintable(name))
            << volume << call << error << when << failed << paced << message << earlier;
    };
    for (const auto& [error, text] : errors) {
        const QString cannot = cannotCreate + text;
        for (const QString& volume : {local, cached, named}) {
            const bool unnamed = volume != named;
            // The desktop, the sweep's listing, then the part file.
            add(volume, "openat", error, unnamed ? 3 : 4, unnamed ? "O_TMPFILE" : "O_CREAT", false,
                cannot);
            add(volume, "fallocate", error, 1, "FALLOC_FL_KEEP_SIZE", false, cannot);
            add(volume, "pwrite64", error, 1, ", 0)", false, writeError);
            add(volume, "pwrite64", error, 3, ", 2097152)", false, writeError);
            // Through the cache, each piece's write-back is started, and the
            // one before it awaited: all of them on the ramfs, the last,
            // shorter piece elsewhere.
            add(volume, "sync_file_range", error, 1, "SYNC_FILE_RANGE_WRITE", false, writeError);
            add(volume, "sync_file_range", error, volume == cached ? 3 : 2,
                "SYNC_FILE_RANGE_WAIT_BEFORE", false, writeError);
            // Each flush thread counts its own: the one before the commit
            // is the first of its thread, the flushes behind a body that
            // comes slowly are the first and later ones of theirs.
            add(volume, "fdatasync", error, 1, "fdatasync", false, writeError);
            add(volume, "fdatasync", error, 2, "fdatasync", true, writeError);
            // The earlier copy's second name first, then the package's.
            add(volume, "linkat", error, 1, ".old", false, cannot);
            if (unnamed)
                add(volume, "linkat", error, 2, "/proc/self/fd/", false, cannot);
            add(volume, "renameat", error, 1, "zuzozarir.zip", false, cannot);
            add(volume, "fsync", error, 1, "fsync", false, cannot);
        }
    }
    add(local, "openat", "EIO", 2, "O_DIRECTORY", false, cannotCreate + "Input/output error");
    // Where there was nothing to put back, the new package goes again.
    add(local, "fsync", "EIO", 1, "fsync", false, cannotCreate + "Input/output error", false);
    // The origin mark is a courtesy: a package the disk would not mark is
    // stored unmarked.
    add(local, "fsetxattr", "EIO", 1, "user.xdg.origin.url", false, QString());
}

void TestDiskFaults::everyDiskCallFailing()
{
#ifdef Q_OS_WIN
    QSKIP("the system calls are Linux's");
#else
    QFETCH(QString, volume);
    QFETCH(QString, call);
    QFETCH(QString, error);
    QFETCH(int, when);
    QFETCH(QString, failed);
    QFETCH(bool, paced);
    QFETCH(QString, message);
    QFETCH(bool, earlier);

    const QString strace = QStandardPaths::findExecutable("strace");
    if (strace.isEmpty())
        QSKIP("needs strace");
    if (volume != "local disk") {
        const QString path = korvane::test::BuildFile(volume.toUtf8().constData());
        if (!QFile::exists(path + "/mounted"))
            QSKIP("the build machine could not mount this volume");
        useFolder(std::make_unique<TestFolder>(path));
    }
    if (!earlier)
        QVERIFY(QFile::remove(target()));
    // Three pieces of a MiB and a shorter one; slowly, a quarter of a MiB
    // every 100 ms, so that the disk idles and flushes run behind.
    const QByteArray package = korvane::test::RandomZipPackage(3 * 1024 * 1024 + 4321);
    server_->setReply("/p.zip", paced ? Reply::paced(package, 14, 100, Reply::Length::Announced)
                                      : Reply::ok(package));
    const QString log = folder_->filePath("strace.log");
    QStringList arguments = {"-f", "-qq", "-yy", "-s", "64", "-o", log};
    // The desktop's own opens only: the libraries' would come first.
    if (call == "openat")
        arguments += {"-P", desktop()};
    arguments +=
        {"-e",          "trace=" + call,
         "-e",          QStringLiteral("inject=%1:error=%2:when=%3").arg(call, error).arg(when),
         fetchProgram_, server_->url("/p.zip"),
         target()};
    QProcess fetch;
    // A leak check at the exit would trace the program, which strace does.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
    fetch.setProcessEnvironment(environment);
    fetch.start(strace, arguments);
    QVERIFY(korvane::test::WaitForProcessEnd(fetch, 60000));

    QFile record(log);
    QVERIFY(record.open(QIODevice::ReadOnly));
    const QList<QByteArray> injected = [&] {
        QList<QByteArray> lines;
        for (const QByteArray& line : record.readAll().split('\n'))
            if (line.contains("(INJECTED)"))
                lines.append(line);
        return lines;
    }();
    record.close();
    QFile::remove(log);
    // Flushes run behind only while the disk idles, which a slow build
    // (the sanitizers') may never let it do.
    if (paced && injected.isEmpty())
        QSKIP("too few flushes ran behind this download: its writes kept the disk busy");
    // More than one only where another thread made the same call as often:
    // a flush behind that a busy machine ran beside the one meant.
    QVERIFY(!injected.isEmpty());
    for (const QByteArray& line : injected)
        QVERIFY2(line.contains(failed.toUtf8()), line.constData());

    QCOMPARE(fetch.exitStatus(), QProcess::NormalExit);
    if (message.isEmpty()) {
        QCOMPARE(fetch.readAllStandardError(), QByteArray());
        QCOMPARE(fetch.exitCode(), 0);
        QCOMPARE(desktopEntries(), QStringList{"zuzozarir.zip"});
        QCOMPARE(folder_->read("desktop/zuzozarir.zip"), package);
        return;
    }
    if (!earlier) {
        QCOMPARE(fetch.readAllStandardError(),
                 message.arg(QDir::toNativeSeparators(target())).toUtf8() + '.' + kLineEnd);
        QCOMPARE(fetch.exitCode(), 1);
        QCOMPARE(desktopEntries(), QStringList());
        return;
    }
    expectFetchFailure(fetch, message.arg(QDir::toNativeSeparators(target())).toUtf8());
#endif
}

void TestDiskFaults::failedFolderFlushKeepsAnotherPackage_data()
{
    QTest::addColumn<bool>("earlier");
    QTest::newRow("earlier copy to put back") << true;
    QTest::newRow("no earlier copy") << false;
}

// Download A's folder flush fails while download B puts its package in
// place: A takes back only its own package, never B's.
void TestDiskFaults::failedFolderFlushKeepsAnotherPackage()
{
#ifdef Q_OS_WIN
    QSKIP("the system calls are Linux's");
#else
    QFETCH(bool, earlier);
    const QString strace = QStandardPaths::findExecutable("strace");
    if (strace.isEmpty())
        QSKIP("needs strace");
    if (!earlier)
        QVERIFY(QFile::remove(target()));
    const QByteArray a = FilledPackage('a', 4);
    const QByteArray b = FilledPackage('b', 4);
    server_->setReply("/a.zip", Reply::ok(a));
    server_->setReply("/b.zip", Reply::ok(b));

    // A's folder flush waits 5 s, then fails; B runs meanwhile.
    QProcess first;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
    first.setProcessEnvironment(environment);
    first.start(strace, {"-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                         "inject=fsync:error=EIO:delay_enter=2000000:when=1", fetchProgram_,
                         server_->url("/a.zip"), target()});
    // A's package in place means A is in its flush.
    QTRY_VERIFY_WITH_TIMEOUT(folder_->read("desktop/zuzozarir.zip") == a, 20000);
    QProcess second;
    startFetch(second, server_->url("/b.zip"));
    QVERIFY(korvane::test::WaitForProcessEnd(second, 30000));
    QVERIFY2(second.exitCode() == 0, second.readAllStandardError().trimmed().constData());
    QVERIFY2(first.state() != QProcess::NotRunning, "A ended before B stored its package");

    QVERIFY(korvane::test::WaitForProcessEnd(first, 30000));
    QCOMPARE(first.exitCode(), 1);
    QCOMPARE(folder_->read("desktop/zuzozarir.zip"), b);
    QCOMPARE(desktopEntries(), QStringList{"zuzozarir.zip"});
#endif
}

void TestDiskFaults::killedWhilePutInPlace_data()
{
    QTest::addColumn<QString>("volume");
    QTest::addColumn<bool>("earlier");  // an earlier copy is there
    QTest::addColumn<QString>("call");  // held by strace at its entry, and killed there
    QTest::addColumn<int>("when");      // at this use of it by the thread that makes it
    QTest::addColumn<bool>("undoing");  // the folder's flush fails first, at its first use
    QTest::addColumn<bool>("group");    // the kill goes to korvane-fetch's process group
    QTest::addColumn<bool>("replaced"); // the package has the target's name by then

    const QString local = QStringLiteral("local disk");
    const QString named = QStringLiteral("fuse-volume");
    struct Row
    {
        QString volume;
        bool earlier;
        QString call;
        int when;
        bool replaced;
        const char* step;
        bool undoing = false;
        bool group = false;
    };
    const QList<Row> rows = {
        {local, true, "linkat", 1, false, "the earlier copy's second name"},
        {local, true, "linkat", 2, false, "the package's name"},
        {local, true, "renameat", 1, false, "the package over the earlier copy"},
        {local, true, "fsync", 1, true, "the folder's flush"},
        {local, true, "unlinkat", 1, true, "the earlier copy's second name removed"},
        {local, true, "kill", 1, true, "once every name but the package's is gone"},
        {local, true, "renameat", 2, true, "the earlier copy put back after a failed flush", true},
        {local, false, "linkat", 1, false, "the package's name"},
        {local, false, "renameat", 1, false, "the package in the target's place"},
        {local, false, "fsync", 1, true, "the folder's flush"},
        // As a terminal's Ctrl-C, or a kill of a whole group, ends it.
        {local, true, "renameat", 1, false, "the package over the earlier copy", false, true},
        {local, true, "fsync", 1, true, "the folder's flush", false, true},
        // Without unnamed files the part file has its name from the start.
        {named, true, "linkat", 1, false, "the earlier copy's second name"},
        {named, true, "renameat", 1, false, "the package over the earlier copy"},
        {named, true, "fsync", 1, true, "the folder's flush"},
        {named, true, "unlinkat", 1, true, "the earlier copy's second name removed"},
    };
    for (const Row& row : rows) {
        const QString name =
            QStringLiteral("%1: %2 %3, %4%5%6")
                .arg(row.volume, row.call)
                .arg(row.when)
                .arg(QString::fromUtf8(row.step), row.earlier ? "" : ", no earlier copy",
                     row.group ? ", its process group killed" : "");
        QTest::newRow(qPrintable(name)) << row.volume << row.earlier << row.call << row.when
                                        << row.undoing << row.group << row.replaced;
    }
}

// korvane-fetch killed at each step of putting its package in place, as a
// user or the system may kill it at any moment: the target holds the
// earlier package or the new one, byte for byte, and where the file system
// has unnamed files, nothing is left beside it. Elsewhere the part file may
// be, which the next download removes.
void TestDiskFaults::killedWhilePutInPlace()
{
#ifdef Q_OS_WIN
    QSKIP("the system calls are Linux's");
#else
    QFETCH(QString, volume);
    QFETCH(bool, earlier);
    QFETCH(QString, call);
    QFETCH(int, when);
    QFETCH(bool, undoing);
    QFETCH(bool, group);
    QFETCH(bool, replaced);

    const QString strace = QStandardPaths::findExecutable("strace");
    if (strace.isEmpty())
        QSKIP("needs strace");
    const bool local = volume == "local disk";
    if (!local) {
        const QString path = korvane::test::BuildFile(volume.toUtf8().constData());
        if (!QFile::exists(path + "/mounted"))
            QSKIP("the build machine could not mount this volume");
        useFolder(std::make_unique<TestFolder>(path));
        QVERIFY(!HasUnnamedFiles(desktop()));
    } else if (!HasUnnamedFiles(desktop())) {
        QSKIP("the temporary folder's file system has no unnamed files");
    }
    if (!earlier)
        QVERIFY(QFile::remove(target()));
    const QByteArray package = korvane::test::RandomZipPackage(3 * 1024 * 1024 + 4321);
    server_->setReply("/p.zip", Reply::ok(package));

    // Held for 2 s, long enough to be seen and killed there.
    const QString log = folder_->filePath("strace.log");
    QStringList arguments = {"-f", "-qq", "-o", log, "-e", "trace=" + call + ",fsync"};
    if (undoing)
        arguments += {"-e", "inject=fsync:error=EIO:when=1"};
    arguments +=
        {"-e", QStringLiteral("inject=%1:delay_enter=2000000:when=%2").arg(call).arg(when)};
    // In a session and group of its own, whose kill reaches neither strace
    // nor this test.
    if (group) {
        const QString setsid = QStandardPaths::findExecutable("setsid");
        if (setsid.isEmpty())
            QSKIP("needs setsid");
        arguments += setsid;
    }
    arguments += {fetchProgram_, server_->url("/p.zip"), target()};
    QProcess tracer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
    tracer.setProcessEnvironment(environment);
    tracer.start(strace, arguments);
    QVERIFY(tracer.waitForStarted());
    qint64 fetch = 0;
    QTRY_VERIFY2_WITH_TIMEOUT((fetch = TracedProgram(tracer.processId())) != 0,
                              tracer.readAllStandardError().constData(), 10000);
    const qint64 held = WaitUntilHeldAt(fetch, SystemCallNumber(call), 60000);
    QVERIFY2(held != 0, "korvane-fetch was never held at that call");
    QCOMPARE(::kill(group ? -pid_t(fetch) : pid_t(fetch), SIGKILL), 0);
    // strace ends once every process it follows has ended: korvane-fetch's
    // children too.
    QVERIFY(korvane::test::WaitForProcessEnd(tracer, 60000));
    QFile record(log);
    QVERIFY(record.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = record.readAll().split('\n');
    record.close();
    QFile::remove(log);
    // The kill came while strace held the call meant, which never returned.
    QCOMPARE(ReturnedCalls(lines, held, call.toUtf8()), when - 1);

    const QByteArray expected = replaced ? package : kEarlier;
    const bool stored = replaced || earlier;
    if (stored)
        QCOMPARE(folder_->read("desktop/zuzozarir.zip"), expected);
    const QStringList target = stored ? QStringList{"zuzozarir.zip"} : QStringList();
    if (local) {
        QCOMPARE(desktopEntries(), target);
        return;
    }
    // Only part files beside the package, which the next download removes
    // whether it stores a package or not.
    QStringList parts = desktopEntries();
    parts.removeAll("zuzozarir.zip");
    for (const QString& part : korvane::platform::PartFilesBeside(this->target()))
        parts.removeAll(QFileInfo(part).fileName());
    QCOMPARE(parts, QStringList());
    QProcess next;
    startFetch(next, server_->url("/missing.zip"));
    QVERIFY(korvane::test::WaitForProcessEnd(next, 30000));
    QCOMPARE(next.exitCode(), 1);
    QCOMPARE(desktopEntries(), target);
    if (stored)
        QCOMPARE(folder_->read("desktop/zuzozarir.zip"), expected);
#endif
}

QTEST_GUILESS_MAIN(TestDiskFaults)
#include "tst_diskfaults.moc"
