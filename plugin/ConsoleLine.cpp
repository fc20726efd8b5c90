/*
 * Copies the text into a 512-byte line and appends the newline, then writes it, continuing after
 * partial writes and retrying when interrupted by a signal.
 */
#include "ConsoleLine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

void writeConsoleLine(int fd, const char* text, std::size_t length)
{
    char line[512];
    // E.g. 600 bytes of text keep 511, so the written line is 512 bytes.
    length = std::min(length, sizeof line - 1);
    std::memcpy(line, text, length);
    line[length] = '\n';

    const char* next = line;
    std::size_t left = length + 1;
    while (left > 0)
    {
        const ssize_t written = ::write(fd, next, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return; // a console that takes nothing loses the line
        next += written;
        left -= static_cast<std::size_t>(written);
    }
}

void writeConsoleLine(int fd, const char* text)
{
    writeConsoleLine(fd, text, std::strlen(text));
}
