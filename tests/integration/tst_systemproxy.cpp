/*
 * Runs the fetch program with a system proxy setting in place and checks which of two local
 * servers was asked. One plays the proxy, the other the origin, and both count their requests, so
 * a download by the wrong route shows in the counts as well as in the stored bytes. New servers
 * and a new folder for each test make the counts start at zero.
 */
#include "BuildFile.h"
#include "LocalHttpServer.h"
#include "ProcessSetting.h"
#include "ProcessWait.h"
#include "TestFolder.h"
#include "Wine.h"
#include "ZipPackage.h"

#include <QProcess>
#include <QTest>
#include <memory>

using korvane::test::LocalHttpServer;
using korvane::test::Reply;
using korvane::test::SystemProxySetting;
using korvane::test::TestFolder;

namespace {

// A host that no resolver knows: only a proxy can answer for it.
const QString kUnresolvable = "http://packages.korvane-test.invalid/updates/p.zip";

} // namespace

// A download takes the proxy that the user's system settings name, and goes
// direct to the hosts those settings exempt.
class TestSystemProxy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void throughTheProxy();
    void bypassedHostGoesDirect();

private:
    // Runs korvane-fetch with the proxy set; returns its exit code.
    int fetch(const QString& address);

    std::unique_ptr<LocalHttpServer> proxy_;
    std::unique_ptr<LocalHttpServer> server_;
    std::unique_ptr<TestFolder> folder_;
};

void TestSystemProxy::initTestCase()
{
#ifdef Q_OS_WIN
    // A skip here passes over every test of the class.
    if (!korvane::test::RunningUnderWine())
        QSKIP("would change this user's own proxy settings; under Wine they are the test "
              "prefix's");
#endif
}

void TestSystemProxy::init()
{
    proxy_ = std::make_unique<LocalHttpServer>();
    server_ = std::make_unique<LocalHttpServer>();
    folder_ = std::make_unique<TestFolder>();
}

int TestSystemProxy::fetch(const QString& address)
{
    QProcess process;
    // Made before the program starts and kept in scope until it has ended. The second exempt host
    // is the address the local servers listen on.
    const SystemProxySetting setting(process, proxy_->port(), {"updates.example", "127.0.0.1"});
    if (!setting.isSet())
        return -1;
    process.start(korvane::test::BuildFile(KORVANE_FETCH_PATH),
                  {address, folder_->filePath("zuzozarir.zip")});
    // A run of more than 60 seconds gives -1, which no test accepts.
    if (!korvane::test::WaitForProcessEnd(process, 60000))
        return -1;
    return process.exitCode();
}

void TestSystemProxy::throughTheProxy()
{
    const QByteArray package = korvane::test::ZipPackage("from the proxy");
    // A proxy is asked with the whole address in the request line, and the server looks replies up
    // by that text as sent.
    proxy_->setReply(kUnresolvable.toUtf8(), Reply::ok(package));
    QCOMPARE(fetch(kUnresolvable), 0);
    QCOMPARE(folder_->read("zuzozarir.zip"), package);
    QCOMPARE(proxy_->requestCount(), 1);
    const QByteArray request = proxy_->requests().constFirst();
    QVERIFY2(request.startsWith("GET " + kUnresolvable.toUtf8() + " HTTP/1.1\r\n"), request);
    QVERIFY(request.contains("\r\nHost: packages.korvane-test.invalid\r\n"));
    QCOMPARE(server_->requestCount(), 0);
}

void TestSystemProxy::bypassedHostGoesDirect()
{
    const QByteArray package = korvane::test::ZipPackage("direct");
    // A direct request names only the path; through the proxy it would carry the whole address,
    // for which proxy_ has no reply.
    server_->setReply("/p.zip", Reply::ok(package));
    QCOMPARE(fetch(server_->url("/p.zip")), 0);
    QCOMPARE(folder_->read("zuzozarir.zip"), package);
    QCOMPARE(server_->requestCount(), 1);
    QCOMPARE(proxy_->requestCount(), 0);
}

QTEST_GUILESS_MAIN(TestSystemProxy)
#include "tst_systemproxy.moc"
