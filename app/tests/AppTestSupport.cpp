/*
 * Helpers shared by the app's GUI tests. They turn the JUCE message loop while waiting, drive
 * input through xdotool and the X test extension, and dismiss modal alerts. They also build a
 * throwaway bundle folder and compare screen pixels read from the X server with expected images.
 * AppTest builds the display, the toolkit and the alert catcher in one order and tears them down
 * in the reverse order, and launch() runs both launch callbacks before waiting for a native
 * window. StatusFileFixture creates, sizes, maps and initialises the shared status block, and
 * StatusLockHolder forks a child that holds that block's mutex until told to let go.
 */
#include "AppTestSupport.h"

#include <DataFolder.h>
#include <StatusBlockFile.h>

#include <cerrno>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// The condition is checked before each turn, so a condition already true returns at once without
// pumping. Each turn runs the dispatch loop for up to 10 ms, so the deadline can be overshot by
// about that much.
bool pumpUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }
    return true;
}

bool standInReady()
{
    return pumpUntil([] { return juce::File("/tmp/stand-in-ready").exists(); });
}

void pump(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

// The whole argument string goes through sh -c, so the shell splits it. The child is polled with
// WNOHANG inside pumpUntil rather than waited for, so the window keeps handling the events xdotool
// generates.
void xdotool(const std::string& arguments)
{
    const std::string command = "xdotool " + arguments;
    char* const argv[] = { const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(command.c_str()), nullptr };
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawnp(&pid, "sh", nullptr, nullptr, argv, environ), 0);
    int status = -1;
    ASSERT_TRUE(pumpUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) << command;
    // A signal exit or any nonzero status fails the test, with the command text in the message.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
}

void clickWherePointerIs()
{
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    // XSync rather than a flush: it returns only after the server has handled both fake events,
    // before this private connection closes.
    XSync(x, False);
    XCloseDisplay(x);
}

AlertCatcher::AlertCatcher()
{
    startTimer(20);
}

AlertCatcher::~AlertCatcher()
{
    stopTimer();
}

// Runs every 20 ms. Any modal component that is not a ModalAlertWindow is left alone; an alert has
// both its texts recorded and is then ended with result 1.
void AlertCatcher::timerCallback()
{
    auto* alert = dynamic_cast<ModalAlertWindow*>(juce::Component::getCurrentlyModalComponent());
    if (alert == nullptr)
        return;
    alerts.push_back({ alert->getMessageText().toStdString(), alert->getInformativeText().toStdString() });
    alert->exitModalState(1);
}

// getNonexistentChildFile picks an unused name under the bundles folder, so leftover bundles do
// not collide. createDirectory makes Contents and Resources in one go, and each bundle starts with
// a short version and a build number.
TestBundle::TestBundle()
    : folder(juce::File("/tmp/bundles").getNonexistentChildFile("Beatwire", ".app", false))
{
    folder.getChildFile("Contents/Resources").createDirectory();
    writeInfoPlist({ { "CFBundleShortVersionString", "1.4" }, { "CFBundleVersion", "57" } });
}

TestBundle::~TestBundle()
{
    folder.deleteRecursively();
}

// Overwrites any earlier daemon file with a /bin/sh script. Passing executable=false leaves the
// file without execute permission.
void TestBundle::installScript(const std::string& body, bool executable) const
{
    const auto path = daemonPath();
    path.replaceWithText("#!/bin/sh\n" + juce::String(body) + "\n", false, false, "\n");
    path.setExecutePermission(executable);
}

// Replaces the whole Info.plist with just the given keys, each as a string entry; keys and values
// go in verbatim.
void TestBundle::writeInfoPlist(const std::vector<std::pair<std::string, std::string>>& entries) const
{
    juce::String plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    for (const auto& [key, value] : entries)
        plist << "  <key>" << key << "</key>\n  <string>" << value << "</string>\n";
    plist << "</dict>\n</plist>\n";
    folder.getChildFile("Contents/Info.plist").replaceWithText(plist, false, false, "\n");
}

// The virtual display must exist before the GUI toolkit initialises against it. The alert catcher
// is a juce::Timer, so it comes after the toolkit.
void AppTest::SetUp()
{
    display = std::make_unique<VirtualDisplay>();
    toolkit = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    installLenientXErrorHandler();
    alertCatcher = std::make_unique<AlertCatcher>();
}

// Reverse of SetUp: the controller gets its terminate callback while the toolkit still runs, then
// the catcher's timer stops before the toolkit and finally the display go.
void AppTest::TearDown()
{
    if (gui != nullptr)
    {
        gui->applicationWillTerminate();
        gui.reset();
    }
    alertCatcher.reset();
    toolkit.reset();
    display.reset();
}

// The two launch callbacks are called in the order the app gets them. The test fails unless the
// window is showing with a native peer within the default timeout.
void AppTest::launch()
{
    gui = std::make_unique<SimpleWindowGUI>(AppBundle(bundle.root()));
    gui->applicationWillFinishLaunching();
    gui->applicationDidFinishLaunching();
    ASSERT_TRUE(pumpUntil([this] { return gui->window->isShowing() && gui->window->getPeer() != nullptr; }));
}

// Sizes the file to exactly one SharedStatusBlock before mapping it, then initialises the block.
// locked() in the header relies on fd and mapped staying valid until the destructor unmaps and
// closes them.
StatusFileFixture::StatusFileFixture()
{
    fd = openStatusFile(kStatusShmFilePath, true);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, sizeof(SharedStatusBlock)), 0);
    mapped = mapStatusBlock(fd);
    initialiseStatusBlock(*mapped);
}

StatusFileFixture::~StatusFileFixture()
{
    unmapStatusBlock(mapped);
    ::close(fd);
}

// Two pipes hand control back and forth. The child writes one byte on taken once it holds the
// mutex, then blocks reading released until the parent closes its write end. O_CLOEXEC keeps the
// pipe ends out of programs spawned meanwhile.
StatusLockHolder::StatusLockHolder(SharedStatusBlock& block)
{
    int taken[2];
    int released[2];
    if (::pipe2(taken, O_CLOEXEC) != 0 || ::pipe2(released, O_CLOEXEC) != 0)
    {
        ADD_FAILURE() << "no pipes for the lock holder";
        return;
    }
    holder = ::fork();
    if (holder == 0)
    {
        // The block is mapped shared, so the child locks the very same mutex.
        ::close(released[1]);
        const int result = pthread_mutex_lock(&block.mutex);
        // EOWNERDEAD means the mutex is robust and an earlier owner died holding it. The child
        // still owns it now, and marking it consistent keeps it usable after this child unlocks.
        if (result == EOWNERDEAD)
            pthread_mutex_consistent(&block.mutex);
        [[maybe_unused]] const auto told = ::write(taken[1], "x", 1);
        char byte;
        // Returns with end of file once every write end of released is closed; the child closed
        // its own, so only the parent's remains.
        [[maybe_unused]] const auto ended = ::read(released[0], &byte, 1);
        pthread_mutex_unlock(&block.mutex);
        ::_exit(0);
    }
    ::close(taken[1]);
    ::close(released[0]);
    // The parent keeps only the write end of released; closing the other ends lets each side's
    // read see end of file when the other side lets go.
    release = released[1];
    char byte = 0;
    // Blocks until the child holds the lock, so the constructor returns with the mutex taken. A
    // child that ended early gives end of file instead, and the expectation fails.
    EXPECT_EQ(::read(taken[0], &byte, 1), 1) << "the holder took no lock";
    ::close(taken[0]);
}

StatusLockHolder::~StatusLockHolder()
{
    letGo();
}

// Closing release ends the child's read; waitpid then reaps it after it has unlocked. Both fields
// go to -1, so a later call, such as the destructor's after an explicit letGo, does nothing.
void StatusLockHolder::letGo()
{
    if (release >= 0)
        ::close(release);
    release = -1;
    if (holder > 0)
        ::waitpid(holder, nullptr, 0);
    holder = -1;
}

// The zero-initialised address leaves sin_addr at INADDR_ANY. The caller owns the returned
// descriptor.
int bindUdpPort(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

juce::File screenshotFolder()
{
    return juce::File(BEATWIRE_SCREENSHOT_DIR);
}

// Translates the icon window's origin to root coordinates on a connection of its own. The size is
// fixed at 22 by 22, not read from the window.
juce::Rectangle<int> trayIconArea(unsigned long iconWindow)
{
    Display* x = XOpenDisplay(nullptr);
    Window child = 0;
    int rootX = 0, rootY = 0;
    XTranslateCoordinates(x, iconWindow, DefaultRootWindow(x), 0, 0, &rootX, &rootY, &child);
    XCloseDisplay(x);
    return { rootX, rootY, 22, 22 };
}

// Without a display the result is the cleared image of the requested size. Red, green and blue are
// read from bits 16–23, 8–15 and 0–7 of each pixel, and the RGB image holds no alpha.
juce::Image captureScreen(juce::Rectangle<int> area)
{
    Display* x = XOpenDisplay(nullptr);
    juce::Image image(juce::Image::RGB, area.getWidth(), area.getHeight(), true);
    if (x == nullptr)
        return image;
    XImage* pixels = XGetImage(x, DefaultRootWindow(x), area.getX(), area.getY(), static_cast<unsigned>(area.getWidth()),
                               static_cast<unsigned>(area.getHeight()), AllPlanes, ZPixmap);
    if (pixels != nullptr)
    {
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x0 = 0; x0 < area.getWidth(); ++x0)
            {
                const auto pixel = XGetPixel(pixels, x0, y);
                image.setPixelAt(x0, y, juce::Colour(static_cast<juce::uint8>((pixel >> 16) & 0xff),
                                                     static_cast<juce::uint8>((pixel >> 8) & 0xff),
                                                     static_cast<juce::uint8>(pixel & 0xff)));
            }
        XDestroyImage(pixels);
    }
    XCloseDisplay(x);
    return image;
}

// Image bounds always start at 0,0, so the bounds check compares sizes. Pixels are compared as
// full ARGB values, alpha included.
bool samePixels(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y).getARGB() != b.getPixelAt(x, y).getARGB())
                return false;
    return true;
}

// Only fully opaque expected pixels are compared; for example, an expected pixel of alpha 128 is
// skipped whatever the screen shows there. A size mismatch fails before any capture.
bool screenShows(juce::Rectangle<int> area, const juce::Image& expected)
{
    if (area.getWidth() != expected.getWidth() || area.getHeight() != expected.getHeight())
        return false;
    const auto onScreen = captureScreen(area);
    for (int y = 0; y < expected.getHeight(); ++y)
        for (int x = 0; x < expected.getWidth(); ++x)
        {
            const auto pixel = expected.getPixelAt(x, y);
            if (pixel.getAlpha() == 255 && pixel.getARGB() != onScreen.getPixelAt(x, y).getARGB())
                return false;
        }
    return true;
}

// The old file is deleted first because FileOutputStream writes at the end of an existing file
// rather than replacing it.
void savePng(const juce::Image& image, const juce::String& name)
{
    screenshotFolder().createDirectory();
    const auto file = screenshotFolder().getChildFile(name);
    file.deleteFile();
    juce::FileOutputStream stream(file);
    juce::PNGImageFormat().writeImageToStream(image, stream);
}
