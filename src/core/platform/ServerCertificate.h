#pragma once

#include <curl/curl.h>
#include <string>

namespace korvane::platform {

// Sets up how the TLS layer of `handle` treats the server's certificate,
// beyond libcurl's own full check, which the handle starts with. Returns
// the first code libcurl refused an option with, CURLE_OK otherwise.
CURLcode ConfigureCertificateCheck(CURL* handle);

// Asked once the TLS handshake of an https connection is done and before
// the request goes out: whether the server's certificate is to be trusted
// for `host`, the address's host as it goes on the wire. Where the TLS
// layer judged it during the handshake, the answer is yes.
bool ServerCertificateAccepted(CURL* handle, const std::string& host);

// Tests trust the root certificate in this PEM file, and no other, in
// place of the system's roots; an empty path gives the system's back. The
// program itself never trusts more than the system does.
void TrustOnlyRootForTesting(const std::string& pemFile);

// Windows only: tests make the server's certificate unreadable from the TLS
// session, as a failing system call would.
void HideServerCertificateForTesting(bool hide);

} // namespace korvane::platform
