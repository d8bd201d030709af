#pragma once

#include <cstdio>

// Whether `stream` goes to a terminal or console that a person watches, as
// opposed to a file or a pipe that a script reads. Each platform answers in
// a file of its own.
bool IsTerminal(std::FILE* stream);
