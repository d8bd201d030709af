#include "BuildFile.h"
#include "LocalHttpServer.h"
#include "ProcessSetting.h"
#include "ProcessWait.h"
#include "TestFolder.h"
#include "Wine.h"
#include "ZipPackage.h"

#include <QElapsedTimer>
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

// How long Korvane waits for a configuration script's answer
// (WindowsPlatform.cpp), and the room beside it for the rest of a run under
// Wine: starting the program, the download, and Wine's own pauses. A script
// that held the download unbounded would take a minute at least.
constexpr qint64 kScriptBoundMs = 5000;
constexpr qint64 kRunRoomMs = 10000;

// Where "%1" stands, the script's proxy's port goes. The script names its
// proxy for every host but 127.0.0.1, which it sends direct.
const QByteArray kNamesItsProxy = "function FindProxyForURL(url, host) {\n"
                                  "    if (host == \"127.0.0.1\")\n"
                                  "        return \"DIRECT\";\n"
                                  "    return \"PROXY 127.0.0.1:%1\";\n"
                                  "}\n";
const QByteArray kThrows =
    "function FindProxyForURL(url, host) { throw new Error(\"no proxy today\"); }\n";
const QByteArray kNonsense = "function FindProxyForURL(url, host) { return \"no such answer\"; }\n";
const QByteArray kNeverReturns = "function FindProxyForURL(url, host) { for (;;) {} }\n";

// What serves the configuration script, if one is set.
enum class ScriptServer
{
    None,     // no script in the settings
    Serving,  // answers with the script
    NotFound, // answers 404
    Silent,   // takes the request and never answers
};

enum class Target
{
    Unresolvable, // kUnresolvable, which only a proxy can fetch
    Local,        // the server on 127.0.0.1
};

// Who served the package.
enum class Route
{
    ScriptProxy,
    FixedProxy,
    Direct,
};

} // namespace

Q_DECLARE_METATYPE(ScriptServer)
Q_DECLARE_METATYPE(Target)
Q_DECLARE_METATYPE(Route)

// A download takes the proxy that the user's system settings name: the one a
// configuration script answers with, else the fixed proxy, going direct to
// the hosts those settings exempt. A script that fails, or takes too long,
// holds the download no longer than the bound, and the fixed proxy is used
// as if there were no script.
class TestSystemProxy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void route_data();
    void route();

private:
    std::unique_ptr<LocalHttpServer> scriptServer_;
    std::unique_ptr<LocalHttpServer> scriptProxy_;
    std::unique_ptr<LocalHttpServer> fixedProxy_;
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
    scriptServer_ = std::make_unique<LocalHttpServer>();
    scriptProxy_ = std::make_unique<LocalHttpServer>();
    fixedProxy_ = std::make_unique<LocalHttpServer>();
    server_ = std::make_unique<LocalHttpServer>();
    folder_ = std::make_unique<TestFolder>();
}

void TestSystemProxy::route_data()
{
    QTest::addColumn<ScriptServer>("scriptServer");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("fixedProxy");
    QTest::addColumn<QStringList>("bypass");
    QTest::addColumn<Target>("target");
    QTest::addColumn<Route>("route");

    const QStringList bypass{"updates.example", "127.0.0.1"};
    using S = ScriptServer;
    QTest::newRow("fixed proxy") << S::None << QByteArray() << true << bypass
                                 << Target::Unresolvable << Route::FixedProxy;
    QTest::newRow("fixed proxy, bypassed host")
        << S::None << QByteArray() << true << bypass << Target::Local << Route::Direct;

    QTest::newRow("script names its proxy")
        << S::Serving << kNamesItsProxy << false << QStringList() << Target::Unresolvable
        << Route::ScriptProxy;
    QTest::newRow("script before the fixed proxy")
        << S::Serving << kNamesItsProxy << true << QStringList() << Target::Unresolvable
        << Route::ScriptProxy;
    QTest::newRow("script sends 127.0.0.1 direct past the fixed proxy")
        << S::Serving << kNamesItsProxy << true << QStringList() << Target::Local << Route::Direct;

    // Each failing script with the fixed proxy beside it, and some alone.
    QTest::newRow("script 404, fixed proxy") << S::NotFound << QByteArray() << true << QStringList()
                                             << Target::Unresolvable << Route::FixedProxy;
    QTest::newRow("script server silent, fixed proxy")
        << S::Silent << QByteArray() << true << QStringList() << Target::Unresolvable
        << Route::FixedProxy;
    QTest::newRow("script throws, fixed proxy") << S::Serving << kThrows << true << QStringList()
                                                << Target::Unresolvable << Route::FixedProxy;
    QTest::newRow("script returns nonsense, fixed proxy")
        << S::Serving << kNonsense << true << QStringList() << Target::Unresolvable
        << Route::FixedProxy;
    QTest::newRow("script never returns, fixed proxy")
        << S::Serving << kNeverReturns << true << QStringList() << Target::Unresolvable
        << Route::FixedProxy;
    QTest::newRow("script 404 alone")
        << S::NotFound << QByteArray() << false << QStringList() << Target::Local << Route::Direct;
    QTest::newRow("script server silent alone")
        << S::Silent << QByteArray() << false << QStringList() << Target::Local << Route::Direct;
    QTest::newRow("script throws alone")
        << S::Serving << kThrows << false << QStringList() << Target::Local << Route::Direct;
    QTest::newRow("script never returns alone")
        << S::Serving << kNeverReturns << false << QStringList() << Target::Local << Route::Direct;
}

void TestSystemProxy::route()
{
    QFETCH(ScriptServer, scriptServer);
    QFETCH(QByteArray, script);
    QFETCH(bool, fixedProxy);
    QFETCH(QStringList, bypass);
    QFETCH(Target, target);
    QFETCH(Route, route);
#ifndef Q_OS_WIN
    if (scriptServer != ScriptServer::None)
        QSKIP("the proxy variables cannot name a configuration script");
#endif

    switch (scriptServer) {
    case ScriptServer::None:
    case ScriptServer::NotFound:
        break;
    case ScriptServer::Serving:
        scriptServer_->setReply(
            "/proxy.pac",
            Reply::ok(QByteArray(script).replace("%1", QByteArray::number(scriptProxy_->port())),
                      "Content-Type: application/x-ns-proxy-autoconfig\r\n"));
        break;
    case ScriptServer::Silent:
        scriptServer_->setReply("/proxy.pac", Reply().pause(120000));
        break;
    }
    const QString scriptUrl =
        scriptServer == ScriptServer::None ? QString() : scriptServer_->url("/proxy.pac");

    const QByteArray fromScriptProxy = korvane::test::ZipPackage("from the script's proxy");
    const QByteArray fromFixedProxy = korvane::test::ZipPackage("from the fixed proxy");
    const QByteArray direct = korvane::test::ZipPackage("direct");
    scriptProxy_->setReply(kUnresolvable.toUtf8(), Reply::ok(fromScriptProxy));
    fixedProxy_->setReply(kUnresolvable.toUtf8(), Reply::ok(fromFixedProxy));
    server_->setReply("/p.zip", Reply::ok(direct));
    const QString address = target == Target::Unresolvable ? kUnresolvable : server_->url("/p.zip");

    QProcess process;
    const SystemProxySetting setting(process, scriptUrl, fixedProxy ? fixedProxy_->port() : 0,
                                     bypass);
    QVERIFY(setting.isSet());
    QElapsedTimer clock;
    clock.start();
    process.start(korvane::test::BuildFile(KORVANE_FETCH_PATH),
                  {address, folder_->filePath("zuzozarir.zip")});
    QVERIFY2(korvane::test::WaitForProcessEnd(process, 120000), qPrintable(process.errorString()));
    const qint64 elapsed = clock.elapsed();
    qInfo("korvane-fetch ran %lld ms", elapsed);
    QVERIFY2(elapsed < kScriptBoundMs + kRunRoomMs, qPrintable(QString::number(elapsed)));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);

    if (QTest::currentDataTag() == QByteArrayLiteral("script returns nonsense, fixed proxy") &&
        korvane::test::RunningUnderWine())
        QEXPECT_FAIL("", "Wine's WinHTTP reads every answer but PROXY as DIRECT", Abort);
    QCOMPARE(process.exitCode(), 0);
    const QByteArray expected = route == Route::ScriptProxy  ? fromScriptProxy
                                : route == Route::FixedProxy ? fromFixedProxy
                                                             : direct;
    QCOMPARE(folder_->read("zuzozarir.zip"), expected);
    QCOMPARE(scriptProxy_->requestCount(), route == Route::ScriptProxy ? 1 : 0);
    QCOMPARE(fixedProxy_->requestCount(), route == Route::FixedProxy ? 1 : 0);
    QCOMPARE(server_->requestCount(), route == Route::Direct ? 1 : 0);
    if (route != Route::Direct) {
        const LocalHttpServer& proxy = route == Route::ScriptProxy ? *scriptProxy_ : *fixedProxy_;
        const QByteArray request = proxy.requests().constFirst();
        QVERIFY2(request.startsWith("GET " + kUnresolvable.toUtf8() + " HTTP/1.1\r\n"), request);
        QVERIFY(request.contains("\r\nHost: packages.korvane-test.invalid\r\n"));
    }
}

QTEST_GUILESS_MAIN(TestSystemProxy)
#include "tst_systemproxy.moc"
