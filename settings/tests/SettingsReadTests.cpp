/*
 * Checks that each of the three setting readers, through both the BeatwireSyncSettings functions
 * and the flat Beatwire-prefixed ones, turns a setting file's content into the expected value.
 * Each table case puts or removes one file and reads it back. The cases within a test therefore
 * run in order against the same home. The link-session mode also falls back to two legacy flags,
 * and every reader looks only at a bounded number of leading bytes.
 */
#include "BeatwireSyncSettings.h"
#include "FreshHome.h"
#include "NotAFile.h"
#include "SettingsFiles.h"
#include "SettingsReader.h"

#include <gtest/gtest.h>

#include <optional>

#include <sys/stat.h>

namespace
{

using settings_files::put;
using settings_files::remove;

// nullopt: no file at all.
struct Case
{
    std::optional<std::string> content;
    int expected;
};

// Removing the file for nullopt sets up each "no file" case explicitly instead of inheriting the
// previous case's file.
void putOrRemove(const char* key, const std::optional<std::string>& content)
{
    if (content)
        put(key, *content);
    else
        remove(key);
}

std::string describe(const std::optional<std::string>& content)
{
    return content ? "content \"" + *content + "\"" : "no file";
}

std::string repeated(const std::string& unit, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += unit;
    return text;
}

class SettingsRead : public beatwire::testing::FreshHome
{
};

TEST_F(SettingsRead, startAnchorIsOneOnlyWhenTheFirstNonWhiteCharacterIsOne)
{
    // Only '1' as first non-white character counts, so "10" and " \t1" read 1 while "2", "-1" and
    // "yes" read 0. The last case is a NUL then '1'; the NUL is not white space, so it comes first
    // and the result is 0.
    const Case cases[] = {
        {std::nullopt, 0}, {"", 0}, {" \n", 0}, {"0\n", 0}, {"1\n", 1}, {"1", 1},
        {"10", 1}, {" \t1", 1}, {"\v\f\r1x", 1}, {"2\n", 0}, {"yes", 0}, {"-1", 0},
        {std::string("\0" "1", 2), 0},
    };
    for (const auto& c : cases)
    {
        putOrRemove("sync_start_anchor", c.content);
        EXPECT_EQ(BeatwireSyncSettings::readSyncStartAnchorMode(), c.expected) << describe(c.content);
        EXPECT_EQ(BeatwireReadSyncStartAnchorMode(), c.expected) << describe(c.content);
    }
}

TEST_F(SettingsRead, linkSessionModeTakesTheFirstNonWhiteDigitFromZeroToTwo)
{
    // A legacy flag is present throughout: only a missing or empty file may consult it.
    put("sync_instant_start_fixed_four", "1\n");
    // Whitespace-only content such as "\n" or "   " is not empty, so it reads 0 without consulting
    // the legacy flag; only "" and no file read 2 from it.
    const Case cases[] = {
        {"0\n", 0}, {"1\n", 1}, {"2\n", 2}, {" 2 and more", 2}, {"\t\r\n1", 1},
        {"3", 0}, {"-1", 0}, {"12", 1}, {"x", 0}, {"\n", 0}, {"   ", 0},
        {"", 2}, {std::nullopt, 2}, {std::string(" \0", 2), 0},
    };
    for (const auto& c : cases)
    {
        putOrRemove("sync_link_session_mode", c.content);
        EXPECT_EQ(BeatwireSyncSettings::readLinkSessionStartMode(), c.expected) << describe(c.content);
        EXPECT_EQ(BeatwireReadLinkSessionStartMode(), c.expected) << describe(c.content);
    }
}

TEST_F(SettingsRead, aMissingModeIsDerivedFromTheLegacyFlagsEveryTimeAndNotWrittenBack)
{
    struct LegacyCase
    {
        std::optional<std::string> instantStart;
        std::optional<std::string> quantumFixed;
        int expected;
    };
    // From the cases: a true-looking instant-start flag gives 2 whatever the quantum flag holds,
    // otherwise a true-looking quantum flag gives 1, otherwise 0; "y", "Yes", "1", "T" and "true"
    // count as true.
    const LegacyCase cases[] = {
        {std::nullopt, std::nullopt, 0},
        {"y", "1", 2},
        {std::nullopt, "1", 1},
        {"n", "T", 1},
        {"Yes", std::nullopt, 2},
        {"0", "no", 0},
        {" \n", "true", 1},
    };
    for (const auto& c : cases)
    {
        putOrRemove("sync_instant_start_fixed_four", c.instantStart);
        putOrRemove("sync_quantum_fixed_four", c.quantumFixed);
        EXPECT_EQ(BeatwireSyncSettings::readLinkSessionStartMode(), c.expected)
            << "instant " << describe(c.instantStart) << ", quantum " << describe(c.quantumFixed);
        // Reading leaves no mode file behind, so each case derives its value afresh from the flags
        // it just wrote.
        EXPECT_FALSE(settings_files::exists(settings_files::pathOf("sync_link_session_mode")));
    }
}

TEST_F(SettingsRead, anUnreadableModeFileFallsBackToTheLegacyFlags)
{
    put("sync_quantum_fixed_four", "1");
    // A folder under the setting's name cannot be read as a file; the reader treats it as missing,
    // and the quantum flag gives 1.
    ASSERT_EQ(::mkdir(settings_files::pathOf("sync_link_session_mode").c_str(), 0755), 0);
    EXPECT_EQ(BeatwireSyncSettings::readLinkSessionStartMode(), 1);
}

TEST_F(SettingsRead, aSettingThatIsNoFileReadsAsMissingAtOnce)
{
    settings_files::expectEverySettingThatIsNoFileReadAsMissing([] {
        return settings_files::ThreeSettings{BeatwireReadSyncStartAnchorMode(), BeatwireReadLinkSessionStartMode(),
                                             BeatwireReadAuBpmSmoothingEnabled() != 0};
    });
}

// Values are a few characters, so a reader looks at the first bytes only: a
// file whose first character that is not white space lies beyond them holds
// no value and reads as the default, however long it is.
TEST_F(SettingsRead, onlyTheFirstBytesAreReadSoALongFileReadsAsTheDefault)
{
    // With n bytes read, n-1 spaces then "2" puts the value in the last byte read and gives 2.
    // With n line feeds then "2", only white space is read, which gives 0 for the mode.
    const std::size_t bound = BeatwireSyncSettings::kSettingBytesRead;
    const std::string megabyte(1 << 20, ' ');
    struct BoundCase
    {
        const char* what;
        const char* key;
        std::string content;
        int (*read)();
        int expected;
    };
    const BoundCase cases[] = {
        {"value in the last byte read", "sync_link_session_mode", std::string(bound - 1, ' ') + "2", BeatwireReadLinkSessionStartMode, 2},
        {"value just beyond", "sync_link_session_mode", std::string(bound, '\n') + "2", BeatwireReadLinkSessionStartMode, 0},
        {"1 MB of spaces, then a value", "sync_link_session_mode", megabyte + "2", BeatwireReadLinkSessionStartMode, 0},
        {"a value, then 1 MB of spaces", "sync_link_session_mode", "2" + megabyte, BeatwireReadLinkSessionStartMode, 2},
        {"1 MB of line feeds, then a value", "sync_start_anchor", std::string(1 << 20, '\n') + "1", BeatwireReadSyncStartAnchorMode, 0},
        {"1 MB of CR LF, then a value", "sync_au_bpm_smoothing", repeated("\r\n", 1 << 19) + "0", BeatwireReadAuBpmSmoothingEnabled, 1},
        {"hand-made, within the bytes read", "sync_au_bpm_smoothing", "\n\n  false  \r\n", BeatwireReadAuBpmSmoothingEnabled, 0},
    };
    for (const auto& c : cases)
    {
        put(c.key, c.content);
        EXPECT_EQ(c.read(), c.expected) << c.what;
        // Removing the file leaves the mode missing for the legacy-flag check after the loop.
        remove(c.key);
    }

    // A legacy flag beyond the bytes read is false like any other.
    put("sync_instant_start_fixed_four", std::string(1 << 20, '\t') + "y");
    // With no mode file, the reader consults the instant-start flag, whose 'y' lies past the bytes
    // read; no quantum flag is put here, so the mode is 0.
    EXPECT_EQ(BeatwireReadLinkSessionStartMode(), 0);
}

TEST_F(SettingsRead, smoothingIsOnForOneYesOrTrueAndByDefault)
{
    // A first character of 1, y, Y, t or T turns smoothing on. Missing, empty or whitespace-only
    // content also reads on; "2" and NUL read off.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, true}, {"", true}, {"  \n", true}, {"1", true}, {"y", true},
        {"Yes", true}, {"True", true}, {"t", true}, {"\tT", true}, {"0\n", false},
        {"no", false}, {"off", false}, {"x", false}, {"false", false}, {"2", false},
        // NUL is a character like any other that is not a true letter.
        {std::string("\0", 1), false}, {std::string(" \0" "1", 3), false},
    };
    for (const auto& [content, expected] : cases)
    {
        putOrRemove("sync_au_bpm_smoothing", content);
        EXPECT_EQ(BeatwireSyncSettings::readAuBpmSmoothingEnabled(), expected) << describe(content);
        EXPECT_EQ(BeatwireReadAuBpmSmoothingEnabled(), expected ? 1 : 0) << describe(content);
    }
}

} // namespace
