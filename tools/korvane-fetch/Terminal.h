#pragma once

#include <QString>
#include <cstdio>

// Whether `stream` goes to a terminal or console that a person watches, as
// opposed to a file or a pipe that a script reads. Each platform answers in
// a file of its own.
bool IsTerminal(std::FILE* stream);

// Writes `text` and a line end to `stream` so that non-ASCII characters (a
// path's "Ü") read right: as UTF-8 on Linux; on Windows as the console's own
// characters, or, redirected, in the console's output code page, which cmd
// and PowerShell read a program's output with.
void PrintLine(std::FILE* stream, const QString& text);
