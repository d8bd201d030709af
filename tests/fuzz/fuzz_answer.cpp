// Whole answers, and chains of them, as whoever sits between Korvane and the
// update server may send them: through libcurl, the client, the redirect
// loop and the package file to a stored package or a failure.
//
// Input: up to seven answers, each a big-endian 16-bit length and that many
// bytes (the last may run short), each the whole of what a server sends on
// one connection before it closes. Every connection of the download, to any
// host, goes to one listener on 127.0.0.1 (no name is looked up), which
// gives the answers out in order; a connection beyond the last answer is
// closed at once. (The libcurl of Debian 12 connects even a socket that a
// socket-option callback calls connected, so socket pairs cannot stand in.)

#include "DownloadError.h"
#include "FuzzCheck.h"
#include "HttpClient.h"
#include "PackageDownload.h"
#include "PackageRefusal.h"
#include "SecondOpinion.h"
#include "zip/ArchiveVerdict.h"
#include "zip/ZipStreamCheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr size_t kMaxAnswers = 7; // a chain of six redirects, one more than allowed
const QByteArray kEarlier = "earlier copy";

struct Folder
{
    QTemporaryDir dir;
    QString target() const { return dir.filePath("zuzozarir.zip"); }
};

Folder* TheFolder = nullptr;

std::vector<std::string_view> Answers(std::string_view input)
{
    std::vector<std::string_view> answers;
    while (input.size() >= 2 && answers.size() < kMaxAnswers) {
        const size_t length =
            static_cast<unsigned char>(input[0]) << 8 | static_cast<unsigned char>(input[1]);
        input.remove_prefix(2);
        answers.push_back(input.substr(0, length));
        input.remove_prefix(std::min(length, input.size()));
    }
    return answers;
}

// The fuzzer's update server: a listener on 127.0.0.1 and one thread that
// accepts each connection, sends it the next answer and closes its sending
// side. The server's ends stay open for what the download sent on them.
class Server
{
public:
    Server()
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        FUZZ_CHECK(listener_ >= 0 &&
                   bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                   listen(listener_, 16) == 0 &&
                   getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0);
        port_ = ntohs(address.sin_port);
        std::thread([this] { serve(); }).detach();
    }

    int port() const { return port_; }

    void setAnswers(std::vector<std::string_view> answers)
    {
        const std::lock_guard lock(mutex_);
        answers_ = std::move(answers);
        for (const int end : ends_)
            close(end);
        ends_.clear();
    }

    // The answers given, and what the download sent on each connection.
    struct Exchange
    {
        std::vector<std::string_view> answers;
        std::vector<std::string> requests;
    };
    Exchange exchange()
    {
        const std::lock_guard lock(mutex_);
        Exchange result{answers_, {}};
        for (const int end : ends_) {
            std::string bytes;
            char buffer[4096];
            ssize_t size;
            while ((size = recv(end, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
                bytes.append(buffer, static_cast<size_t>(size));
            result.requests.push_back(std::move(bytes));
        }
        return result;
    }

private:
    void serve()
    {
        while (true) {
            const int end = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (end < 0)
                continue;
            const std::lock_guard lock(mutex_);
            if (ends_.size() >= answers_.size()) {
                close(end);
                continue;
            }
            const std::string_view answer = answers_[ends_.size()];
            size_t sent = 0;
            while (sent < answer.size()) {
                const ssize_t size =
                    send(end, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (size <= 0)
                    break;
                sent += static_cast<size_t>(size);
            }
            shutdown(end, SHUT_WR);
            ends_.push_back(end);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::vector<std::string_view> answers_;
    std::vector<int> ends_;
};

Server* TheServer = nullptr;

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// "(<code>) <text>" with the text on its own.
bool IsCodeAndText(std::string_view text)
{
    if (!StartsWith(text, "("))
        return false;
    const size_t close = text.find(") ");
    return close != std::string_view::npos && close > 1 &&
           std::all_of(text.begin() + 1, text.begin() + static_cast<long>(close),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Every message a download that reached a server may end with.
bool IsKnownMessage(std::string_view message)
{
    if (IsPackageRefusal(message) || IsDamagedPackage(message))
        return true;
    for (const std::string_view prefix :
         {"Error sending data: ", "Error receiving data: ", "Error reading data: "}) {
        if (StartsWith(message, prefix))
            return IsCodeAndText(message.substr(prefix.size()));
    }
    return message == "Maximum number of redirections (5) exceeded" ||
           message == "Server Certificate Invalid or not present" ||
           message == "Stream write error" || message == "Out of memory" ||
           StartsWith(message, "Invalid URL: \"") ||
           StartsWith(message, "Invalid relative URL path: \"") ||
           StartsWith(message, "Cannot create file \"") ||
           StartsWith(message, "The server answered ");
}

// One line of text without control characters, nothing blank at its end.
bool IsShownWell(std::string_view message)
{
    return !message.empty() && std::none_of(message.begin(), message.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    }) && message.back() != ' ';
}

// A request the download sent: an HTTP/1.1 GET whose request line is
// printable ASCII, or the start of a TLS handshake for https.
bool IsWellFormedRequest(std::string_view request)
{
    if (request.empty())
        return true; // the answer ended the connection before it was used
    if (request.front() == '\x16')
        return true;
    const size_t end = request.find("\r\n");
    if (end == std::string_view::npos)
        return false;
    const std::string_view line = request.substr(0, end);
    return StartsWith(line, "GET /") && line.size() >= 14 &&
           line.substr(line.size() - 9) == " HTTP/1.1" &&
           std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// Whether `part` is `whole` with bytes left out, order kept: a body, however
// framed, is made of its answer's bytes in their order.
bool IsSubsequence(std::string_view part, std::string_view whole)
{
    size_t at = 0;
    for (const char c : part) {
        at = whole.find(c, at);
        if (at == std::string_view::npos)
            return false;
        ++at;
    }
    return true;
}

std::string Lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool IsAll(std::string_view text, int (*kind)(int))
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [kind](unsigned char c) { return kind(c); });
}

// The body of a plain chunked encoding: sizes without extensions, no trailer.
std::optional<std::string> Unchunked(std::string_view rest)
{
    std::string body;
    while (true) {
        const size_t end = rest.find("\r\n");
        if (end == std::string_view::npos || end > 8 || !IsAll(rest.substr(0, end), isxdigit))
            return std::nullopt;
        const size_t size = std::stoul(std::string(rest.substr(0, end)), nullptr, 16);
        rest.remove_prefix(end + 2);
        if (size == 0)
            return StartsWith(rest, "\r\n") ? std::optional(body) : std::nullopt;
        if (rest.size() < size + 2 || rest.substr(size, 2) != "\r\n")
            return std::nullopt;
        body.append(rest.substr(0, size));
        rest.remove_prefix(size + 2);
    }
}

// What a download must make of an answer whose form leaves no doubt: the
// body it stores, or that it must fail. Unknown for anything less plain.
struct Expected
{
    bool known = false;
    bool mustFail = false;
    std::string body;
};

Expected ExpectedFrom(std::string_view answer)
{
    const size_t headerEnd = answer.find("\r\n\r\n");
    if (headerEnd == std::string_view::npos)
        return {};
    std::string_view header = answer.substr(0, headerEnd + 2);
    const std::string_view rest = answer.substr(headerEnd + 4);
    if (header.find('\0') != std::string_view::npos)
        return {};
    const size_t statusEnd = header.find("\r\n");
    const std::string_view status = header.substr(0, statusEnd);
    // A bare line break ends a line for libcurl but not here: unknown.
    if (status.find_first_of("\r\n") != std::string_view::npos)
        return {};
    if (!(StartsWith(status, "HTTP/1.1 2") || StartsWith(status, "HTTP/1.0 2")) ||
        status.size() < 12 || !IsAll(status.substr(9, 3), isdigit) ||
        (status.size() > 12 && status[12] != ' '))
        return {};
    const bool noBody = status.substr(9, 3) == "204" || status.substr(9, 3) == "304";
    header.remove_prefix(statusEnd + 2);

    std::vector<std::string_view> lengths;
    std::vector<std::string_view> encodings;
    while (!header.empty()) {
        const size_t end = header.find("\r\n");
        const std::string_view line = header.substr(0, end);
        header.remove_prefix(end + 2);
        const size_t colon = line.find(':');
        // No folded lines, no bare line breaks, no name without a colon.
        if (line.empty() || line.front() == ' ' || line.front() == '\t' ||
            line.find_first_of("\r\n") != std::string_view::npos || colon == std::string_view::npos)
            return {};
        const std::string name = Lower(line.substr(0, colon));
        if (name == "content-length")
            lengths.push_back(TrimBlanks(line.substr(colon + 1)));
        else if (name == "transfer-encoding")
            encodings.push_back(TrimBlanks(line.substr(colon + 1)));
        else if (name.find_first_of(" \t") != std::string::npos)
            return {};
    }
    if (noBody)
        return {true, false, {}};
    if (!encodings.empty()) {
        // Chunked framing is HTTP/1.1's; what a client makes of it in 1.0 varies.
        if (encodings.size() != 1 || Lower(encodings[0]) != "chunked" ||
            !StartsWith(status, "HTTP/1.1"))
            return {};
        const auto body = Unchunked(rest);
        return body ? Expected{true, false, *body} : Expected{};
    }
    if (lengths.empty())
        return {true, false, std::string(rest)}; // ended by closing
    if (lengths.size() != 1 || !IsAll(lengths[0], isdigit) || lengths[0].size() > 9)
        return {};
    const size_t length = std::stoul(std::string(lengths[0]));
    if (length > rest.size())
        return {true, true, {}}; // cut short
    return {true, false, std::string(rest.substr(0, length))};
}

// The verdict on `bytes` as a package, the walk having seen them all.
korvane::ArchiveVerdict Judged(std::string_view bytes)
{
    korvane::ZipStreamCheck walk;
    walk.feed(bytes.data(), bytes.size());
    return korvane::JudgeArchive(
        bytes.size(),
        [bytes](std::uint64_t offset, char* data, std::size_t size) {
            const std::string_view piece =
                bytes.substr(std::min<std::uint64_t>(offset, bytes.size()), size);
            std::memcpy(data, piece.data(), piece.size());
            return std::optional<std::size_t>(piece.size());
        },
        walk);
}

QByteArray Read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // No bus: the sleep lock is not asked for.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/korvane-fuzz-bus", 1);
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                             "all_proxy", "no_proxy", "NO_PROXY"})
        unsetenv(name);
    static QCoreApplication app(*argc, *argv);
    TheFolder = new Folder;
    FUZZ_CHECK(TheFolder->dir.isValid());
    // libFuzzer ends with exit(): the folder goes then, or every run of
    // every fork job would leave one.
    std::atexit([] { delete TheFolder; });
    TheServer = new Server;
    korvane::RouteConnectionsForTesting(TheServer->port());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    TheServer->setAnswers(Answers(input));

    const QString target = TheFolder->target();
    {
        QFile earlier(target);
        FUZZ_CHECK(earlier.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(earlier.write(kEarlier) == kEarlier.size());
    }

    std::optional<std::string> failure;
    try {
        // Every answer ends with its connection, so no wait ever lasts.
        korvane::DownloadPackage("http://updates.example/updates/p.zip", target, {1000ms, 1000ms});
    } catch (const korvane::DownloadError& error) {
        failure = error.what();
    }
    const Server::Exchange exchange = TheServer->exchange();

    const QByteArray stored = Read(target);
    // The final answer came on the last connection.
    const std::optional<std::string_view> last =
        exchange.requests.empty() ? std::nullopt
                                  : std::optional(exchange.answers[exchange.requests.size() - 1]);
    const Expected expected = last ? ExpectedFrom(*last) : Expected{};
    if (failure) {
        FUZZ_CHECK(IsKnownMessage(*failure));
        FUZZ_CHECK(IsShownWell(*failure));
        FUZZ_CHECK(stored == kEarlier);
        // A whole archive, completely framed, is never refused as no package.
        if (expected.known && !expected.mustFail &&
            Judged(expected.body) != korvane::ArchiveVerdict::NotAnArchive)
            FUZZ_CHECK(!IsPackageRefusal(*failure));
    } else {
        // Stored only when completely framed and a whole archive.
        FUZZ_CHECK(last);
        const std::string_view body(stored.constData(), static_cast<size_t>(stored.size()));
        FUZZ_CHECK(IsSubsequence(body, *last));
        FUZZ_CHECK(!expected.mustFail);
        if (expected.known)
            FUZZ_CHECK(body == expected.body);
        FUZZ_CHECK(Judged(body) == korvane::ArchiveVerdict::Sound);
        // What is stored, libzip reads whole, laid out as the unpackers read
        // it, where it reads the same directory: of several end records, it
        // may take another, or none.
        const SecondOpinion libzip =
            AskLibzip(reinterpret_cast<const uint8_t*>(body.data()), body.size());
        FUZZ_CHECK(libzip.endRecordsAmbiguous || (libzip.opened && libzip.readableEntriesRead));
    }
    FUZZ_CHECK(QDir(TheFolder->dir.path())
                   .entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                              QDir::NoDotAndDotDot) == QStringList{"zuzozarir.zip"});

    // Six requests at most: the first and five redirects.
    FUZZ_CHECK(exchange.requests.size() <= 6);
    for (const std::string& request : exchange.requests)
        FUZZ_CHECK(IsWellFormedRequest(request));
    return 0;
}
