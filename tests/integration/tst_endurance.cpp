#include "BuildFile.h"
#include "DownloadError.h"
#include "PackageDownload.h"
#include "ProcessCounters.h"
#include "TestFolder.h"

#include <QProcess>
#include <QTcpServer>
#include <QTest>

using korvane::test::OpenHandles;
using korvane::test::ResidentKiB;
using korvane::test::TestFolder;
using namespace std::chrono_literals;

// Many downloads in one process, as a long-running window would make them.
class TestEndurance : public QObject
{
    Q_OBJECT

private slots:
    void manyDownloadsLeakNothing();
};

void TestEndurance::manyDownloadsLeakNothing()
{
    // The server runs in a process of its own: its memory is not ours.
    QProcess server;
    server.start(korvane::test::BuildFile(KORVANE_ENDURANCE_SERVER_PATH), QStringList());
    QVERIFY(server.waitForReadyRead(10000));
    const QByteArray announced = server.readLine().trimmed();
    QVERIFY(announced.startsWith("port "));
    const QString base = "http://127.0.0.1:" + QString::fromLatin1(announced.mid(5));
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const QString closed = "http://127.0.0.1:" + QString::number(probe.serverPort()) + "/x.zip";
    probe.close();

    const QStringList addresses{
        base + "/ok.zip", base + "/missing.zip", base + "/moved.zip", base + "/dropped.zip",
        closed,           "not an address"};
    const TestFolder folder;
    const QString target = folder.filePath("zuzozarir.zip");
    int failures = 0;
    const auto round = [&](int count) {
        for (int i = 0; i < count; ++i) {
            try {
                korvane::DownloadPackage(addresses[i % addresses.size()], target, {2000ms, 2000ms});
            } catch (const korvane::DownloadError&) {
                ++failures;
            }
        }
    };

    round(30); // warm up: libraries loaded, allocator settled
    const qint64 handles = OpenHandles();
    const qint64 resident = ResidentKiB();
    QVERIFY(handles > 0);
    QVERIFY(resident > 0);
    failures = 0;
    round(300);

    QCOMPARE(failures, 200); // four of every six fail
    QCOMPARE(OpenHandles(), handles);
#ifndef __SANITIZE_ADDRESS__ // its quarantine holds freed memory on purpose
    QVERIFY2(ResidentKiB() - resident < 1024,
             qPrintable(QStringLiteral("resident memory grew from %1 KiB to %2 KiB")
                            .arg(resident)
                            .arg(ResidentKiB())));
#endif
    QCOMPARE(folder.entries(), QStringList{"zuzozarir.zip"});
    server.kill();
    server.waitForFinished();
}

QTEST_GUILESS_MAIN(TestEndurance)
#include "tst_endurance.moc"
