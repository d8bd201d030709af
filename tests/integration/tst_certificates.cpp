#include "BuildFile.h"
#include "DownloadError.h"
#include "LocalHttpServer.h"
#include "PackageDownload.h"
#include "TestFolder.h"
#include "Wine.h"
#include "ZipPackage.h"
#include "platform/ServerCertificate.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTest>
#include <memory>

using korvane::TransferLimits;
using korvane::test::BuildFile;
using korvane::test::LocalHttpServer;
using korvane::test::Reply;
using korvane::test::TestFolder;
using namespace std::chrono_literals;

namespace {

const QByteArray kEarlier = "earlier package";
const QByteArray kPackage = korvane::test::ZipPackage("the package");
const QString kRefused = QStringLiteral("Server Certificate Invalid or not present");
const TransferLimits kTestLimits{10000ms, 10000ms};

#ifdef Q_OS_WIN
constexpr bool kRevocationChecked = true;
#else
constexpr bool kRevocationChecked = false; // as curl, wget and apt
#endif

QString Pki(const QString& name)
{
    return BuildFile("fixtures/pki/") + '/' + name;
}

} // namespace

// Every https download of the suite: certificates made for the tests, and a
// test root that the download trusts in place of the system's roots.
class TestCertificates : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void serverCertificates_data();
    void serverCertificates();
    void unreadableCertificateIsRefused();

private:
    // Runs a download; returns its error message, or an empty string.
    QString download(const QString& address);

    // Serves the root's revocation list where the revoked leaf says it is,
    // and never answers where the silent one says its list is.
    std::unique_ptr<LocalHttpServer> revocationServer_;
    std::unique_ptr<LocalHttpServer> server_;
    std::unique_ptr<TestFolder> folder_;
};

void TestCertificates::initTestCase()
{
    QFile port(Pki("crl-port"));
    QFile crl(Pki("root.crl"));
    QVERIFY(port.open(QIODevice::ReadOnly) && crl.open(QIODevice::ReadOnly));
    revocationServer_ = std::make_unique<LocalHttpServer>(QString(), QString(),
                                                          port.readAll().trimmed().toUShort());
    revocationServer_->setReply(
        "/root.crl",
        Reply::answer(200, "OK", crl.readAll(), "Content-Type: application/pkix-crl\r\n"));
    revocationServer_->setReply("/silent.crl", Reply().pause(60000));
}

void TestCertificates::init()
{
    server_ = std::make_unique<LocalHttpServer>();
    folder_ = std::make_unique<TestFolder>();
    folder_->write("zuzozarir.zip", kEarlier);
}

void TestCertificates::cleanup()
{
    korvane::platform::TrustOnlyRootForTesting({});
    server_.reset();
    folder_.reset();
}

QString TestCertificates::download(const QString& address)
{
    try {
        korvane::DownloadPackage(address, folder_->filePath("zuzozarir.zip"), kTestLimits);
        return {};
    } catch (const korvane::DownloadError& error) {
        return QString::fromStdString(error.what());
    }
}

void TestCertificates::serverCertificates_data()
{
    QTest::addColumn<QString>("leaf");
    QTest::addColumn<bool>("trustTestRoot"); // else the system's roots
    QTest::addColumn<bool>("viaRedirect");   // from http, as the update server sends it
    QTest::addColumn<QString>("message");    // empty: stored

    QTest::newRow("valid") << "valid" << true << false << QString();
    QTest::newRow("valid, through a redirect") << "valid" << true << true << QString();
    QTest::newRow("expired") << "expired" << true << true << kRefused;
    QTest::newRow("for another name") << "other-name" << true << true << kRefused;
    QTest::newRow("from a root nobody trusts") << "unknown-root" << true << true << kRefused;
    QTest::newRow("self-signed, system roots") << "self-signed" << false << true << kRefused;
    QTest::newRow("test root, system roots") << "valid" << false << false << kRefused;
    QTest::newRow("revoked") << "revoked" << true << true
                             << (kRevocationChecked ? kRefused : QString());
    QTest::newRow("revocation list never answers") << "silent-crl" << true << true << QString();
}

void TestCertificates::serverCertificates()
{
    QFETCH(QString, leaf);
    QFETCH(bool, trustTestRoot);
    QFETCH(bool, viaRedirect);
    QFETCH(QString, message);
    if (leaf == "revoked" && korvane::test::RunningUnderWine()) {
        // Wine takes a revocation list from its cache for one that lists
        // nothing: only a fresh fetch finds the leaf revoked there.
        QDir(qEnvironmentVariable("USERPROFILE") + "/AppData/LocalLow/Microsoft/CryptnetUrlCache")
            .removeRecursively();
    }

    if (trustTestRoot)
        korvane::platform::TrustOnlyRootForTesting(Pki("root.pem").toStdString());
    LocalHttpServer tlsServer(Pki(leaf + ".pem"), Pki("leaf.key"));
    tlsServer.setReply("/p.zip", Reply::ok(kPackage));
    const QString address = tlsServer.url("/p.zip", "localhost");
    server_->setReply("/p.zip", Reply::redirect(302, address.toUtf8()));

    QElapsedTimer timer;
    timer.start();
    QCOMPARE(download(viaRedirect ? server_->url("/p.zip") : address), message);
    QCOMPARE(folder_->entries(), QStringList{"zuzozarir.zip"});
    if (message.isEmpty()) {
        QCOMPARE(folder_->read("zuzozarir.zip"), kPackage);
        QCOMPARE(tlsServer.requestCount(), 1);
    } else {
        QCOMPARE(folder_->read("zuzozarir.zip"), kEarlier);
        QCOMPARE(tlsServer.requestCount(), 0);
    }
    // A revocation server that never answers costs seconds, not the minute
    // its connection could stay open.
    QCOMPARE_LT(timer.elapsed(), 15000);
}

void TestCertificates::unreadableCertificateIsRefused()
{
#ifdef Q_OS_WIN
    korvane::platform::TrustOnlyRootForTesting(Pki("root.pem").toStdString());
    korvane::platform::HideServerCertificateForTesting(true);
    const auto restore =
        qScopeGuard([] { korvane::platform::HideServerCertificateForTesting(false); });
    LocalHttpServer tlsServer(Pki("valid.pem"), Pki("leaf.key"));
    tlsServer.setReply("/p.zip", Reply::ok(kPackage));
    QCOMPARE(download(tlsServer.url("/p.zip", "localhost")), kRefused);
    QCOMPARE(tlsServer.requestCount(), 0);
    QCOMPARE(folder_->read("zuzozarir.zip"), kEarlier);
#else
    QSKIP("only the Windows build reads the certificate from the TLS session itself");
#endif
}

QTEST_GUILESS_MAIN(TestCertificates)
#include "tst_certificates.moc"
