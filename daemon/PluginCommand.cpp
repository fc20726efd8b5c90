#include "PluginCommand.h"

#include <locale>
#include <sstream>

namespace
{

constexpr const char* kTrimmed = " \t\n\r";

bool startsWith(const std::string& text, const char* word)
{
    return text.rfind(word, 0) == 0;
}

// The arguments after a command word, read as formatted stream extraction
// reads numbers: a failed read leaves every later read failed too.
std::istringstream argumentsAfter(const std::string& text, std::size_t wordLength)
{
    std::istringstream in(trimCommandText(text.substr(wordLength)));
    in.imbue(std::locale::classic());
    return in;
}

bool hasArguments(const std::istringstream& in)
{
    return !in.str().empty();
}

PluginCommand parseStartSync(const std::string& text)
{
    PluginCommand command{PluginCommandKind::StartSync, 0.0, -1, 4.0, -1.0};
    auto in = argumentsAfter(text, 10);
    if (!hasArguments(in))
        return command;
    long long hostUs = -1;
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

PluginCommand parseStopSync(const std::string& text)
{
    PluginCommand command{PluginCommandKind::StopSync, 0.0, -1, 4.0, -1.0};
    auto in = argumentsAfter(text, 9);
    if (!hasArguments(in))
        return command;
    long long hostUs = -1;
    in >> hostUs;
    command.hostUs = hostUs;
    return command;
}

PluginCommand parseDawStop(const std::string& text)
{
    PluginCommand command{PluginCommandKind::DawStop, -1.0, -1, 4.0, -1.0};
    auto in = argumentsAfter(text, 8);
    if (!hasArguments(in))
        return command;
    long long hostUs = -1;
    double beat = -1.0;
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

PluginCommand parseTempoCommand(const std::string& trimmed)
{
    PluginCommand command{PluginCommandKind::Tempo, 0.0, -1, 4.0, 0.0};
    std::istringstream in(trimmed);
    in.imbue(std::locale::classic());
    std::string word;
    long long hostUs = -1;
    in >> word >> command.bpm >> hostUs;
    command.hostUs = hostUs;
    return command;
}

} // namespace

std::string trimCommandText(const std::string& text)
{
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
    if (startsWith(trimmed, "START_SYNC"))
        return parseStartSync(trimmed);
    if (startsWith(trimmed, "STOP_SYNC"))
        return parseStopSync(trimmed);
    if (startsWith(trimmed, "DAW_STOP"))
        return parseDawStop(trimmed);
    if (startsWith(trimmed, "BPM"))
        return parseTempoCommand(trimmed);
    return {PluginCommandKind::Tempo, 0.0, -1, 4.0, std::stod(trimmed)};
}
