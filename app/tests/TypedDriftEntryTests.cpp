#include "AppTestSupport.h"

#include "DriftText.h"

#include <StatusBlockFile.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// Typed drift entry as a user meets it: double-click the value on the
// screen, type or paste, end the entry with a key, and look at the pill.
namespace
{
// Another X client holding the clipboard, as a program the user copied
// from does: it hands out `content` as UTF8_STRING, byte for byte.
class ClipboardOwner
{
public:
    explicit ClipboardOwner(std::string content)
        : bytes(std::move(content)),
          display(XOpenDisplay(nullptr))
    {
        clipboard = XInternAtom(display, "CLIPBOARD", False);
        utf8String = XInternAtom(display, "UTF8_STRING", False);
        targets = XInternAtom(display, "TARGETS", False);
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display, clipboard, window, CurrentTime);
        owns = XGetSelectionOwner(display, clipboard) == window;
        server = std::thread([this] { serve(); });
    }

    ~ClipboardOwner()
    {
        stop = true;
        server.join();
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }

    bool ownsClipboard() const { return owns; }

private:
    // The connection is this thread's alone from here on.
    void serve()
    {
        pollfd connection{ ConnectionNumber(display), POLLIN, 0 };
        while (!stop)
        {
            while (XPending(display) > 0)
            {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == SelectionRequest)
                    answer(event.xselectionrequest);
            }
            ::poll(&connection, 1, 20);
        }
    }

    void answer(const XSelectionRequestEvent& request)
    {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.property = request.property;
        reply.time = request.time;
        if (request.target == targets)
        {
            const Atom offered[] = { targets, utf8String };
            XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 2);
        }
        else if (request.target == utf8String)
            XChangeProperty(display, request.requestor, request.property, utf8String, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
        else
            reply.property = None;
        XSendEvent(display, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
        XFlush(display);
    }

    const std::string bytes;
    Display* const display;
    Atom clipboard = 0, utf8String = 0, targets = 0;
    Window window = 0;
    bool owns = false;
    std::atomic<bool> stop{ false };
    std::thread server;
};

// Whether `text` is well-formed UTF-8: shortest forms only, no surrogates,
// nothing above U+10FFFF, no sequence cut short.
bool wellFormedUtf8(const std::string& text)
{
    for (size_t i = 0; i < text.size();)
    {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int extra = lead < 0x80 ? 0 : lead >= 0xc2 && lead <= 0xdf ? 1 : lead >= 0xe0 && lead <= 0xef ? 2 : lead >= 0xf0 && lead <= 0xf4 ? 3 : -1;
        if (extra < 0 || i + static_cast<size_t>(extra) >= text.size())
            return false;
        unsigned long codePoint = extra == 0 ? lead : lead & (0x3f >> extra);
        for (int k = 1; k <= extra; ++k)
        {
            const auto next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            if ((next & 0xc0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3f);
        }
        const unsigned long smallest[] = { 0, 0x80, 0x800, 0x10000 };
        if (codePoint < smallest[extra] || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

// Text in the drift label's colour (1.0, 0.92, 0.35), anti-aliased over the
// black pill: yellow of any brightness.
bool labelInk(juce::Colour pixel)
{
    return pixel.getRed() > 90 && pixel.getGreen() > pixel.getRed() * 0.75f && pixel.getBlue() < pixel.getRed() * 0.6f;
}

// The caret: a white line.
bool caretPixel(juce::Colour pixel)
{
    return pixel.getRed() > 200 && pixel.getGreen() > 200 && pixel.getBlue() > 200;
}

struct Ink
{
    juce::Rectangle<int> bounds;
    juce::Colour brightest;
};

std::optional<Ink> inkOf(const juce::Image& picture)
{
    std::optional<Ink> ink;
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
        {
            const auto pixel = picture.getPixelAt(x, y);
            if (!labelInk(pixel))
                continue;
            if (!ink)
                ink = Ink{ { x, y, 1, 1 }, pixel };
            ink->bounds = ink->bounds.getUnion({ x, y, 1, 1 });
            if (pixel.getBrightness() > ink->brightest.getBrightness())
                ink->brightest = pixel;
        }
    return ink;
}

// The column of a vertical white line at least `height` pixels tall.
std::optional<int> caretColumn(const juce::Image& picture, int height)
{
    for (int x = 0; x < picture.getWidth(); ++x)
    {
        int run = 0;
        for (int y = 0; y < picture.getHeight(); ++y)
        {
            run = caretPixel(picture.getPixelAt(x, y)) ? run + 1 : 0;
            if (run >= height)
                return x;
        }
    }
    return std::nullopt;
}

// Four times larger, for a person to look at.
juce::Image zoomed(const juce::Image& picture)
{
    return picture.rescaled(picture.getWidth() * 4, picture.getHeight() * 4, juce::Graphics::lowResamplingQuality);
}

double storedDriftUs(StatusFileFixture& file)
{
    double driftUs = 0.0;
    file.locked([&](SharedStatusBlock& block) { driftUs = block.driftUs; });
    return driftUs;
}

class TypedDriftEntry : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        launch();
    }

    juce::Rectangle<int> pillOnScreen() const { return gui->driftLabel->getScreenBounds(); }

    // Double-clicks the drift value until its entry opens: the toolkit drops
    // a first press on a window that is not yet active.
    void openEntry()
    {
        const auto centre = pillOnScreen().getCentre();
        for (int attempt = 0; attempt < 4 && !gui->driftLabel->isBeingEdited(); ++attempt)
        {
            xdotool("mousemove " + std::to_string(centre.x) + " " + std::to_string(centre.y)
                    + " sleep 0.3 click --repeat 2 --delay 80 1");
            pumpUntil([&] { return gui->driftLabel->isBeingEdited(); }, 1000);
        }
        ASSERT_TRUE(gui->driftLabel->isBeingEdited()) << "the double click opened no entry";
    }

    // Ends the entry with `key` and waits until the app has taken the value.
    void endEntryWith(const std::string& key)
    {
        xdotool("key " + key);
        EXPECT_TRUE(pumpUntil([&] { return !gui->driftValueEditing; }, 3000)) << key << " did not end the entry";
        EXPECT_FALSE(gui->driftLabel->isBeingEdited()) << key;
    }

    // The pill as the screen shows it, once the toolkit has drawn what is
    // pending.
    juce::Image pillPicture()
    {
        pump(50);
        return captureScreen(pillOnScreen());
    }

    // Types `text` as a new drift and ends the entry with Return.
    void typeDrift(const std::string& text)
    {
        openEntry();
        xdotool("type --delay 80 -- '" + text + "'");
        ASSERT_TRUE(pumpUntil([&] { return gui->driftLabel->getCurrentTextEditor()->getText() == juce::String(text); }, 3000));
        endEntryWith("Return");
    }

    // A stand-in Syncwarden started from the app, so the monitor shows the
    // block.
    void startStandIn(const char* script)
    {
        bundle.installScript(script);
        gui->startDaemon();
        ASSERT_TRUE(standInReady());
    }

    // Stores `driftUs` as another program would, and waits until a tick shows it.
    void showStoredDrift(StatusFileFixture& file, double driftUs)
    {
        file.locked([&](SharedStatusBlock& block) { block.driftUs = driftUs; });
        ASSERT_TRUE(pumpUntil([&] { return gui->driftLabel->getText() == driftLabelText(driftUs / 1000.0); }, 3000));
    }
};

TEST_F(TypedDriftEntry, TypedDigitsShowInTheLabelColourCentredOnThePillWithACaret)
{
    StatusFileFixture file;
    std::optional<Ink> shown;
    ASSERT_TRUE(pumpUntil([&] { return (shown = inkOf(pillPicture())).has_value(); })) << "the value is not drawn";

    openEntry();
    savePng(zoomed(pillPicture()), "drift-entry-opened-pill.png");
    xdotool("type --delay 80 33");
    const auto pill = pillOnScreen();
    juce::Image typing;
    std::optional<Ink> typed;
    std::optional<int> caret;
    // The caret blinks: look until a picture has it.
    pumpUntil([&] {
        typing = pillPicture();
        typed = inkOf(typing);
        caret = caretColumn(typing, pill.getHeight() / 3);
        return typed && caret && typed->bounds.getWidth() > 8;
    }, 4000);
    savePng(captureScreen(gui->window->getScreenBounds()), "drift-typed-entry.png");
    savePng(zoomed(typing), "drift-typed-entry-pill.png");

    ASSERT_TRUE(typed) << "the typed digits cannot be seen on the pill";
    EXPECT_GT(typed->bounds.getWidth(), 8) << "both digits";
    EXPECT_LT(typed->bounds.getWidth(), 30) << "only the digits";
    const auto brightest = typed->brightest;
    EXPECT_GT(brightest.getRed(), 220);
    EXPECT_NEAR(brightest.getGreen(), 0.92 * brightest.getRed(), 20);
    EXPECT_NEAR(brightest.getBlue(), 0.35 * brightest.getRed(), 30);
    EXPECT_NEAR(typed->bounds.getCentreX(), pill.getWidth() / 2, 3) << "centred across the pill";
    EXPECT_NEAR(typed->bounds.getCentreY(), shown->bounds.getCentreY(), 2) << "on the line the value is shown on";
    ASSERT_TRUE(caret) << "no caret";
    EXPECT_NEAR(*caret, typed->bounds.getRight(), 4) << "the caret follows the digits";

    endEntryWith("Return");
    EXPECT_DOUBLE_EQ(storedDriftUs(file), 33000.0);
    EXPECT_EQ(gui->driftLabel->getText(), "Drift: 33.0 ms");
}

struct EndKey
{
    const char* key;
    const char* typed;
    double storedUs;
};

TEST_F(TypedDriftEntry, TabEndsTheEntryAndAppliesIt)
{
    StatusFileFixture file;
    const EndKey keys[] = { { "Tab", "21", 21000.0 }, { "shift+Tab", "-4,5", -4500.0 } };
    for (const auto& end : keys)
    {
        openEntry();
        xdotool(std::string("type --delay 80 -- '") + end.typed + "'");
        ASSERT_TRUE(pumpUntil([&] { return gui->driftLabel->getCurrentTextEditor()->getText() == end.typed; }, 3000));
        endEntryWith(end.key);
        EXPECT_DOUBLE_EQ(storedDriftUs(file), end.storedUs) << end.key;
        EXPECT_EQ(gui->driftLabel->getText(), driftLabelText(end.storedUs / 1000.0)) << end.key;
        pump(100);
    }
}

TEST_F(TypedDriftEntry, EscapeEndsTheEntryWithoutWritingAndShowsTheStoredValueAgain)
{
    StatusFileFixture file;
    openEntry();
    xdotool("type --delay 80 12.345");
    endEntryWith("Return");
    ASSERT_DOUBLE_EQ(storedDriftUs(file), 12345.0);
    ASSERT_EQ(gui->driftLabel->getText(), "Drift: 12.3 ms");
    // The stored value as the app draws it, before anything is typed.
    pump(200);
    const auto storedValueDrawn = pillPicture();

    // The entry offers 12.35; what is typed instead is dropped.
    openEntry();
    xdotool("type --delay 80 50");
    ASSERT_TRUE(pumpUntil([&] { return gui->driftLabel->getCurrentTextEditor()->getText() == "50"; }, 3000));
    endEntryWith("Escape");
    EXPECT_DOUBLE_EQ(storedDriftUs(file), 12345.0) << "Escape wrote a value";
    EXPECT_EQ(gui->driftLabel->getText(), "Drift: 12.3 ms");
    EXPECT_TRUE(pumpUntil([&] { return samePixels(pillPicture(), storedValueDrawn); }, 3000))
        << "the pill does not show the stored value again";
}

struct Paste
{
    const char* bytes;
    double storedUs;
};

TEST_F(TypedDriftEntry, PastedTextReachesTheValueOnlyAsWellFormedText)
{
    StatusFileFixture file;
    // Bytes that make the toolkit's strings read past their end wherever
    // they arrive unchanged, and a well-formed paste with a character
    // outside ASCII.
    const Paste pastes[] = { { "\xe2\x31\x2c\xe9\x11", 1000.0 }, { "12,5 \xc2\xb5s", 12500.0 } };
    for (const auto& paste : pastes)
    {
        ClipboardOwner clipboard(paste.bytes);
        ASSERT_TRUE(clipboard.ownsClipboard());
        openEntry();
        auto* editor = gui->driftLabel->getCurrentTextEditor();
        const auto offered = editor->getText();
        // Control stays down until the paste has landed: the toolkit reads
        // the modifiers afresh from the server when it takes the key.
        xdotool("keydown ctrl key v");
        const bool pastedInTime = pumpUntil([&] { return editor->getText() != offered; }, 3000);
        xdotool("keyup ctrl");
        ASSERT_TRUE(pastedInTime) << "nothing was pasted";
        const std::string pasted = editor->getText().toStdString();
        EXPECT_TRUE(wellFormedUtf8(pasted)) << "the entry holds malformed text";
        endEntryWith("Return");
        EXPECT_DOUBLE_EQ(storedDriftUs(file), paste.storedUs);
        pump(100);
    }
}
struct DriftsWhileLocked
{
    std::vector<std::string> typed;
    double storedUs; // the last of them
};

TEST_F(TypedDriftEntry, DriftsTypedWhileAnotherProcessHoldsTheLockStayShownAndTheLatestIsStoredOnceItIsFree)
{
    StatusFileFixture file;
    startStandIn(kWellBehavedDaemon);
    const DriftsWhileLocked rounds[] = { { { "20" }, 20000.0 }, { { "20", "-35" }, -35000.0 } };
    for (const auto& round : rounds)
    {
        SCOPED_TRACE(round.typed.size());
        showStoredDrift(file, 5000.0);
        pump(200);
        const auto storedShown = pillPicture();

        StatusLockHolder holder(file.block());
        for (const auto& text : round.typed)
            typeDrift(text);
        pump(200);
        const auto typedShown = pillPicture();
        EXPECT_FALSE(samePixels(typedShown, storedShown)) << "the typed value is not shown";
        // Ticks come while the lock stays taken.
        pump(1200);
        EXPECT_TRUE(samePixels(pillPicture(), typedShown)) << "the pill left the typed value while the lock was taken";

        holder.letGo();
        EXPECT_TRUE(pumpUntil([&] { return storedDriftUs(file) == round.storedUs; }, 1500)) << "the typed drift was dropped";
        pump(1200);
        EXPECT_DOUBLE_EQ(storedDriftUs(file), round.storedUs) << "an older drift overwrote it";
        EXPECT_TRUE(samePixels(pillPicture(), typedShown)) << "the pill snapped back";
    }
    gui->stopDaemon();
}

TEST_F(TypedDriftEntry, ADriftStillWaitingForTheLockAtQuitIsStoredWhenTheLockFreesDuringTheStop)
{
    StatusFileFixture file;
    // The stand-in takes a second to end once told to.
    startStandIn("trap 'touch /tmp/got-term; sleep 1; exit 0' TERM\ntouch /tmp/stand-in-ready\nwhile :; do sleep 0.05; done");
    showStoredDrift(file, 5000.0);
    StatusLockHolder holder(file.block());
    typeDrift("20");

    // The lock frees while Quit waits for Syncwarden to end, after the
    // monitor has stopped ticking.
    std::thread freeing([&] {
        while (::access("/tmp/got-term", F_OK) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        holder.letGo();
    });
    const auto quit = gui->quitButton->getScreenBounds().getCentre();
    for (int attempt = 0; attempt < 4 && ::access("/tmp/got-term", F_OK) != 0; ++attempt)
    {
        xdotool("mousemove " + std::to_string(quit.x) + " " + std::to_string(quit.y) + " sleep 0.3 click 1");
        pumpUntil([] { return ::access("/tmp/got-term", F_OK) == 0; }, 2000);
    }
    const bool quitPressed = ::access("/tmp/got-term", F_OK) == 0;
    if (!quitPressed)
        ::close(::open("/tmp/got-term", O_CREAT | O_WRONLY | O_CLOEXEC, 0600)); // lets the thread end
    freeing.join();
    ASSERT_TRUE(quitPressed) << "Quit stopped no Syncwarden";
    EXPECT_TRUE(pumpUntil([&] { return gui->statusBlock == nullptr; }, 5000)) << "the quit did not end";
    EXPECT_DOUBLE_EQ(storedDriftUs(file), 20000.0) << "the drift was lost at quit";
}
} // namespace
