#pragma once

#include <cstddef>

// Writes one console line (the text and "\n") straight to standard output or
// standard error in a single write: the audio thread takes no stdio lock and
// nothing waits in a buffer. Text beyond 511 bytes is cut.
void writeConsoleLine(int fd, const char* text, std::size_t length);
void writeConsoleLine(int fd, const char* text);
