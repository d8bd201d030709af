#include "CurlLibrary.h"
#include "ServerCertificate.h"

namespace korvane::platform {
namespace {

std::string& TestRoot()
{
    static std::string root;
    return root;
}

} // namespace

// OpenSSL checks the chain and the name during the handshake, against the
// system's bundle. Like curl, wget and apt, it checks no revocation.
CURLcode ConfigureCertificateCheck(CURL* handle)
{
    if (TestRoot().empty())
        return CURLE_OK;
    if (const CURLcode status = Curl().easy_setopt(handle, CURLOPT_CAINFO, TestRoot().c_str());
        status != CURLE_OK)
        return status;
    return Curl().easy_setopt(handle, CURLOPT_CAPATH, nullptr);
}

bool ServerCertificateAccepted(CURL*, const std::string&)
{
    return true;
}

void TrustOnlyRootForTesting(const std::string& pemFile)
{
    TestRoot() = pemFile;
}

} // namespace korvane::platform
