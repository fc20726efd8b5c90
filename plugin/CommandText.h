#pragma once

#include <cstddef>
#include <cstdint>

// One command datagram for Syncwarden, built in a fixed buffer so the audio
// thread never allocates. Numbers come out byte for byte as juce::String
// writes them from a double with a number of decimals (fixed notation in the
// classic locale, cut at JUCE's 48 characters) and from an int64.
class CommandText
{
public:
    explicit CommandText(const char* word);

    CommandText& fixed(double value, int decimals);
    CommandText& integer(std::int64_t value);

    const char* data() const { return text; }
    std::size_t size() const { return length; }

    // The widest number juce::String keeps from a double.
    static constexpr std::size_t kMaxNumberLength = 48;
    static constexpr std::size_t kCapacity = 256;

private:
    void append(const char* chars, std::size_t count);

    char text[kCapacity];
    std::size_t length = 0;
};

// The commands of the plug-in, as Syncwarden reads them.
CommandText armCommand(bool arm);
CommandText startCommand(double beat, std::int64_t hostMicros, double quantum, double bpm);
CommandText stopCommand(std::int64_t hostMicros);
CommandText dawStopCommand(std::int64_t hostMicros, double beat, double quantum);
CommandText tempoCommand(double bpm, std::int64_t hostMicros);
