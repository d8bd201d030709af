// The chain parameters' time limit for fetching revocation data; defined
// before anything includes <windows.h>.
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include "CurlLibrary.h"
#include "ServerCertificate.h"

#include <QFile>
#include <QString>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>
#include <windows.h>
#define SECURITY_WIN32
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>
#include <wininet.h>

namespace korvane::platform {
namespace {

// What fetching revocation lists may cost one connection in all: a
// revocation server that drops packets must not hold a download for long.
constexpr DWORD kRevocationTimeoutMs = 4000;

struct CertificateDeleter
{
    void operator()(const CERT_CONTEXT* certificate) const noexcept
    {
        CertFreeCertificateContext(certificate);
    }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateDeleter>;

struct ChainDeleter
{
    void operator()(const CERT_CHAIN_CONTEXT* chain) const noexcept
    {
        CertFreeCertificateChain(chain);
    }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainDeleter>;

struct StoreDeleter
{
    void operator()(void* store) const noexcept { CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, StoreDeleter>;

struct ChainEngineDeleter
{
    void operator()(void* engine) const noexcept { CertFreeCertificateChainEngine(engine); }
};
using ChainEngine = std::unique_ptr<void, ChainEngineDeleter>;

// The system's engine unless a test has made one that trusts its own root.
struct Trust
{
    std::mutex mutex;
    ChainEngine testEngine;
};

Trust& TheTrust()
{
    static Trust trust;
    return trust;
}

std::atomic<bool>& CertificateHidden()
{
    static std::atomic<bool> hidden{false};
    return hidden;
}

Certificate ServerCertificateOf(CURL* handle)
{
    if (CertificateHidden())
        return {};
    curl_tlssessioninfo* session = nullptr;
    if (Curl().easy_getinfo(handle, CURLINFO_TLS_SSL_PTR, &session) != CURLE_OK || !session ||
        session->backend != CURLSSLBACKEND_SCHANNEL || !session->internals)
        return {};
    PCCERT_CONTEXT certificate = nullptr;
    if (QueryContextAttributesW(static_cast<CtxtHandle*>(session->internals),
                                SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) != SEC_E_OK)
        return {};
    return Certificate(certificate);
}

Chain ChainOf(const CERT_CONTEXT* certificate)
{
    LPSTR serverAuth[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA parameters{};
    // The form before strong-signature parameters, whose time limit Wine
    // reads too; Windows takes every form.
    parameters.cbSize = offsetof(CERT_CHAIN_PARA, pStrongSignPara);
    parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    parameters.RequestedUsage.Usage.rgpszUsageIdentifier = serverAuth;
    parameters.dwUrlRetrievalTimeout = kRevocationTimeoutMs;
    // Revocation of every certificate but the root, which only the system's
    // own root updates can withdraw; the time limit counts for all of them.
    const DWORD flags =
        CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT | CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT;

    Trust& trust = TheTrust();
    const std::lock_guard lock(trust.mutex);
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // The server's intermediates came with its certificate, in its store.
    if (!CertGetCertificateChain(static_cast<HCERTCHAINENGINE>(trust.testEngine.get()), certificate,
                                 nullptr, certificate->hCertStore, &parameters, flags, nullptr,
                                 &chain))
        return {};
    return Chain(chain);
}

bool Trusted(const CERT_CHAIN_CONTEXT* chain, const std::string& host)
{
    // Revocation is checked as best it can be: a certificate found revoked is
    // refused, but one whose status cannot be learned is not, or every
    // download behind a TLS-inspecting proxy, or with the revocation server
    // out of reach, would fail.
    constexpr DWORD kStatusUnknown =
        CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
    // Both verdicts count: some implementations pass a chain through the
    // policy that the chain's own status flags, such as one ending in a root
    // nobody trusts.
    if ((chain->TrustStatus.dwErrorStatus & ~kStatusUnknown) != CERT_TRUST_NO_ERROR)
        return false;

    // An IPv6 literal is compared without its brackets.
    std::string name = host;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    std::wstring serverName = QString::fromStdString(name).toStdWString();
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = serverName.data();
    // The chain's status has had its say on revocation above.
    ssl.fdwChecks = SECURITY_FLAG_IGNORE_REVOCATION;
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.dwFlags = CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    return CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) &&
           status.dwError == 0;
}

ChainEngine EngineTrustingOnly(const std::string& pemFile)
{
    QFile file(QString::fromStdString(pemFile));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray pem = file.readAll();
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.constData(), static_cast<DWORD>(pem.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
        return {};
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(pem.constData(), static_cast<DWORD>(pem.size()),
                              CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr))
        return {};
    Store roots(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (!roots || !CertAddEncodedCertificateToStore(roots.get(), X509_ASN_ENCODING, der.data(),
                                                    size, CERT_STORE_ADD_ALWAYS, nullptr))
        return {};
    CERT_CHAIN_ENGINE_CONFIG config{};
    // The Windows 7 form, which has the exclusive root but not the later
    // flags: Windows takes it everywhere, Wine only it.
    config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
    config.hExclusiveRoot = roots.get();
    HCERTCHAINENGINE engine = nullptr;
    if (!CertCreateCertificateChainEngine(&config, &engine))
        return {};
    return ChainEngine(engine);
}

} // namespace

CURLcode ConfigureCertificateCheck(CURL* handle)
{
    // libcurl's Schannel layer leaves the check to Windows' TLS, which
    // checks revocation strictly, failing every download where the
    // revocation server is out of reach, and reports an expired or revoked
    // certificate as a connection error. Korvane checks the certificate
    // itself instead, in ServerCertificateAccepted, before any request byte
    // is sent; libcurl's check is off because that one replaces it.
    if (const CURLcode status = Curl().easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
        status != CURLE_OK)
        return status;
    return Curl().easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
}

bool ServerCertificateAccepted(CURL* handle, const std::string& host)
{
    const Certificate certificate = ServerCertificateOf(handle);
    if (!certificate)
        return false;
    const Chain chain = ChainOf(certificate.get());
    return chain && Trusted(chain.get(), host);
}

void TrustOnlyRootForTesting(const std::string& pemFile)
{
    Trust& trust = TheTrust();
    const std::lock_guard lock(trust.mutex);
    trust.testEngine = pemFile.empty() ? ChainEngine() : EngineTrustingOnly(pemFile);
}

void HideServerCertificateForTesting(bool hide)
{
    CertificateHidden() = hide;
}

} // namespace korvane::platform
