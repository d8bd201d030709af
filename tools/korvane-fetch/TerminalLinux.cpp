/*
 * Detects terminals through POSIX and prints lines as UTF-8, whatever the locale.
 */
#include "Terminal.h"

#include <unistd.h>

bool IsTerminal(std::FILE* stream)
{
    return isatty(fileno(stream)) == 1;
}

void PrintLine(std::FILE* stream, const QString& text)
{
    std::fprintf(stream, "%s\n", text.toUtf8().constData());
}
