/*
 * Turns a line of text from the plug-in into a PluginCommand. parsePluginCommand trims the text,
 * matches two exact words, then tries the prefix table. Each prefix entry reads its numbers from
 * the text after the word, in the classic locale. Later arguments are taken only when the earlier
 * ones read, so a short command keeps the PluginCommand defaults for what it leaves out. Text that
 * matches no word is read as a bare tempo.
 */
#include "PluginCommand.h"

#include <locale>
#include <sstream>
#include <string_view>

namespace
{

constexpr const char* kTrimmed = " \t\n\r";

// The arguments after a command word, read as formatted stream extraction
// reads numbers: a failed read leaves every later read failed too.
std::istringstream argumentsAfter(const std::string& text, std::string_view word)
{
    std::istringstream in(trimCommandText(text.substr(word.size())));
    // The classic locale makes the decimal point '.' whatever global locale the process has set.
    in.imbue(std::locale::classic());
    return in;
}

bool hasArguments(const std::istringstream& in)
{
    // Arguments that are absent or all whitespace leave the command with its defaults alone.
    return !in.str().empty();
}

PluginCommand parseStartSync(const std::string& text, std::string_view word)
{
    PluginCommand command;
    command.kind = PluginCommandKind::StartSync;
    auto in = argumentsAfter(text, word);
    if (!hasArguments(in))
        return command;
    long long hostUs = -1;
    // The beat is read straight into the command, so "START_SYNC 4.5" keeps beat 4.5 while the
    // host time, quantum and bpm keep their defaults.
    if (in >> command.beat >> hostUs)
    {
        command.hostUs = hostUs;
        double quantum = 0.0;
        if (in >> quantum)
        {
            command.quantum = quantum;
            double bpm = 0.0;
            if (in >> bpm)
                command.bpm = bpm;
        }
    }
    return command;
}

PluginCommand parseStopSync(const std::string& text, std::string_view word)
{
    PluginCommand command;
    command.kind = PluginCommandKind::StopSync;
    auto in = argumentsAfter(text, word);
    if (!hasArguments(in))
        return command;
    long long hostUs = -1;
    in >> hostUs;
    command.hostUs = hostUs;
    return command;
}

PluginCommand parseDawStop(const std::string& text, std::string_view word)
{
    PluginCommand command;
    command.kind = PluginCommandKind::DawStop;
    command.beat = -1.0; // no bar-start beat
    auto in = argumentsAfter(text, word);
    if (!hasArguments(in))
        return command;
    long long hostUs = -1;
    double beat = -1.0;
    // The host time is stored even when no beat follows it. The beat and the quantum are stored
    // only when both of the first two numbers read.
    const bool bothRead = static_cast<bool>(in >> hostUs >> beat);
    command.hostUs = hostUs;
    if (bothRead)
    {
        command.beat = beat;
        double quantum = 0.0;
        if (in >> quantum)
            command.quantum = quantum;
    }
    return command;
}

// Reads the whole text: the word with whatever is joined to it, then the tempo.
PluginCommand parseTempoCommand(const std::string& text, std::string_view)
{
    PluginCommand command;
    // The word is read as a whole token, so "BPM 128.5 1000" gives 128.5 bpm at host time 1000.
    // "BPM128" takes the entire token as the word and reads no tempo.
    command.bpm = 0.0; // a tempo that is missing or unreadable is invalid
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    std::string word;
    long long hostUs = -1;
    in >> word >> command.bpm >> hostUs;
    command.hostUs = hostUs;
    return command;
}

// Pairs a command word with the parser that reads the trimmed text after that word.
struct PrefixCommand
{
    std::string_view word;
    PluginCommand (*parse)(const std::string& text, std::string_view word);
};

// Matched as prefixes, in this order; the first match wins.
constexpr PrefixCommand kPrefixCommands[] = {
    {"START_SYNC", parseStartSync},
    {"STOP_SYNC", parseStopSync},
    {"DAW_STOP", parseDawStop},
    {"BPM", parseTempoCommand},
};

} // namespace

std::string trimCommandText(const std::string& text)
{
    // Text that is all whitespace becomes empty. Otherwise a last non-whitespace character exists,
    // so "  BPM 120\r\n" becomes "BPM 120".
    const auto first = text.find_first_not_of(kTrimmed);
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(kTrimmed);
    return text.substr(first, last - first + 1);
}

PluginCommand parsePluginCommand(const std::string& text)
{
    const std::string trimmed = trimCommandText(text);
    if (trimmed == "ARM_SYNC")
        return {PluginCommandKind::ArmSync};
    if (trimmed == "DISARM_SYNC")
        return {PluginCommandKind::DisarmSync};
    // A prefix needs no space after it: "START_SYNC2.0 100" matches START_SYNC and parses "2.0
    // 100".
    for (const auto& command : kPrefixCommands)
        if (std::string_view(trimmed).substr(0, command.word.size()) == command.word)
            return command.parse(trimmed, command.word);
    PluginCommand bareTempo;
    // std::stod reads a leading number and ignores what follows it. Text with no such number,
    // empty text included, makes it throw.
    bareTempo.bpm = std::stod(trimmed);
    return bareTempo;
}
