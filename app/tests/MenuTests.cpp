/*
 * Tests the app's two popup menus, the status item's command menu and the sync settings menu, by
 * walking their items with JUCE's MenuItemIterator instead of opening them on screen. linesOf
 * flattens a menu into MenuLine records that tests compare by index, and choose runs an item's
 * action directly. Every Menus test launches the app in SetUp. The settings tests write and read
 * files under dataDir() to tie ticks and choices to stored values. The last tests derive the
 * version line from the bundle's Info.plist.
 */
#include "AppTestSupport.h"

#include "StatusMenus.h"

#include <DataFolder.h>

namespace
{
// One flattened menu item; a separator comes through with an empty title, which is how the
// expected tables mark it.
struct MenuLine
{
    std::string title;
    bool separator;
    bool enabled;
    bool ticked;
    int id;
};

// Walks only the top-level items, in menu order, since the iterator is built without recursion;
// tests rely on that order when comparing by index.
std::vector<MenuLine> linesOf(const juce::PopupMenu& menu)
{
    std::vector<MenuLine> lines;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        lines.push_back({ item.text.toStdString(), item.isSeparator, item.isEnabled, item.isTicked, item.itemID });
    }
    return lines;
}

// Runs the action of the item titled `title`, as choosing it would.
void choose(const juce::PopupMenu& menu, const std::string& title)
{
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        if (it.getItem().text.toStdString() == title)
        {
            // A fatal assertion in a void helper returns only from choose, so the calling test
            // goes on after reporting it.
            ASSERT_TRUE(it.getItem().action != nullptr) << title;
            it.getItem().action();
            return;
        }
    // Reached only when no item's text matched the title exactly.
    FAIL() << "no item " << title;
}

// The settings file has the bare key as its name directly in dataDir(), matching the dataDir() +
// "/" + key writes below.
juce::File settingsFile(const char* key)
{
    return juce::File(juce::String(dataDir())).getChildFile(key);
}

std::vector<std::string> tickedTitles(const juce::PopupMenu& menu)
{
    std::vector<std::string> ticked;
    for (const auto& line : linesOf(menu))
        if (line.ticked)
            ticked.push_back(line.title);
    return ticked;
}

class Menus : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        launch();
    }
};

TEST_F(Menus, StatusMenuHoldsTheFiveCommandsAlwaysEnabled)
{
    const auto lines = linesOf(gui->statusItem->button().menu);
    // Seven lines: the five commands plus two separators.
    ASSERT_EQ(lines.size(), 7u);
    const char* titles[] = { "Show Window", "Hide Window", "", "Start Beatwire", "Stop Beatwire", "", "Quit Beatwire" };
    for (size_t i = 0; i < lines.size(); ++i)
    {
        EXPECT_EQ(lines[i].title, titles[i]) << i;
        // An empty expected title must be a separator and any other title a real item.
        EXPECT_EQ(lines[i].separator, std::string(titles[i]).empty()) << i;
        EXPECT_TRUE(lines[i].enabled) << i;
    }
}

TEST_F(Menus, StatusMenuCommandsActOnTheWindowAndTheDaemon)
{
    // Without an installed script, Start would have no daemon to run.
    bundle.installScript(kWellBehavedDaemon);
    const auto& menu = gui->statusItem->button().menu;
    choose(menu, "Hide Window");
    EXPECT_FALSE(gui->window->isVisible());
    choose(menu, "Show Window");
    EXPECT_TRUE(gui->window->isVisible());
    choose(menu, "Start Beatwire");
    EXPECT_TRUE(gui->isRunning);
    ASSERT_TRUE(standInReady());
    choose(menu, "Stop Beatwire");
    EXPECT_FALSE(gui->isRunning);
    // Stop while stopped only refreshes the status line.
    choose(menu, "Stop Beatwire");
    // A Stop with nothing running must still leave the STOPPED line and raise no alert.
    EXPECT_EQ(gui->statusLabel->getText(), juce::String::fromUTF8("\u25CF Beatwire is STOPPED"));
    EXPECT_TRUE(alertCatcher->alerts.empty());
}

TEST_F(Menus, PressingTheStatusButtonOpensTheMenuAtOnce)
{
    auto& button = gui->statusItem->button();
    // A single press at (5, 5) with no release: the menu must already be open on mouse-down.
    button.mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), { 5.0f, 5.0f }, {},
                                      1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &button, &button, juce::Time::getCurrentTime(),
                                      { 5.0f, 5.0f }, juce::Time::getCurrentTime(), 1, false));
    // An open popup menu counts as a modal component, so a count above zero means the press opened
    // it.
    EXPECT_GT(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0) << "no menu opened";
    // dismissAllActiveMenus reports whether a menu was open and closes it, so no menu outlives
    // this test.
    EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus());
}

TEST_F(Menus, SettingsMenuShowsTheLayoutAndTheVersion)
{
    const auto lines = linesOf(gui->makeSyncSettingsMenu());
    // An id of -1 marks headers, separators and the version line, which have no id to check;
    // positive ids are the selectable choices.
    const std::vector<std::pair<std::string, int>> expected = {
        { "Start beat alignment", -1 }, { "DAW bar start", 1 }, { "Next bar", 2 }, { "", -1 },
        { "Link session", -1 }, { "External peers", 10 }, { "Start after 4 beats", 11 }, { "Start instantly", 12 },
        { "", -1 }, { "AU bpm smoothing", 20 }, { "", -1 }, { "Beatwire 1.4", -1 } };
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i)
    {
        EXPECT_EQ(lines[i].title, expected[i].first) << i;
        const bool choice = expected[i].second > 0;
        if (choice)
            EXPECT_EQ(lines[i].id, expected[i].second) << i;
        // A non-empty title without a positive id is a header and must be disabled. For example,
        // "Link session" and "Beatwire 1.4" are disabled, while separators and choices stay
        // enabled.
        const bool header = !choice && !expected[i].first.empty();
        EXPECT_EQ(lines[i].enabled, !header) << i;
    }
}

struct SettingsFiles
{
    std::vector<std::pair<const char*, const char*>> files;
    std::vector<std::string> ticked;
};

TEST_F(Menus, SettingsMenuTicksWhatTheFilesSay)
{
    // Each case lists only the files it writes. With none, the defaults tick three items. Case
    // two: anchor 1 ticks "Next bar", mode 2 ticks "Start instantly", and smoothing 0 unticks
    // smoothing. Case four shows sync_instant_start_fixed_four set to 1 ticking "Start instantly"
    // on its own.
    const SettingsFiles cases[] = {
        { {}, { "DAW bar start", "External peers", "AU bpm smoothing" } },
        { { { "sync_start_anchor", "1\n" }, { "sync_link_session_mode", "2\n" }, { "sync_au_bpm_smoothing", "0\n" } },
          { "Next bar", "Start instantly" } },
        { { { "sync_link_session_mode", "1\n" } }, { "DAW bar start", "Start after 4 beats", "AU bpm smoothing" } },
        { { { "sync_instant_start_fixed_four", "1\n" } }, { "DAW bar start", "Start instantly", "AU bpm smoothing" } },
    };
    for (const auto& settings : cases)
    {
        // Wiping the folder keeps one case's files from leaking into the next.
        juce::File(juce::String(dataDir())).deleteRecursively();
        for (const auto& [key, content] : settings.files)
            ASSERT_TRUE(writeEntireFile(dataDir() + "/" + key, content));
        EXPECT_EQ(tickedTitles(gui->makeSyncSettingsMenu()), settings.ticked);
    }
}

struct Choice
{
    const char* title;
    const char* key;
    const char* written;
};

TEST_F(Menus, EachChoiceWritesItsSettingsFile)
{
    // The order matters. "DAW bar start" is chosen twice to check that re-choosing a ticked item
    // rewrites the same value. Smoothing is chosen twice to flip it to 0 and back to 1. The final
    // files are anchor 0, mode 2 and smoothing 1.
    const Choice choices[] = { { "Next bar", "sync_start_anchor", "1\n" },
                               { "DAW bar start", "sync_start_anchor", "0\n" },
                               { "DAW bar start", "sync_start_anchor", "0\n" },
                               { "External peers", "sync_link_session_mode", "0\n" },
                               { "Start after 4 beats", "sync_link_session_mode", "1\n" },
                               { "Start instantly", "sync_link_session_mode", "2\n" },
                               { "AU bpm smoothing", "sync_au_bpm_smoothing", "0\n" },
                               { "AU bpm smoothing", "sync_au_bpm_smoothing", "1\n" } };
    for (const auto& c : choices)
    {
        // Each choice comes from a menu opened afresh, as the user opens it.
        choose(gui->makeSyncSettingsMenu(), c.title);
        EXPECT_EQ(settingsFile(c.key).loadFileAsString(), c.written) << c.title;
    }
    // The last writes above (anchor 0, mode 2, smoothing 1) produce these three ticks.
    EXPECT_EQ(tickedTitles(gui->makeSyncSettingsMenu()),
              (std::vector<std::string>{ "DAW bar start", "Start instantly", "AU bpm smoothing" }));
}

TEST_F(Menus, SmoothingToggleInvertsTheFileNotTheTick)
{
    // Built before any file exists, so the item is ticked. The file is then set to 0, and choosing
    // writes 1: the action flips what the file holds when chosen, not the tick captured when the
    // menu was built.
    const auto menu = gui->makeSyncSettingsMenu(); // ticked: smoothing on
    ASSERT_TRUE(writeEntireFile(dataDir() + "/sync_au_bpm_smoothing", "0\n"));
    choose(menu, "AU bpm smoothing");
    EXPECT_EQ(settingsFile("sync_au_bpm_smoothing").loadFileAsString(), "1\n");
}

TEST_F(Menus, CogOpensTheSettingsMenu)
{
    gui->settingsCogButton->triggerClick();
    // The cog's menu appears only after the event loop runs, so the test pumps until it is modal.
    EXPECT_TRUE(pumpUntil([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }));
    EXPECT_TRUE(juce::PopupMenu::dismissAllActiveMenus());
}

struct VersionCase
{
    std::vector<std::pair<std::string, std::string>> plist;
    const char* title;
};

TEST_F(Menus, VersionLineComesFromTheBundleInfo)
{
    // The short version wins. An empty short version falls back to CFBundleVersion, and with
    // neither present the title ends in "?".
    const VersionCase cases[] = { { { { "CFBundleShortVersionString", "1.4" }, { "CFBundleVersion", "57" } }, "Beatwire 1.4" },
                                  { { { "CFBundleShortVersionString", "" }, { "CFBundleVersion", "57" } }, "Beatwire 57" },
                                  { { { "CFBundleVersion", "57" } }, "Beatwire 57" },
                                  { {}, "Beatwire ?" } };
    for (const auto& c : cases)
    {
        bundle.writeInfoPlist(c.plist);
        EXPECT_EQ(BeatwireAppVersionMenuTitle(gui->appBundle()), c.title);
    }
    // A bundle with no Info.plist at all also yields "?".
    bundle.root().getChildFile("Contents/Info.plist").deleteFile();
    EXPECT_EQ(BeatwireAppVersionMenuTitle(gui->appBundle()), "Beatwire ?");
}

TEST(BuiltBundle, VersionLineReadsTheShippedInfoPlist)
{
    // Both macros come from the build; the adjacent literals join into one expected title.
    EXPECT_EQ(BeatwireAppVersionMenuTitle(AppBundle(juce::File(BEATWIRE_BUILT_BUNDLE))), "Beatwire " BEATWIRE_VERSION);
}
} // namespace
