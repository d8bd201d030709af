/*
 * Resolves references against one fixed base and compares the outcome, as text for those that stay
 * within the root and as an error message for those that climb above it. Each kind has its own
 * table, because the first expects a return value and the second a DownloadError. Both slots parse
 * the same base, whose host is "a" and whose path is "/b/c/d;p", and the expected values hold for
 * that base only.
 */
#include "DownloadError.h"
#include "ReferenceResolution.h"
#include "Url.h"

#include <QTest>

using korvane::DownloadError;
using korvane::ParseUrl;
using korvane::ResolveReference;

// The base and the examples of RFC 3986 section 5.4; fragments are never
// sent, so they are gone from every result.
class TestReferenceResolution : public QObject
{
    Q_OBJECT

private slots:
    void resolves_data();
    void resolves();
    void aboveRoot_data();
    void aboveRoot();
};

void TestReferenceResolution::resolves_data()
{
    QTest::addColumn<QByteArray>("reference");
    QTest::addColumn<QByteArray>("expected");

    // The reference doubles as the row's name, so a failure shows it; the empty one needs a name
    // of its own.
    const auto row = [](const char* reference, const char* expected) {
        QTest::newRow(*reference ? reference : "(empty)")
            << QByteArray(reference) << QByteArray(expected);
    };
    // 5.4.1 normal examples
    row("g:h", "g:h");
    row("g", "http://a/b/c/g");
    row("./g", "http://a/b/c/g");
    row("g/", "http://a/b/c/g/");
    row("/g", "http://a/g");
    row("//g", "http://g");
    // A query alone keeps the base's whole path, last segment included, and replaces only the
    // query.
    row("?y", "http://a/b/c/d;p?y");
    row("g?y", "http://a/b/c/g?y");
    row("#s", "http://a/b/c/d;p?q");
    row("g#s", "http://a/b/c/g");
    row("g?y#s", "http://a/b/c/g?y");
    row(";x", "http://a/b/c/;x");
    row("g;x", "http://a/b/c/g;x");
    row("g;x?y#s", "http://a/b/c/g;x?y");
    row("", "http://a/b/c/d;p?q");
    row(".", "http://a/b/c/");
    row("./", "http://a/b/c/");
    row("..", "http://a/b/");
    row("../", "http://a/b/");
    row("../g", "http://a/b/g");
    row("../..", "http://a/");
    row("../../", "http://a/");
    row("../../g", "http://a/g");
    // 5.4.2 abnormal examples that stay within the root
    row("/./g", "http://a/g");
    row("g.", "http://a/b/c/g.");
    row(".g", "http://a/b/c/.g");
    row("g..", "http://a/b/c/g..");
    row("..g", "http://a/b/c/..g");
    row("./../g", "http://a/b/g");
    row("./g/.", "http://a/b/c/g/");
    row("g/./h", "http://a/b/c/g/h");
    row("g/../h", "http://a/b/c/h");
    // Parameters are part of their segment: "g;x=1" is one name, which "/./" leaves alone and
    // which ".." in the next row removes whole.
    row("g;x=1/./y", "http://a/b/c/g;x=1/y");
    row("g;x=1/../y", "http://a/b/c/y");
    // Dots after the "?" are query text and are not resolved.
    row("g?y/./x", "http://a/b/c/g?y/./x");
    row("g?y/../x", "http://a/b/c/g?y/../x");
    row("g#s/./x", "http://a/b/c/g");
    row("g#s/../x", "http://a/b/c/g");
    // A reference with a scheme is absolute even when the scheme is the base's, so nothing is
    // taken from the base.
    row("http:g", "http:g");
    // absolute references come back as they are
    row("https://other:8443/p?q", "https://other:8443/p?q");
    // Dot segments are still removed from an absolute reference: "/a/./b/../c" becomes "/a/c".
    row("http://other/a/./b/../c", "http://other/a/c");
}

void TestReferenceResolution::resolves()
{
    QFETCH(QByteArray, reference);
    QFETCH(QByteArray, expected);
    const korvane::Url base = ParseUrl("http://a/b/c/d;p?q");
    QCOMPARE(QByteArray::fromStdString(ResolveReference(base, reference.toStdString())), expected);
}

void TestReferenceResolution::aboveRoot_data()
{
    QTest::addColumn<QByteArray>("reference");
    QTest::addColumn<QByteArray>("path"); // as the message quotes it

    // The base has two folders, "b" and "c", so two ".." reach the root and the third leaves it.
    // The message quotes the path as the reference has it, not as merged with the base.
    QTest::newRow("../../../g") << QByteArray("../../../g") << QByteArray("../../../g");
    QTest::newRow("../../../../g") << QByteArray("../../../../g") << QByteArray("../../../../g");
    QTest::newRow("/../g") << QByteArray("/../g") << QByteArray("/../g");
    QTest::newRow("/a/../..") << QByteArray("/a/../..?q") << QByteArray("/a/../..");
    QTest::newRow("absolute") << QByteArray("http://other/../x") << QByteArray("/../x");
    // The trailing form feed has to go before the segments are judged, or "..\f" would pass for an
    // ordinary name.
    QTest::newRow("hidden by a blank") << QByteArray("/..\f") << QByteArray("/..");
    // Here the blank is at the end only once the fragment is cut off, so trimming the reference
    // beforehand is not enough.
    QTest::newRow("hidden before a fragment") << QByteArray("/.. #f") << QByteArray("/..");
}

void TestReferenceResolution::aboveRoot()
{
    QFETCH(QByteArray, reference);
    QFETCH(QByteArray, path);
    const korvane::Url base = ParseUrl("http://a/b/c/d;p?q");
    try {
        ResolveReference(base, reference.toStdString());
        QFAIL("no error");
    } catch (const DownloadError& error) {
        QCOMPARE(QByteArray(error.what()), "Invalid relative URL path: \"" + path + '"');
    }
}

QTEST_APPLESS_MAIN(TestReferenceResolution)
#include "tst_referenceresolution.moc"
