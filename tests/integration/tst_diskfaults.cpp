#include "LocalHttpServer.h"
#include "TestFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <csignal>
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

using korvane::test::LocalHttpServer;
using korvane::test::Reply;
using korvane::test::TestFolder;

namespace {

const QByteArray kEarlier = "earlier package";

// A package sent in pieces with pauses, so that two downloads overlap.
Reply SlowPackage(char fill, int pieces)
{
    const QByteArray piece(256 * 1024, fill);
    Reply reply;
    reply.send("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(piece.size() * pieces) +
               "\r\n\r\n");
    for (int i = 0; i < pieces; ++i)
        reply.send(piece).pause(20);
    return reply;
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

    void fullDisk();
    void readOnlyDesktop();
    void twoDownloadsAtOnce();

private:
    QString target() const { return folder_->filePath("desktop/zuzozarir.zip"); }
    QStringList desktopEntries() const;
    void startFetch(QProcess& process, const QString& url);
    void expectFetchFailure(QProcess& process, const QByteArray& stderrText);

    std::unique_ptr<LocalHttpServer> server_;
    std::unique_ptr<TestFolder> folder_;
    std::function<void()> childSetUp_;
    QString fetchProgram_;
};

void TestDiskFaults::init()
{
    server_ = std::make_unique<LocalHttpServer>();
    folder_ = std::make_unique<TestFolder>();
    QVERIFY(QDir(folder_->path()).mkdir("desktop"));
    folder_->write("desktop/zuzozarir.zip", kEarlier);
    childSetUp_ = nullptr;
    fetchProgram_ = KORVANE_FETCH_PATH;
}

void TestDiskFaults::cleanup()
{
    QFile::setPermissions(folder_->filePath("desktop"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    folder_.reset();
    server_.reset();
}

QStringList TestDiskFaults::desktopEntries() const
{
    return QDir(folder_->filePath("desktop"))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

void TestDiskFaults::startFetch(QProcess& process, const QString& url)
{
    if (childSetUp_)
        process.setChildProcessModifier(childSetUp_);
    process.start(fetchProgram_, {url, target()});
}

void TestDiskFaults::expectFetchFailure(QProcess& process, const QByteArray& stderrText)
{
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.readAllStandardError(), stderrText);
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(desktopEntries(), QStringList{"zuzozarir.zip"});
    QCOMPARE(folder_->read("desktop/zuzozarir.zip"), kEarlier);
}

void TestDiskFaults::fullDisk()
{
    // A file-size limit fails writes past 1 MiB as a full disk would.
    server_->setReply("/p.zip", Reply::ok(QByteArray(4 * 1024 * 1024, 'p')));
    childSetUp_ = [] {
        const rlimit limit{1024 * 1024, 1024 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, SIG_IGN);
    };
    QProcess fetch;
    startFetch(fetch, server_->url("/p.zip"));
    expectFetchFailure(fetch, "Stream write error.\n");
}

void TestDiskFaults::readOnlyDesktop()
{
    server_->setReply("/p.zip", Reply::ok("new package"));
    QVERIFY(QFile::setPermissions(folder_->filePath("desktop"),
                                  QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                      QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    if (::geteuid() == 0) {
        // Root writes anywhere: the download runs as nobody instead, which
        // may read and enter the folders on the way but write none of them.
        QVERIFY(QFile::setPermissions(folder_->path(), QFile::ReadOwner | QFile::WriteOwner |
                                                           QFile::ExeOwner | QFile::ReadOther |
                                                           QFile::ExeOther));
        // The build may sit where nobody cannot reach it: run a copy.
        fetchProgram_ = folder_->filePath("korvane-fetch");
        QVERIFY(QFile::copy(KORVANE_FETCH_PATH, fetchProgram_));
        QVERIFY(QFile::setPermissions(fetchProgram_, QFile::ReadOwner | QFile::WriteOwner |
                                                         QFile::ExeOwner | QFile::ReadOther |
                                                         QFile::ExeOther));
        childSetUp_ = [] {
            const gid_t nogroup = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setgid(nogroup) != 0 || ::setuid(65534) != 0)
                ::_exit(99);
        };
    }
    QProcess fetch;
    startFetch(fetch, server_->url("/p.zip"));
    expectFetchFailure(fetch,
                       "Cannot create file \"" + target().toUtf8() + "\". Permission denied.\n");
    QCOMPARE(server_->requestCount(), 0);
}

void TestDiskFaults::twoDownloadsAtOnce()
{
    constexpr int kPieces = 16;
    server_->setReply("/a.zip", SlowPackage('a', kPieces));
    server_->setReply("/b.zip", SlowPackage('b', kPieces));
    QProcess first;
    QProcess second;
    startFetch(first, server_->url("/a.zip"));
    startFetch(second, server_->url("/b.zip"));
    QVERIFY(first.waitForFinished(30000));
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(server_->requestCount(), 2);

    // One whole package, never a mix, and nothing else left behind.
    const QByteArray stored = folder_->read("desktop/zuzozarir.zip");
    QCOMPARE(stored.size(), 256 * 1024 * kPieces);
    QVERIFY(stored == QByteArray(stored.size(), 'a') || stored == QByteArray(stored.size(), 'b'));
    QCOMPARE(desktopEntries(), QStringList{"zuzozarir.zip"});
}

QTEST_GUILESS_MAIN(TestDiskFaults)
#include "tst_diskfaults.moc"
