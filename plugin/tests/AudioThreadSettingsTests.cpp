/*
 * Checks that the heap-free readers in AudioThreadSettings give the same answers as the settings
 * store in BeatwireSyncSettings. Each test calls prepare() first, then writes the settings files
 * into dataDir() and compares both readers value by value. The tests cover odd file contents, the
 * start mode derived from legacy flags, and settings whose path is not a regular file.
 */
#include "AudioThreadSettings.h"

#include "BeatwireSyncSettings.h"
#include "DataFolder.h"
#include "FreshHome.h"
#include "NotAFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace
{

class AudioThreadSettingsRead : public beatwire::testing::FreshHome
{
};

// A settings file's content; nothing means no file, "<folder>" a folder in
// its place.
using Content = std::optional<std::string>;

// Whatever is at the path, file or folder, is removed first, so each case starts from nothing. A
// failed ASSERT here leaves only this helper, not the test.
void place(const char* key, const Content& content)
{
    const std::string path = dataDir() + "/" + key;
    std::filesystem::remove_all(path);
    if (!content)
        return;
    if (*content == "<folder>")
        std::filesystem::create_directories(path);
    else
        ASSERT_TRUE(writeEntireFile(path, *content));
}

// Covers no file, empty and blank files, digits with and without newlines, letters, leading
// whitespace, an embedded NUL, 300 spaces of padding with and without a digit, and a folder.
const Content kContents[] = {
    std::nullopt, std::string(""), std::string(" "), std::string("\n"), std::string("0\n"), std::string("1"),
    std::string("2\n"), std::string("3"), std::string(" \t\r\n1"), std::string("y"), std::string("Y"),
    std::string("t"), std::string("true"), std::string("T"), std::string("no"), std::string("x"),
    std::string("\0" "1", 2), std::string(300, ' ') + "1", std::string(300, ' '), std::string("<folder>"),
};

// Content is printed raw, so control characters and NULs show as they are in the failure message.
std::string describe(const Content& content)
{
    return content ? "'" + *content + "'" : "no file";
}

// processBlock reads the settings its own way (no heap); it must read every
// file as the settings store does.
TEST_F(AudioThreadSettingsRead, ReadEveryFileAsTheSettingsStoreDoes)
{
    AudioThreadSettings::prepare();
    for (const auto& content : kContents)
    {
        // The same content goes into all three files, so each case checks all three readers at
        // once.
        place("sync_start_anchor", content);
        place("sync_au_bpm_smoothing", content);
        place("sync_link_session_mode", content);
        EXPECT_EQ(AudioThreadSettings::readSyncStartAnchorMode(), BeatwireSyncSettings::readSyncStartAnchorMode())
            << describe(content);
        EXPECT_EQ(AudioThreadSettings::readAuBpmSmoothingEnabled(), BeatwireSyncSettings::readAuBpmSmoothingEnabled())
            << describe(content);
        EXPECT_EQ(AudioThreadSettings::readLinkSessionStartMode(), BeatwireSyncSettings::readLinkSessionStartMode())
            << describe(content);
    }
}

TEST_F(AudioThreadSettingsRead, DeriveTheStartModeFromLegacyFlagsAsTheSettingsStoreDoes)
{
    AudioThreadSettings::prepare();
    // Each legacy flag may be missing, "1", "0", empty or "yes".
    const Content legacy[] = {std::nullopt, std::string("1"), std::string("0"), std::string(""), std::string("yes")};
    // The mode file is missing, empty or blank; with both flags that makes 3 × 5 × 5 = 75
    // comparisons.
    for (const auto& mode : {Content{}, Content{""}, Content{" "}})
        for (const auto& instant : legacy)
            for (const auto& fixedFour : legacy)
            {
                place("sync_link_session_mode", mode);
                place("sync_instant_start_fixed_four", instant);
                place("sync_quantum_fixed_four", fixedFour);
                EXPECT_EQ(AudioThreadSettings::readLinkSessionStartMode(), BeatwireSyncSettings::readLinkSessionStartMode())
                    << "mode " << describe(mode) << ", instant " << describe(instant) << ", fixed four " << describe(fixedFour);
            }
}

// The audio thread must never wait: a setting that is no file reads as a
// missing one, at once.
TEST_F(AudioThreadSettingsRead, TakeASettingThatIsNoFileAsMissingAtOnce)
{
    AudioThreadSettings::prepare();
    // The lambda reads all three settings through the audio-thread readers, so the helper can
    // check them in one call.
    settings_files::expectEverySettingThatIsNoFileReadAsMissing([] {
        return settings_files::ThreeSettings{AudioThreadSettings::readSyncStartAnchorMode(),
                                             AudioThreadSettings::readLinkSessionStartMode(),
                                             AudioThreadSettings::readAuBpmSmoothingEnabled()};
    });
}

} // namespace
