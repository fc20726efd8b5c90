#pragma once

#include <cstdint>
#include <string>

// One command of the plug-in's UDP protocol, read from the datagram's text.
enum class PluginCommandKind
{
    ArmSync,
    DisarmSync,
    StartSync,
    StopSync,
    DawStop,
    Tempo, // "BPM" or a bare number
};

struct PluginCommand
{
    PluginCommandKind kind = PluginCommandKind::Tempo;
    double beat = 0.0;   // "START_SYNC": 0 when absent; "DAW_STOP": -1 when absent
    int64_t hostUs = -1; // negative means now
    double quantum = 4.0;
    double bpm = -1.0;   // "START_SYNC": -1 when absent; tempo command: 0 when unreadable
};

// The text with spaces, tabs, line feeds and carriage returns removed from
// both ends.
std::string trimCommandText(const std::string& text);

// Reads the command in a datagram's text (up to its first NUL). Text that is
// no command is read as a bare tempo the way std::stod reads it, and like it
// throws std::invalid_argument or std::out_of_range when there is no number.
PluginCommand parsePluginCommand(const std::string& text);
