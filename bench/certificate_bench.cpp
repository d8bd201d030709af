// What Korvane's own certificate check adds to an https connection: fresh
// connections to a local TLS server, in interleaved pairs, each with the
// transport's handshake alone and then with the check run where a download
// runs it, before the request. Prints the median per-pair difference and
// ratio of the connection's whole time.
//
// Usage: korvane-certificate-bench PKI_FOLDER [PAIRS]; the folder holds the
// test certificates (root.pem, valid.pem, leaf.key).

#include "CurlHandles.h"
#include "LocalHttpServer.h"
#include "platform/ServerCertificate.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

size_t Discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

struct CheckContext
{
    CURL* handle;
};

int CheckWithHandle(void* context, char*, char*, int, int)
{
    return korvane::platform::ServerCertificateAccepted(static_cast<CheckContext*>(context)->handle,
                                                        "localhost")
               ? CURL_PREREQFUNC_OK
               : CURL_PREREQFUNC_ABORT;
}

// One GET on a fresh connection; its time in milliseconds.
double Fetch(const std::string& url, bool check)
{
    const auto& curl = korvane::Curl();
    korvane::CurlEasyHandle handle(curl.easy_init());
    if (!handle)
        throw std::runtime_error("no handle");
    CheckContext context{handle.get()};
    curl.easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
    curl.easy_setopt(handle.get(), CURLOPT_WRITEFUNCTION, &Discard);
    if (korvane::platform::ConfigureCertificateCheck(handle.get()) != CURLE_OK)
        throw std::runtime_error("cannot configure the check");
    if (check) {
        curl.easy_setopt(handle.get(), CURLOPT_PREREQFUNCTION, &CheckWithHandle);
        curl.easy_setopt(handle.get(), CURLOPT_PREREQDATA, &context);
    }
    const auto start = Clock::now();
    const CURLcode status = curl.easy_perform(handle.get());
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (status != CURLE_OK)
        throw std::runtime_error(std::string("fetch failed: ") + curl.easy_strerror(status));
    return ms;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: korvane-certificate-bench PKI_FOLDER [PAIRS]\n");
        return 2;
    }
    const QString pki = QString::fromLocal8Bit(argv[1]);
    const int pairs = argc > 2 ? std::stoi(argv[2]) : 20;
    try {
        korvane::platform::TrustOnlyRootForTesting((pki + "/root.pem").toStdString());
        korvane::test::LocalHttpServer server(pki + "/valid.pem", pki + "/leaf.key");
        server.setReply("/p.zip", korvane::test::Reply::ok("PK"));
        const std::string url = server.url("/p.zip", "localhost").toStdString();
        Fetch(url, true); // loads the libraries and warms the caches
        std::vector<double> without, with, ratios, differences;
        for (int pair = 0; pair < pairs; ++pair) {
            without.push_back(Fetch(url, false));
            with.push_back(Fetch(url, true));
            ratios.push_back(with.back() / without.back());
            differences.push_back(with.back() - without.back());
        }
        std::printf("pairs %d\nconnection without check: median %.2f ms\n"
                    "connection with check: median %.2f ms\n"
                    "with - without, median per pair: %.2f ms\n"
                    "with / without, median per pair: %.3f\n",
                    pairs, Median(without), Median(with), Median(differences), Median(ratios));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
