// The built plug-in in a real Linux host (Ardour, headless, "None (Dummy)"
// audio backend), with the built Syncwarden and a Link peer of the test's own,
// all inside the test's network namespace: rolling the host's transport must
// start the Link session at the host's tempo, and stopping it must stop it.

#include "ChildProcess.h"
#include "CommandFields.h"
#include "FreshHome.h"

#include <ableton/Link.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

namespace beatwire::testing
{
namespace
{

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kHostTempo = 132.0;
const fs::path kHome = kIsolatedHome;
const fs::path kRollSignal = "/tmp/roll-now";
const fs::path kStopSignal = "/tmp/stop-now";
const std::vector<std::string> kArdourEnvironment = {"LD_LIBRARY_PATH=/usr/lib/ardour7"};

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Copies a bundle keeping it older than anything written after, as Ardour
// trusts a plug-in cache only when it is newer than the plug-in.
fs::path install(const fs::path& bundle, const fs::path& folder)
{
    fs::create_directories(folder);
    const fs::path installed = folder / bundle.filename();
    fs::copy(bundle, installed, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    const auto past = fs::file_time_type::clock::now() - 1h;
    for (const auto& entry : fs::recursive_directory_iterator(installed))
        fs::last_write_time(entry.path(), past);
    return installed;
}

void writeFile(const fs::path& path, const std::string& text)
{
    std::ofstream(path) << text;
}

// Ardour's Lua session: a track with the plug-in, 132 BPM, then a roll that
// starts and ends when the test says so.
std::string hostScript(const std::string& pluginId, const std::string& pluginType)
{
    return R"lua(
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:set_device_name("Silence")
AudioEngine:set_sample_rate(48000)
AudioEngine:set_buffer_size(512)
assert(AudioEngine:start(false) == 0, "no audio engine")
assert(create_session("/tmp/home/session", "session", 48000), "no session")
local tempoMap = Temporal.TempoMap.fetch_writable()
tempoMap:set_tempo(Temporal.Tempo(132, 132, 4), Temporal.timepos_t(0))
Temporal.TempoMap.update(tempoMap)
local track = Session:new_audio_track(2, 2, nil, 1, "Beat", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
local plugin = ARDOUR.LuaAPI.new_plugin(Session, ")lua" + pluginId + R"lua(", ARDOUR.PluginType.)lua" + pluginType + R"lua(, "")
assert(not plugin:isnil(), "plug-in not found")
assert(track:add_processor_by_index(plugin, 0, nil, true) == 0, "plug-in not added")
print("BEATWIRE LOADED")
local function waitFor(path)
  for i = 1, 12000 do
    if ARDOUR.LuaAPI.file_test(path, ARDOUR.LuaAPI.FileTest.Exists) then return end
    ARDOUR.LuaAPI.usleep(10000)
  end
  error("no signal " .. path)
end
waitFor("/tmp/roll-now")
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
waitFor("/tmp/stop-now")
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(1000000)
close_session()
print("BEATWIRE DONE")
)lua";
}

struct LinkView
{
    bool playing;
    double tempo;
};

LinkView look(ableton::Link& link)
{
    const auto state = link.captureAppSessionState();
    return {state.isPlaying(), state.tempo()};
}

// The host time of the first datagram Syncwarden logged with `word`.
std::optional<std::int64_t> firstHostTime(const std::string& log, const std::string& word, std::size_t index)
{
    const std::regex data(">>> DATA: '(" + word + " [^']*)'");
    std::smatch match;
    if (!std::regex_search(log, match, data))
        return std::nullopt;
    return hostMicrosOf(match[1].str(), index);
}

void rollTheHost(const std::string& pluginId, const std::string& pluginType)
{
    ChildProcess syncwarden({BEATWIRE_SYNCWARDEN}, "/tmp/syncwarden.log");
    ableton::Link link(120.0);
    link.enableStartStopSync(true);
    link.enable(true);
    ASSERT_TRUE(waitUntil([&] { return link.numPeers() >= 1; }, 20s)) << syncwarden.logText();

    writeFile("/tmp/session.lua", hostScript(pluginId, pluginType));
    // Unbuffered, so the test sees the script's progress as it happens.
    ChildProcess host({"stdbuf", "-o0", "ardour7-lua", "/tmp/session.lua"}, "/tmp/host.log", kArdourEnvironment);
    ASSERT_TRUE(waitUntil([&] { return host.logText().find("BEATWIRE LOADED") != std::string::npos; }, 120s))
        << host.logText();

    const std::int64_t rollRequested = link.clock().micros().count();
    writeFile(kRollSignal, "");
    const bool followed = waitUntil(
        [&] {
            const auto view = look(link);
            return view.playing && std::abs(view.tempo - kHostTempo) < 0.001;
        },
        30s);
    const std::int64_t seenPlaying = link.clock().micros().count();
    writeFile(kStopSignal, "");
    ASSERT_TRUE(followed) << "Link peer: playing " << look(link).playing << " at " << look(link).tempo << "\n"
                          << syncwarden.logText() << host.logText();

    EXPECT_TRUE(waitUntil([&] { return !look(link).playing; }, 30s)) << syncwarden.logText();
    EXPECT_NEAR(look(link).tempo, kHostTempo, 0.001);
    EXPECT_EQ(host.waitForExit(60s), std::optional<int>(0)) << host.logText();
    EXPECT_EQ(syncwarden.terminate(), 0);

    // Every command reached Syncwarden, in order, and the start names a moment
    // on Link's clock between the roll request and Link playing.
    const std::string log = syncwarden.logText();
    const auto at = [&](const std::string& text) { return log.find(">>> DATA: '" + text); };
    ASSERT_NE(at("ARM_SYNC'"), std::string::npos) << log;
    ASSERT_NE(at("START_SYNC "), std::string::npos) << log;
    ASSERT_NE(at("DAW_STOP "), std::string::npos) << log;
    EXPECT_NE(at("BPM 132.00 "), std::string::npos) << log;
    EXPECT_LT(at("ARM_SYNC'"), at("START_SYNC "));
    EXPECT_LT(at("START_SYNC "), at("DAW_STOP "));
    const auto startTime = firstHostTime(log, "START_SYNC", 2);
    ASSERT_TRUE(startTime.has_value());
    EXPECT_GE(*startTime, rollRequested);
    EXPECT_LE(*startTime, seenPlaying);
}

// Each case starts Ardour on a fresh home (no session, no plug-in cache) and
// without the signals of an earlier roll.
class RealHost : public FreshHome
{
protected:
    void SetUp() override
    {
        FreshHome::SetUp();
        removeSignals();
    }
    void TearDown() override
    {
        removeSignals();
        FreshHome::TearDown();
    }

private:
    static void removeSignals()
    {
        fs::remove(kRollSignal);
        fs::remove(kStopSignal);
    }
};

TEST_F(RealHost, ArdourRollsLinkThroughTheVst3PlugIn)
{
    const fs::path bundle = fs::path(BEATWIRE_VST3_BINARY_DIR).parent_path().parent_path();
    const fs::path installed = install(bundle, kHome / ".vst3");
    ChildProcess scanner({"/usr/lib/ardour7/ardour-vst3-scanner", installed.string()}, "/tmp/scanner.log",
                         kArdourEnvironment);
    ASSERT_EQ(scanner.waitForExit(60s), std::optional<int>(0)) << scanner.logText();

    rollTheHost("Beatwire", "VST3");
}

TEST_F(RealHost, ArdourRollsLinkThroughTheLv2PlugIn)
{
    install(fs::path(BEATWIRE_LV2_BUNDLE_DIR), kHome / ".lv2");
    rollTheHost(BEATWIRE_LV2_URI, "LV2");
}

} // namespace
} // namespace beatwire::testing
