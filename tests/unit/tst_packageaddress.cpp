/*
 * Checks the two ends of a download: the address that is asked for and the file that it is stored
 * in. The address test runs over a table of sources and tokens. The target tests learn the
 * expected desktop from a temporary home on Linux, from the registry on Windows, or from a folder
 * they choose themselves. Environment variables and the chosen folder belong to the whole process,
 * so the tests put them back before they compare results.
 */
#include "PackageAddress.h"
#include "TargetPath.h"
#include "TestFolder.h"
#include "Url.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using korvane::DownloadSource;
using korvane::PackageAddress;

// Lets the test table hold sources in a column and QFETCH take them out again.
Q_DECLARE_METATYPE(DownloadSource)

namespace {

// The server stands here without a trailing slash; the other two values are the file names that
// the install disk and update disk rows expect, without ".zip".
const korvane::Settings kSettings{QStringLiteral("http://srv.example"),
                                  QStringLiteral("pv_7qm2nb4wx6zc1hy5tg3fd8kj0lop"),
                                  QStringLiteral("sx_4tu8vw2mz6qa1bc7yh5rn0gp3ef9")};

} // namespace

class TestPackageAddress : public QObject
{
    Q_OBJECT

private slots:
    void address_data();
    void address();
    void targetFollowsDesktop_data();
    void targetFollowsDesktop();
    void desktopIsTheShellFolder();
    void testsChooseTheDesktop();
};

void TestPackageAddress::address_data()
{
    QTest::addColumn<DownloadSource>("source");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("expected");

    const QString updates = QStringLiteral("http://srv.example/updates/");
    QTest::newRow("install disk") << DownloadSource::PelloraDisk << QString()
                                  << updates + "pv_7qm2nb4wx6zc1hy5tg3fd8kj0lop.zip";
    // A disk's file name comes from the settings alone, so even a token full of special characters
    // leaves no trace in the address.
    QTest::newRow("install disk ignores token") << DownloadSource::PelloraDisk << "x/../y?z"
                                                << updates + "pv_7qm2nb4wx6zc1hy5tg3fd8kj0lop.zip";
    QTest::newRow("update disk") << DownloadSource::StrandixDisk << "abc"
                                 << updates + "sx_4tu8vw2mz6qa1bc7yh5rn0gp3ef9.zip";
    // Letters, digits and the signs - . _ ~ are the ones a URL may carry unescaped anywhere.
    QTest::newRow("valid token unchanged")
        << DownloadSource::Token << "ab_01-X.y~z" << updates + "ab_01-X.y~z.zip";
    // An empty token is no error here; the file name is then just the ending.
    QTest::newRow("empty token") << DownloadSource::Token << QString() << updates + ".zip";
    QTest::newRow("space") << DownloadSource::Token << "a b" << updates + "a%20b.zip";
    QTest::newRow("blanks kept") << DownloadSource::Token << " a\t" << updates + "%20a%09.zip";
    QTest::newRow("number sign") << DownloadSource::Token << "a#b" << updates + "a%23b.zip";
    // Left as it is, the question mark would end the path and start a query.
    QTest::newRow("question mark") << DownloadSource::Token << "a?b=c" << updates + "a%3Fb%3Dc.zip";
    // The dots need no escape. With the slashes escaped, the token stays a single path segment and
    // cannot climb out of the folder.
    QTest::newRow("slash") << DownloadSource::Token << "../../etc/x"
                           << updates + "..%2F..%2Fetc%2Fx.zip";
    QTest::newRow("backslash") << DownloadSource::Token << "a\\b" << updates + "a%5Cb.zip";
    // The percent sign is escaped itself, so a token that looks escaped already arrives as it was
    // typed: "%2F" becomes "%252F", not a slash.
    QTest::newRow("percent") << DownloadSource::Token << "%2F%41" << updates + "%252F%2541.zip";
    // Escaping works on UTF-8 bytes: two for the first character, three for the second.
    QTest::newRow("non-ascii as utf-8")
        << DownloadSource::Token << QString::fromUtf8("ü€") << updates + "%C3%BC%E2%82%AC.zip";
    // An unescaped line break would end the request line and turn the rest of the token into a
    // header.
    QTest::newRow("line break") << DownloadSource::Token << "a\r\nHost: x"
                                << updates + "a%0D%0AHost%3A%20x.zip";
}

void TestPackageAddress::address()
{
    QFETCH(DownloadSource, source);
    QFETCH(QString, token);
    QFETCH(QString, expected);

    const QString address = PackageAddress(source, token, kSettings);
    QCOMPARE(address, expected);
    // The escaped token goes on the wire as it stands: one file in /updates/.
    const korvane::Url url = korvane::ParseUrl(address.toStdString());
    // Parsing and writing the address again must neither decode an escape nor escape it twice.
    QCOMPARE(QString::fromStdString(url.toString()), expected);
    QVERIFY(url.path.starts_with("/updates/"));
    // "/updates/" takes up positions 0 to 8, so the search from 9 covers just the file name, which
    // must hold no further slash.
    QCOMPARE(url.path.find('/', 9), std::string::npos);
    QVERIFY(!url.query);
}

void TestPackageAddress::targetFollowsDesktop_data()
{
    QTest::addColumn<QString>("userDirs"); // contents of user-dirs.dirs, if any
    QTest::addColumn<QString>("desktop");  // relative to HOME

    QTest::newRow("default") << QString() << "Desktop";
    // The lookup has to replace $HOME with the home set by the test.
    QTest::newRow("localized") << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                               << "Schreibtisch";
}

void TestPackageAddress::targetFollowsDesktop()
{
#ifdef Q_OS_WIN
    QSKIP("XDG user folders are Linux's; desktopIsTheShellFolder checks Windows");
#endif
    QFETCH(QString, userDirs);
    QFETCH(QString, desktop);

    const korvane::test::TestFolder home;
    // qgetenv gives a null array for a variable that is not set, which is how the restoring code
    // below tells that from one set to nothing.
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    // An inherited value would send the lookup to a folder outside the temporary home.
    qunsetenv("XDG_CONFIG_HOME");
    if (!userDirs.isEmpty()) {
        QVERIFY(QDir(home.path()).mkpath(".config"));
        home.write(".config/user-dirs.dirs", userDirs.toUtf8());
    }

    // The path must be asked for while HOME still points to the temporary folder.
    const QString target = korvane::TargetFilePath();
    const QString expectedFolder = home.filePath(desktop);
    // Restored ahead of the checks, because a failing QCOMPARE leaves the slot at once and later
    // tests would run with the wrong home.
    qputenv("HOME", oldHome);
    if (!oldConfig.isNull())
        qputenv("XDG_CONFIG_HOME", oldConfig);

    QCOMPARE(target, expectedFolder + "/zuzozarir.zip");
    // A desktop folder that did not exist yet is there now.
    QVERIFY(QFileInfo(expectedFolder).isDir());
}

void TestPackageAddress::desktopIsTheShellFolder()
{
#ifdef Q_OS_WIN
    // The desktop is the current user's, wherever the user moved it: the
    // shell folder setting in the user's own registry, its variables expanded.
    wchar_t folder[MAX_PATH + 1] = {};
    // The size is in bytes, not characters, and the call overwrites it with the size of what it
    // stored.
    DWORD size = sizeof folder;
    // RegGetValueW expands a REG_EXPAND_SZ value by default and then counts it as REG_SZ, so this
    // type filter accepts the setting.
    QCOMPARE(
        RegGetValueW(HKEY_CURRENT_USER,
                     L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                     L"Desktop", RRF_RT_REG_SZ, nullptr, folder, &size),
        LONG(ERROR_SUCCESS));
    const QString expected = QString::fromWCharArray(folder);
    // Rules out an empty expectation, which an equally empty answer would match.
    QVERIFY(expected.contains(u'\\'));
    // Compared in lower case, as Windows paths do not depend on case.
    QCOMPARE(korvane::GetSpecialFolderPath(korvane::CSIDL_DESKTOP).toLower(), expected.toLower());
    QCOMPARE(korvane::TargetFilePath().toLower(), (expected + "\\zuzozarir.zip").toLower());
#else
    QSKIP("shell folders are Windows'; targetFollowsDesktop checks Linux");
#endif
}

void TestPackageAddress::testsChooseTheDesktop()
{
    const korvane::test::TestFolder desktop;
    korvane::SetDesktopFolderForTesting(desktop.path());
    const QString target = korvane::TargetFilePath();
    // Taken back before the comparison, for a failure there would skip it.
    korvane::SetDesktopFolderForTesting({});
    // QTemporaryDir joins paths with forward slashes, while the target uses the platform's
    // separators.
    QCOMPARE(target, QDir::toNativeSeparators(desktop.filePath("zuzozarir.zip")));
}

QTEST_GUILESS_MAIN(TestPackageAddress)
#include "tst_packageaddress.moc"
