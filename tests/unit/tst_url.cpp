/*
 * Checks what ParseUrl makes of an address: wireForm() compares the text that toString() gives
 * back, and invalid() expects a DownloadError whose message quotes the address. The rows use
 * QByteArray rather than QString because some hold raw UTF-8 or control bytes, which must reach
 * the parser unchanged. A new address belongs in wireForm_data() if it is accepted and in
 * invalid_data() if it is refused.
 */
#include "DownloadError.h"
#include "Url.h"

#include <QTest>

using korvane::DownloadError;
using korvane::ParseUrl;

class TestUrl : public QObject
{
    Q_OBJECT

private slots:
    void wireForm_data();
    void wireForm();
    void invalid_data();
    void invalid();
};

void TestUrl::wireForm_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("plain") << QByteArray("http://host/updates/a.zip")
                           << QByteArray("http://host/updates/a.zip");
    QTest::newRow("surrounding blanks")
        << QByteArray(" \t\n\f\rhttp://host/x \r\n") << QByteArray("http://host/x");
    // Only the scheme and the host lose their capitals; the path's "A" stays, as paths may be
    // case-sensitive.
    QTest::newRow("scheme and host case")
        << QByteArray("HTTP://Host.Example:8080/A") << QByteArray("http://host.example:8080/A");
    QTest::newRow("https") << QByteArray("https://host/a") << QByteArray("https://host/a");
    QTest::newRow("no path") << QByteArray("http://host") << QByteArray("http://host/");
    QTest::newRow("query without path")
        << QByteArray("http://host?q") << QByteArray("http://host/?q");
    QTest::newRow("empty port") << QByteArray("http://host:/a") << QByteArray("http://host/a");
    QTest::newRow("space") << QByteArray("http://host/a b") << QByteArray("http://host/a%20b");
    // A percent sign is never escaped again, even before "zz", which is no valid escape. Encoding
    // it would turn "%20" into "%2520" and ask for another file.
    QTest::newRow("escape kept") << QByteArray("http://host/a%20b%zz")
                                 << QByteArray("http://host/a%20b%zz");
    QTest::newRow("path specials") << QByteArray("http://host/\"<>\\^`{|}")
                                   << QByteArray("http://host/%22%3C%3E%5C%5E%60%7B%7C%7D");
    QTest::newRow("path keeps others") << QByteArray("http://host/a;b=c&d'e!$()*+,:@[]")
                                       << QByteArray("http://host/a;b=c&d'e!$()*+,:@[]");
    QTest::newRow("control and DEL")
        << QByteArray("http://host/a\x01\x7F") << QByteArray("http://host/a%01%7F");
    QTest::newRow("utf-8") << QByteArray("http://host/\xC3\xBC")
                           << QByteArray("http://host/%C3%BC");
    // The query has its own set of escaped characters: it encodes the apostrophe, which the path
    // keeps, and keeps "`" and "{", which the path encodes.
    QTest::newRow("query") << QByteArray("http://host/a?b c'\"<>`{")
                           << QByteArray("http://host/a?b%20c%27%22%3C%3E`{");
    QTest::newRow("empty query kept")
        << QByteArray("http://host/a?") << QByteArray("http://host/a?");
    QTest::newRow("fragment dropped")
        << QByteArray("http://host/a?x#frag") << QByteArray("http://host/a?x");
    // The fragment runs from the first "#" to the end, so "?g" is part of it and no query is left.
    QTest::newRow("fragment before query")
        << QByteArray("http://host/a#f?g") << QByteArray("http://host/a");
    QTest::newRow("credentials dropped")
        << QByteArray("http://user:pw@host/a") << QByteArray("http://host/a");
    QTest::newRow("ipv6") << QByteArray("http://[::1]:8080/a") << QByteArray("http://[::1]:8080/a");
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // the "c" of "cher" would join "\xBC".
    QTest::newRow("international host") << QByteArray("http://b\xC3\xBC"
                                                      "cher.example/")
                                        << QByteArray("http://xn--bcher-kva.example/");
    // Parsing does not resolve dot segments; ResolveReference does that for references.
    QTest::newRow("dots sent as they are")
        << QByteArray("http://host/a/../b/./c") << QByteArray("http://host/a/../b/./c");
}

void TestUrl::wireForm()
{
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, expected);
    QCOMPARE(QByteArray::fromStdString(ParseUrl(address.toStdString()).toString()), expected);
}

void TestUrl::invalid_data()
{
    QTest::addColumn<QByteArray>("address");

    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("blanks only") << QByteArray(" \t ");
    QTest::newRow("no scheme") << QByteArray("host/updates/a.zip");
    QTest::newRow("empty scheme") << QByteArray("://host/a");
    QTest::newRow("other scheme") << QByteArray("ftp://host/a");
    QTest::newRow("file scheme") << QByteArray("file:///etc/passwd");
    QTest::newRow("no authority") << QByteArray("http:/host/a");
    QTest::newRow("empty host") << QByteArray("http:///a");
    QTest::newRow("empty host with port") << QByteArray("http://:80/a");
    QTest::newRow("space in host") << QByteArray("http://ho st/a");
    QTest::newRow("port zero") << QByteArray("http://host:0/a");
    // One above 65535, the highest port that 16 bits hold.
    QTest::newRow("port too large") << QByteArray("http://host:65536/a");
    QTest::newRow("port not a number") << QByteArray("http://host:8x/a");
    QTest::newRow("negative port") << QByteArray("http://host:-1/a");
    QTest::newRow("unclosed ipv6") << QByteArray("http://[::1/a");
    QTest::newRow("junk after ipv6") << QByteArray("http://[::1]x/a");
    QTest::newRow("control characters") << QByteArray("\x01http://a\0b/", 12);
}

void TestUrl::invalid()
{
    QFETCH(QByteArray, address);
    try {
        // The view carries its size, so the bytes after an embedded zero reach the parser too.
        ParseUrl(std::string_view(address.constData(), static_cast<size_t>(address.size())));
        QFAIL("no error");
    } catch (const DownloadError& error) {
        // Control characters are shown escaped: "\t" as "%09".
        QByteArray shown;
        // Where char is signed, bytes from 0x80 up are negative and less than 0x20; the test for c
        // >= 0 keeps them from being escaped.
        for (const char c : address)
            shown += (c >= 0 && c < 0x20) ? "%" + QByteArray::number(c, 16).rightJustified(2, '0')
                                          : QByteArray(1, c);
        // The message quotes the address untrimmed: the row " \t " is expected as " %09 ", with
        // both blanks.
        QCOMPARE(QByteArray(error.what()), "Invalid URL: \"" + shown + '"');
    }
}

QTEST_APPLESS_MAIN(TestUrl)
#include "tst_url.moc"
