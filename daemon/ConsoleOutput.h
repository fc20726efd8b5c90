#pragma once

#include <chrono>
#include <functional>
#include <ostream>

// Syncwarden's console. Every thread hands its text to one writer thread,
// which alone writes to standard output and error, so a console that is
// slow, full or gone never holds up the Link work or the shutdown. Each text
// is formatted by the thread that hands it over, in the number format that
// standard output has at that moment, and queued whole under one lock, so
// whole lines never interleave and go out in the order they were queued; the
// writer takes every queued text at once. While the console takes nothing, a
// bounded number of texts wait; further ones are dropped, and once it takes
// text again one line says how many were lost.
enum class ConsoleStream
{
    Output,
    Error,
};

// Formats the text with the current number format of `stream` and queues it;
// returns at once, whatever the console does. With `fixesNumbers`, numbers on
// standard output print in fixed notation with one decimal from this text on.
void writeToConsole(ConsoleStream stream, const std::function<void(std::ostream&)>& format,
                    bool fixesNumbers = false);

// While one lives, the texts this thread hands over wait for its end to
// wake the writer: the lines of one datagram wake it once and go out in one
// write.
class ConsoleBatch
{
public:
    ConsoleBatch();
    ~ConsoleBatch();
    ConsoleBatch(const ConsoleBatch&) = delete;
    ConsoleBatch& operator=(const ConsoleBatch&) = delete;
};

// Waits until every queued text is written, but no longer than `limit`: at
// the end a console that takes nothing must not keep the process alive.
void finishConsole(std::chrono::milliseconds limit);

template <typename... Pieces>
void logLine(const Pieces&... pieces)
{
    writeToConsole(ConsoleStream::Output, [&](std::ostream& out) { (out << ... << pieces) << '\n'; });
}

template <typename... Pieces>
void errorLine(const Pieces&... pieces)
{
    writeToConsole(ConsoleStream::Error, [&](std::ostream& out) { (out << ... << pieces) << '\n'; });
}

// The status line the main loop rewrites in place: no line end, and from it
// on every number on standard output prints with one decimal.
template <typename... Pieces>
void statusLine(const Pieces&... pieces)
{
    writeToConsole(ConsoleStream::Output, [&](std::ostream& out) { (out << ... << pieces); }, true);
}
