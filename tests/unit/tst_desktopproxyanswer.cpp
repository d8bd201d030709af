/*
 * Checks, row by row, how a resolver's list of proxy URIs becomes the one proxy string handed to
 * libcurl. Each row pairs an answer with the expected result, and the test converts the answer to
 * standard strings, calls ProxyFromAnswer once and compares. Entries count in order: the first
 * usable one decides, and unusable ones are passed over. Nothing here reads the desktop's real
 * settings, so the result depends on the rows alone.
 */
#include "platform/DesktopProxyAnswer.h"

#include <QStringList>
#include <QTest>

using korvane::platform::ProxyFromAnswer;

// What a desktop's proxy resolver answers, as the proxy libcurl is given.
class TestDesktopProxyAnswer : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs these two slots by the _data suffix and runs proxy() once for each row, so
    // they must be renamed together.
    void proxy_data();
    void proxy();
};

void TestDesktopProxyAnswer::proxy_data()
{
    QTest::addColumn<QStringList>("answer");
    // "" for direct; "(none)" where the answer names nothing usable and the
    // environment decides.
    QTest::addColumn<QString>("proxy");

    QTest::newRow("one proxy") << QStringList{"http://proxy.lan:3128"} << "http://proxy.lan:3128";
    QTest::newRow("first of several") << QStringList{"http://a:1", "http://b:2"} << "http://a:1";
    QTest::newRow("proxy before direct") << QStringList{"http://a:1", "direct://"} << "http://a:1";
    QTest::newRow("direct") << QStringList{"direct://"} << "";
    QTest::newRow("direct before a proxy") << QStringList{"direct://", "http://a:1"} << "";
    QTest::newRow("empty answer") << QStringList{} << "(none)";
    QTest::newRow("unusable skipped") << QStringList{"ftp://f:21", "http://a:1"} << "http://a:1";
    QTest::newRow("nothing usable") << QStringList{"ftp://f:21", "garbage"} << "(none)";
    QTest::newRow("socks leaves the name to the proxy")
        << QStringList{"socks://s:1080"} << "socks5h://s:1080";
    // With socks5h libcurl lets the proxy resolve host names, with socks5 it resolves them itself,
    // hence the changed scheme.
    QTest::newRow("socks5") << QStringList{"socks5://s:9050"} << "socks5h://s:9050";
    QTest::newRow("socks4a") << QStringList{"socks4a://s:1080"} << "socks4a://s:1080";
    QTest::newRow("socks4") << QStringList{"socks4://s:1080"} << "socks4://s:1080";
    QTest::newRow("https proxy") << QStringList{"https://p:8443"} << "https://p:8443";
    QTest::newRow("scheme in capitals") << QStringList{"HTTP://p:8080"} << "http://p:8080";
    QTest::newRow("DIRECT in capitals") << QStringList{"DIRECT://", "http://a:1"} << "";
    // The port is written out because libcurl would otherwise assume 1080 for an http proxy, not
    // 80.
    QTest::newRow("http without port") << QStringList{"http://p"} << "http://p:80";
    QTest::newRow("https without port") << QStringList{"https://p"} << "https://p:443";
    QTest::newRow("socks without port") << QStringList{"socks://s"} << "socks5h://s:1080";
    QTest::newRow("IPv6 with port") << QStringList{"http://[::1]:3128"} << "http://[::1]:3128";
    QTest::newRow("IPv6 without port") << QStringList{"http://[::1]"} << "http://[::1]:80";
    QTest::newRow("credentials dropped")
        << QStringList{"http://user:secret@p:3128"} << "http://p:3128";
    QTest::newRow("trailing slash") << QStringList{"http://p:3128/"} << "http://p:3128";
    // The first slash cannot end the host part here: cutting there would leave host alice with
    // port 1234. What counts is the text after the @.
    QTest::newRow("credentials unescaped, as libproxy hands on KDE's")
        << QStringList{"http://alice:1234/5678@127.0.0.1:18080"} << "http://127.0.0.1:18080";
    QTest::newRow("slash in the user name")
        << QStringList{"http://al/ice:pw@proxy:3128"} << "http://proxy:3128";
    QTest::newRow("a path is a mistyped setting")
        << QStringList{"http://127.0.0.1/ 18080", "http://a:1"} << "http://a:1";
    QTest::newRow("a query too") << QStringList{"http://p:1?x"} << "(none)";
    QTest::newRow("no host") << QStringList{"http://", "http://a:1"} << "http://a:1";
    QTest::newRow("blank inside the host")
        << QStringList{"http://p q:1", "http://a:1"} << "http://a:1";
    // A colon with nothing after it is refused, while a port left out altogether gets the scheme's
    // default, as in "socks without port".
    QTest::newRow("empty port") << QStringList{"socks://p:", "http://a:1"} << "http://a:1";
    QTest::newRow("port not a number") << QStringList{"http://p:x1", "http://a:1"} << "http://a:1";
    QTest::newRow("port 0") << QStringList{"http://p:0", "http://a:1"} << "http://a:1";
    QTest::newRow("port past 65535") << QStringList{"http://p:65536", "http://a:1"} << "http://a:1";
    QTest::newRow("IPv6 without brackets")
        << QStringList{"http://::1:3128", "http://a:1"} << "http://a:1";
    QTest::newRow("bracket left open")
        << QStringList{"http://[::1:3128", "http://a:1"} << "http://a:1";
    QTest::newRow("escape inside the host")
        << QStringList{"http://p%2f:1", "http://a:1"} << "http://a:1";
}

void TestDesktopProxyAnswer::proxy()
{
    QFETCH(QStringList, answer);
    QFETCH(QString, proxy);
    std::vector<std::string> uris;
    for (const QString& uri : answer)
        uris.push_back(uri.toStdString());
    const auto chosen = ProxyFromAnswer(uris);
    // An empty optional becomes "(none)", which keeps it apart from the empty string that means a
    // direct connection.
    QCOMPARE(chosen ? QString::fromStdString(*chosen) : QString("(none)"), proxy);
}

QTEST_APPLESS_MAIN(TestDesktopProxyAnswer)
#include "tst_desktopproxyanswer.moc"
