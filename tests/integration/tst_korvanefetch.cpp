#include "BuildFile.h"
#include "LocalHttpServer.h"
#include "SystemText.h"
#include "TestFolder.h"
#include "ZipPackage.h"

#include <QProcess>
#include <QTest>

#ifndef Q_OS_WIN
#include <pty.h>
#include <unistd.h>
#endif

using korvane::test::kLineEnd;
using korvane::test::LocalHttpServer;
using korvane::test::Reply;
using korvane::test::TestFolder;
using korvane::test::ZipFixture;

// The developer tool as scripts see it: its output and exit code.
class TestKorvaneFetch : public QObject
{
    Q_OBJECT

private slots:
    void run_data();
    void run();
    void progressOnTerminal();
};

void TestKorvaneFetch::run_data()
{
    QTest::addColumn<QString>("target"); // under /p.zip on the server
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("stderrText");
    QTest::addColumn<QByteArray>("stored");

    QTest::newRow("success is silent")
        << "/ok.zip" << 0 << QByteArray() << ZipFixture("sound/deflated-with-folders");
    QTest::newRow("ZIP64 archive stored")
        << "/zip64.zip" << 0 << QByteArray() << ZipFixture("sound/zip64-70000-entries");
    QTest::newRow("bzip2 archive stored")
        << "/bzip2.zip" << 0 << QByteArray() << ZipFixture("sound/bzip2");
    for (const QString& damaged :
         {QStringLiteral("/damaged-stored.zip"), QStringLiteral("/damaged-deflated.zip")}) {
        QTest::newRow(qPrintable(damaged.mid(1) + " refused"))
            << damaged << 1
            << QByteArray("The package arrived damaged: its contents do not match their "
                          "checksums.") +
                   kLineEnd
            << QByteArray("old");
    }
    QTest::newRow("sign-in page refused")
        << "/sign-in.zip" << 1
        << QByteArray("The server sent a web page instead of the package; if this network asks "
                      "you to sign in, sign in and try again.") +
               kLineEnd
        << QByteArray("old");
    QTest::newRow("cut archive refused")
        << "/cut.zip" << 1
        << QByteArray("The server's answer is not a complete ZIP package.") + kLineEnd
        << QByteArray("old");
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
    server.setReply("/ok.zip", Reply::ok(ZipFixture("sound/deflated-with-folders")));
    server.setReply("/zip64.zip", Reply::ok(ZipFixture("sound/zip64-70000-entries")));
    server.setReply("/bzip2.zip", Reply::ok(ZipFixture("sound/bzip2")));
    server.setReply("/damaged-stored.zip",
                    Reply::ok(ZipFixture("damaged/stored-byte-changed-in-first-entry")));
    server.setReply("/damaged-deflated.zip", Reply::ok(ZipFixture("damaged/deflated-bit-changed")));
    server.setReply("/sign-in.zip",
                    Reply::ok(ZipFixture("broken/html"), "Content-Type: text/html\r\n"));
    server.setReply("/cut.zip", Reply()
                                    .send("HTTP/1.0 200 OK\r\n\r\n" +
                                          ZipFixture("broken/cut-inside-the-directory"))
                                    .close());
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

void TestKorvaneFetch::progressOnTerminal()
{
#ifdef Q_OS_WIN
    QSKIP("a pseudo-terminal is a Linux test fixture");
#else
    // 1 MiB, headers included, in eight pieces 150 ms apart: long enough for
    // several redraws.
    LocalHttpServer server;
    const QByteArray package = korvane::test::ZipPackage(
        QByteArray(1024 * 1024 - korvane::test::ZipPackage({}).size(), 'k'));
    server.setReply("/slow.zip", Reply::paced(package, 8, 150, Reply::Length::Announced));
    TestFolder folder;

    int terminal = -1;
    int child = -1;
    QVERIFY(openpty(&terminal, &child, nullptr, nullptr, nullptr) == 0);
    QProcess fetch;
    fetch.setChildProcessModifier([child] { dup2(child, STDERR_FILENO); });
    fetch.start(korvane::test::BuildFile(KORVANE_FETCH_PATH),
                {server.url("/slow.zip"), folder.filePath("out.zip")});
    QVERIFY(fetch.waitForFinished(30000));
    close(child);
    QByteArray shown;
    char buffer[4096];
    for (ssize_t count; (count = read(terminal, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, count);
    close(terminal);

    QCOMPARE(fetch.exitCode(), 0);
    QCOMPARE(folder.read("out.zip"), package);
    const QList<QByteArray> redraws = shown.split('\r');
    QVERIFY2(shown.count('%') >= 3, shown.constData());
    QVERIFY(shown.contains("100%  1.0 MiB of 1.0 MiB"));
    QVERIFY(shown.contains("KiB/s") || shown.contains("MiB/s"));
    QVERIFY(shown.contains(" left"));
    // Erased at the end: the last thing drawn is a line of blanks.
    QVERIFY(shown.endsWith('\r'));
    QVERIFY(redraws.at(redraws.size() - 2).trimmed().isEmpty());
#endif
}

QTEST_GUILESS_MAIN(TestKorvaneFetch)
#include "tst_korvanefetch.moc"
