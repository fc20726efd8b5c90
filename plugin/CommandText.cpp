/*
 * Builds the plug-in's command datagrams in place. Each factory starts a CommandText with its
 * word, then chains fixed and integer, which each append a space and a number. Doubles print under
 * the classic locale, pinned for the call, and are cut to 48 characters. append drops whatever no
 * longer fits, so the text stays terminated.
 */
#include "CommandText.h"

#include "BeatwireSyncSettings.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <locale.h>
#if defined(__APPLE__)
 #include <xlocale.h> // newlocale and uselocale
#endif

namespace
{

// printf's fixed notation is what std::ostream (and so juce::String) uses
// underneath; pinning the classic locale keeps a host's decimal comma out.
locale_t classicLocale()
{
    // Created on first use and kept for the whole process, so later calls reuse the same locale
    // object.
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Swaps the calling thread's locale for the classic one and restores the previous one at scope
// exit; other threads keep theirs.
class ClassicLocaleScope
{
public:
    ClassicLocaleScope() : previous(::uselocale(classicLocale())) {}
    ~ClassicLocaleScope() { ::uselocale(previous); }

private:
    locale_t previous;
};

} // namespace

CommandText::CommandText(const char* word)
{
    append(word, std::strlen(word));
}

CommandText& CommandText::fixed(double value, int decimals)
{
    // Large enough for any double at the few decimals the commands use.
    char number[400];
    int written;
    {
        const ClassicLocaleScope classic;
        written = std::snprintf(number, sizeof number, "%.*f", decimals, value);
    }
    // A negative snprintf result counts as nothing written; e.g. fixed(120.0, 2) keeps the 6
    // characters "120.00" after the space.
    const auto kept = std::min<std::size_t>(static_cast<std::size_t>(std::max(written, 0)),
                                            std::min(kMaxNumberLength, sizeof number - 1));
    append(" ", 1);
    append(number, kept);
    return *this;
}

CommandText& CommandText::integer(std::int64_t value)
{
    char number[32];
    const int written = std::snprintf(number, sizeof number, "%" PRId64, value);
    append(" ", 1);
    append(number, static_cast<std::size_t>(std::max(written, 0)));
    return *this;
}

void CommandText::append(const char* chars, std::size_t count)
{
    // At most 255 characters are ever kept, leaving the last byte for the terminator; anything
    // past that is dropped.
    const auto room = kCapacity - 1 - length;
    count = std::min(count, room);
    std::memcpy(text + length, chars, count);
    length += count;
    text[length] = '\0';
}

CommandText armCommand(bool arm)
{
    return CommandText(arm ? "ARM_SYNC" : "DISARM_SYNC");
}

CommandText startCommand(double beat, std::int64_t hostMicros, double quantum, double bpm)
{
    CommandText text("START_SYNC");
    text.fixed(beat, 8).integer(hostMicros).fixed(quantum, 4).fixed(bpm, 4);
    return text;
}

CommandText stopCommand(std::int64_t hostMicros)
{
    CommandText text("STOP_SYNC");
    // A negative time leaves the command as the bare word.
    if (hostMicros >= 0)
        text.integer(hostMicros);
    return text;
}

CommandText dawStopCommand(std::int64_t hostMicros, double beat, double quantum)
{
    CommandText text("DAW_STOP");
    text.integer(hostMicros);
    if (beat >= 0.0) // a NaN beat is no beat
        text.fixed(beat, 8).fixed(quantum, 4);
    return text;
}

CommandText tempoCommand(double bpm, std::int64_t hostMicros)
{
    CommandText text("BPM");
    // A tempo that is zero, negative or NaN goes out as the initial tempo instead.
    text.fixed(bpm > 0.0 ? bpm : BeatwireSyncSettings::kInitialTempoBpm, 2).integer(hostMicros);
    return text;
}
