/*
 * Formats a download's progress as one line of text and redraws it in place on a terminal. show()
 * builds the text from the bytes received and the time since its first call, then remembers the
 * length, which the next show() and erase() need to blank out old characters. The line never ends
 * in a newline, so the cursor stays on it until erase() clears it.
 */
#include "ProgressLine.h"

#include <cmath>
#include <string>

namespace {

std::string Format(const char* format, double value)
{
    char text[32];
    const int length = std::snprintf(text, sizeof text, format, value);
    return length > 0 ? std::string(text, std::size_t(length)) : std::string();
}

std::string Bytes(double bytes)
{
    static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    std::size_t unit = 0;
    // Stops at the last unit, so anything larger stays in TiB. 1023 gives "1023 B" and 1536 gives
    // "1.5 KiB".
    while (bytes >= 1024 && unit + 1 < std::size(kUnits)) {
        bytes /= 1024;
        ++unit;
    }
    return unit == 0 ? Format("%.0f", bytes) + " B" : Format("%.1f", bytes) + ' ' + kUnits[unit];
}

std::string Duration(double seconds)
{
    const long whole = std::lround(seconds);
    char text[32];
    // 75 seconds give "1:15" and 3725 give "1:02:05".
    const int length = whole >= 3600
                           ? std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600,
                                           whole / 60 % 60, whole % 60)
                           : std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return length > 0 ? std::string(text, std::size_t(length)) : std::string();
}

// The line's text after `elapsed` since the body began.
std::string Text(const korvane::TransferProgress& progress, std::chrono::duration<double> elapsed)
{
    const double received = double(progress.received);
    // An average over the whole transfer. The first call has no elapsed time, so the rate is 0 and
    // the time left is omitted rather than divided by zero.
    const double rate = elapsed.count() > 0 ? received / elapsed.count() : 0;
    const std::string speed = Bytes(rate) + "/s";
    if (!progress.total)
        return Bytes(received) + "  " + speed;

    const double total = double(*progress.total);
    // Rounded down, so 99.9 does not show as 100; an empty body counts as complete.
    const double percent = total > 0 ? std::floor(100 * received / total) : 100;
    std::string line =
        Format("%3.0f%%", percent) + "  " + Bytes(received) + " of " + Bytes(total) + "  " + speed;
    if (rate > 0)
        line += "  " + Duration((total - received) / rate) + " left";
    return line;
}

} // namespace

void ProgressLine::show(const korvane::TransferProgress& progress)
{
    const auto now = std::chrono::steady_clock::now();
    if (!start_)
        start_ = now;
    const std::string line = Text(progress, now - *start_);
    // Blanks cover whatever a longer line before left standing.
    const std::size_t cover = shownLength_ > line.size() ? shownLength_ - line.size() : 0;
    std::fprintf(terminal_, "\r%s%*s", line.c_str(), int(cover), "");
    // Without a newline the text could otherwise wait in the stream's buffer.
    std::fflush(terminal_);
    shownLength_ = line.size();
}

void ProgressLine::erase()
{
    // Makes a second call harmless, such as the destructor's after an explicit erase().
    if (shownLength_ == 0)
        return;
    std::fprintf(terminal_, "\r%*s\r", int(shownLength_), "");
    std::fflush(terminal_);
    shownLength_ = 0;
}
