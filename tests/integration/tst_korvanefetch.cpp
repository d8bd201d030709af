#include "BuildFile.h"
#include "LocalHttpServer.h"
#include "ProcessSetting.h"
#include "ProcessWait.h"
#include "Settings.h"
#include "SystemText.h"
#include "TestFolder.h"
#include "Wine.h"
#include "ZipPackage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <optional>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using korvane::test::kLineEnd;
using korvane::test::LocalHttpServer;
using korvane::test::MovedDesktop;
using korvane::test::Reply;
using korvane::test::SystemProxySetting;
using korvane::test::TestFolder;
using korvane::test::ZipFixture;

namespace {

// The program's own wording, repeated here by hand: help output and refusals are both compared
// with it, so a change to the program's usage text has to be made here as well.
const QByteArray kUsageLine = "Usage: korvane-fetch [--quiet] (--install-disk | --update-disk | "
                              "--token TOKEN) [--output PATH]";

// The result of one run. An exit code of -1 means that the program did not end normally in time,
// and it matches none of the codes the rows expect.
struct Finished
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs korvane-fetch as `process` is set up, to its end.
Finished Run(QProcess& process, const QStringList& arguments)
{
    process.start(korvane::test::BuildFile(KORVANE_FETCH_PATH), arguments);
    // A timeout or a crash yields the default result with empty output, so the caller's comparison
    // of the exit code fails instead of reading a meaningless one.
    if (!korvane::test::WaitForProcessEnd(process, 60000) ||
        process.exitStatus() != QProcess::NormalExit)
        return {};
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

} // namespace

// The command as scripts see it: its output, its exit code and the file it
// stores.
class TestKorvaneFetch : public QObject
{
    Q_OBJECT

private slots:
    void run_data();
    void run();
    void sources_data();
    void sources();
    void arguments_data();
    void arguments();
    void messageWithNonAsciiPath();
    void progressOnTerminal_data();
    void progressOnTerminal();
    void interrupted_data();
    void interrupted();

private:
#ifdef Q_OS_WIN
    void interruptedOnWindows();
#endif
};

// Rows for success expect the served fixture byte for byte; rows for failure expect "old", the
// content that run() puts into the output file beforehand. A refused download must therefore leave
// the earlier file as it was.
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
    // What archivers write, judged as unpackers judge it on every platform:
    // the walk through the entries, and the read-back where it gives up.
    for (const char* sound :
         {"made-by-bsdtar-deflate", "made-by-bsdtar-store", "made-by-bsdtar-pipe",
          "made-by-infozip-pipe", "deflated-zeros-filling-the-window", "after-a-stub"}) {
        // The name serves three times: "sound/after-a-stub" labels the row, becomes the address
        // "/fixture/sound/after-a-stub.zip", and loads the expected bytes. run() recovers the
        // fixture name from the address.
        const QString name = QStringLiteral("sound/") + sound;
        QTest::newRow(qPrintable(name + " stored"))
            << "/fixture/" + name + ".zip" << 0 << QByteArray() << ZipFixture(name);
    }
    for (const QString& damaged :
         {QStringLiteral("/damaged-stored.zip"), QStringLiteral("/damaged-deflated.zip"),
          QStringLiteral("/fixture/damaged/made-by-bsdtar-deflate-bit-changed.zip"),
          QStringLiteral("/fixture/damaged/after-a-stub-bit-changed.zip")}) {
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
    // run() sets no reply for this address, so the row relies on the test server answering 404 by
    // itself. The expected message closes the status text with a full stop.
    QTest::newRow("error gets its full stop")
        << "/missing.zip" << 1 << QByteArray("The server answered 404 Not Found.") + kLineEnd
        << QByteArray("old");
    // The redirect's target climbs above the root and is rejected as a URL. Its message already
    // ends in a quotation mark, so no full stop follows.
    QTest::newRow("error ending in a quote stays")
        << "/bad.zip" << 1 << QByteArray("Invalid relative URL path: \"/../x\"") + kLineEnd
        << QByteArray("old");
}

// Downloads over an existing file and checks the exit code, both output streams, the file's bytes
// and the folder's contents.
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
    // Written by hand without a Content-Length header, so closing the connection is a regular end
    // of the body. The missing part can then be noticed from the ZIP data alone, not from the
    // transfer.
    server.setReply("/cut.zip", Reply()
                                    .send("HTTP/1.0 200 OK\r\n\r\n" +
                                          ZipFixture("broken/cut-inside-the-directory"))
                                    .close());
    server.setReply("/bad.zip", Reply::redirect(302, "/../x"));
    // Turns the address back into a fixture name: "/fixture/sound/after-a-stub.zip" loses its
    // first 9 characters and the 4 of ".zip", which leaves "sound/after-a-stub".
    if (const QString fixture = "/fixture/"; target.startsWith(fixture))
        server.setReply(target.toUtf8(),
                        Reply::ok(ZipFixture(target.mid(fixture.size()).chopped(4))));
    TestFolder folder;
    // The earlier file that failure rows must find unchanged and success rows must find replaced.
    folder.write("out.zip", "old");

    QProcess fetch;
    fetch.start(korvane::test::BuildFile(KORVANE_FETCH_PATH),
                {server.url(target), folder.filePath("out.zip")});
    QVERIFY(korvane::test::WaitForProcessEnd(fetch, 30000));
    QCOMPARE(fetch.exitStatus(), QProcess::NormalExit);
    QCOMPARE(fetch.exitCode(), exitCode);
    // Standard output stays empty even on failure; messages belong to standard error.
    QCOMPARE(fetch.readAllStandardOutput(), QByteArray());
    QCOMPARE(fetch.readAllStandardError(), stderrText);
    QCOMPARE(folder.read("out.zip"), stored);
    // No temporary or partial file may remain beside the target, whether the download succeeded or
    // not.
    QCOMPARE(folder.entries(), QStringList{"out.zip"});
}

void TestKorvaneFetch::sources_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("packageName"); // as the request escapes it
    QTest::addColumn<bool>("toDesktop");

    // The expected names come from the settings compiled into the test, so the rows follow a build
    // with other tokens.
    const korvane::Settings settings = korvane::CompiledSettings();
    // Runs each of the three sources twice, once per destination.
    for (const bool toDesktop : {false, true}) {
        const char* where = toDesktop ? "to the moved desktop" : "to --output";
        QTest::addRow("install disk %s", where)
            << QStringList{"--install-disk"} << settings.InstallDiskToken << toDesktop;
        QTest::addRow("update disk %s", where)
            << QStringList{"--update-disk"} << settings.UpdateDiskToken << toDesktop;
        // Characters with a meaning in a URL must arrive escaped: the space as %20, # as %23, ? as
        // %3F and / as %2F. Unescaped, the last three would end the path or split it into more
        // segments.
        QTest::addRow("token %s", where)
            << QStringList{"--token", "a b#c?d/e"} << "a%20b%23c%3Fd%2Fe" << toDesktop;
    }
    QTest::newRow("quiet token, short output option")
        << QStringList{"-q", "--token=pv_x"} << "pv_x" << false;
}

// The sources request what the window's buttons request, from the update
// server the program was built for. That server cannot be reached from a
// test, so the test server stands in as the user's proxy, which sees the
// whole address.
void TestKorvaneFetch::sources()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, packageName);
    QFETCH(bool, toDesktop);
#ifdef Q_OS_WIN
    if (!korvane::test::RunningUnderWine())
        QSKIP("would change this user's own proxy and desktop settings; under Wine they are the "
              "test prefix's");
#endif

    // A client sends a proxy the whole address in the request line, so the reply is registered
    // under the full address and not under a path. This needs a plain http server address, as for
    // https a client would ask the proxy for a tunnel with CONNECT.
    const QByteArray address =
        (korvane::CompiledSettings().ServerAddress + "/updates/" + packageName + ".zip").toUtf8();
    // The package name is part of the content, so the stored file can be told from another row's
    // package.
    const QByteArray package = korvane::test::ZipPackage("package " + packageName.toUtf8());
    LocalHttpServer proxy;
    proxy.setReply(address, Reply::ok(package));
    TestFolder folder;
    // The space and the umlaut check that the desktop's path survives quoting and encoding. The
    // folder is created for both destinations, as both run with the moved desktop.
    const QString desktop = folder.filePath(QString::fromUtf8("home/Schreibtisch Übersicht"));
    const QString stored = toDesktop ? desktop + "/zuzozarir.zip" : folder.filePath("out.zip");
    QVERIFY(QDir().mkpath(desktop));

    QProcess process;
    // Both settings must be in place before Run() starts the process, and the two objects live
    // until after it has ended.
    const SystemProxySetting proxySetting(process, proxy.port());
    QVERIFY(proxySetting.isSet());
    const MovedDesktop movedDesktop(process, desktop);
    QVERIFY(movedDesktop.isSet());
    // Makes sure that the file read at the end was stored by this run.
    QFile::remove(stored);
    // Without --output the program has to find the desktop and choose the file name itself.
    const Finished fetch =
        Run(process, toDesktop ? arguments : arguments + QStringList{"--output", stored});

    // Compared before the exit code, so that a failing run shows its message in the test log.
    QCOMPARE(fetch.err, QByteArray());
    QCOMPARE(fetch.exitCode, 0);
    // One request is enough: the program must neither ask twice nor fetch anything else through
    // the proxy.
    QCOMPARE(proxy.requestCount(), 1);
    const QByteArray request = proxy.requests().constFirst();
    QVERIFY2(request.startsWith("GET " + address + " HTTP/1.1\r\n"), request.constData());
    QFile file(stored);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), package);
}

void TestKorvaneFetch::arguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out"); // its beginning
    QTest::addColumn<QByteArray>("err");

    // The first two lines of the help text. The test compares just the beginning, so the option
    // list after them may change freely.
    const QByteArray usage = kUsageLine + kLineEnd + "       korvane-fetch URL OUTPUT_PATH";
    // Builds the whole expected error output: the reason after the program's name, then the first
    // usage line alone, without the second one that help prints.
    const auto refused = [](const char* reason) {
        return "korvane-fetch: " + QByteArray(reason) + kLineEnd + kUsageLine + kLineEnd;
    };
    QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << QByteArray();
    // Help wins over a source given with it, and nothing is downloaded.
    QTest::newRow("-h before a source")
        << QStringList{"-h", "--install-disk"} << 0 << usage << QByteArray();
    QTest::newRow("--version") << QStringList{"--version"} << 0
                               << "korvane-fetch " KORVANE_VERSION + QByteArray(kLineEnd)
                               << QByteArray();
    QTest::newRow("unknown option") << QStringList{"--install-disk", "--bogus"} << 2 << QByteArray()
                                    << refused("Unknown option 'bogus'.");
    QTest::newRow("missing token")
        << QStringList{"--token"} << 2 << QByteArray() << refused("Missing value after '--token'.");
    QTest::newRow("two sources") << QStringList{"--install-disk", "--token", "x"} << 2
                                 << QByteArray() << refused("Choose one source only.");
    // Repeating the same option counts as a second source; the later token does not silently
    // replace the first.
    QTest::newRow("two tokens") << QStringList{"--token", "x", "--token", "y"} << 2 << QByteArray()
                                << refused("Choose one source only.");
    QTest::newRow("no source") << QStringList{"-q"} << 2 << QByteArray()
                               << refused("Choose a source: --install-disk, --update-disk or "
                                          "--token TOKEN.");
    QTest::newRow("URL without a path")
        << QStringList{"http://127.0.0.1:9/p.zip"} << 2 << QByteArray()
        << refused("Give both a URL and an output path, or a source option.");
    QTest::newRow("source and a URL")
        << QStringList{"--update-disk", "http://127.0.0.1:9/p.zip"} << 2 << QByteArray()
        << refused("Unexpected argument 'http://127.0.0.1:9/p.zip'.");
    // An empty path is told apart from a missing option, which would store the package on the
    // desktop.
    QTest::newRow("empty output") << QStringList{"--update-disk", "-o", ""} << 2 << QByteArray()
                                  << refused("The output path is empty.");
}

// Help and version go to standard output; a wrong command line is refused
// before anything is fetched.
void TestKorvaneFetch::arguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    QProcess process;
    const Finished fetch = Run(process, arguments);
    QCOMPARE(fetch.exitCode, exitCode);
    // An empty expectation demands empty output. It needs its own case because startsWith() with
    // an empty array is true for any text.
    QVERIFY2(out.isEmpty() ? fetch.out.isEmpty() : fetch.out.startsWith(out),
             fetch.out.constData());
    QCOMPARE(fetch.err, err);
}

// A failure's message names the path as the user typed it, non-ASCII
// letters included, in the encoding that a script on this platform reads.
void TestKorvaneFetch::messageWithNonAsciiPath()
{
    LocalHttpServer server;
    server.setReply("/p.zip", Reply::ok(korvane::test::ZipPackage("p")));
    TestFolder folder;
    // The folders "Übersicht/fehlt" are never created, so the download fails on the path although
    // the server's package is sound. Native separators make the argument look the way the message
    // has to repeat it.
    const QString target =
        QDir::toNativeSeparators(folder.filePath(QString::fromUtf8("Übersicht/fehlt/p.zip")));

    QProcess process;
    const Finished fetch = Run(process, {server.url("/p.zip"), target});
    QCOMPARE(fetch.exitCode, 1);
    QCOMPARE(korvane::test::ScriptText(fetch.err),
             "Cannot create file \"" + target + "\". " +
                 korvane::test::SystemText(korvane::test::SystemError::PathNotFound) + "." +
                 kLineEnd);
}

void TestKorvaneFetch::progressOnTerminal_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("drawn");
    QTest::newRow("drawn") << QStringList() << true;
    QTest::newRow("--quiet") << QStringList{"--quiet"} << false;
    QTest::newRow("-q") << QStringList{"-q"} << false;
}

// Gives the program a pseudo-terminal as its standard error and inspects what it draws there while
// a slow download runs.
void TestKorvaneFetch::progressOnTerminal()
{
#ifdef Q_OS_WIN
    QSKIP("a pseudo-terminal is a Linux test fixture");
#else
    QFETCH(QStringList, options);
    QFETCH(bool, drawn);
    // 1 MiB, headers included, in eight pieces 150 ms apart: long enough for
    // several redraws.
    LocalHttpServer server;
    // The size of an empty package is the overhead of the ZIP format, here taken off the content
    // so that the total is 1,048,576 bytes. This works as long as ZipPackage stores the bytes
    // uncompressed and its overhead does not depend on them.
    const QByteArray package = korvane::test::ZipPackage(
        QByteArray(1024 * 1024 - korvane::test::ZipPackage({}).size(), 'k'));
    // The announced length gives the program a total, without which it could show neither a
    // percentage nor the time left.
    server.setReply("/slow.zip", Reply::paced(package, 8, 150, Reply::Length::Announced));
    TestFolder folder;

    int terminal = -1;
    int child = -1;
    QVERIFY(openpty(&terminal, &child, nullptr, nullptr, nullptr) == 0);
    QProcess fetch;
    // Runs in the child process after QProcess has set up its own channels, so the terminal
    // replaces the pipe for standard error.
    fetch.setChildProcessModifier([child] { dup2(child, STDERR_FILENO); });
    fetch.start(korvane::test::BuildFile(KORVANE_FETCH_PATH),
                options + QStringList{server.url("/slow.zip"), folder.filePath("out.zip")});
    // The terminal is read after the program has ended, so everything it draws must fit into the
    // pseudo-terminal's buffer; otherwise it would block while writing and this wait would time
    // out.
    QVERIFY(korvane::test::WaitForProcessEnd(fetch, 30000));
    // Must come before the loop: while this process holds the child's end open, read() would wait
    // for more once the buffer is empty. With the last copy closed, Linux reports an error
    // instead, and the loop ends on the negative count.
    close(child);
    QByteArray shown;
    char buffer[4096];
    for (ssize_t count; (count = read(terminal, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, count);
    close(terminal);

    QCOMPARE(fetch.exitCode(), 0);
    QCOMPARE(folder.read("out.zip"), package);
    // With --quiet or -q not a single byte may reach the terminal, not even the erasing line.
    if (!drawn) {
        QCOMPARE(shown, QByteArray());
        return;
    }
    const QList<QByteArray> redraws = shown.split('\r');
    // Each redraw with a percentage adds one % sign, so three of them show that the line was
    // updated during the download and not just at its end.
    QVERIFY2(shown.count('%') >= 3, shown.constData());
    QVERIFY(shown.contains("100%  1.0 MiB of 1.0 MiB"));
    QVERIFY(shown.contains("KiB/s") || shown.contains("MiB/s"));
    QVERIFY(shown.contains(" left"));
    // Erased at the end: the last thing drawn is a line of blanks.
    QVERIFY(shown.endsWith('\r'));
    // The text ends in a carriage return, so split() yields an empty last piece and the one before
    // it is the last line drawn: "100%\r   \r" gives "100%", "   " and "". The check above
    // guarantees at least two pieces.
    QVERIFY(redraws.at(redraws.size() - 2).trimmed().isEmpty());
#endif
}

void TestKorvaneFetch::interrupted_data()
{
    QTest::addColumn<QString>("interruption");
    QTest::addColumn<int>("signal");     // that the process ends by, on Linux
    QTest::addColumn<QString>("volume"); // "" for the local disk

#ifdef Q_OS_WIN
    QTest::newRow("Ctrl-C") << "Ctrl-C" << 0 << QString();
    QTest::newRow("Ctrl-Break") << "Ctrl-Break" << 0 << QString();
#else
    for (const QString& volume : {QString(), QStringLiteral("fuse-volume")}) {
        const QString where = volume.isEmpty() ? QStringLiteral("local disk") : volume;
        QTest::addRow("Ctrl-C, %s", qPrintable(where)) << "Ctrl-C" << SIGINT << volume;
        QTest::addRow("SIGTERM, %s", qPrintable(where)) << "SIGTERM" << SIGTERM << volume;
        QTest::addRow("SIGHUP, %s", qPrintable(where)) << "SIGHUP" << SIGHUP << volume;
    }
#endif
}

// Interrupted on a terminal mid-download, korvane-fetch stops it: the
// progress line is erased, one line says what happened, the part file goes
// (on a FUSE folder it has a name) and the earlier copy stays byte for byte;
// then it ends killed by the signal, as a shell expects. Ctrl-C is typed on
// the terminal, so that its line discipline sends SIGINT.
void TestKorvaneFetch::interrupted()
{
#ifdef Q_OS_WIN
    interruptedOnWindows();
#else
    QFETCH(QString, interruption);
    QFETCH(int, signal);
    QFETCH(QString, volume);

    std::optional<TestFolder> folder;
    if (volume.isEmpty()) {
        folder.emplace();
    } else {
        const QString path = korvane::test::BuildFile(volume.toUtf8().constData());
        if (!QFile::exists(path + "/mounted"))
            QSKIP("the build machine could not mount this volume");
        folder.emplace(path);
    }
    const QByteArray earlier = korvane::test::RandomZipPackage(100000);
    folder->write("out.zip", earlier);
    // 2 MiB in 40 pieces 100 ms apart: four seconds, of which the
    // interruption takes the rest.
    LocalHttpServer server;
    server.setReply("/slow.zip", Reply::paced(korvane::test::RandomZipPackage(2 * 1024 * 1024), 40,
                                              100, Reply::Length::Announced));

    const QList<QByteArray> arguments = {
        QFile::encodeName(korvane::test::BuildFile(KORVANE_FETCH_PATH)),
        server.url("/slow.zip").toUtf8(), QFile::encodeName(folder->filePath("out.zip"))};
    std::vector<char*> argv;
    for (const QByteArray& argument : arguments)
        argv.push_back(const_cast<char*>(argument.constData()));
    argv.push_back(nullptr);
    // The terminal becomes the child's controlling terminal and all three
    // of its standard streams.
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    QVERIFY(child >= 0);
    if (child == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    QByteArray shown;
    bool interrupted = false;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000) {
        pollfd ready{terminal, POLLIN, 0};
        if (poll(&ready, 1, 50) > 0) {
            char buffer[4096];
            const ssize_t count = read(terminal, buffer, sizeof buffer);
            if (count <= 0)
                break; // the child has ended, and the terminal with it
            shown.append(buffer, count);
        }
        // Once the line has been drawn a few times.
        if (!interrupted && shown.count('%') >= 3) {
            interrupted = true;
            if (interruption == "Ctrl-C")
                QCOMPARE(write(terminal, "\x03", 1), ssize_t(1));
            else
                QCOMPARE(kill(child, signal), 0);
        }
    }
    int status = 0;
    const pid_t ended = waitpid(child, &status, 0);
    close(terminal);

    QVERIFY2(interrupted, shown.constData());
    QCOMPARE(ended, child);
    QVERIFY2(WIFSIGNALED(status), qPrintable(QString::number(status)));
    QCOMPARE(WTERMSIG(status), signal);
    // The terminal echoes Ctrl-C as "^C" after the line, as it does in a
    // shell; the line's erasure covers what the line itself drew.
    shown.replace("^C", "");
    const QByteArray message = "The download was stopped; the earlier \"" +
                               QFile::encodeName(QStringLiteral("out.zip")) +
                               "\" is unchanged.\r\n";
    QVERIFY2(shown.endsWith(message), shown.constData());
    QCOMPARE(shown.count('\n'), 1);
    const QList<QByteArray> redraws = shown.chopped(message.size()).split('\r');
    // "... \r<last line>\r<blanks>\r": the blanks cover the last line.
    QVERIFY(redraws.size() >= 4);
    const QByteArray blanks = redraws.at(redraws.size() - 2);
    const QByteArray last = redraws.at(redraws.size() - 3);
    QVERIFY2(last.contains('%'), last.constData());
    QVERIFY(blanks.trimmed().isEmpty());
    QVERIFY(blanks.size() >= last.trimmed().size());
    QVERIFY(redraws.last().isEmpty());
    QCOMPARE(folder->entries(), QStringList{"out.zip"});
    QCOMPARE(folder->read("out.zip"), earlier);
#endif
}

#ifdef Q_OS_WIN
namespace {

// Keeps the test itself alive when Ctrl-C goes to every program of its
// console.
BOOL WINAPI KeepRunning(DWORD event)
{
    return event == CTRL_C_EVENT ? TRUE : FALSE;
}

} // namespace

// On Windows the interruption reaches korvane-fetch through the console it
// shares with the test: Ctrl-C goes to every program of the console,
// Ctrl-Break to the process group korvane-fetch was started in. Standard
// error is a pipe here, so no progress line is drawn; the message is the
// one line on it.
void TestKorvaneFetch::interruptedOnWindows()
{
    QFETCH(QString, interruption);
    if (interruption == "Ctrl-Break")
        KORVANE_SKIP_UNDER_WINE("Wine 8 cannot generate Ctrl-Break: GenerateConsoleCtrlEvent "
                                "answers ERROR_INVALID_HANDLE");
    // Wine gives a program a console only on a terminal, which the test
    // tst_korvanefetch_console gives it.
    if (!GetConsoleWindow())
        QSKIP("no console to interrupt korvane-fetch through");

    TestFolder folder;
    const QByteArray earlier = korvane::test::RandomZipPackage(100000);
    folder.write("out.zip", earlier);
    LocalHttpServer server;
    server.setReply("/slow.zip", Reply::paced(korvane::test::RandomZipPackage(2 * 1024 * 1024), 40,
                                              100, Reply::Length::Announced));
    QProcess fetch;
    if (interruption == "Ctrl-Break")
        fetch.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* arguments) {
            arguments->flags |= CREATE_NEW_PROCESS_GROUP;
        });
    fetch.start(korvane::test::BuildFile(KORVANE_FETCH_PATH),
                {server.url("/slow.zip"), folder.filePath("out.zip")});
    QVERIFY(fetch.waitForStarted());
    // Some of the body in, the part file open.
    QTRY_VERIFY_WITH_TIMEOUT(server.bytesSent() > 200 * 1024, 20000);
    QVERIFY(SetConsoleCtrlHandler(KeepRunning, TRUE));
    const BOOL sent = interruption == "Ctrl-C"
                          ? GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)
                          : GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, DWORD(fetch.processId()));
    const DWORD error = GetLastError();
    const bool ended = korvane::test::WaitForProcessEnd(fetch, 20000);
    SetConsoleCtrlHandler(KeepRunning, FALSE);

    QVERIFY2(sent, qPrintable(QString::number(error)));
    QVERIFY(ended);
    // The code that Windows' own handling would have ended it with; Qt
    // calls an exit code that high a crash.
    QCOMPARE(quint32(fetch.exitCode()), quint32(STATUS_CONTROL_C_EXIT));
    QCOMPARE(fetch.readAllStandardError(),
             QByteArray("The download was stopped; the earlier \"out.zip\" is unchanged.") +
                 kLineEnd);
    QCOMPARE(folder.entries(), QStringList{"out.zip"});
    QCOMPARE(folder.read("out.zip"), earlier);
}
#endif

QTEST_GUILESS_MAIN(TestKorvaneFetch)
#include "tst_korvanefetch.moc"
