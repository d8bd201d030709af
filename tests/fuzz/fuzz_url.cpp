// Address parsing and escaping, and the address a typed token makes.

#include "DownloadError.h"
#include "ErrorText.h"
#include "FuzzCheck.h"
#include "PackageAddress.h"
#include "Url.h"
#include "WireText.h"

#include <QByteArray>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    try {
        // The wire form is parsed inside this same try block. Were it refused, the message would
        // quote the wire form, and the comparison in the handler would fail wherever that differs
        // from the input.
        const korvane::Url url = korvane::ParseUrl(input);
        const std::string wire = url.toString();
        FUZZ_CHECK(url.scheme == "http" || url.scheme == "https");
        FUZZ_CHECK(!url.host.empty());
        FUZZ_CHECK(url.path.starts_with('/'));
        FUZZ_CHECK(IsWireText(wire));
        // Escaping is done once: the wire form parses to itself.
        FUZZ_CHECK(korvane::ParseUrl(wire).toString() == wire);
    } catch (const korvane::DownloadError& error) {
        FUZZ_CHECK(std::string_view(error.what()) == "Invalid URL: " + korvane::Quoted(input));
    }

    // Whatever is typed, a token names one file in /updates/ and nothing else.
    const QString token = QString::fromUtf8(input.data(), static_cast<qsizetype>(input.size()));
    const korvane::Settings settings{"http://srv.example", "install", "update"};
    const QString address =
        korvane::PackageAddress(korvane::DownloadSource::Token, token, settings);
    // No try block here: if ParseUrl refuses an address that PackageAddress built, the exception
    // ends the run.
    const korvane::Url url = korvane::ParseUrl(address.toStdString());
    FUZZ_CHECK(url.host == "srv.example");
    FUZZ_CHECK(url.path.starts_with("/updates/") && url.path.ends_with(".zip"));
    FUZZ_CHECK(url.path.find('/', 9) == std::string::npos);
    FUZZ_CHECK(!url.query);
    FUZZ_CHECK(url.toString() == address.toStdString());
    // "/updates/" takes 9 characters and ".zip" 4: "/updates/a%20b.zip" has 18, which leaves the 5
    // of "a%20b". An empty token leaves an empty segment.
    const std::string segment = url.path.substr(9, url.path.size() - 9 - 4);
    // Compared with the token's own UTF-8 and not with the input, since fromUtf8 replaces invalid
    // bytes.
    FUZZ_CHECK(QByteArray::fromPercentEncoding(QByteArray::fromStdString(segment)) ==
               token.toUtf8());
    return 0;
}
