/*
 * Builds the tray icon's menu and the sync settings popup, and turns menu choices into writes of
 * the shared sync settings. setupMenuBar fills a status button's menu with window, Syncwarden and
 * quit actions, sizes the button to the icon and hands both to a StatusBarItem.
 * makeSyncSettingsMenu reads the three settings each time it is built, ticks the matching items,
 * and gives each choice an action carrying its SyncSettingsTag. The handlers map that tag back to
 * a setting value and write it.
 */
#include "StatusMenus.h"

#include "SimpleWindowGUI.h"

#include <BeatwireSyncSettings.h>

namespace Settings = BeatwireSyncSettings;

namespace
{
// The tray has no thickness of its own to ask; icons there are 22 points.
constexpr float kStatusBarThickness = 22.0f;

// One checkable entry: the tag doubles as the item id, and the action runs when the item is
// chosen.
juce::PopupMenu::Item choice(const juce::String& title, int tag, bool ticked, std::function<void()> action)
{
    juce::PopupMenu::Item item(title);
    item.itemID = tag;
    item.isTicked = ticked;
    item.action = std::move(action);
    return item;
}
} // namespace

juce::PopupMenu::Item BeatwireDisabledMenuHeader(const juce::String& title)
{
    juce::PopupMenu::Item item(title);
    item.isEnabled = false;
    return item;
}

juce::String BeatwireAppVersionMenuTitle(const AppBundle& bundle)
{
    auto version = bundle.infoDictionaryValue("CFBundleShortVersionString");
    if (version.isEmpty())
        version = bundle.infoDictionaryValue("CFBundleVersion");
    return version.isNotEmpty() ? "Beatwire " + version : juce::String("Beatwire ?");
}

void SimpleWindowGUI::setupMenuBar()
{
    auto button = std::make_unique<BWStatusMenuButton>();
    auto& menu = button->menu;
    menu.addItem("Show Window", [this] { menuShowWindow(); });
    menu.addItem("Hide Window", [this] { menuHideWindow(); });
    menu.addSeparator();
    menu.addItem("Start Beatwire", [this] { startDaemon(); });
    menu.addItem("Stop Beatwire", [this] { stopDaemon(); });
    menu.addSeparator();
    juce::PopupMenu::Item quit("Quit Beatwire");
    quit.action = [this] { quitApp(); };
    // Only the shortcut text is shown beside the item; nothing here registers a key handler for
    // it.
    quit.shortcutKeyDescription = juce::KeyPress('q', juce::ModifierKeys::commandModifier, 0).getTextDescriptionWithIcons();
    menu.addItem(std::move(quit));

    const float thickness = kStatusBarThickness;
    const auto icon = BeatwireMenuBarStatusImage(thickness);
    // For example, 22.0f gives a 22 × 22 button, matching the 22-point icon that
    // BeatwireMenuBarStatusImage draws.
    const int side = static_cast<int>(thickness);
    // The tray sizes its icons from the window's size when it docks them.
    button->setSize(side, side);
    button->setTooltip("Beatwire");
    button->setEnabled(true);
    // Watched before StatusBarItem takes ownership, so the button draws through the repaint pacer
    // and shows its tooltip.
    watchAppWindow(*button);
    // Ownership of the button moves into the item, which puts it on the desktop and docks it in
    // the tray.
    statusItem = std::make_unique<StatusBarItem>(std::move(button), icon);
}

juce::PopupMenu SimpleWindowGUI::makeSyncSettingsMenu()
{
    // Read anew on every build, so the ticks match the settings as they are when the menu opens.
    const int startAnchor = BeatwireReadSyncStartAnchorMode();
    const int linkSessionMode = BeatwireReadLinkSessionStartMode();
    const bool smoothing = BeatwireReadAuBpmSmoothingEnabled() != 0;

    using namespace SyncSettingsTag;
    // Factories that bind a tag into each item's action, so every choice reports its own tag to
    // the shared handler.
    const auto startChosen = [this](int tag) { return [this, tag] { syncStartMenuItemChosen(tag); }; };
    const auto modeChosen = [this](int tag) { return [this, tag] { syncLinkSessionModeChosen(tag); }; };

    juce::PopupMenu menu;
    menu.addItem(BeatwireDisabledMenuHeader("Start beat alignment"));
    // An item is ticked only when the mode read equals its value; an unrecognised mode ticks
    // neither item.
    menu.addItem(choice("DAW bar start", dawBarStart, startAnchor == Settings::DawBarStart, startChosen(dawBarStart)));
    menu.addItem(choice("Next bar", nextBar, startAnchor == Settings::NextBar, startChosen(nextBar)));
    menu.addSeparator();
    menu.addItem(BeatwireDisabledMenuHeader("Link session"));
    menu.addItem(choice("External peers", externalPeers, linkSessionMode == Settings::ExternalPeers, modeChosen(externalPeers)));
    menu.addItem(choice("Start after 4 beats", startAfterFourBeats, linkSessionMode == Settings::StartAfterFourBeats, modeChosen(startAfterFourBeats)));
    menu.addItem(choice("Start instantly", startInstantly, linkSessionMode == Settings::StartInstantly, modeChosen(startInstantly)));
    menu.addSeparator();
    // Toggled rather than set: the handler reads the current value again and writes its opposite.
    menu.addItem(choice("AU bpm smoothing", auBpmSmoothing, smoothing, [this] { syncAuBpmSmoothingToggled(); }));
    menu.addSeparator();
    menu.addItem(BeatwireDisabledMenuHeader(BeatwireAppVersionMenuTitle(bundle)));
    return menu;
}

void SimpleWindowGUI::showSyncSettingsMenu()
{
    // The menu opens with its corner at the cog's corner and is built anew
    // from the settings files every time.
    const auto cog = settingsCogButton->getScreenBounds();
    // A 1 × 1 target area at the cog's top-left corner places the menu there, rather than around
    // the whole button.
    makeSyncSettingsMenu().showMenuAsync(juce::PopupMenu::Options().withTargetScreenArea({ cog.getX(), cog.getY(), 1, 1 }));
}

void SimpleWindowGUI::syncStartMenuItemChosen(int tag)
{
    // Any tag other than nextBar writes DawBarStart.
    BeatwireWriteSyncStartAnchorMode(tag == SyncSettingsTag::nextBar ? Settings::NextBar : Settings::DawBarStart);
}

void SimpleWindowGUI::syncLinkSessionModeChosen(int tag)
{
    // For example, tag 11 writes StartAfterFourBeats and tag 12 StartInstantly; tag 10, or any
    // other tag, falls back to ExternalPeers.
    const int mode = tag == SyncSettingsTag::startAfterFourBeats ? Settings::StartAfterFourBeats
                     : tag == SyncSettingsTag::startInstantly    ? Settings::StartInstantly
                                                                 : Settings::ExternalPeers;
    BeatwireWriteLinkSessionStartMode(mode);
}

void SimpleWindowGUI::syncAuBpmSmoothingToggled()
{
    // The value is read at the moment of choice, so two quick toggles flip the setting twice
    // rather than both writing the same value.
    BeatwireWriteAuBpmSmoothingEnabled(BeatwireReadAuBpmSmoothingEnabled() != 0 ? 0 : 1);
}
