#include "BuildFile.h"
#include "DesktopSession.h"
#include "LocalHttpServer.h"
#include "ProcessWait.h"
#include "TForm1.h"
#include "TargetPath.h"
#include "TestFolder.h"
#include "ZipPackage.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QProcess>
#include <QTcpServer>
#include <QTest>
#include <memory>

using korvane::test::DesktopSession;
using korvane::test::LocalHttpServer;
using korvane::test::Reply;
using korvane::test::TestFolder;

Q_DECLARE_METATYPE(korvane::test::Reply)

// How the desktop's resolver fails.
enum class Resolver
{
    Running,   // the portal runs, and the script fails it
    Absent,    // the session has no portal
    SilentBus, // the session bus takes connections and never answers
};
Q_DECLARE_METATYPE(Resolver)

namespace {

// A host that no resolver knows: only a proxy can answer for it.
const QString kUnresolvableHost = "packages.korvane-test.invalid";
const QString kUnresolvable = "http://" + kUnresolvableHost + "/updates/p.zip";

// What each desktop's login sets.
const QStringList kGnome{"XDG_CURRENT_DESKTOP=GNOME", "XDG_SESSION_DESKTOP=gnome",
                         "DESKTOP_SESSION=gnome"};
const QStringList kGnomeOnXorg{"XDG_CURRENT_DESKTOP=GNOME", "XDG_SESSION_DESKTOP=gnome-xorg",
                               "DESKTOP_SESSION=gnome-xorg"};
const QStringList kKde{"XDG_CURRENT_DESKTOP=KDE", "XDG_SESSION_DESKTOP=KDE",
                       "DESKTOP_SESSION=plasma", "KDE_FULL_SESSION=true", "KDE_SESSION_VERSION=5"};

// One GNOME setting: schema, key, value; "%PROXY%" and "%SCRIPT%" stand
// for the forward proxy's port and the configuration script's address.
using GnomeSettings = QList<QStringList>;

const GnomeSettings kGnomeManual{{"org.gnome.system.proxy", "mode", "manual"},
                                 {"org.gnome.system.proxy.http", "host", "127.0.0.1"},
                                 {"org.gnome.system.proxy.http", "port", "%PROXY%"}};
// GNOME exempts 127.0.0.0/8 unless told otherwise; with no exemptions, a
// download from the test server asks the script.
const GnomeSettings kGnomeScript{{"org.gnome.system.proxy", "mode", "auto"},
                                 {"org.gnome.system.proxy", "autoconfig-url", "%SCRIPT%"},
                                 {"org.gnome.system.proxy", "ignore-hosts", "[]"}};
// Discovery: automatic, with no script's address.
const GnomeSettings kGnomeAuto{{"org.gnome.system.proxy", "mode", "auto"}};

const QByteArray kKdeManual = "[Proxy Settings]\nProxyType=1\nhttpProxy=http://127.0.0.1 %PROXY%\n"
                              "httpsProxy=http://127.0.0.1 %PROXY%\n";
const QByteArray kKdeScript = "[Proxy Settings]\nProxyType=2\nProxy Config Script=%SCRIPT%\n";
const QByteArray kKdeDiscovery = "[Proxy Settings]\nProxyType=3\n";

// A configuration script that sends every address to the forward proxy.
const QByteArray kProxyScript =
    "function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:%PROXY%; DIRECT\"; }\n";

// How long a download may take in all when the desktop's resolver fails: the
// resolver is given 5 s, the rest is the process and a loaded machine.
constexpr qint64 kFailureBoundMs = 10000;

QByteArray Filled(QByteArray text, quint16 proxyPort, const QString& script)
{
    return text.replace("%PROXY%", QByteArray::number(proxyPort))
        .replace("%SCRIPT%", script.toUtf8());
}

} // namespace

// A download takes the proxy that the desktop's own settings name, as GNOME's
// and KDE's settings tools write them, through the desktop's real services.
class TestDesktopProxy : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void desktopSettings_data();
    void desktopSettings();
    void failingResolver_data();
    void failingResolver();
    void refusingProxyIsAnError();
    void tunnelRequest();
    void throughSocks_data();
    void throughSocks();
    void throughTheWindow();
    void discovery_data();
    void discovery();

private:
    // Starts a session of `desktop` and applies the settings; empty when set.
    QString startSession(const QStringList& desktop, const GnomeSettings& gnome,
                         const QByteArray& kioslaverc,
                         DesktopSession::Services services = DesktopSession::Services::Desktop);
    // Runs korvane-fetch in the session; returns its exit code, -1 when it
    // did not end.
    int fetch(const QString& address);
    // The one request the forward proxy saw, in absolute form with
    // Korvane's User-Agent and no other header of its own.
    void checkProxiedRequest();

    std::unique_ptr<LocalHttpServer> proxy_;
    std::unique_ptr<LocalHttpServer> server_;
    std::unique_ptr<LocalHttpServer> scripts_;
    // Where the user's own proxy variables point: a desktop that answers is
    // never gone around for them.
    std::unique_ptr<LocalHttpServer> environmentProxy_;
    QStringList fetchEnvironment_; // variables korvane-fetch gets beside the session's
    std::unique_ptr<DesktopSession> session_;
    std::unique_ptr<TestFolder> folder_;
    quint16 proxyPort_ = 0; // what the settings' "%PROXY%" stands for
    QByteArray package_;
    QByteArray errorOutput_;
};

void TestDesktopProxy::init()
{
    session_.reset();
    proxy_ = std::make_unique<LocalHttpServer>();
    server_ = std::make_unique<LocalHttpServer>();
    scripts_ = std::make_unique<LocalHttpServer>();
    environmentProxy_ = std::make_unique<LocalHttpServer>();
    fetchEnvironment_.clear();
    folder_ = std::make_unique<TestFolder>();
    package_ = korvane::test::ZipPackage(QByteArray(64 * 1024, 'k'));
    proxy_->setReply(kUnresolvable.toUtf8(), Reply::ok(package_));
    server_->setReply("/updates/p.zip", Reply::ok(package_));
    proxyPort_ = proxy_->port();
}

QString TestDesktopProxy::startSession(const QStringList& desktop, const GnomeSettings& gnome,
                                       const QByteArray& kioslaverc,
                                       DesktopSession::Services services)
{
    session_ = std::make_unique<DesktopSession>(desktop, services);
    if (!session_->failure().isEmpty())
        return session_->failure();
    const QString script = scripts_->url("/proxy.pac");
    for (const QStringList& setting : gnome) {
        const QString value = QString::fromUtf8(Filled(setting[2].toUtf8(), proxyPort_, script));
        if (!session_->gsettings(setting[0], setting[1], value))
            return "gsettings could not set " + setting.join(' ');
    }
    if (!kioslaverc.isEmpty() &&
        !session_->writeConfig("kioslaverc", Filled(kioslaverc, proxyPort_, script)))
        return "cannot write kioslaverc";
    return {};
}

int TestDesktopProxy::fetch(const QString& address)
{
    QProcess process;
    QProcessEnvironment environment = session_->environment();
    for (const QString& variable : fetchEnvironment_) {
        const qsizetype equals = variable.indexOf('=');
        environment.insert(
            variable.left(equals),
            variable.mid(equals + 1).replace("%ENVPROXY%", environmentProxy_->baseUrl()));
    }
    process.setProcessEnvironment(environment);
    process.start(korvane::test::BuildFile(KORVANE_FETCH_PATH),
                  {address, folder_->filePath("zuzozarir.zip")});
    const bool ended = korvane::test::WaitForProcessEnd(process, 60000);
    errorOutput_ = process.readAllStandardError();
    if (!ended) {
        process.kill();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void TestDesktopProxy::checkProxiedRequest()
{
    QCOMPARE(folder_->read("zuzozarir.zip"), package_);
    QCOMPARE(proxy_->requestCount(), 1);
    QCOMPARE(proxy_->requests().constFirst(),
             "GET " + kUnresolvable.toUtf8() + " HTTP/1.1\r\nHost: " + kUnresolvableHost.toUtf8() +
                 "\r\nUser-Agent: Embarcadero URI Client/1.0\r\n\r\n");
    QCOMPARE(server_->requestCount(), 0);
}

void TestDesktopProxy::desktopSettings_data()
{
    QTest::addColumn<QStringList>("desktop");
    QTest::addColumn<GnomeSettings>("gnome");
    QTest::addColumn<QByteArray>("kioslaverc");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QStringList>("environment"); // the user's own variables
    QTest::addColumn<bool>("proxied");

    const GnomeSettings ignoringLoopback =
        kGnomeManual + GnomeSettings{{"org.gnome.system.proxy", "ignore-hosts", "['127.0.0.1']"}};
    const GnomeSettings switchedOff =
        kGnomeManual + GnomeSettings{{"org.gnome.system.proxy", "ignore-hosts", "[]"},
                                     {"org.gnome.system.proxy", "mode", "none"}};
    const QByteArray direct = "function FindProxyForURL(url, host) { return \"DIRECT\"; }\n";
    // The desktop's "direct" holds against a proxy variable; were the desktop
    // not asked, the variable's proxy would get the request.
    const QStringList variable{"http_proxy=%ENVPROXY%"};
    const QStringList none;

    QTest::newRow("GNOME manual") << kGnome << kGnomeManual << QByteArray() << QByteArray() << none
                                  << true;
    QTest::newRow("GNOME manual, no_proxy naming the host")
        << kGnome << kGnomeManual << QByteArray() << QByteArray()
        << QStringList{"no_proxy=" + kUnresolvableHost} << true;
    QTest::newRow("GNOME manual, 127.0.0.1 ignored")
        << kGnome << ignoringLoopback << QByteArray() << QByteArray() << variable << false;
    QTest::newRow("GNOME script naming the proxy")
        << kGnome << kGnomeScript << QByteArray() << kProxyScript << none << true;
    QTest::newRow("GNOME script saying DIRECT")
        << kGnome << kGnomeScript << QByteArray() << direct << variable << false;
    QTest::newRow("GNOME on Xorg manual")
        << kGnomeOnXorg << kGnomeManual << QByteArray() << QByteArray() << none << true;
    QTest::newRow("GNOME on Xorg script")
        << kGnomeOnXorg << kGnomeScript << QByteArray() << kProxyScript << none << true;
    QTest::newRow("GNOME, proxy switched off")
        << kGnome << switchedOff << QByteArray() << QByteArray() << variable << false;
    QTest::newRow("KDE manual") << kKde << GnomeSettings() << kKdeManual << QByteArray() << none
                                << true;
    QTest::newRow("KDE manual, credentials as typed")
        << kKde << GnomeSettings()
        << QByteArray("[Proxy Settings]\nProxyType=1\n"
                      "httpProxy=http://alice:12/34@127.0.0.1 %PROXY%\n")
        << QByteArray() << none << true;
    QTest::newRow("KDE manual, 127.0.0.1 exempt")
        << kKde << GnomeSettings() << kKdeManual + "NoProxyFor=localhost,127.0.0.1\n"
        << QByteArray() << variable << false;
    QTest::newRow("KDE script") << kKde << GnomeSettings() << kKdeScript << kProxyScript << none
                                << true;
}

void TestDesktopProxy::desktopSettings()
{
    QFETCH(QStringList, desktop);
    QFETCH(GnomeSettings, gnome);
    QFETCH(QByteArray, kioslaverc);
    QFETCH(QByteArray, script);
    QFETCH(QStringList, environment);
    QFETCH(bool, proxied);

    fetchEnvironment_ = environment;
    if (!script.isEmpty())
        scripts_->setReply("/proxy.pac",
                           Reply::ok(Filled(script, proxy_->port(), {}),
                                     "Content-Type: application/x-ns-proxy-autoconfig\r\n"));
    const QString failure = startSession(desktop, gnome, kioslaverc);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    QCOMPARE(fetch(proxied ? kUnresolvable : server_->url("/updates/p.zip")), 0);
    if (proxied) {
        checkProxiedRequest();
    } else {
        QCOMPARE(folder_->read("zuzozarir.zip"), package_);
        QCOMPARE(server_->requestCount(), 1);
        QCOMPARE(proxy_->requestCount(), 0);
    }
    QCOMPARE(environmentProxy_->requestCount(), 0);
    if (!script.isEmpty())
        QVERIFY(scripts_->requestCount() >= 1);
}

void TestDesktopProxy::failingResolver_data()
{
    QTest::addColumn<Reply>("script");
    QTest::addColumn<Resolver>("resolver");

    const auto scriptOf = [](const QByteArray& body) {
        return Reply::ok(body, "Content-Type: application/x-ns-proxy-autoconfig\r\n");
    };
    const Resolver running = Resolver::Running;
    QTest::newRow("script missing (404)") << Reply::answer(404, "Not Found") << running;
    QTest::newRow("script server silent") << Reply().pause(15000).close() << running;
    QTest::newRow("script throws")
        << scriptOf("function FindProxyForURL(url, host) { throw 'no'; }\n") << running;
    QTest::newRow("script never returns")
        << scriptOf("function FindProxyForURL(url, host) { for (;;) {} }\n") << running;
    QTest::newRow("script returns nonsense")
        << scriptOf("function FindProxyForURL(url, host) { return 'NONSENSE 1 2'; }\n") << running;
    QTest::newRow("script not a script") << scriptOf("<html>sign in</html>\n") << running;
    QTest::newRow("no portal running") << scriptOf(kProxyScript) << Resolver::Absent;
    QTest::newRow("session bus never answers") << scriptOf(kProxyScript) << Resolver::SilentBus;
}

// The settings name a script and nothing else: when the desktop cannot say
// what it holds, the download goes on direct in bounded time.
void TestDesktopProxy::failingResolver()
{
    QFETCH(Reply, script);
    QFETCH(Resolver, resolver);

    scripts_->setReply("/proxy.pac", script);
    const QString failure =
        startSession(kGnome, kGnomeScript, {},
                     resolver == Resolver::Absent ? DesktopSession::Services::SettingsOnly
                                                  : DesktopSession::Services::Desktop);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // A bus that takes connections and never says a word, as a stopped
    // dbus-daemon does.
    QLocalServer silentBus;
    if (resolver == Resolver::SilentBus) {
        QVERIFY(silentBus.listen(folder_->filePath("bus")));
        fetchEnvironment_ << "DBUS_SESSION_BUS_ADDRESS=unix:path=" + silentBus.fullServerName();
    }

    QElapsedTimer timer;
    timer.start();
    QCOMPARE(fetch(server_->url("/updates/p.zip")), 0);
    const qint64 elapsed = timer.elapsed();
    QVERIFY2(elapsed < kFailureBoundMs, qPrintable(QString("%1 ms").arg(elapsed)));
    QCOMPARE(folder_->read("zuzozarir.zip"), package_);
    QCOMPARE(server_->requestCount(), 1);
    QCOMPARE(proxy_->requestCount(), 0);
}

// Where the settings name a proxy, the download never goes around it.
void TestDesktopProxy::refusingProxyIsAnError()
{
    quint16 closedPort = 0;
    {
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        closedPort = listener.serverPort();
    }
    folder_->write("zuzozarir.zip", "earlier");
    const GnomeSettings settings{
        {"org.gnome.system.proxy", "mode", "manual"},
        {"org.gnome.system.proxy.http", "host", "127.0.0.1"},
        {"org.gnome.system.proxy.http", "port", QString::number(closedPort)},
        {"org.gnome.system.proxy", "ignore-hosts", "[]"}};
    const QString failure = startSession(kGnome, settings, {});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    QCOMPARE(fetch(server_->url("/updates/p.zip")), 1);
    QVERIFY2(errorOutput_.startsWith("Error sending data: "), errorOutput_);
    QCOMPARE(server_->requestCount(), 0);
    QCOMPARE(folder_->read("zuzozarir.zip"), "earlier");
}

// An https download asks the proxy for a tunnel with nothing of libcurl's
// own beside the host and Korvane's User-Agent.
void TestDesktopProxy::tunnelRequest()
{
    const GnomeSettings settings{{"org.gnome.system.proxy", "mode", "manual"},
                                 {"org.gnome.system.proxy.https", "host", "127.0.0.1"},
                                 {"org.gnome.system.proxy.https", "port", "%PROXY%"}};
    const QString failure = startSession(kGnome, settings, {});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    // The test's proxy refuses every tunnel; what it was asked is what counts.
    QCOMPARE(fetch("https://" + kUnresolvableHost + "/updates/p.zip"), 1);
    QCOMPARE(proxy_->requestCount(), 1);
    const QByteArray tunnel = kUnresolvableHost.toUtf8() + ":443";
    QCOMPARE(proxy_->requests().constFirst(),
             "CONNECT " + tunnel + " HTTP/1.1\r\nHost: " + tunnel +
                 "\r\nUser-Agent: Embarcadero URI Client/1.0\r\n\r\n");
}

void TestDesktopProxy::throughSocks_data()
{
    QTest::addColumn<GnomeSettings>("gnome");
    QTest::addColumn<QByteArray>("script");

    QTest::newRow("GNOME's SOCKS host")
        << GnomeSettings{{"org.gnome.system.proxy", "mode", "manual"},
                         {"org.gnome.system.proxy.socks", "host", "127.0.0.1"},
                         {"org.gnome.system.proxy.socks", "port", "%PROXY%"}}
        << QByteArray();
    QTest::newRow("script naming SOCKS5")
        << kGnomeScript
        << QByteArray(
               "function FindProxyForURL(url, host) { return \"SOCKS5 127.0.0.1:%PROXY%\"; }\n");
}

// A SOCKS proxy that the desktop names carries the download, and is given
// the host's name to resolve, as GLib's programs give it.
void TestDesktopProxy::throughSocks()
{
    QFETCH(GnomeSettings, gnome);
    QFETCH(QByteArray, script);

    QProcess socks;
    socks.start(KORVANE_SOCKS5_RELAY, {QString::number(server_->port())});
    QVERIFY2(socks.waitForStarted(), "python3 must be installed");
    // The port's line may come in more than one piece.
    while (!socks.canReadLine())
        QVERIFY2(socks.waitForReadyRead(10000), "the SOCKS relay tells no port");
    proxyPort_ = socks.readLine().trimmed().toUShort();
    QVERIFY(proxyPort_ != 0);
    if (!script.isEmpty())
        scripts_->setReply("/proxy.pac", Reply::ok(Filled(script, proxyPort_, {})));
    const QString failure = startSession(kGnome, gnome, {});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    QCOMPARE(fetch(kUnresolvable), 0);
    socks.closeWriteChannel();
    QVERIFY(korvane::test::WaitForProcessEnd(socks, 10000));
    QCOMPARE(socks.readAllStandardOutput(), "CONNECT " + kUnresolvableHost.toUtf8() + ":80\n");
    QCOMPARE(folder_->read("zuzozarir.zip"), package_);
    QCOMPARE(server_->requestCount(), 1);
    QVERIFY(server_->requests().constFirst().contains("\r\nHost: " + kUnresolvableHost.toUtf8() +
                                                      "\r\n"));
    QCOMPARE(proxy_->requestCount(), 0);
}

// The window asks the same desktop as korvane-fetch does.
void TestDesktopProxy::throughTheWindow()
{
    const QString failure = startSession(kGnome, kGnomeManual, {});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // This process joins the session; no other test here asks its bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", session_->busAddress().toUtf8());
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    korvane::SetDesktopFolderForTesting(folder_->path());
    proxy_->setReply("http://" + kUnresolvableHost.toUtf8() + "/updates/install.zip",
                     Reply::ok(package_));

    korvane::TForm1 window("Korvane", {"http://" + kUnresolvableHost, "install", "update"});
    window.show();
    window.btn_DownloadClick(&window);
    QCOMPARE(folder_->read("zuzozarir.zip"), package_);
    QCOMPARE(proxy_->requestCount(), 1);
    QVERIFY2(proxy_->requests().constFirst().startsWith("GET http://" + kUnresolvableHost.toUtf8() +
                                                        "/updates/install.zip HTTP/1.1\r\n"),
             proxy_->requests().constFirst());
}

void TestDesktopProxy::discovery_data()
{
    QTest::addColumn<QStringList>("desktop");
    QTest::addColumn<GnomeSettings>("gnome");
    QTest::addColumn<QByteArray>("kioslaverc");

    QTest::newRow("GNOME automatic") << kGnome << kGnomeAuto << QByteArray();
    QTest::newRow("KDE automatic discovery") << kKde << GnomeSettings() << kKdeDiscovery;
}

// Discovery finds the script at http://wpad/wpad.dat, where the network's
// name service points "wpad"; only in a network of the test's own, which
// tests/support/wpad-network makes.
void TestDesktopProxy::discovery()
{
    if (qEnvironmentVariableIsEmpty("KORVANE_TEST_WPAD_NETWORK"))
        QSKIP("needs the network of its own that wpad-network makes");
    QFETCH(QStringList, desktop);
    QFETCH(GnomeSettings, gnome);
    QFETCH(QByteArray, kioslaverc);

    LocalHttpServer wpad(QString(), QString(), 80);
    wpad.setReply("/wpad.dat", Reply::ok(Filled(kProxyScript, proxy_->port(), {}),
                                         "Content-Type: application/x-ns-proxy-autoconfig\r\n"));
    const QString failure = startSession(desktop, gnome, kioslaverc);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    QCOMPARE(fetch(kUnresolvable), 0);
    checkProxiedRequest();
    QVERIFY(wpad.requestCount() >= 1);
}

QTEST_MAIN(TestDesktopProxy)
#include "tst_desktopproxy.moc"
