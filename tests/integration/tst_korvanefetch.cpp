#include "BuildFile.h"
#include "LocalHttpServer.h"
#include "SystemText.h"
#include "TestFolder.h"

#include <QProcess>
#include <QTest>

using korvane::test::kLineEnd;
using korvane::test::LocalHttpServer;
using korvane::test::Reply;
using korvane::test::TestFolder;

// The developer tool as scripts see it: its output and exit code.
class TestKorvaneFetch : public QObject
{
    Q_OBJECT

private slots:
    void run_data();
    void run();
};

void TestKorvaneFetch::run_data()
{
    QTest::addColumn<QString>("target"); // under /p.zip on the server
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("stderrText");
    QTest::addColumn<QByteArray>("stored");

    QTest::newRow("success is silent") << "/ok.zip" << 0 << QByteArray() << QByteArray("PK data");
    QTest::newRow("error gets its full stop")
        << "/missing.zip" << 1 << QByteArray("The server answered 404 Not Found.") + kLineEnd
        << QByteArray("old");
    QTest::newRow("error ending in a quote stays")
        << "/bad.zip" << 1 << QByteArray("Invalid relative URL path: \"/../x\"") + kLineEnd
        << QByteArray("old");
}

void TestKorvaneFetch::run()
{
    QFETCH(QString, target);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, stderrText);
    QFETCH(QByteArray, stored);

    LocalHttpServer server;
    server.setReply("/ok.zip", Reply::ok("PK data"));
    server.setReply("/bad.zip", Reply::redirect(302, "/../x"));
    TestFolder folder;
    folder.write("out.zip", "old");

    QProcess fetch;
    fetch.start(korvane::test::BuildFile(KORVANE_FETCH_PATH),
                {server.url(target), folder.filePath("out.zip")});
    QVERIFY(fetch.waitForFinished(30000));
    QCOMPARE(fetch.exitStatus(), QProcess::NormalExit);
    QCOMPARE(fetch.exitCode(), exitCode);
    QCOMPARE(fetch.readAllStandardOutput(), QByteArray());
    QCOMPARE(fetch.readAllStandardError(), stderrText);
    QCOMPARE(folder.read("out.zip"), stored);
    QCOMPARE(folder.entries(), QStringList{"out.zip"});
}

QTEST_GUILESS_MAIN(TestKorvaneFetch)
#include "tst_korvanefetch.moc"
