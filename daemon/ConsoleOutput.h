#pragma once

#include <iostream>
#include <mutex>

// Syncwarden's console: every thread writes whole lines under one lock, so
// lines never interleave and the number format that the status line sets on
// standard output is never changed while another thread writes a number.
std::mutex& consoleMutex();

// Writes the pieces and a line end to the stream, flushed, under the console
// lock, with the stream's current number format.
template <typename... Pieces>
void consoleLine(std::ostream& stream, const Pieces&... pieces)
{
    std::lock_guard<std::mutex> lock(consoleMutex());
    (stream << ... << pieces) << std::endl;
}

template <typename... Pieces>
void logLine(const Pieces&... pieces)
{
    consoleLine(std::cout, pieces...);
}

template <typename... Pieces>
void errorLine(const Pieces&... pieces)
{
    consoleLine(std::cerr, pieces...);
}
