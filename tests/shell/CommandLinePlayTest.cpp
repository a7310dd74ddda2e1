// `korvane-ruvo --play` and `--stop` with no instance running, heard at the sink's monitor on
// both sound servers: the whole effect to its very end, through a stalled player and a
// server that fell behind, and one effect at a time across command-line processes.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio/ZelAudio.h"
#include "effects/EffectWaves.h"
#include "platform/TextUtil.h"
#include "settings/MoodSettings.h"
#include "support/CpuHogs.h"
#include "support/ChildProcess.h"
#include "support/HeardAudio.h"
#include "support/PulseServer.h"
#include "support/TempDir.h"
#include "support/TestWaves.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::MonitorRecorder;
using testsupport::PulseServer;
using testsupport::ServerKind;

constexpr size_t kPerMs = PulseServer::kRate / 1000;

// Periods a busy machine may make the server (or the recorder) miss, heard as short
// silences; an instrumented build plays slower still.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double kGlitchMs = 200;
#else
constexpr double kGlitchMs = 30;
#endif

std::vector<float> Builtin(std::u16string_view id) {
    const auto data = ::FindEffectWave(id);
    return data ? testsupport::WaveSamples16({data->begin(), data->end()}) : std::vector<float>{};
}

// Custom effect 6000 at volume 100 in the settings under `data`: noise at full level up
// to its last sample, so losing even its last few milliseconds shows. Its samples.
std::vector<float> AddLoudEndingEffect(const std::filesystem::path& data, uint32_t ms) {
    std::vector<float> s(ms * kPerMs);
    uint32_t x = 12345;
    for (float& v : s) {
        x = x * 1664525u + 1013904223u;
        v = (static_cast<float>(x >> 8) / 8388608.0f - 1.0f) * 0.5f;
    }
    const auto path = data / "loud end.wav";
    const auto wave = testsupport::MakeWave(s, PulseServer::kRate, 1, 16);
    testsupport::WriteBytes(path, {wave.begin(), wave.end()});
    MoodSettings settings;
    std::filesystem::create_directories(data / "KorvaneRuvo");
    settings.Load(data / "KorvaneRuvo");
    settings.SetVolume(100);
    MoodRecord r;
    r.kind = kMoodCustom;
    r.SetName(u"loud end");
    r.SetSource(text::FromUtf8(path.string()));
    settings.AddCustomEffect(r);
    return testsupport::WaveSamples16({wave.begin(), wave.end()});
}

// Waits until the monitor carries sound after `from`; its index.
size_t WaitForSound(const MonitorRecorder& rec, size_t from) {
    for (int i = 0; i < 1000; ++i) {
        const size_t first = testsupport::FirstSound(rec.Samples(), 1e-4f, from);
        if (first != std::string::npos) return first;
        std::this_thread::sleep_for(5ms);
    }
    return std::string::npos;
}

std::vector<std::string> Environment(const testsupport::TempDir& data, const testsupport::TempDir& runtime,
                                     const PulseServer& server) {
    std::filesystem::permissions(runtime.Path(), std::filesystem::perms::owner_all);
    return {"XDG_DATA_HOME=" + data.Path().string(), "XDG_RUNTIME_DIR=" + runtime.Path().string(),
            "HOME=" + data.Path().string(), "PULSE_SERVER=" + server.Address()};
}

class CommandLinePlay : public ::testing::TestWithParam<ServerKind> {
protected:
    void SetUp() override {
        server = std::make_unique<PulseServer>(GetParam());
        ASSERT_TRUE(server->Running()) << testsupport::ServerName(GetParam()) << " did not start:\n" << server->Log();
        env = Environment(data, runtime, *server);
    }
    // Periods the server itself may lose under load (see LostPeriodGrain).
    size_t Lost() const { return testsupport::LostPeriodGrain(GetParam()); }

    std::unique_ptr<PulseServer> server;
    testsupport::TempDir data, runtime;
    std::vector<std::string> env;
};

// The process ends once its effect has been heard to the end, not when the effect's length
// has passed since it started: the stream starts a little later than that (on PipeWire by
// a graph period or more), and what the server still held would be lost.
TEST_P(CommandLinePlay, EffectIsHeardToItsVeryEnd) {
    const auto ref = AddLoudEndingEffect(data.Path(), 1200);
    MonitorRecorder rec;
    ASSERT_TRUE(rec.Ok());
    rec.WaitFor(50 * kPerMs);
    const size_t from = rec.Count();
    EXPECT_EQ(ChildProcess({KORVANE_EXE, "--play", "6000"}, env).Wait(10s), 0);
    rec.WaitFor(rec.Count() + 200 * kPerMs);
    rec.Finish();
    const auto report = testsupport::JudgeHeard(rec.Samples(), ref, {.searchFrom = from, .lostPeriod = Lost()});
    EXPECT_TRUE(report.Whole(kGlitchMs)) << report.Describe();
}

// A built-in effect from a process of its own on a machine whose CPUs are all busy twice
// over: heard to its end, the process ending only once it has been.
TEST_P(CommandLinePlay, ABuiltInEffectIsHeardWholeOnABusyMachine) {
    const auto ref = Builtin(u"zcr_ccyx");  // 3600
    ASSERT_FALSE(ref.empty());
    MonitorRecorder rec;
    ASSERT_TRUE(rec.Ok());
    rec.WaitFor(50 * kPerMs);
    const size_t from = rec.Count();
    const auto err = data.Path() / "play.err";
    {
        testsupport::CpuHogs hogs(2 * testsupport::CpuHogs::PerCpu());
        EXPECT_EQ(ChildProcess({KORVANE_EXE, "--play", "3600"}, env, {}, err).Wait(60s), 0) << testsupport::ReadText(err);
    }
    rec.WaitFor(rec.Count() + 300 * kPerMs, 10000);
    rec.Finish();
    const auto report = testsupport::JudgeHeard(rec.Samples(), ref,
                                                {.gain = ZelVolumeGain(MoodSettings::kDefaultVolume), .searchFrom = from, .lostPeriod = Lost()});
    EXPECT_TRUE(report.Whole(kGlitchMs)) << report.Describe() << "\n" << testsupport::ReadText(err);
    EXPECT_EQ(testsupport::ReadText(err).find("ran dry"), std::string::npos) << testsupport::ReadText(err);
}

// A sound server that stops for longer than the rest of the effect (frozen here; a busy
// machine's server, or PipeWire's session manager, can start a stream that late): the
// process waits for it instead of cutting the sound, and ends once the server played it.
// (A recorder cannot judge the sound here: the frozen server catches up all at once.)
TEST_P(CommandLinePlay, ASoundServerFrozenMidEffectIsWaitedFor) {
    MonitorRecorder rec;
    ASSERT_TRUE(rec.Ok());
    rec.WaitFor(50 * kPerMs);
    const size_t from = rec.Count();
    const auto err = data.Path() / "play.err";
    ChildProcess play({KORVANE_EXE, "--play", "3600"}, env, {}, err);  // 3.5 s
    ASSERT_NE(WaitForSound(rec, from), std::string::npos) << testsupport::ReadText(err);
    rec.Finish();
    std::this_thread::sleep_for(500ms);
    server->Pause();
    std::this_thread::sleep_for(8s);
    const auto early = play.Wait(0ms);
    EXPECT_FALSE(early) << "gave up while the server was frozen (" << early.value_or(-1) << "): " << testsupport::ReadText(err);
    server->Resume();
    EXPECT_EQ(play.Wait(30s), 0) << testsupport::ReadText(err);
}

// A player process that is not scheduled for a while (a busy machine) must not break the
// sound: the server holds enough of the effect to ride it out.
TEST_P(CommandLinePlay, SoundRidesOutAStalledPlayer) {
    const auto ref = AddLoudEndingEffect(data.Path(), 1200);
    MonitorRecorder rec;
    ASSERT_TRUE(rec.Ok());
    rec.WaitFor(50 * kPerMs);
    const size_t from = rec.Count();
    ChildProcess play({KORVANE_EXE, "--play", "6000"}, env);
    ASSERT_NE(WaitForSound(rec, from), std::string::npos);
    std::this_thread::sleep_for(300ms);
    play.Signal(SIGSTOP);
    std::this_thread::sleep_for(150ms);
    play.Signal(SIGCONT);
    EXPECT_EQ(play.Wait(10s), 0);
    rec.WaitFor(rec.Count() + 200 * kPerMs);
    rec.Finish();
    const auto report = testsupport::JudgeHeard(rec.Samples(), ref, {.searchFrom = from, .lostPeriod = Lost()});
    EXPECT_TRUE(report.Whole(kGlitchMs)) << report.Describe();
}

// A sound server that is late to let a new client in (on a busy machine; PipeWire waits
// for its session manager, frozen here, PulseAudio for itself): a "--play" right after a
// "--stop" waits for it, as a process of its own may, and its effect is heard whole.
TEST_P(CommandLinePlay, APlayWaitsForALateSoundServer) {
    const auto ref = Builtin(u"zcr_ccyx");  // 3600
    ASSERT_FALSE(ref.empty());
    MonitorRecorder rec;
    ASSERT_TRUE(rec.Ok());
    rec.WaitFor(50 * kPerMs);
    EXPECT_EQ(ChildProcess({KORVANE_EXE, "--stop"}, env).Wait(10s), 0);
    const size_t from = rec.Count();
    const auto err = data.Path() / "play.err";
    const bool pipeWire = GetParam() == ServerKind::PipeWire;
    if (pipeWire) {
        server->PauseSessionManager();
    } else {
        rec.Finish();  // its stream would miss what the frozen server does not render
        server->Pause();
    }
    ChildProcess play({KORVANE_EXE, "--play", "3600"}, env, {}, err);
    std::this_thread::sleep_for(1500ms);
    if (pipeWire) {
        server->ResumeSessionManager();
    } else {
        server->Resume();
    }
    EXPECT_EQ(play.Wait(30s), 0) << testsupport::ReadText(err);
    if (!pipeWire) return;  // heard whole: the recorder above could not follow the frozen server
    rec.WaitFor(rec.Count() + 300 * kPerMs, 10000);
    const auto report = testsupport::JudgeHeard(rec.Samples(), ref,
                                                {.gain = ZelVolumeGain(MoodSettings::kDefaultVolume), .searchFrom = from, .lostPeriod = Lost()});
    EXPECT_TRUE(report.Whole(kGlitchMs)) << report.Describe() << "\n" << testsupport::ReadText(err);
}

// One effect at a time across processes: "--stop" silences a command-line play, and a
// second "--play" replaces the first instead of sounding on top of it.
TEST_P(CommandLinePlay, StopAndSwitchReachTheCommandLinePlayer) {
    MonitorRecorder rec;
    ASSERT_TRUE(rec.Ok());
    rec.WaitFor(50 * kPerMs);

    ChildProcess first({KORVANE_EXE, "--play", "zcr_kq"}, env);  // 15 s
    ASSERT_NE(WaitForSound(rec, rec.Count()), std::string::npos);
    std::this_thread::sleep_for(200ms);
    ChildProcess stop({KORVANE_EXE, "--stop"}, env);
    EXPECT_EQ(stop.Wait(5s), 0);
    const size_t stoppedAt = rec.Count();
    EXPECT_EQ(first.Wait(5s), 0) << "the stopped player ends";
    rec.WaitFor(rec.Count() + 200 * kPerMs);
    const auto afterStop = rec.Samples();
    EXPECT_LE(testsupport::LastSound(afterStop), stoppedAt + 60 * kPerMs) << "the effect played on after --stop";

    ChildProcess again({KORVANE_EXE, "--play", "zcr_kq"}, env);
    ASSERT_NE(WaitForSound(rec, afterStop.size()), std::string::npos);
    std::this_thread::sleep_for(200ms);
    // A server may still place a new stream's start a little before what the recorder had
    // at this moment (it renders ahead and rewinds), so the search starts earlier.
    const size_t switchedAt = rec.Count() - 50 * kPerMs;
    ChildProcess second({KORVANE_EXE, "--play", "mc_md"}, env);
    EXPECT_EQ(second.Wait(5s), 0) << "the player took the second effect";
    const auto ref = Builtin(u"mc_md");
    EXPECT_EQ(again.Wait(std::chrono::milliseconds(5000 + ref.size() / kPerMs)), 0) << "the player ends with it";
    rec.WaitFor(rec.Count() + 200 * kPerMs);
    rec.Finish();

    // From the switch on only the second effect is heard, whole, and nothing after it.
    const auto s = rec.Samples();
    const auto report = testsupport::JudgeHeard(
        s, ref, {.gain = ZelVolumeGain(MoodSettings::kDefaultVolume), .searchFrom = switchedAt, .searchWindow = 500 * kPerMs, .lostPeriod = Lost()});
    EXPECT_TRUE(report.Whole(kGlitchMs)) << report.Describe();
    EXPECT_GE(report.correlation, 0.99) << report.Describe();

    EXPECT_LE(testsupport::LastSound(s), report.startAt + ref.size() + static_cast<size_t>(report.gapMs + 20) * kPerMs);
}

// The board started while a command-line effect plays takes over: that effect falls silent
// and its process ends, so only the board plays from then on.
TEST(CommandLinePlayPulse, ABoardStartedLaterSilencesTheCommandLinePlayer) {
    PulseServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    testsupport::TempDir data, runtime;
    auto env = Environment(data, runtime, server);
    MonitorRecorder rec;
    ASSERT_TRUE(rec.Ok());
    rec.WaitFor(50 * kPerMs);
    ChildProcess play({KORVANE_EXE, "--play", "zcr_kq"}, env);  // 15 s
    ASSERT_NE(WaitForSound(rec, rec.Count()), std::string::npos);
    env.push_back("QT_QPA_PLATFORM=offscreen");
    ChildProcess board({KORVANE_EXE, "-hide"}, env);
    ASSERT_TRUE(testsupport::WaitForPath(runtime / "{264F6D43-436A-43F4-BB0E-E0B1FD683E75}.sock", 10s));
    EXPECT_EQ(play.Wait(5s), 0);
    const size_t silencedBy = rec.Count();
    rec.WaitFor(rec.Count() + 200 * kPerMs);
    EXPECT_LE(testsupport::LastSound(rec.Samples()), silencedBy + 60 * kPerMs);
    board.Signal(SIGTERM);
    EXPECT_EQ(board.Wait(10s), 0);
}

// A sound server gone in the middle of an effect: the command fails at once with a message,
// instead of waiting out the effect's length and saying it was done.
TEST(CommandLinePlayPulse, ASoundServerGoneMidEffectFailsThePlay) {
    PulseServer server;
    ASSERT_TRUE(server.Running()) << server.Log();
    testsupport::TempDir data, runtime;
    const auto env = Environment(data, runtime, server);
    {
        MonitorRecorder rec;
        ASSERT_TRUE(rec.Ok());
        rec.WaitFor(50 * kPerMs);
        ChildProcess play({KORVANE_EXE, "--play", "zcr_kq"}, env, {}, data / "play.err");  // 15 s
        ASSERT_NE(WaitForSound(rec, rec.Count()), std::string::npos);
        rec.Finish();
        server.Stop();
        const auto stopped = std::chrono::steady_clock::now();
        EXPECT_EQ(play.Wait(10s), 1);
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, 5s) << "not the effect's whole length";
        EXPECT_NE(testsupport::ReadText(data / "play.err").find("the sound server went away"), std::string::npos)
            << testsupport::ReadText(data / "play.err");
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, CommandLinePlay, ::testing::ValuesIn(testsupport::AllServerKinds()),
                         testsupport::ServerTestName);

}  // namespace
