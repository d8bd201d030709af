/*
 * Checks two functions that read proxy settings as text: ProxyFromList picks the proxy URL for a
 * scheme out of a list, and IsBypassed tells whether a host matches a list of exceptions. Each has
 * a table of rows and a slot that fetches them by column name, converts the strings to std::string
 * and compares the answer. The rows hold literal text and share no state, so they give the same
 * result whatever the machine's own proxy settings are.
 */
#include "platform/ProxySettings.h"

#include <QTest>

using korvane::platform::IsBypassed;
using korvane::platform::ProxyFromList;

// Windows' proxy settings as the user types them, read on every platform.
class TestProxySettings : public QObject
{
    Q_OBJECT

private slots:
    void proxyFromList_data();
    void proxyFromList();
    void bypass_data();
    void bypass();
};

void TestProxySettings::proxyFromList_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("proxy");

    QTest::newRow("one for all") << "proxy.lan:3128"
                                 << "https"
                                 << "http://proxy.lan:3128";
    QTest::newRow("port 80 when none") << "proxy.lan"
                                       << "http"
                                       << "http://proxy.lan:80";
    QTest::newRow("per scheme") << "http=a:1;https=b:2"
                                << "https"
                                << "http://b:2";
    // The list is not read first come, first served: "c:3" stands first and would fit, yet the
    // entry tagged with the scheme asked for wins. This row also has a blank as the separator
    // instead of a semicolon.
    QTest::newRow("scheme tag wins over untagged") << "c:3 http=a:1"
                                                   << "http"
                                                   << "http://a:1";
    QTest::newRow("untagged when the scheme has none") << "ftp=f:21;c:3"
                                                       << "https"
                                                       << "http://c:3";
    QTest::newRow("scheme inside the entry") << "http=http://a:1"
                                             << "http"
                                             << "http://a:1";
    // The ftp entry does not serve http and no entry is untagged, so the socks entry is taken. Its
    // missing port becomes 1080, not the 80 of an HTTP proxy.
    QTest::newRow("socks as the last resort") << "ftp=f:21;socks=s"
                                              << "http"
                                              << "socks4://s:1080";
    // A proxy tagged for another scheme is never borrowed; an empty string means that the list
    // names no proxy.
    QTest::newRow("none for this scheme") << "https=b:2"
                                          << "http"
                                          << "";
    // The colons inside the brackets belong to the address, so only one after "]" may start a
    // port. Without that rule the next row, "[::1]", would seem to have a port already and get no
    // ":80".
    QTest::newRow("IPv6 literal keeps its port") << "[::1]:8080"
                                                 << "http"
                                                 << "http://[::1]:8080";
    QTest::newRow("IPv6 literal without port") << "[::1]"
                                               << "http"
                                               << "http://[::1]:80";
    QTest::newRow("empty") << ""
                           << "http"
                           << "";
    // "http=" has the right tag but no proxy after it, so it counts as empty and the search goes
    // on to the untagged "a:1".
    QTest::newRow("empty entries skipped") << ";; http= ;a:1"
                                           << "http"
                                           << "http://a:1";
}

void TestProxySettings::proxyFromList()
{
    QFETCH(QString, list);
    QFETCH(QString, scheme);
    QFETCH(QString, proxy);
    QCOMPARE(QString::fromStdString(ProxyFromList(list.toStdString(), scheme.toStdString())),
             proxy);
}

void TestProxySettings::bypass_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("bypassed");

    QTest::newRow("exact") << "updates.example;other"
                           << "updates.example" << true;
    QTest::newRow("case") << "UPDATES.Example"
                          << "updates.example" << true;
    // A pattern has to match the whole host; a matching beginning is not enough.
    QTest::newRow("other host") << "updates.example"
                                << "updates.example.org" << false;
    QTest::newRow("wildcard domain") << "*.example"
                                     << "a.b.example" << true;
    QTest::newRow("wildcard needs the dot") << "*.example"
                                            << "example" << false;
    QTest::newRow("wildcard address") << "10.*"
                                      << "10.1.2.3" << true;
    // The first star takes "dates" and the second "ampl", so a star may stand anywhere and more
    // than once.
    QTest::newRow("wildcard inside") << "up*.ex*e"
                                     << "updates.example" << true;
    QTest::newRow("local: no dot") << "<local>"
                                   << "intranet" << true;
    QTest::newRow("local: dotted name") << "<local>"
                                        << "updates.example" << false;
    QTest::newRow("star alone: every host") << "*"
                                            << "updates.example" << true;
    // "<local>" is a fixed word. Were it recognised by matching the entry as a pattern, "<*>"
    // would pass for it and let every dotless host through.
    QTest::newRow("pattern is not <local>") << "<*>"
                                            << "intranet" << false;
    QTest::newRow("blank separated") << "a.example b.example"
                                     << "b.example" << true;
    QTest::newRow("scheme in the entry") << "http://updates.example"
                                         << "updates.example" << true;
    QTest::newRow("empty list") << ""
                                << "updates.example" << false;
}

void TestProxySettings::bypass()
{
    QFETCH(QString, list);
    QFETCH(QString, host);
    QFETCH(bool, bypassed);
    QCOMPARE(IsBypassed(list.toStdString(), host.toStdString()), bypassed);
}

QTEST_APPLESS_MAIN(TestProxySettings)
#include "tst_proxysettings.moc"
