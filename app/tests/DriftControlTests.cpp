/*
 * Tests the controller's drift slider, the typed drift entry on its label, and the status monitor
 * that reads the shared status block, each against a launched app. Mouse steps go straight into
 * the slider's handlers and are checked against the slider value and against the drift stored in
 * the block. Other tests replace, truncate, damage or lock the status file, or write over its lock
 * from another thread. They check that the app shows waiting texts, leaves a broken block as it is
 * and keeps redrawing in time. The last tests time redraws from screen captures and rely on the
 * monitor's own timer.
 */
#include "AppTestSupport.h"

#include "DriftText.h"

#include <StatusBlockDamage.h>
#include <StatusBlockFile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace
{
// Builds a synthetic event at (x, 7) in the target's coordinates, with the same point and time for
// the event and its mouse-down. clicks sets the count that the slider and label read for double
// and triple clicks.
juce::MouseEvent mouseEvent(juce::Component& target, float x, int clicks, bool shift,
                            int button = juce::ModifierKeys::leftButtonModifier)
{
    using juce::MouseInputSource;
    auto mods = juce::ModifierKeys(button | (shift ? juce::ModifierKeys::shiftModifier : 0));
    const juce::Point<float> position(x, 7.0f);
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                            MouseInputSource::defaultPressure, MouseInputSource::defaultOrientation,
                            MouseInputSource::defaultRotation, MouseInputSource::defaultTiltX,
                            MouseInputSource::defaultTiltY, &target, &target, now, position, now, clicks, false);
}

// Reads under the fixture's lock. The block keeps microseconds while the slider works in
// milliseconds.
double storedDriftUs(StatusFileFixture& file)
{
    double driftUs = 0.0;
    file.locked([&](SharedStatusBlock& block) { driftUs = block.driftUs; });
    return driftUs;
}

// Stores under the same lock the app uses, so the app never sees half a value.
void storeDriftUs(StatusFileFixture& file, double driftUs)
{
    file.locked([&](SharedStatusBlock& block) { block.driftUs = driftUs; });
}

// Every test in this fixture starts with the controller launched and its window shown.
class DriftControl : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        launch();
    }
};

enum class Mouse
{
    press,
    drag,
    release
};

// One mouse action and what must follow it. value is in ms; when stores is set, value times 1000
// must be in the block.
struct SliderStep
{
    Mouse action;
    float x;
    int clicks;
    bool shift;
    double value;    // the slider's value after the step
    bool stores;     // whether the step stores the drift
};

// One point of motion on the 368-point slider is 200/368 ms.
constexpr double kPerPoint = 200.0 / 368.0;

// Example step: a press at x 92 must leave -50 ms on the slider and -50000 µs in the block. A
// non-storing step must leave the marker in place. The label is checked only on storing steps.
void runSliderSteps(SimpleWindowGUI& gui, StatusFileFixture& file, const std::vector<SliderStep>& steps)
{
    auto& slider = *gui.driftSlider;
    // The expected values assume this width: x 0 maps to -100, 184 to 0 and 368 to +100 ms.
    ASSERT_EQ(slider.getWidth(), 368);
    int stepNumber = 0;
    for (const auto& step : steps)
    {
        ++stepNumber;
        storeDriftUs(file, 12345.0); // a marker that only a store replaces
        const auto event = mouseEvent(slider, step.x, step.clicks, step.shift);
        if (step.action == Mouse::press)
            slider.mouseDown(event);
        else if (step.action == Mouse::drag)
            slider.mouseDrag(event);
        else
            slider.mouseUp(event);
        EXPECT_NEAR(slider.getValue(), step.value, 1e-9) << "step " << stepNumber;
        EXPECT_NEAR(storedDriftUs(file), step.stores ? step.value * 1000.0 : 12345.0, 1e-6) << "step " << stepNumber;
        if (step.stores)
            EXPECT_EQ(gui.driftLabel->getText(), driftLabelText(step.value)) << "step " << stepNumber;
    }
}

// A press maps x linearly over the width: x 92 gives -100 + 92 / 368 × 200 = -50 ms. Presses left
// of 0 or right of 368 clamp to -100 or +100, and the release stores nothing.
TEST_F(DriftControl, PressJumpsToThePointerAcrossTheWholeWidth)
{
    StatusFileFixture file;
    runSliderSteps(*gui, file,
                   { { Mouse::press, 0.0f, 1, false, -100.0, true },
                     { Mouse::press, 184.0f, 1, false, 0.0, true },
                     { Mouse::press, 368.0f, 1, false, 100.0, true },
                     { Mouse::press, 92.0f, 1, false, -50.0, true },
                     { Mouse::press, -40.0f, 1, false, -100.0, true },
                     { Mouse::press, 500.0f, 1, false, 100.0, true },
                     { Mouse::release, 500.0f, 1, false, 100.0, false } });
}

// After a press, a drag moves by motion since the last point rather than to the pointer. +10
// points gives 10 × kPerPoint ≈ 5.43 ms. With Shift the next +10 points add one point's worth
// (11), and -20 points take two away (9). The following unshifted -10 points land on -1.
TEST_F(DriftControl, DragFollowsMotionAndShiftMakesItTenTimesFiner)
{
    StatusFileFixture file;
    runSliderSteps(*gui, file,
                   { { Mouse::press, 184.0f, 1, false, 0.0, true },
                     { Mouse::drag, 194.0f, 1, false, 10 * kPerPoint, true },
                     { Mouse::drag, 204.0f, 1, true, 11 * kPerPoint, true },
                     { Mouse::drag, 184.0f, 1, true, 9 * kPerPoint, true },
                     // Releasing Shift mid-drag changes the gain without a jump.
                     { Mouse::drag, 174.0f, 1, false, -1 * kPerPoint, true },
                     // Motion past the end clamps, and motion back counts from there.
                     { Mouse::drag, 1000.0f, 1, false, 100.0, true },
                     { Mouse::drag, 990.0f, 1, false, 100.0 - 10 * kPerPoint, true },
                     { Mouse::release, 990.0f, 1, false, 100.0 - 10 * kPerPoint, false },
                     // No drag without a press.
                     { Mouse::drag, 0.0f, 1, false, 100.0 - 10 * kPerPoint, false } });
}

// A press at 276 gives -100 + 276 / 368 × 200 = 50 ms. A click count of 2 resets to 0 and stores
// it. A drag within that double click stores nothing, and a count of 3 acts as a plain press at x
// 92, -50 ms.
TEST_F(DriftControl, DoubleClickResetsToZeroAndATripleClickPressesAfresh)
{
    StatusFileFixture file;
    runSliderSteps(*gui, file,
                   { { Mouse::press, 276.0f, 1, false, 50.0, true },
                     { Mouse::press, 276.0f, 2, false, 0.0, true },
                     { Mouse::drag, 300.0f, 2, false, 0.0, false },
                     { Mouse::press, 92.0f, 3, false, -50.0, true } });
}

// Right-button press, drag and double press leave the value at 0 and the marker in the block.
TEST_F(DriftControl, SecondaryButtonNeitherMovesTheDriftNorOpensTheEntry)
{
    StatusFileFixture file;
    storeDriftUs(file, 12345.0);
    auto& slider = *gui->driftSlider;
    slider.mouseDown(mouseEvent(slider, 300.0f, 1, false, juce::ModifierKeys::rightButtonModifier));
    slider.mouseDrag(mouseEvent(slider, 340.0f, 1, false, juce::ModifierKeys::rightButtonModifier));
    slider.mouseDown(mouseEvent(slider, 300.0f, 2, false, juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ(slider.getValue(), 0.0);
    EXPECT_DOUBLE_EQ(storedDriftUs(file), 12345.0);

    gui->driftLabel->mouseDoubleClick(mouseEvent(*gui->driftLabel, 10.0f, 2, false, juce::ModifierKeys::rightButtonModifier));
    EXPECT_FALSE(gui->driftLabel->isBeingEdited());
    EXPECT_FALSE(gui->driftValueEditing);
}

// At a width of 1 the slider maps x as if 2 points wide: x 1 is the middle, 0 ms, and x 2 the
// right end, 100 ms.
TEST_F(DriftControl, NarrowSliderCountsAsTwoPointsWide)
{
    gui->driftSlider->setSize(1, 15);
    EXPECT_DOUBLE_EQ(gui->driftSlider->valueForMouseX(1.0), 0.0);
    EXPECT_DOUBLE_EQ(gui->driftSlider->valueForMouseX(2.0), 100.0);
}

// Text typed into the label's editor, the microseconds the block must hold after Return, and the
// label text that must follow.
struct TypedEntry
{
    const char* text;
    double storedUs;
    const char* label;
};

// A comma is read as the decimal point, and 250 clamps to 100 ms. Non-numbers, empty text and
// whitespace store 0. -0.04 ms stores -40 µs but shows as -0.0, and an exponent beyond double's
// range still clamps to -100 ms.
TEST_F(DriftControl, TypedEntryStoresTheParsedClampedValue)
{
    StatusFileFixture file;
    const TypedEntry entries[] = { { "12,5", 12500.0, "Drift: 12.5 ms" }, { "250", 100000.0, "Drift: 100.0 ms" },
                                   { "abc", 0.0, "Drift: 0.0 ms" },       { "", 0.0, "Drift: 0.0 ms" },
                                   { "  \n ", 0.0, "Drift: 0.0 ms" },     { "-0.04", -40.0, "Drift: -0.0 ms" },
                                   { "-1e999", -100000.0, "Drift: -100.0 ms" } };
    for (const auto& entry : entries)
    {
        // 777 µs marks the block, so a case that stored nothing fails the comparison below.
        storeDriftUs(file, 777.0);
        gui->driftLabelDoubleClick();
        auto* editor = gui->driftLabel->getCurrentTextEditor();
        ASSERT_NE(editor, nullptr);
        EXPECT_TRUE(gui->driftValueEditing);
        // The whole text is selected, so typing replaces it.
        EXPECT_EQ(editor->getHighlightedRegion().getLength(), editor->getTotalNumChars());
        editor->insertTextAtCaret(juce::String::fromUTF8(entry.text));
        // Return goes through the editor itself, so the label's own commit path runs, and the end
        // of editing is then awaited for up to 5 s.
        editor->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
        ASSERT_TRUE(pumpUntil([&] { return !gui->driftValueEditing; }, 5000)) << entry.text;

        EXPECT_FALSE(gui->driftValueEditing) << entry.text;
        EXPECT_FALSE(gui->driftLabel->isBeingEdited()) << entry.text;
        EXPECT_DOUBLE_EQ(storedDriftUs(file), entry.storedUs) << entry.text;
        EXPECT_EQ(gui->driftLabel->getText(), entry.label) << entry.text;
        // Lets messages left from this edit run before the next double click.
        pump(20);
    }
}

// The editor offers the slider value formatted with two decimals, "7.00", rather than the label's
// "Drift:" text.
TEST_F(DriftControl, DoubleClickOnTheLabelOffersTheSliderValueWithTwoDecimals)
{
    gui->applyDriftMs(7.0, true);
    gui->driftLabel->mouseDoubleClick(mouseEvent(*gui->driftLabel, 10.0f, 2, false));
    ASSERT_TRUE(gui->driftLabel->isBeingEdited());
    EXPECT_EQ(gui->driftLabel->getCurrentTextEditor()->getText(), "7.00");

    // The monitor leaves the label alone while the value is typed.
    gui->updateMonitor();
    EXPECT_EQ(gui->driftLabel->getText(), "7.00");

    // Escape ends the entry and shows the drift again.
    gui->driftLabel->getCurrentTextEditor()->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    ASSERT_TRUE(pumpUntil([&] { return !gui->driftValueEditing; }, 5000));
    EXPECT_FALSE(gui->driftValueEditing);
    EXPECT_EQ(gui->driftLabel->getText(), "Drift: 7.0 ms");
}

// Without a status file, applyDriftMs still moves the slider and label, but it opens nothing and
// creates no file. Once the fixture has made the file, the next call stores there: -30 ms becomes
// -30000 µs.
TEST_F(DriftControl, DriftIsStoredWithoutADaemonButNoFileIsEverCreated)
{
    gui->applyDriftMs(12.5, true);
    EXPECT_FALSE(juce::File(kStatusShmFilePath).exists());
    EXPECT_EQ(gui->driftSlider->getValue(), 12.5);
    EXPECT_EQ(gui->driftLabel->getText(), "Drift: 12.5 ms");
    EXPECT_EQ(gui->statusShmFd, -1);

    StatusFileFixture file;
    gui->applyDriftMs(-30.0, false);
    EXPECT_DOUBLE_EQ(storedDriftUs(file), -30000.0);
    EXPECT_EQ(gui->driftLabel->getText(), "Drift: 12.5 ms") << "asked not to rewrite the label";
}

// The app keeps its mapping until an updateMonitor tick sees that the path names another file.
// After that tick, stores go to the new block, while the unlinked first block keeps its 10000 µs.
TEST_F(DriftControl, AFileReplacedUnderThePathIsLetGoAtTheNextTick)
{
    StatusFileFixture first;
    gui->applyDriftMs(10.0, true);
    ASSERT_NE(gui->statusBlock, nullptr);

    // Syncwarden makes a new file when its own is gone from the path.
    ASSERT_EQ(::unlink(kStatusShmFilePath), 0);
    StatusFileFixture second;
    gui->updateMonitor();
    gui->applyDriftMs(7.0, true);
    EXPECT_DOUBLE_EQ(storedDriftUs(second), 7000.0);
    EXPECT_DOUBLE_EQ(storedDriftUs(first), 10000.0) << "the gone file is written no more";

    // What the path names now is mapped with the usual checks, or not at all.
    ASSERT_EQ(::rename(kStatusShmFilePath, "/tmp/elsewhere"), 0);
    ASSERT_EQ(::symlink("/tmp/elsewhere", kStatusShmFilePath), 0);
    // After this tick the path is a symlink, so the app holds no block and the 3 ms store reaches
    // neither file.
    gui->updateMonitor();
    gui->applyDriftMs(3.0, true);
    EXPECT_EQ(gui->statusBlock, nullptr);
    EXPECT_DOUBLE_EQ(storedDriftUs(second), 7000.0);
}

// A NaN drift is dropped entirely: block, slider and label keep 20 ms. Infinity is clamped
// instead, storing 100000 µs.
TEST_F(DriftControl, NotANumberNeverReachesTheBlockOrTheSlider)
{
    StatusFileFixture file;
    gui->applyDriftMs(20.0, true);
    gui->applyDriftMs(std::nan(""), true);
    EXPECT_DOUBLE_EQ(storedDriftUs(file), 20000.0);
    EXPECT_EQ(gui->driftSlider->getValue(), 20.0);
    EXPECT_EQ(gui->driftLabel->getText(), "Drift: 20.0 ms");
    gui->applyDriftMs(std::numeric_limits<double>::infinity(), true);
    EXPECT_DOUBLE_EQ(storedDriftUs(file), 100000.0);
}

TEST_F(DriftControl, UnsafeStatusFilesAreNeverMapped)
{
    // A file too short for a block, a file of someone else and a symlink.
    {
        const int fd = ::open(kStatusShmFilePath, O_CREAT | O_RDWR, 0666);
        ASSERT_EQ(::ftruncate(fd, 40), 0);
        ::close(fd);
    }
    gui->applyDriftMs(5.0, true);
    EXPECT_EQ(gui->statusBlock, nullptr);
    EXPECT_EQ(gui->statusShmFd, -1);
    EXPECT_EQ(juce::File(kStatusShmFilePath).getSize(), 40) << "never grown";

    ASSERT_EQ(::truncate(kStatusShmFilePath, sizeof(SharedStatusBlock)), 0);
    // Giving the file to uid 65534 needs privilege to change owners; the block is then full size,
    // so only the owner check keeps it unmapped.
    ASSERT_EQ(::chown(kStatusShmFilePath, 65534, 65534), 0);
    gui->applyDriftMs(5.0, true);
    EXPECT_EQ(gui->statusBlock, nullptr);

    ::unlink(kStatusShmFilePath);
    // The target holds plain text, and comparing it afterwards shows that nothing was written
    // through the link.
    juce::File("/tmp/elsewhere").replaceWithText(juce::String::repeatedString("x", 96));
    ASSERT_EQ(::symlink("/tmp/elsewhere", kStatusShmFilePath), 0);
    gui->applyDriftMs(5.0, true);
    EXPECT_EQ(gui->statusBlock, nullptr);
    EXPECT_EQ(juce::File("/tmp/elsewhere").loadFileAsString(), juce::String::repeatedString("x", 96));

    ::unlink(kStatusShmFilePath);
    // A hard link is not a symlink, yet the test still expects no mapping and an unchanged target.
    ASSERT_EQ(::link("/tmp/elsewhere", kStatusShmFilePath), 0);
    gui->applyDriftMs(5.0, true);
    EXPECT_EQ(gui->statusBlock, nullptr);
    EXPECT_EQ(juce::File("/tmp/elsewhere").loadFileAsString(), juce::String::repeatedString("x", 96));
}

class StatusMonitor : public DriftControl
{
protected:
    // Installs the script that exits on SIGTERM, starts it through the controller and waits for
    // its ready marker; each test calls stopDaemon at its end.
    void startStandInDaemon()
    {
        bundle.installScript(kWellBehavedDaemon);
        gui->startDaemon();
        ASSERT_TRUE(gui->isRunning);
        ASSERT_TRUE(standInReady());
    }

    void expectMetrics(const char* bpm, const char* peers, const char* sync)
    {
        EXPECT_EQ(gui->bpmLabel->getText(), bpm);
        EXPECT_EQ(gui->peersLabel->getText(), peers);
        EXPECT_EQ(gui->syncLabel->getText(), sync);
    }
};

// With no daemon of its own, the app does not map a fully set block, and the labels keep their
// defaults.
TEST_F(StatusMonitor, WithoutItsOwnDaemonTheAppIgnoresALiveBlock)
{
    StatusFileFixture file;
    file.block().tempo = 133.0;
    file.block().numPeers = 3;
    file.block().syncArmed = 1;
    storeDriftUs(file, 25000.0);
    gui->updateMonitor();
    expectMetrics("BPM: --", "Peers: 0", "VST Sync: OFF");
    EXPECT_EQ(gui->driftLabel->getText(), "Drift: 0.0 ms");
    EXPECT_EQ(gui->statusBlock, nullptr) << "not even mapped";
}

// Three states in turn: no file, a block-sized file never initialised, and an initialised block.
// Only the last shows values: tempo 128.25 as "128.2", and 25000 µs as "25.0 ms", which also moves
// the slider to 25.
TEST_F(StatusMonitor, RunningShowsWaitingUntilTheFileHoldsAnInitialisedBlock)
{
    startStandInDaemon();
    gui->updateMonitor();
    expectMetrics("BPM: Waiting...", "Peers: Waiting...", "VST Sync: Waiting...");

    // Created but not yet initialised: the magic is missing.
    const int fd = openStatusFile(kStatusShmFilePath, true);
    ASSERT_EQ(::ftruncate(fd, sizeof(SharedStatusBlock)), 0);
    gui->updateMonitor();
    expectMetrics("BPM: Waiting...", "Peers: Waiting...", "VST Sync: Waiting...");
    ::close(fd);

    StatusFileFixture file; // initialises the same file
    file.block().tempo = 128.25;
    file.block().numPeers = 2;
    file.block().syncArmed = 1;
    storeDriftUs(file, 25000.0);
    gui->updateMonitor();
    expectMetrics("BPM: 128.2", "Peers: 2", "VST Sync: ON");
    EXPECT_EQ(gui->driftLabel->getText(), "Drift: 25.0 ms");
    EXPECT_EQ(gui->driftSlider->getValue(), 25.0);
    gui->stopDaemon();
}

// 150000 µs is beyond the slider's ±100 ms, so it shows only on the label and the slider stays at
// 10. A stored NaN changes neither, and the label returns to the slider's 10.0 ms.
TEST_F(StatusMonitor, StoredDriftsTheSliderCannotHoldStayOutOfIt)
{
    StatusFileFixture file;
    startStandInDaemon();
    gui->applyDriftMs(10.0, true);

    storeDriftUs(file, 150000.0);
    gui->updateMonitor();
    EXPECT_EQ(gui->driftLabel->getText(), "Drift: 150.0 ms");
    EXPECT_EQ(gui->driftSlider->getValue(), 10.0);

    storeDriftUs(file, std::nan(""));
    gui->updateMonitor();
    EXPECT_EQ(gui->driftLabel->getText(), "Drift: 10.0 ms");
    EXPECT_EQ(gui->driftSlider->getValue(), 10.0);
    gui->stopDaemon();
}

// The mapping outlives the truncation to 8 bytes, so the app must stop reading through it at the
// next tick. The drift write comes after that to cover the same state.
TEST_F(StatusMonitor, AFileCutShortAfterMappingIsNotReadAgain)
{
    StatusFileFixture file;
    startStandInDaemon();
    gui->updateMonitor();
    ASSERT_NE(gui->statusBlock, nullptr);
    ASSERT_EQ(::truncate(kStatusShmFilePath, 8), 0);
    gui->updateMonitor();
    expectMetrics("BPM: Waiting...", "Peers: Waiting...", "VST Sync: Waiting...");
    gui->applyDriftMs(3.0, true); // must not touch the mapping either
    gui->stopDaemon();
}

// Reads at most the first 96 bytes. A short read shrinks the vector and a failed one empties it,
// so the comparison below fails on any size but 96.
std::vector<unsigned char> statusFileBytes()
{
    std::vector<unsigned char> bytes(96);
    const int fd = ::open(kStatusShmFilePath, O_RDONLY | O_CLOEXEC);
    bytes.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::pread(fd, bytes.data(), bytes.size(), 0))));
    ::close(fd);
    return bytes;
}

// The magic, and the block from the mutex kind on: glibc's lock calls write
// the lock word, the owner and the counts even when they fail.
bool sameApartFromTheLockState(const std::vector<unsigned char>& one, const std::vector<unsigned char>& other)
{
    // Compares bytes 0–7 and 24–95 and skips 8–23, the lock state the comment above names.
    return one.size() == 96 && other.size() == 96 && std::equal(one.begin(), one.begin() + 8, other.begin())
           && std::equal(one.begin() + 24, one.end(), other.begin() + 24);
}

// A named change to the status file. unusable cases must show waiting texts; the others may show
// either.
struct Damage
{
    std::string name;
    std::function<void()> apply;
    bool unusable; // whether the app must treat it as no block
};

// Each case re-initialises the block, damages it and snapshots the bytes, then lets the app read
// and try to store 5 ms. Whenever the app shows waiting, the bytes outside the lock state must
// match the snapshot. Random blocks that the app accepts are not compared.
TEST_F(StatusMonitor, BrokenBlocksShowTheWaitingTextsAndStayAsTheyAre)
{
    StatusFileFixture file;
    startStandInDaemon();
    std::vector<Damage> damages{
        { "kind c0", [] { overwriteStatusFile(24, { 0xc0, 0, 0, 0 }); }, true },
        { "kind 17", [] { overwriteStatusFile(24, { 0x17, 0, 0, 0 }); }, true },
        { "lock word of no thread", [] { overwriteStatusFile(8, { 0x34, 0x12, 0, 0 }); }, true },
        { "dead holder", leaveStatusLockToADeadHolder, true },
    };
    // The random blocks Syncwarden's tests put under a running daemon.
    for (unsigned seed = 1; seed <= 256; ++seed)
        damages.push_back({ "random seed " + std::to_string(seed),
                            [seed] {
                                const auto bytes = randomStatusBlock(seed);
                                overwriteStatusFile(0, { bytes.begin(), bytes.end() });
                            },
                            false });

    for (const auto& damage : damages)
    {
        initialiseStatusBlock(file.block());
        damage.apply();
        const auto broken = statusFileBytes();
        gui->updateMonitor();
        gui->applyDriftMs(5.0, true);
        const bool waiting = gui->bpmLabel->getText() == "BPM: Waiting...";
        if (damage.unusable)
            expectMetrics("BPM: Waiting...", "Peers: Waiting...", "VST Sync: Waiting...");
        if (waiting)
            EXPECT_TRUE(sameApartFromTheLockState(statusFileBytes(), broken))
                << damage.name << ": the app neither repairs nor writes a broken block";
    }
    gui->stopDaemon();
}

// One thread writes over the lock nonstop for two seconds while the main thread alternates monitor
// ticks with 1 and 2 ms stores. Afterwards a 3 ms store and a tick must work as usual, showing the
// initialised block's values and storing 3000 µs.
TEST_F(StatusMonitor, WordsWrittenNonstopInsideTheLockEndNeitherTheMonitorNorTheDriftWrites)
{
    StatusFileFixture file;
    startStandInDaemon();
    std::atomic<bool> stop{false};
    std::thread scribbler([&] { scribbleOverTheLockUntil(stop); });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (int tick = 0; std::chrono::steady_clock::now() < end; ++tick)
    {
        gui->updateMonitor();
        gui->applyDriftMs(tick % 2 ? 1.0 : 2.0, true);
    }
    stop = true;
    scribbler.join();
    gui->applyDriftMs(3.0, true);
    gui->updateMonitor();
    expectMetrics("BPM: 120.0", "Peers: 0", "VST Sync: OFF");
    EXPECT_EQ(storedDriftUs(file), 3000.0);
    gui->stopDaemon();
}

// The pixels of the drift value until they differ from `before`; how long
// that took, or nothing within a second.
std::optional<std::chrono::milliseconds> timeUntilRedrawn(SimpleWindowGUI& gui, const juce::Image& before,
                                                          std::chrono::steady_clock::time_point since)
{
    // Captures the label's screen area after each 1 ms pump and compares it with before, pixel by
    // pixel. Both captures cover the same area, so their sizes match.
    const auto area = gui.driftLabel->getScreenBounds();
    const auto differs = [&](const juce::Image& now) {
        for (int y = 0; y < now.getHeight(); ++y)
            for (int x = 0; x < now.getWidth(); ++x)
                if (now.getPixelAt(x, y) != before.getPixelAt(x, y))
                    return true;
        return false;
    };
    while (std::chrono::steady_clock::now() - since < std::chrono::seconds(1))
    {
        pump(1);
        if (differs(captureScreen(area)))
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since);
    }
    return std::nullopt;
}

TEST_F(StatusMonitor, AClickOnTheSliderShowsAtOnceWhileTheLockIsTakenForGood)
{
    StatusFileFixture file;
    startStandInDaemon();
    // The same lock word as the "lock word of no thread" case above, so the lock is never obtained
    // for as long as the test runs.
    overwriteStatusFile(8, { 0x34, 0x12, 0, 0 });
    const auto slider = gui->driftSlider->getScreenBounds();
    // Clicks at five places, each a new value; a loaded machine may slow
    // some, and the toolkit may drop the first. A main thread that waits for
    // the lock as long as Syncwarden does can show none of them in time.
    std::optional<std::chrono::milliseconds> fastest;
    for (const double place : { 0.1, 0.3, 0.5, 0.7, 0.9 })
    {
        // Each place is a fraction of the on-screen width; on a 368-point slider, 0.1 puts the
        // pointer 36 points in.
        const int pointerX = slider.getX() + static_cast<int>(place * slider.getWidth());
        xdotool("mousemove " + std::to_string(pointerX) + " " + std::to_string(slider.getCentreY()));
        pump(600); // a monitor tick in between
        // Taken after the move and the pause, so only the click's redraw can differ from it.
        const auto before = captureScreen(gui->driftLabel->getScreenBounds());
        clickWherePointerIs();
        const auto shown = timeUntilRedrawn(*gui, before, std::chrono::steady_clock::now());
        if (shown && (!fastest || *shown < *fastest))
            fastest = shown;
    }
    ASSERT_TRUE(fastest) << "no click changed the drift value on the screen";
    EXPECT_LT(fastest->count(), 100);
    gui->stopDaemon();
}

// The tempo of 99 must appear without any direct call to the monitor, and the locked change to
// 101.5 must follow within 5 s, both through the timer.
TEST_F(StatusMonitor, TheTimerTicksEveryHalfSecond)
{
    StatusFileFixture file;
    file.block().tempo = 99.0;
    startStandInDaemon();
    EXPECT_TRUE(pumpUntil([&] { return gui->bpmLabel->getText() == "BPM: 99.0"; }, 5000));
    file.locked([](SharedStatusBlock& block) { block.tempo = 101.5; });
    // Nothing here calls the monitor: only its timer can bring the change.
    EXPECT_TRUE(pumpUntil([&] { return gui->bpmLabel->getText() == "BPM: 101.5"; }, 5000));
    gui->stopDaemon();
}
} // namespace
