/*
 * Runs several hundred package downloads in one process and checks that a resource counter has
 * grown by no more than its data row allows. The data function pairs a counter function with a
 * limit, and the test body reads that counter after a warm-up and again after the measured
 * downloads. The addresses mix successes with different failures, so error paths count towards the
 * growth too.
 */
#include "BuildFile.h"
#include "DownloadError.h"
#include "PackageDownload.h"
#include "ProcessCounters.h"
#include "ProcessWait.h"
#include "TestFolder.h"
#include "Wine.h"

#include <QProcess>
#include <QTcpServer>
#include <QTest>

using korvane::test::OpenHandles;
using korvane::test::ResidentKiB;
using korvane::test::TestFolder;
using namespace std::chrono_literals;

using Counter = qint64 (*)();
// Makes the function pointer type known to Qt's meta-type system, through which the data column
// and QFETCH pass it.
Q_DECLARE_METATYPE(Counter)

// Many downloads in one process, as a long-running window would make them.
class TestEndurance : public QObject
{
    Q_OBJECT

private slots:
    void manyDownloadsLeakNothing_data();
    void manyDownloadsLeakNothing();
};

void TestEndurance::manyDownloadsLeakNothing_data()
{
    QTest::addColumn<Counter>("counter");
    QTest::addColumn<qint64>("allowedGrowth");

    QTest::newRow("descriptors or handles") << Counter(&OpenHandles) << qint64(0);
#ifndef __SANITIZE_ADDRESS__ // its quarantine holds freed memory on purpose
    QTest::newRow("resident memory, KiB") << Counter(&ResidentKiB) << qint64(1024);
#endif
}

void TestEndurance::manyDownloadsLeakNothing()
{
    QFETCH(Counter, counter);
    QFETCH(qint64, allowedGrowth);
    if (counter == &OpenHandles)
        KORVANE_SKIP_UNDER_WINE("Wine counts no handles of a process");

    // The server runs in a process of its own: its memory is not ours.
    QProcess server;
    server.start(korvane::test::BuildFile(KORVANE_ENDURANCE_SERVER_PATH), QStringList());
    QVERIFY(server.waitForReadyRead(10000));
    // The first line announces the port: from "port 40123", mid(5) below keeps "40123".
    const QByteArray announced = server.readLine().trimmed();
    QVERIFY(announced.startsWith("port "));
    const QString base = "http://127.0.0.1:" + QString::fromLatin1(announced.mid(5));
    // Port 0 lets the system pick a free port. Closing the probe afterwards leaves an address on
    // which nothing is expected to listen.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const QString closed = "http://127.0.0.1:" + QString::number(probe.serverPort()) + "/x.zip";
    probe.close();

    const QStringList addresses{
        base + "/ok.zip", base + "/missing.zip", base + "/moved.zip", base + "/dropped.zip",
        closed,           base + "/sign-in.zip", "not an address"};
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

    // 35 downloads are five full passes over the seven addresses, so the failure paths are warmed
    // up as well.
    round(35); // warm up: libraries loaded, allocator settled
    const qint64 before = counter();
    QVERIFY(before > 0);
    // Forgets the warm-up's failures: the 350 downloads that follow are 50 passes with five
    // failures each, which gives 250.
    failures = 0;
    round(350);

    QCOMPARE(failures, 250); // five of every seven fail
    const qint64 after = counter();
    // A counter that has fallen passes too, as the difference is then negative.
    QVERIFY2(after - before <= allowedGrowth,
             qPrintable(QStringLiteral("grew from %1 to %2").arg(before).arg(after)));
    // Failed downloads write to the same target, so a partial file left beside it would show up
    // here.
    QCOMPARE(folder.entries(), QStringList{"zuzozarir.zip"});
    server.kill();
    QVERIFY(korvane::test::WaitForProcessEnd(server, 30000));
}

QTEST_GUILESS_MAIN(TestEndurance)
#include "tst_endurance.moc"
