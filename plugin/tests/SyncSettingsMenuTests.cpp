/*
 * Tests the sync settings popup menu: makeSyncSettingsMenu ticks entries from the setting files in
 * the data folder, and applySyncSettingsMenuChoice writes one setting file or changes the
 * processor's start anchor. describe flattens a menu into text lines, so a whole menu compares as
 * one vector. The setting files are written and read directly under dataDir() to set up and check
 * state. Parameterised suites drive the menu from file contents and apply each menu id in turn,
 * including ids the menu lacks, which must change nothing.
 */
#include "BeatwireSyncSettings.h"
#include "DataFolder.h"
#include "DatagramCapture.h"
#include "FreshHome.h"
#include "PluginProcessor.h"
#include "SyncSettingsMenu.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using beatwire::testing::DatagramCapture;
using beatwire::testing::FreshHome;

class SyncSettingsMenu : public FreshHome
{
};

// One line per menu entry: "header <text>", "---", or "<id> <text>" with
// " [x]" when ticked.
std::vector<std::string> describe(const juce::PopupMenu& menu)
{
    std::vector<std::string> lines;
    // The iterator walks the items in menu order; next() returns false after the last one.
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
            lines.push_back("---");
        else if (item.isSectionHeader)
            lines.push_back("header " + item.text.toStdString());
        else
        {
            // Every selectable entry must be enabled; a disabled one fails the test but still
            // appears in the lines.
            EXPECT_TRUE(item.isEnabled) << item.text;
            lines.push_back(std::to_string(item.itemID) + " " + item.text.toStdString() + (item.isTicked ? " [x]" : ""));
        }
    }
    return lines;
}

// ASSERT_TRUE in a void helper returns only from the helper, so a failed write is reported while
// the calling test goes on.
void writeSettingFile(const std::string& key, const std::string& text)
{
    ASSERT_TRUE(writeEntireFile(dataDir() + "/" + key, text));
}

// A missing file leaves the stream unopened and nothing is copied, so the result is "", which
// Choice uses to mean no file.
std::string readSettingFile(const std::string& key)
{
    std::ifstream in(dataDir() + "/" + key, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// name labels the case in test names and failure output; files maps setting keys to file contents;
// menu is the expected describe output.
struct SettingsFiles
{
    const char* name;
    std::map<std::string, std::string> files;
    std::vector<std::string> menu;
};

// Lets gtest print a case by its name alone instead of dumping its bytes.
void PrintTo(const SettingsFiles& c, std::ostream* out) { *out << c.name; }

class SyncSettingsMenuItems : public FreshHome, public ::testing::WithParamInterface<SettingsFiles>
{
};

TEST_P(SyncSettingsMenuItems, TickWhatTheSettingsFilesHold)
{
    for (const auto& [key, text] : GetParam().files)
        writeSettingFile(key, text);
    EXPECT_EQ(describe(makeSyncSettingsMenu()), GetParam().menu);
}

// DAW bar start is ticked for any anchor other than 1, so unreadable values also tick it; exactly
// one session entry is ticked for modes 0 to 2. For example, menuWithTicks(1, 2, false) ticks
// entries 2 and 12 and leaves smoothing unticked.
std::vector<std::string> menuWithTicks(int anchor, int mode, bool smoothing)
{
    const auto tick = [](bool ticked) { return ticked ? std::string(" [x]") : std::string(); };
    return {"header Start beat alignment",
            "1 DAW bar start" + tick(anchor != 1),
            "2 Next bar" + tick(anchor == 1),
            "---",
            "header Link session",
            "10 External peers" + tick(mode == 0),
            "11 Start after 4 beats" + tick(mode == 1),
            "12 Start instantly" + tick(mode == 2),
            "---",
            "20 AU bpm smoothing" + tick(smoothing)};
}

// With no files the menu shows anchor 0, mode 0 and smoothing on; an anchor file holding "bar"
// shows the same as no file.
INSTANTIATE_TEST_SUITE_P(
    Files,
    SyncSettingsMenuItems,
    ::testing::Values(
        SettingsFiles{"NoFiles", {}, menuWithTicks(0, 0, true)},
        SettingsFiles{"NextBarStartInstantlyNoSmoothing",
                      {{"sync_start_anchor", "1\n"}, {"sync_link_session_mode", "2\n"}, {"sync_au_bpm_smoothing", "0\n"}},
                      menuWithTicks(1, 2, false)},
        SettingsFiles{"StartAfterFourBeats", {{"sync_link_session_mode", "1\n"}}, menuWithTicks(0, 1, true)},
        SettingsFiles{"UnreadableAnchorFallsBack", {{"sync_start_anchor", "bar\n"}}, menuWithTicks(0, 0, true)}),
    [](const ::testing::TestParamInfo<SettingsFiles>& caseInfo) { return std::string(caseInfo.param.name); });

struct Choice
{
    int id;
    // processorBefore is chosen so anchor choices show a change: id 1 starts from NextBar and must
    // end at DawBarStart.
    BeatwireAudioProcessor::SyncStartAnchorMode processorBefore;
    BeatwireAudioProcessor::SyncStartAnchorMode processorAfter;
    // The settings files afterwards; none exists before, and "" is none.
    std::string anchorFile;
    std::string modeFile;
    std::string smoothingFile;
};

void PrintTo(const Choice& c, std::ostream* out) { *out << "id " << c.id; }

class SyncSettingsMenuChoice : public FreshHome, public ::testing::WithParamInterface<Choice>
{
};

// From an empty settings folder, so that every write shows as a file.
TEST_P(SyncSettingsMenuChoice, WritesTheChosenSettingAndNothingElse)
{
    const Choice& c = GetParam();
    // Constructed before the processor, so JUCE stays initialised until after the processor is
    // destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    DatagramCapture capture;
    BeatwireAudioProcessor processor;
    processor.syncStartAnchorMode = c.processorBefore;

    applySyncSettingsMenuChoice(&processor, c.id);

    EXPECT_EQ(processor.syncStartAnchorMode.load(), c.processorAfter);
    // An expected "" means the choice must not have written that file.
    EXPECT_EQ(readSettingFile("sync_start_anchor"), c.anchorFile);
    EXPECT_EQ(readSettingFile("sync_link_session_mode"), c.modeFile);
    EXPECT_EQ(readSettingFile("sync_au_bpm_smoothing"), c.smoothingFile);
    // A menu choice must leave both switches on and send no datagram.
    EXPECT_TRUE(processor.bridgeEnabled);
    EXPECT_TRUE(processor.linkSyncEnabled);
    EXPECT_TRUE(capture.collect().empty());
}

constexpr auto kNext = BeatwireAudioProcessor::NextBar;
constexpr auto kDaw = BeatwireAudioProcessor::DawBarStart;

// Ids 0, 3, 13, 21 and -1 match no entry; each must write no file and leave the anchor at NextBar.
INSTANTIATE_TEST_SUITE_P(
    Ids,
    SyncSettingsMenuChoice,
    ::testing::Values(Choice{1, kNext, kDaw, "0\n", "", ""},
                      Choice{2, kDaw, kNext, "1\n", "", ""},
                      Choice{10, kNext, kNext, "", "0\n", ""},
                      Choice{11, kNext, kNext, "", "1\n", ""},
                      Choice{12, kNext, kNext, "", "2\n", ""},
                      Choice{20, kNext, kNext, "", "", "0\n"},
                      Choice{0, kNext, kNext, "", "", ""},
                      Choice{3, kNext, kNext, "", "", ""},
                      Choice{13, kNext, kNext, "", "", ""},
                      Choice{21, kNext, kNext, "", "", ""},
                      Choice{-1, kNext, kNext, "", "", ""}),
    [](const ::testing::TestParamInfo<Choice>& caseInfo) {
        // Test names may hold only letters, digits and underscores, so -1 is named "IdMinus1".
        return "Id" + std::string(caseInfo.param.id < 0 ? "Minus" : "") + std::to_string(std::abs(caseInfo.param.id));
    });

TEST_F(SyncSettingsMenu, SmoothingTogglesWhatTheFileHoldsWhenChosen)
{
    juce::ScopedJuceInitialiser_GUI juce;
    BeatwireAudioProcessor processor;
    writeSettingFile("sync_au_bpm_smoothing", "1\n");
    // The last entry is the smoothing one, ticked from the file holding "1".
    EXPECT_EQ(describe(makeSyncSettingsMenu()).back(), "20 AU bpm smoothing [x]");

    // Another menu turns it off while this one is open.
    BeatwireSyncSettings::writeAuBpmSmoothingEnabled(false);
    // The choice toggles what the file holds when chosen, not what the open menu showed: the file
    // now says off, so choosing turns it on.
    applySyncSettingsMenuChoice(&processor, kMenuAuBpmSmoothing);
    EXPECT_TRUE(BeatwireSyncSettings::readAuBpmSmoothingEnabled());

    // Choosing again from on turns it off.
    applySyncSettingsMenuChoice(&processor, kMenuAuBpmSmoothing);
    EXPECT_FALSE(BeatwireSyncSettings::readAuBpmSmoothingEnabled());
}

TEST_F(SyncSettingsMenu, NextBarTravelsWithTheSavedState)
{
    juce::ScopedJuceInitialiser_GUI juce;
    BeatwireAudioProcessor processor;
    applySyncSettingsMenuChoice(&processor, kMenuNextBar);

    juce::MemoryBlock state;
    processor.getStateInformation(state);
    BeatwireAudioProcessor restored;
    // A fresh processor restored from the saved state takes NextBar, and the anchor file holds 1
    // as well.
    restored.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_EQ(restored.syncStartAnchorMode.load(), BeatwireAudioProcessor::NextBar);
    EXPECT_EQ(BeatwireSyncSettings::readSyncStartAnchorMode(), 1);
}

} // namespace
