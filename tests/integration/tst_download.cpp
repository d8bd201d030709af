#include "BuildFile.h"
#include "DownloadError.h"
#include "FileFixtures.h"
#include "LargestPlainEntry.h"
#include "LocalHttpServer.h"
#include "PackageAddress.h"
#include "PackageDownload.h"
#include "SystemText.h"
#include "TestFolder.h"
#include "Wine.h"
#include "ZipPackage.h"
#include "platform/PartFile.h"
#include "platform/SleepBlock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTest>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#ifdef Q_OS_WIN
#include "platform/ZoneIdentifier.h"
#else
#include <sys/xattr.h>
#include <unistd.h>
#endif

using korvane::DownloadSource;
using korvane::TransferLimits;
using korvane::test::LocalHttpServer;
using korvane::test::Reply;
using korvane::test::SystemError;
using korvane::test::SystemText;
using korvane::test::TestFolder;
using korvane::test::ZipPackage;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(Reply)
Q_DECLARE_METATYPE(SystemError)
Q_DECLARE_METATYPE(std::optional<std::uint64_t>)

namespace {

const QByteArray kEarlier = "earlier package";
const QByteArray kPackage = ZipPackage("package");
const TransferLimits kTestLimits{2000ms, 1000ms};
const QString kNotAPackage = "The server's answer is not a complete ZIP package";
const QString kWebPage = "The server sent a web page instead of the package; if this network asks "
                         "you to sign in, sign in and try again";
const QString kDamaged = "The package arrived damaged: its contents do not match their checksums";

QString CannotCreate(const QString& path, SystemError error)
{
    return "Cannot create file \"" + QDir::toNativeSeparators(path) + "\". " + SystemText(error);
}

} // namespace

class TestDownload : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void requestIsExact();
    void tokenOnTheWire_data();
    void tokenOnTheWire();
    void replacesEarlierCopy();
    void bodies_data();
    void bodies();
    void wholeArchivesOnly_data();
    void wholeArchivesOnly();
    void largestPlainEntry_data();
    void largestPlainEntry();

    void redirectChainOfFive();
    void foldedHeaderAfterRedirect();
    void sixthRedirectFails();
    void redirectAboveRootFails();
    void cookiesStayInTheirChain();
    void progress_data();
    void progress();

    void failingAnswers_data();
    void failingAnswers();
    void locationIsEscapedOnTheWire();
    void unreachableServers_data();
    void unreachableServers();
    void targetCannotBeCreated_data();
    void targetCannotBeCreated();
    void directoryAtTargetSurvives();
    void symbolicLinkAtTargetIsReplaced();
    void earlierCopyHeldOpen_data();
    void earlierCopyHeldOpen();
    void earlierCopyHeldForAMoment();
    void earlierCopyNeverLeftAside();
    void stalePartFilesAreRemoved();
    void earlierCopyLeftAsideComesBack();
    void packageThatCannotFit_data();
    void packageThatCannotFit();
    void failedFlushBehindIsNeverLost();
    void awakeWhileDownloading();
    void originMark_data();
    void originMark();
    void originMarkOfEarlierCopyStays();
    void stopped_data();
    void stopped();

private:
    QString target() const { return folder_->filePath("zuzozarir.zip"); }
    // Runs a download; returns its error message, or an empty string.
    QString download(const QString& address);
    // A failing download must leave the earlier copy as it was and nothing else.
    void expectFailure(const QString& address, const QString& message);

    std::unique_ptr<LocalHttpServer> server_;
    std::unique_ptr<TestFolder> folder_;
};

void TestDownload::init()
{
    server_ = std::make_unique<LocalHttpServer>();
    folder_ = std::make_unique<TestFolder>();
}

void TestDownload::cleanup()
{
    korvane::platform::RefuseReservationsForTesting(false);
    korvane::platform::FailFlushesBehindForTesting(false);
    korvane::platform::FailPartRenamesForTesting(0, false);
    server_.reset();
    folder_.reset();
}

QString TestDownload::download(const QString& address)
{
    try {
        korvane::DownloadPackage(address, target(), kTestLimits);
        return {};
    } catch (const korvane::DownloadError& error) {
        return QString::fromStdString(error.what());
    }
}

void TestDownload::expectFailure(const QString& address, const QString& message)
{
    folder_->write("zuzozarir.zip", kEarlier);
    QCOMPARE(download(address), message);
    QCOMPARE(folder_->entries(), QStringList{"zuzozarir.zip"});
    QCOMPARE(folder_->read("zuzozarir.zip"), kEarlier);
}

void TestDownload::requestIsExact()
{
    server_->setReply("/updates/a.zip", Reply::ok(kPackage));
    QCOMPARE(download(server_->url("/updates/a.zip")), QString());
    QCOMPARE(folder_->read("zuzozarir.zip"), kPackage);
    QCOMPARE(server_->requests(), QList<QByteArray>{"GET /updates/a.zip HTTP/1.1\r\n"
                                                    "Host: 127.0.0.1:" +
                                                    QByteArray::number(server_->port()) +
                                                    "\r\n"
                                                    "User-Agent: Embarcadero URI Client/1.0\r\n"
                                                    "\r\n"});
}

void TestDownload::tokenOnTheWire_data()
{
    QTest::addColumn<QString>("token");
    QTest::addColumn<QByteArray>("requestLine");

    QTest::newRow("space") << "a b" << QByteArray("GET /updates/a%20b.zip HTTP/1.1");
    QTest::newRow("number sign") << "a#b" << QByteArray("GET /updates/a%23b.zip HTTP/1.1");
    QTest::newRow("question mark") << "a?b" << QByteArray("GET /updates/a%3Fb.zip HTTP/1.1");
    QTest::newRow("slash") << "../a" << QByteArray("GET /updates/..%2Fa.zip HTTP/1.1");
    QTest::newRow("percent") << "%41" << QByteArray("GET /updates/%2541.zip HTTP/1.1");
    QTest::newRow("non-ascii") << QString::fromUtf8("ü")
                               << QByteArray("GET /updates/%C3%BC.zip HTTP/1.1");
    QTest::newRow("empty") << QString() << QByteArray("GET /updates/.zip HTTP/1.1");
    QTest::newRow("blanks kept") << " a " << QByteArray("GET /updates/%20a%20.zip HTTP/1.1");
}

void TestDownload::tokenOnTheWire()
{
    QFETCH(QString, token);
    QFETCH(QByteArray, requestLine);

    const korvane::Settings settings{server_->baseUrl(), "install", "update"};
    download(korvane::PackageAddress(DownloadSource::Token, token, settings));
    QCOMPARE(server_->requestCount(), 1);
    const QByteArray request = server_->requests().constFirst();
    QCOMPARE(request.left(request.indexOf("\r\n")), requestLine);
}

void TestDownload::replacesEarlierCopy()
{
    folder_->write("zuzozarir.zip", kEarlier);
    const QByteArray first = ZipPackage("first");
    const QByteArray second = ZipPackage("second, longer");
    server_->setReply("/a.zip", Reply::ok(first));
    QCOMPARE(download(server_->url("/a.zip")), QString());
    QCOMPARE(folder_->read("zuzozarir.zip"), first);
    server_->setReply("/a.zip", Reply::ok(second));
    QCOMPARE(download(server_->url("/a.zip")), QString());
    QCOMPARE(folder_->read("zuzozarir.zip"), second);
    QCOMPARE(folder_->entries(), QStringList{"zuzozarir.zip"});
    // The hidden temporary file's place is taken by a file the user sees.
    QVERIFY(!QFileInfo(target()).isHidden());
}

void TestDownload::bodies_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QByteArray>("stored");

    const QByteArray large = korvane::test::RandomZipPackage(6 * 1024 * 1024 + 5);
    QTest::newRow("several megabytes") << Reply::ok(large) << large;
    const qsizetype half = kPackage.size() / 2;
    QTest::newRow("chunked") << Reply()
                                    .send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                          QByteArray::number(half, 16) + "\r\n" +
                                          kPackage.left(half) + "\r\n")
                                    .pause(50)
                                    .send(QByteArray::number(kPackage.size() - half, 16) + "\r\n" +
                                          kPackage.mid(half) + "\r\n0\r\n\r\n")
                             << kPackage;
    QTest::newRow("ends at close")
        << Reply().send("HTTP/1.0 200 OK\r\n\r\n" + kPackage).close() << kPackage;
    QTest::newRow("after 100 Continue")
        << Reply().send("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: " +
                        QByteArray::number(kPackage.size()) + "\r\n\r\n" + kPackage)
        << kPackage;
    // Korvane asks for no compression, so it undoes none.
    QTest::newRow("compressed body kept as sent")
        << Reply::ok(kPackage, "Content-Encoding: gzip\r\n") << kPackage;
}

void TestDownload::bodies()
{
    QFETCH(Reply, reply);
    QFETCH(QByteArray, stored);
    folder_->write("zuzozarir.zip", kEarlier);
    server_->setReply("/p.zip", reply);
    QCOMPARE(download(server_->url("/p.zip")), QString());
    QCOMPARE(folder_->entries(), QStringList{"zuzozarir.zip"});
    QCOMPARE(folder_->read("zuzozarir.zip"), stored);
}

namespace {

// A 200 answer with `body`, framed by its Content-Length or ended by closing
// the connection, which is all a server that announces no length gives.
Reply Framed(const QByteArray& body, const QByteArray& contentType, bool announced)
{
    const QByteArray type = contentType.isEmpty() ? "" : "Content-Type: " + contentType + "\r\n";
    if (announced)
        return Reply::ok(body, type);
    return Reply().send("HTTP/1.1 200 OK\r\nConnection: close\r\n" + type + "\r\n" + body).close();
}

// One row for each framing: `message` empty for a body that must be stored.
void AddFramedRows(const QString& name, const QByteArray& body, const QByteArray& contentType,
                   const QString& message)
{
    for (const bool announced : {true, false}) {
        const QString row = name + (announced ? " / length announced" : " / ended by closing");
        QTest::newRow(qPrintable(row)) << Framed(body, contentType, announced) << message
                                       << (message.isEmpty() ? body : QByteArray());
    }
}

const QByteArray kSignInPage =
    "<!DOCTYPE html>\n<html><body>Sign in to use this network</body></html>";

} // namespace

void TestDownload::wholeArchivesOnly_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("message"); // empty where the body is stored
    QTest::addColumn<QByteArray>("stored");

    // Every sound archive is stored, every broken or damaged one refused,
    // whatever the framing: a connection cut where no length was announced
    // looks just like the end of the body.
    const QDir fixtures(korvane::test::BuildFile("fixtures/zip"));
    for (const QString& kind :
         {QStringLiteral("sound"), QStringLiteral("broken"), QStringLiteral("damaged")}) {
        for (const QString& file : QDir(fixtures.filePath(kind)).entryList(QDir::Files)) {
            const QString name = kind + '/' + QFileInfo(file).completeBaseName();
            const QString message = kind == "sound"         ? QString()
                                    : kind == "damaged"     ? kDamaged
                                    : name == "broken/html" ? kWebPage
                                                            : kNotAPackage;
            AddFramedRows(name, korvane::test::ZipFixture(name), "application/zip", message);
        }
    }
    // Networks that want the user to sign in first answer with their page.
    AddFramedRows("sign-in page as text/html", kSignInPage, "text/html; charset=utf-8", kWebPage);
    AddFramedRows("sign-in page as application/zip", kSignInPage, "application/zip", kWebPage);
    AddFramedRows("<HTML> after a byte-order mark, no Content-Type",
                  "\xEF\xBB\xBF\r\n  <HTML><BODY>Sign in</BODY></HTML>", {}, kWebPage);
    AddFramedRows("text/html that is no page", "Sign in", "TEXT/HTML", kWebPage);
    AddFramedRows("other text", "Sign in", "text/plain", kNotAPackage);
    // What decides is the body: a whole archive is stored however it is labelled.
    AddFramedRows("package labelled text/html", kPackage, "text/html", {});
    QTest::newRow("redirect to a sign-in page")
        << Reply::redirect(302, "/login?from=p.zip") << kWebPage << QByteArray();
    QTest::newRow("no content") << Reply::answer(204, "No Content") << kNotAPackage << QByteArray();
}

void TestDownload::wholeArchivesOnly()
{
    QFETCH(Reply, reply);
    QFETCH(QString, message);
    QFETCH(QByteArray, stored);
    server_->setReply("/p.zip", reply);
    server_->setReply("/login?from=p.zip", Framed(kSignInPage, "text/html", true));
    if (!message.isEmpty()) {
        expectFailure(server_->url("/p.zip"), message);
        return;
    }
    folder_->write("zuzozarir.zip", kEarlier);
    QCOMPARE(download(server_->url("/p.zip")), QString());
    QCOMPARE(folder_->entries(), QStringList{"zuzozarir.zip"});
    QCOMPARE(folder_->read("zuzozarir.zip"), stored);
}

void TestDownload::largestPlainEntry_data()
{
    QTest::addColumn<bool>("deflated");
    QTest::addColumn<bool>("damaged");

    QTest::newRow("stored") << false << false;
    QTest::newRow("stored, bit changed") << false << true;
    QTest::newRow("deflated") << true << false;
    QTest::newRow("deflated, bit changed") << true << true;
}

void TestDownload::largestPlainEntry()
{
    QFETCH(bool, deflated);
    QFETCH(bool, damaged);
    // The server makes the zeros as it sends them.
    const korvane::test::PiecedArchive archive =
        korvane::test::LargestPlainEntry(deflated, damaged);
    const qint64 length = korvane::test::ArchiveLength(archive);
    Reply reply;
    reply.send("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n");
    for (const korvane::test::ArchivePiece& piece : archive) {
        if (const auto* bytes = std::get_if<QByteArray>(&piece))
            reply.send(*bytes);
        else
            reply.zeros(std::get<qint64>(piece));
    }
    server_->setReply("/p.zip", reply);
    if (damaged) {
        expectFailure(server_->url("/p.zip"), kDamaged);
        return;
    }
    QCOMPARE(download(server_->url("/p.zip")), QString());
    QCOMPARE(folder_->entries(), QStringList{"zuzozarir.zip"});
    QCOMPARE(QFileInfo(target()).size(), length);
    // Its ends are the archive's: the directory, and the first header.
    QFile stored(target());
    QVERIFY(stored.open(QIODevice::ReadOnly));
    const QByteArray& head = std::get<QByteArray>(archive.first());
    QCOMPARE(stored.read(qMin<qint64>(head.size(), 4096)), head.left(4096));
    const QByteArray& tail = std::get<QByteArray>(archive.last());
    QVERIFY(stored.seek(length - qMin<qint64>(tail.size(), 4096)));
    QCOMPARE(stored.readAll(), tail.right(4096));
}

void TestDownload::redirectChainOfFive()
{
    // Five redirects, each with another status and another form of Location.
    server_->setReply("/dir/start", Reply::redirect(301, "two?x=1"));
    server_->setReply("/dir/two?x=1", Reply::redirect(302, "./sub/../three"));
    server_->setReply("/dir/three", Reply::redirect(303, "../four#ignored"));
    server_->setReply("/four", Reply::redirect(307, server_->url("/five").toUtf8()));
    server_->setReply(
        "/five",
        Reply::redirect(308, "//127.0.0.1:" + QByteArray::number(server_->port()) + "/six"));
    const QByteArray sixth = ZipPackage("sixth body");
    server_->setReply("/six", Reply::ok(sixth));

    QCOMPARE(download(server_->url("/dir/start")), QString());
    QCOMPARE(folder_->read("zuzozarir.zip"), sixth);
    QCOMPARE(server_->requestCount(), 6);
    for (const QByteArray& request : server_->requests()) {
        QVERIFY(request.startsWith("GET "));
        QVERIFY(request.contains("\r\nUser-Agent: Embarcadero URI Client/1.0\r\n"));
    }
}

void TestDownload::foldedHeaderAfterRedirect()
{
    // Found by fuzzing: after a redirect, a folded header line at the start
    // of the next answer made libcurl read freed memory (seen under ASan).
    // Such a line has nothing to fold onto: the answer is broken.
    server_->setReply("/p.zip", Reply::redirect(302, "/q.zip"));
    server_->setReply(
        "/q.zip", Reply().send("HTTP/1.1 200 OK\r\n folded: x\r\nContent-Length: 4\r\n\r\nbody"));
    expectFailure(server_->url("/p.zip"), "Error receiving data: (8) Weird server reply");
}

void TestDownload::sixthRedirectFails()
{
    const int statuses[] = {300, 301, 302, 303, 307, 308};
    for (int i = 0; i < 6; ++i)
        server_->setReply("/r" + QByteArray::number(i),
                          Reply::redirect(statuses[i], "/r" + QByteArray::number(i + 1)));
    server_->setReply("/r6", Reply::ok("never reached"));
    expectFailure(server_->url("/r0"), "Maximum number of redirections (5) exceeded");
    QCOMPARE(server_->requestCount(), 6);
}

void TestDownload::redirectAboveRootFails()
{
    server_->setReply("/a/b", Reply::redirect(302, "../../x.zip"));
    expectFailure(server_->url("/a/b"), "Invalid relative URL path: \"../../x.zip\"");
    QCOMPARE(server_->requestCount(), 1);
}

void TestDownload::cookiesStayInTheirChain()
{
    server_->setReply("/login",
                      Reply::redirect(302, "/package", "Set-Cookie: session=42; Path=/\r\n"));
    server_->setReply("/package", Reply::ok(kPackage));
    QCOMPARE(download(server_->url("/login")), QString());
    QCOMPARE(download(server_->url("/package")), QString());

    const QList<QByteArray> requests = server_->requests();
    QCOMPARE(requests.size(), 3);
    QVERIFY(!requests[0].contains("Cookie"));
    QVERIFY(requests[1].contains("\r\nCookie: session=42\r\n"));
    QVERIFY(!requests[2].contains("Cookie"));
}

// Final answers outside 200-299: an error, never a stored error page.
static void AddStatusRows()
{
    QTest::newRow("404") << Reply::answer(404, "Not Found", "<html>error page</html>")
                         << "The server answered 404 Not Found";
    QTest::newRow("500") << Reply::answer(500, "Internal Server Error")
                         << "The server answered 500 Internal Server Error";
    QTest::newRow("401 is final") << Reply::answer(401, "Unauthorized", {},
                                                   "WWW-Authenticate: Basic\r\n")
                                  << "The server answered 401 Unauthorized";
    QTest::newRow("redirect without Location")
        << Reply::answer(302, "Found") << "The server answered 302 Found";
    QTest::newRow("redirect with empty Location")
        << Reply::answer(301, "Moved", {}, "Location:  \r\n") << "The server answered 301 Moved";
    QTest::newRow("304 is no redirect")
        << Reply::answer(304, "Not Modified", {}, "Location: /x\r\n")
        << "The server answered 304 Not Modified";
    QTest::newRow("no reason phrase")
        << Reply().send("HTTP/1.1 410 \r\nContent-Length: 0\r\n\r\n") << "The server answered 410";
    // Found by fuzzing: the lone carriage return made a message of two lines.
    QTest::newRow("control characters in the reason phrase")
        << Reply().send("HTTP/1.1 302 Found\r9Location: /x\tz\x7F\r\nContent-Length: 0\r\n\r\n")
        << "The server answered 302 Found 9Location: /x z";
}

// Connections that break, stall or carry no HTTP.
static void AddTransportRows()
{
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
    QTest::newRow("dropped before the header")
        << Reply().close()
        << "Error receiving data: (52) Server returned nothing (no headers, no data)";
    QTest::newRow("dropped inside the header")
        << Reply().send("HTTP/1.1 200 OK\r\nContent-Le").close()
        << "Error receiving data: (56) Failure when receiving data from the peer";
    QTest::newRow("not http") << Reply().send("SSH-2.0-OpenSSH\r\n\r\n").close()
                              << "Error receiving data: (1) Unsupported protocol";
    QTest::newRow("header stalls") << Reply().send("HTTP/1.1 200 OK\r\n").pause(4000)
                                   << "Error receiving data: (28) Timeout was reached";
    QTest::newRow("no answer at all")
        << Reply().pause(4000) << "Error receiving data: (28) Timeout was reached";
    QTest::newRow("dropped in mid-body") << Reply().send(head + "0123456789").pause(100).close()
                                         << "Error reading data: (18) Transferred a partial file";
    QTest::newRow("chunked dropped in mid-body")
        << Reply().send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc").close()
        << "Error reading data: (18) Transferred a partial file";
    QTest::newRow("shorter than Content-Length")
        << Reply().send(head + QByteArray(99, 'x')).close()
        << "Error reading data: (18) Transferred a partial file";
    QTest::newRow("body stalls") << Reply().send(head + "0123456789").pause(4000)
                                 << "Error reading data: (28) Timeout was reached";
}

// Servers that try to exhaust or confuse the client.
static void AddHostileRows()
{
    const QString weird = "Error receiving data: (8) Weird server reply";
    QTest::newRow("one header line of megabytes")
        << Reply().send("HTTP/1.1 200 OK\r\nX-Junk: " + QByteArray(4 << 20, 'j') +
                        "\r\nContent-Length: 2\r\n\r\nok")
        << weird;
    QByteArray lines;
    for (int i = 0; i < 40000; ++i)
        lines += "X-Line-" + QByteArray::number(i) + ": " + QByteArray(90, 'l') + "\r\n";
    QTest::newRow("header of megabytes in short lines")
        << Reply().send("HTTP/1.1 200 OK\r\n" + lines + "Content-Length: 2\r\n\r\nok") << weird;
    Reply trickle;
    trickle.send("HTTP/1.1 200 OK\r\n");
    for (int i = 0; i < 40; ++i)
        trickle.send("X-Slow: " + QByteArray::number(i) + "\r\n").pause(100);
    trickle.send("Content-Length: 2\r\n\r\nok");
    QTest::newRow("header trickling on past the limit")
        << trickle << "Error receiving data: (28) Timeout was reached";
    QTest::newRow("redirect loop")
        << Reply::redirect(302, "/p.zip") << "Maximum number of redirections (5) exceeded";
    QTest::newRow("garbled status code") << Reply().send("HTTP/1.1 2x0 OK\r\n\r\n").close()
                                         << "Error receiving data: (1) Unsupported protocol";
    QTest::newRow("status line not http") << Reply().send("\x16\x03\x01 hello\r\n\r\n").close()
                                          << "Error receiving data: (1) Unsupported protocol";
    QTest::newRow("Location of blanks only")
        << Reply::answer(302, "Found", {}, "Location: \t \r\n") << "The server answered 302 Found";
}

void TestDownload::locationIsEscapedOnTheWire()
{
    server_->setReply("/p.zip", Reply::redirect(302, "/dir/a b\x01\x7f\"<>.zip?q r"));
    expectFailure(server_->url("/p.zip"), "The server answered 404 Not Found");
    const QList<QByteArray> requests = server_->requests();
    QCOMPARE(requests.size(), 2);
    QVERIFY(requests[1].startsWith("GET /dir/a%20b%01%7F%22%3C%3E.zip?q%20r HTTP/1.1\r\n"));
}

void TestDownload::progress_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<std::optional<std::uint64_t>>("total");

    // 640 KiB in ten pieces a tenth of a second apart, behind a redirect
    // whose body must not count.
    const QByteArray package = korvane::test::RandomZipPackage(640 * 1024);
    QTest::newRow("announced length") << Reply::paced(package, 10, 100, Reply::Length::Announced)
                                      << std::optional<std::uint64_t>(package.size());
    QTest::newRow("chunked, no length")
        << Reply::paced(package, 10, 100, Reply::Length::Chunked) << std::optional<std::uint64_t>();
}

void TestDownload::progress()
{
    QFETCH(Reply, reply);
    QFETCH(std::optional<std::uint64_t>, total);

    server_->setReply("/start.zip", Reply::redirect(302, "/p.zip"));
    server_->setReply("/p.zip", reply);
    struct Report
    {
        korvane::TransferProgress progress;
        std::chrono::steady_clock::time_point at;
    };
    QList<Report> reports;
    const auto started = std::chrono::steady_clock::now();
    korvane::DownloadPackage(server_->url("/start.zip"), target(), kTestLimits,
                             [&](const korvane::TransferProgress& progress) {
                                 reports.append({progress, std::chrono::steady_clock::now()});
                             });
    const auto elapsed = std::chrono::steady_clock::now() - started;

    const std::uint64_t size = folder_->read("zuzozarir.zip").size();
    // The content and the archive's own headers.
    QCOMPARE(size, std::uint64_t(640 * 1024 + ZipPackage({}).size()));
    QVERIFY(reports.size() >= 3);
    QCOMPARE(reports.first().progress.received, std::uint64_t(0));
    QCOMPARE(reports.last().progress.received, size);
    for (qsizetype i = 0; i < reports.size(); ++i) {
        QCOMPARE(reports[i].progress.total, total);
        if (i == 0)
            continue;
        QVERIFY(reports[i].progress.received >= reports[i - 1].progress.received);
        // Throttled to ten a second; only the closing report may come sooner.
        // The stamps here trail the engine's own by a little scheduling.
        if (i + 1 < reports.size())
            QVERIFY(reports[i].at - reports[i - 1].at >= korvane::kProgressInterval - 10ms);
    }
    QVERIFY(reports.size() <= elapsed / korvane::kProgressInterval + 2);
}

void TestDownload::failingAnswers_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("message");
    AddStatusRows();
    AddTransportRows();
    AddHostileRows();
}

void TestDownload::failingAnswers()
{
    QFETCH(Reply, reply);
    QFETCH(QString, message);
    server_->setReply("/p.zip", reply);
    expectFailure(server_->url("/p.zip"), message);
}

void TestDownload::unreachableServers_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("message");

    // A port that was free a moment ago has no listener.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const QString closedPort = QString::number(probe.serverPort());
    probe.close();

    QTest::newRow("refused") << "http://127.0.0.1:" + closedPort + "/p.zip"
                             << "Error sending data: (7) Couldn't connect to server";
    QTest::newRow("unresolvable") << "http://korvane-test.invalid/p.zip"
                                  << "Error sending data: (6) Couldn't resolve host name";
    QTest::newRow("invalid address") << "updates/p.zip"
                                     << "Invalid URL: \"updates/p.zip\"";
}

void TestDownload::unreachableServers()
{
    QFETCH(QString, address);
    QFETCH(QString, message);
    expectFailure(address, message);
}

void TestDownload::targetCannotBeCreated_data()
{
    QTest::addColumn<QString>("folder"); // relative to the test folder
    QTest::addColumn<SystemError>("fault");

    QTest::newRow("missing folder") << "missing" << SystemError::PathNotFound;
    QTest::newRow("folder is a file") << "file" << SystemError::NotADirectory;
    QTest::newRow("write-protected folder") << "protected" << SystemError::AccessDenied;
}

void TestDownload::targetCannotBeCreated()
{
    QFETCH(QString, folder);
    QFETCH(SystemError, fault);

    folder_->write("file", "a file");
    QVERIFY(QDir(folder_->path()).mkdir("protected"));
    const korvane::test::WriteProtection protection(folder_->filePath("protected"));
    QVERIFY(protection.active());
    if (folder == "protected") {
        KORVANE_SKIP_UNDER_WINE("Wine does not enforce access control lists");
#ifndef Q_OS_WIN
        if (::geteuid() == 0)
            QSKIP("root writes into write-protected folders");
#endif
    }
    server_->setReply("/p.zip", Reply::ok(kPackage));

    const QString path = folder_->filePath(folder + "/zuzozarir.zip");
    try {
        korvane::DownloadPackage(server_->url("/p.zip"), path, kTestLimits);
        QFAIL("no error");
    } catch (const korvane::DownloadError& error) {
        QCOMPARE(QString::fromStdString(error.what()), CannotCreate(path, fault));
    }
    QCOMPARE(server_->requestCount(), 0);
}

void TestDownload::directoryAtTargetSurvives()
{
    QVERIFY(QDir(folder_->path()).mkpath("zuzozarir.zip/inside"));
    server_->setReply("/p.zip", Reply::ok(kPackage));
    QCOMPARE(download(server_->url("/p.zip")), CannotCreate(target(), SystemError::IsADirectory));
    QCOMPARE(folder_->entries(), QStringList{"zuzozarir.zip"});
    QVERIFY(QFileInfo(folder_->filePath("zuzozarir.zip/inside")).isDir());
}

void TestDownload::symbolicLinkAtTargetIsReplaced()
{
    KORVANE_SKIP_UNDER_WINE("Wine's CreateSymbolicLinkW reports success and makes nothing");
    folder_->write("elsewhere.txt", "not a package");
    if (!korvane::test::MakeSymbolicLink(folder_->filePath("elsewhere.txt"), target()))
        QSKIP("the system refuses to make symbolic links for this user");

    // A failure leaves the link and what it points to alone ...
    QCOMPARE(download(server_->url("/missing.zip")), "The server answered 404 Not Found");
    QVERIFY(QFileInfo(target()).isSymbolicLink());

    // ... and a download puts the package in the link's place, never
    // writing through it.
    server_->setReply("/p.zip", Reply::ok(kPackage));
    QCOMPARE(download(server_->url("/p.zip")), QString());
    QVERIFY(!QFileInfo(target()).isSymbolicLink());
    QCOMPARE(folder_->read("zuzozarir.zip"), kPackage);
    QCOMPARE(folder_->read("elsewhere.txt"), QByteArray("not a package"));
    QCOMPARE(folder_->entries(), (QStringList{"elsewhere.txt", "zuzozarir.zip"}));
}

void TestDownload::earlierCopyHeldOpen_data()
{
    QTest::addColumn<bool>("shared");
    QTest::addColumn<bool>("replaced");
    QTest::addColumn<SystemError>("fault"); // when not replaced

    // A viewer that shares the file lets it be replaced; on Windows one that
    // does not share it keeps the earlier copy in place. Linux never locks
    // a file against being replaced.
    QTest::newRow("shared") << true << true << SystemError::FileInUse;
#ifdef Q_OS_WIN
    QTest::newRow("not shared") << false << false << SystemError::FileInUse;
#else
    QTest::newRow("not shared") << false << true << SystemError::FileInUse;
#endif
}

void TestDownload::earlierCopyHeldOpen()
{
    QFETCH(bool, shared);
    QFETCH(bool, replaced);
    QFETCH(SystemError, fault);

    folder_->write("zuzozarir.zip", kEarlier);
    server_->setReply("/p.zip", Reply::ok(kPackage));
    {
        const korvane::test::OpenElsewhere viewer(target(), shared);
        QVERIFY(viewer.isOpen());
        QCOMPARE(download(server_->url("/p.zip")),
                 replaced ? QString() : CannotCreate(target(), fault));
        // The program that holds the file open still reads what it opened.
        QCOMPARE(viewer.readAll(), kEarlier);
    }
    QCOMPARE(folder_->read("zuzozarir.zip"), replaced ? kPackage : kEarlier);
    // Once that program lets go, nothing else is left.
    QCOMPARE(folder_->entries(), QStringList{"zuzozarir.zip"});
}

void TestDownload::earlierCopyHeldForAMoment()
{
#ifndef Q_OS_WIN
    QSKIP("Linux never locks a file against being replaced");
#else
    // A virus scanner, or another download that has just put its package in
    // place, holds the earlier copy without sharing it, and lets go half a
    // second later: well after this small package has arrived.
    folder_->write("zuzozarir.zip", kEarlier);
    server_->setReply("/p.zip", Reply::ok(kPackage));
    auto viewer = std::make_unique<korvane::test::OpenElsewhere>(target(), false);
    QVERIFY(viewer->isOpen());
    const std::jthread letGo([&viewer] {
        std::this_thread::sleep_for(500ms);
        viewer.reset();
    });
    QCOMPARE(download(server_->url("/p.zip")), QString());
    QCOMPARE(folder_->read("zuzozarir.zip"), kPackage);
    QCOMPARE(folder_->entries(), QStringList{"zuzozarir.zip"});
#endif
}

void TestDownload::earlierCopyNeverLeftAside()
{
#ifndef Q_OS_WIN
    QSKIP("Linux never moves the earlier copy aside");
#else
    // A viewer that shares the earlier copy has it step aside for the new
    // package. Here the new package's rename then fails, and so does the
    // move back; the next try finds the name free and takes it.
    folder_->write("zuzozarir.zip", kEarlier);
    server_->setReply("/p.zip", Reply::ok(kPackage));
    {
        const korvane::test::OpenElsewhere viewer(target(), true);
        QVERIFY(viewer.isOpen());
        korvane::platform::FailPartRenamesForTesting(2, true);
        QCOMPARE(download(server_->url("/p.zip")), QString());
        QCOMPARE(viewer.readAll(), kEarlier);
    }
    QCOMPARE(folder_->read("zuzozarir.zip"), kPackage);
    // The earlier copy went with the download that replaced it, not later.
    QCOMPARE(folder_->entries(), QStringList{"zuzozarir.zip"});
#endif
}

void TestDownload::stalePartFilesAreRemoved()
{
    // What killed downloads into this target left behind ...
    const QStringList stale{".zuzozarir.zip.1x2y3z.part", ".zuzozarir.zip.k9.part.old"};
    // ... a download that is still running ...
    const QString live = ".zuzozarir.zip.a1b2c3.part";
    // ... and files that only look alike, which are not Korvane's to remove.
    const QStringList others{".other.zip.1x2y3z.part", ".zuzozarir.zip.part",
                             "zuzozarir.zip.1x2y3z.part", ".zuzozarir.zip.1X2Y.part",
                             ".zuzozarir.zip.1x2y3z.partial"};
    for (const QString& name : stale + others + QStringList{live})
        folder_->write(name, "part");
    const korvane::test::HeldByLiveDownload running(folder_->filePath(live));
    QVERIFY(running.isHeld());

    server_->setReply("/p.zip", Reply::ok(kPackage));
    QCOMPARE(download(server_->url("/p.zip")), QString());
    QStringList expected = others + QStringList{live, "zuzozarir.zip"};
    expected.sort();
    QCOMPARE(folder_->entries(), expected);
    QCOMPARE(folder_->read(live), QByteArray("part"));
}

void TestDownload::earlierCopyLeftAsideComesBack()
{
#ifdef Q_OS_WIN
    // A download killed after the earlier copy stepped aside for the new one
    // (another program held it), before the new one took its name.
    folder_->write(".zuzozarir.zip.q7.part.old", kEarlier);
    QCOMPARE(download(server_->url("/missing.zip")), "The server answered 404 Not Found");
    QCOMPARE(folder_->entries(), QStringList{"zuzozarir.zip"});
    QCOMPARE(folder_->read("zuzozarir.zip"), kEarlier);
#else
    QSKIP("only Windows moves an earlier copy aside");
#endif
}

void TestDownload::packageThatCannotFit_data()
{
    QTest::addColumn<bool>("reservable");

    QTest::newRow("room reserved first") << true;
    QTest::newRow("file system cannot reserve") << false;
}

void TestDownload::packageThatCannotFit()
{
    QFETCH(bool, reservable);

    const QString volume = korvane::test::BuildFile("small-volume");
    if (!QFile::exists(volume + "/mounted"))
        QSKIP("no small volume to fill: the build machine could not mount one");
    folder_ = std::make_unique<TestFolder>(volume);
    // 64 MiB announced and sent at once, for a volume of 1 MiB.
    constexpr qint64 kBig = 64 * 1024 * 1024;
    server_->setReply("/big.zip", Reply::ok(ZipPackage(QByteArray(kBig, 'b'))));
    korvane::platform::RefuseReservationsForTesting(!reservable);

    if (reservable)
        KORVANE_SKIP_UNDER_WINE("Wine reserves no room for a file: FileAllocationInfo answers "
                                "ERROR_CALL_NOT_IMPLEMENTED");
    if (reservable) {
        // Refused as soon as the header arrives: of the body, no more went
        // out than the sockets' buffers took before the download let go.
        expectFailure(server_->url("/big.zip"), CannotCreate(target(), SystemError::NoSpace));
        QVERIFY2(server_->bytesSent() < kBig / 4,
                 qPrintable(QString::number(server_->bytesSent())));
    } else {
        // Without a reservation the disk fills up on the way, as it always did.
        expectFailure(server_->url("/big.zip"), "Stream write error");
    }
}

void TestDownload::failedFlushBehindIsNeverLost()
{
#ifdef Q_OS_WIN
    QSKIP("Windows flushes only before the package takes the target's place");
#endif
    // A flush behind every write, each failing. The system would report a
    // failed flush to that flush alone: the download must end at the next
    // write, long before the body does, and the flush before the commit
    // must never succeed after it.
    const QByteArray package = korvane::test::RandomZipPackage(16 * 1024 * 1024);
    server_->setReply("/slow.zip", Reply::paced(package, 64, 20, Reply::Length::Announced));
    korvane::platform::FailFlushesBehindForTesting(true);
    expectFailure(server_->url("/slow.zip"), "Stream write error");
    QCOMPARE_LT(server_->bytesSent(), package.size() / 2);

    korvane::platform::FailFlushesBehindForTesting(false);
    QCOMPARE(download(server_->url("/slow.zip")), QString());
    QCOMPARE(folder_->read("zuzozarir.zip"), package);
}

void TestDownload::awakeWhileDownloading()
{
#ifndef Q_OS_WIN
    QSKIP("Linux's sleep lock is tested with a stand-in logind (tst_sleepblock)");
#else
    // The calls are Windows' own; a test cannot see the power state they
    // set without changing the machine's, so it sees the calls.
    QStringList calls;
    korvane::platform::ObserveSleepBlocksForTesting(
        [&](const std::string& call) { calls.append(QString::fromStdString(call)); });
    server_->setReply("/p.zip", Reply::ok(kPackage));
    const QString failure = download(server_->url("/p.zip"));
    korvane::platform::ObserveSleepBlocksForTesting({});

    QCOMPARE(failure, QString());
    QCOMPARE(folder_->read("zuzozarir.zip"), kPackage);
    // A power request where the system grants one, else the thread's
    // execution state (Wine has no power requests); released either way.
    const QStringList request{"PowerSetRequest SystemRequired: Downloading zuzozarir.zip",
                              "PowerClearRequest SystemRequired"};
    const QStringList executionState{"SetThreadExecutionState ES_CONTINUOUS | ES_SYSTEM_REQUIRED",
                                     "SetThreadExecutionState ES_CONTINUOUS"};
    QVERIFY2(calls == request || calls == executionState, qPrintable(calls.join(" / ")));
#endif
}

#ifndef Q_OS_WIN
namespace {

// The origin mark of a file on Linux; empty when it has none.
QByteArray OriginOf(const QString& path)
{
    char value[4096];
    const ssize_t size =
        ::getxattr(QFile::encodeName(path).constData(), "user.xdg.origin.url", value, sizeof value);
    return size < 0 ? QByteArray() : QByteArray(value, size);
}

} // namespace
#endif

void TestDownload::originMark_data()
{
    QTest::addColumn<QString>("start");  // the address the download is given
    QTest::addColumn<QString>("volume"); // where the target lies: "" for a plain folder
    QTest::addColumn<bool>("marked");

    QTest::newRow("after redirects, the last address") << "/a.zip"
                                                       << "" << true;
    QTest::newRow("credentials never in the mark") << "user:secret@"
                                                   << "" << true;
#ifndef Q_OS_WIN
    QTest::newRow("file system without user attributes") << "/a.zip"
                                                         << "plain-volume" << false;
#endif
}

void TestDownload::originMark()
{
    QFETCH(QString, start);
    QFETCH(QString, volume);
    QFETCH(bool, marked);

    if (!volume.isEmpty()) {
        const QString path = korvane::test::BuildFile(volume.toUtf8().constData());
        if (!QFile::exists(path + "/mounted"))
            QSKIP("no volume without user attributes: the build machine could not mount one");
        folder_ = std::make_unique<TestFolder>(path);
    }
    server_->setReply("/a.zip", Reply::redirect(302, "/b.zip"));
    server_->setReply("/b.zip", Reply::ok(kPackage));
    const QString address = start.endsWith('@')
                                ? server_->url("/b.zip").replace("://", "://" + start)
                                : server_->url(start);
    const QString origin = server_->url("/b.zip");
#ifdef Q_OS_WIN
    QStringList streams;
    korvane::platform::ObserveZoneIdentifiersForTesting(
        [&](const QString& path, const std::string& text) {
            streams.append(path + '|' + QString::fromStdString(text));
        });
#endif
    const QString failure = download(address);
#ifdef Q_OS_WIN
    korvane::platform::ObserveZoneIdentifiersForTesting({});
#endif

    QCOMPARE(failure, QString());
    QCOMPARE(folder_->read("zuzozarir.zip"), kPackage);
    // Metadata beside the package, never a file of its own.
    QCOMPARE(folder_->entries(), QStringList{"zuzozarir.zip"});
#ifdef Q_OS_WIN
    // Written on the part file, so before the rename; Wine keeps no
    // streams, and the stray file it makes instead is gone again.
    QCOMPARE(streams.size(), 1);
    QVERIFY2(streams[0].contains(".part:Zone.Identifier|"), qPrintable(streams[0]));
    QCOMPARE(streams[0].section('|', 1),
             "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=" + origin + "\r\n");
    Q_UNUSED(marked);
#else
    QCOMPARE(OriginOf(target()), marked ? origin.toUtf8() : QByteArray());
#endif
}

void TestDownload::originMarkOfEarlierCopyStays()
{
#ifdef Q_OS_WIN
    QSKIP("Wine keeps no streams to mark an earlier copy with");
#else
    folder_->write("zuzozarir.zip", kEarlier);
    const QByteArray earlierOrigin = "http://earlier.example/p.zip";
    QCOMPARE(::setxattr(QFile::encodeName(target()).constData(), "user.xdg.origin.url",
                        earlierOrigin.constData(), earlierOrigin.size(), 0),
             0);
    expectFailure(server_->url("/missing.zip"), "The server answered 404 Not Found");
    QCOMPARE(OriginOf(target()), earlierOrigin);
#endif
}

void TestDownload::stopped_data()
{
    QTest::addColumn<QString>("volume"); // "" for the local disk
    QTest::addColumn<Reply>("reply");
    // The stop comes before the download, from another thread once the
    // server has the request or the body has begun, or from the transfer's
    // own thread as the body streams in or once it is whole.
    QTest::addColumn<QString>("when");
    QTest::addColumn<bool>("earlier"); // an earlier copy is there

    // 4 MiB: more than the two staging buffers, so that some of the body is
    // on the disk when the stop comes.
    const QByteArray package = korvane::test::RandomZipPackage(4 * 1024 * 1024);
    const QByteArray head =
        "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(package.size()) + "\r\n\r\n";
    // Every pause far beyond the idle limit's test value and the stop's bound.
    const QList<std::tuple<const char*, Reply, const char*>> cases = {
        {"before the download", Reply::ok(package), "before"},
        {"server sends nothing", Reply().pause(20000), "request seen"},
        {"body stalls halfway", Reply().send(head + package.left(3 * 1024 * 1024)).pause(20000),
         "body begun"},
        {"body streams in", Reply::paced(package, 64, 10, Reply::Length::Announced), "streaming"},
        {"whole body in, not yet stored", Reply::ok(package), "complete"},
    };
    for (const QString& volume : {QString(), QStringLiteral("fuse-volume")}) {
        for (const auto& [name, reply, when] : cases) {
            const QString where = volume.isEmpty() ? QStringLiteral("local disk") : volume;
            QTest::addRow("%s, %s", qPrintable(where), name) << volume << reply << when << true;
        }
    }
    QTest::newRow("no earlier copy")
        << QString() << Reply().pause(20000) << "request seen" << false;
}

// A stop ends the download at once whatever the server does, from another
// thread while the transfer waits, or from the transfer's own thread while
// the body streams in: the part file goes, on a file system where it has a
// name too, and an earlier copy stays as it was.
void TestDownload::stopped()
{
    QFETCH(QString, volume);
    QFETCH(Reply, reply);
    QFETCH(QString, when);
    QFETCH(bool, earlier);

    if (!volume.isEmpty()) {
        const QString path = korvane::test::BuildFile(volume.toUtf8().constData());
        if (!QFile::exists(path + "/mounted"))
            QSKIP("the build machine could not mount this volume");
        folder_ = std::make_unique<TestFolder>(path);
    }
    if (earlier)
        folder_->write("zuzozarir.zip", kEarlier);
    server_->setReply("/p.zip", reply);
    korvane::DownloadStop stop;
    std::atomic<std::int64_t> requestedAt = 0; // steady clock ticks
    const auto requestStop = [&] {
        requestedAt = std::chrono::steady_clock::now().time_since_epoch().count();
        stop.request();
    };
    if (when == "before")
        requestStop();
    // Stops from outside come once the transfer is waiting for more.
    std::atomic<bool> bodyBegun = false;
    std::thread outside([&] {
        if (when != "request seen" && when != "body begun")
            return;
        const auto waiting = [&] {
            return when == "request seen" ? server_->requestCount() > 0 : bodyBegun.load();
        };
        for (int i = 0; i < 500 && !waiting(); ++i)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(300ms);
        requestStop();
    });
    const korvane::ProgressReport progress = [&](const korvane::TransferProgress& figures) {
        if (figures.received > 0)
            bodyBegun = true;
        const bool streaming = when == "streaming" && figures.received >= 2 * 1024 * 1024;
        const bool whole =
            when == "complete" && figures.total && figures.received == *figures.total;
        if ((streaming || whole) && !stop.requested())
            requestStop();
    };
    const TransferLimits patient{2000ms, 60000ms};
    QString message;
    try {
        korvane::DownloadPackage(server_->url("/p.zip"), target(), patient, progress, &stop);
    } catch (const korvane::DownloadError& error) {
        message = QString::fromStdString(error.what());
    }
    const auto ended = std::chrono::steady_clock::now();
    outside.join();

    QVERIFY(stop.requested());
    QCOMPARE(message, earlier ? "The download was stopped; the earlier \"zuzozarir.zip\" is "
                                "unchanged"
                              : "The download was stopped before \"zuzozarir.zip\" was stored");
    const auto took = ended - std::chrono::steady_clock::time_point(
                                  std::chrono::steady_clock::duration(requestedAt.load()));
    QVERIFY2(took < 1s, qPrintable(QString::number(took / 1ms) + " ms from the stop to the end"));
    if (when == "before")
        QCOMPARE(server_->requestCount(), 0);
    QCOMPARE(folder_->entries(), earlier ? QStringList{"zuzozarir.zip"} : QStringList());
    if (earlier)
        QCOMPARE(folder_->read("zuzozarir.zip"), kEarlier);
}

QTEST_GUILESS_MAIN(TestDownload)
#include "tst_download.moc"
