// The output choice and the virtual microphone on private PulseAudio and PipeWire servers:
// what the modules make of the server, what a recorder on "korvane_ruvo_mic" hears, and
// that nothing of ours outlives the routing.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "audio/EffectPlayer.h"
#include "audio/SoundRouting.h"
#include "audio/ZelAudio.h"
#include "effects/EffectWaves.h"
#include "support/HeardAudio.h"
#include "support/PulseServer.h"
#include "support/TestWaves.h"

using testsupport::MonitorRecorder;
using testsupport::PulseServer;
using testsupport::ServerKind;

namespace {

constexpr size_t kPerMs = PulseServer::kRate / 1000;
constexpr char kEffect[] = "zcr_qwzs";

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kHeardExactly = false;
#else
constexpr bool kHeardExactly = true;
#endif

template <typename F>
bool Eventually(F&& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

int CountLines(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

class SoundRoutingTest : public ::testing::TestWithParam<ServerKind> {
protected:
    void SetUp() override {
        server = std::make_unique<PulseServer>(GetParam());
        ASSERT_TRUE(server->Running()) << testsupport::ServerName(GetParam()) << " did not start:\n" << server->Log();
        player.SetModule(&::FindEffectWave);
        player.SetVolume(100);
        // Where the sound goes is judged here, not how long a play may keep the UI thread:
        // a busy machine's server may take longer than that budget to make a new stream.
        player.SetPatience(EffectPlayer::kLatePatienceMs);
        const auto data = ::FindEffectWave(u"zcr_qwzs");
        ASSERT_TRUE(data);
        effect = testsupport::WaveSamples16({data->begin(), data->end()});
    }
    void TearDown() override { routing.Shutdown(); }

    // A stand-in microphone: a null sink whose monitor is made the default input.
    void AddStandInMicrophone() {
        ASSERT_EQ(server->Pactl("load-module module-null-sink sink_name=test_mic rate=48000 channels=1 >/dev/null"), 0);
        ASSERT_TRUE(Eventually([&] { return server->Pactl("set-default-source test_mic.monitor >/dev/null 2>&1") == 0; }));
    }
    bool MicUp() {
        return Eventually([&] { return routing.CurrentStatus().mic == SoundRouting::MicState::Up; });
    }
    int ModulesOfOurs() const { return CountLines(server->PactlOutput("list modules short"), "korvane.ruvo=1"); }

    // Where a recording to be judged starts: a while before the play. A PulseAudio sink that
    // renders ahead rewinds when a stream starts and renders again what its monitor had made
    // but not yet handed to the recorder, so the effect can begin before the count read at
    // the play.
    static size_t RecordingBeforePlay(const MonitorRecorder& rec) {
        EXPECT_TRUE(rec.WaitFor(250 * kPerMs));
        const size_t count = rec.Count();
        return count > 200 * kPerMs ? count - 200 * kPerMs : 0;
    }

    // Plays the effect and records `source` meanwhile; the recording from a while before the play.
    std::vector<float> PlayAndRecord(const std::string& source) {
        MonitorRecorder rec(source);
        EXPECT_TRUE(rec.Ok()) << source;
        if (!rec.Ok()) return {};
        const size_t from = RecordingBeforePlay(rec);
        const size_t playedAt = rec.Count();
        const uint32_t dryBefore = Underflows();
        EXPECT_TRUE(player.PlayResource(u"zcr_qwzs"));
        // Until well after its end, counted from its first sound: a session manager that is
        // slow to link a new stream (after a restart) starts it late.
        size_t heardAt = playedAt;
        Eventually([&] {
            const size_t at = testsupport::FirstSound(rec.SamplesFrom(playedAt));
            if (at != std::string::npos) heardAt = playedAt + at;
            return at != std::string::npos;
        });
        rec.WaitFor(heardAt + effect.size() + 300 * kPerMs, 10000);
        // A player starved by a busy machine says so; its sound then ends later.
        ranDry = Underflows() != dryBefore;
        if (ranDry) rec.WaitFor(rec.Count() + 3000 * kPerMs, 10000);
        rec.Finish();
        return rec.SamplesFrom(from);
    }
    uint32_t Underflows() const { return player.Player() ? player.Player()->Underflows() : 0; }

    // PulseAudio: every block at its level, at most 30 ms of silence from a late player (any
    // silence where the player said it ran dry: a starved player thread is the player's own
    // tests' matter, what is judged here is where the sound goes).
    // PipeWire without real-time scheduling misses graph cycles under load, on any sink's
    // monitor alike: a stream played straight to the output by another client loses the
    // same periods, and so does PulseAudio's own player test on that server. Some come back
    // as silence in place, some as silence that delays the rest, some dropped by the
    // remap-source; under two busy loops on two cores half an effect was seen lost so. Our
    // part (the mirror stream) is judged whole on PulseAudio, which plays it alike; on
    // PipeWire the effect must reach the recording at its own level, and whole when the
    // server kept up (the report is printed when it did not).
    void ExpectHeard(const std::vector<float>& rec, const char* where) {
        if (!kHeardExactly) return;
        testsupport::HeardOptions options{.searchWindow = rec.size()};
        options.lostPeriod = testsupport::LostPeriodGrain(GetParam());
        const auto report = testsupport::JudgeHeard(rec, effect, options);
        const double allowedGapMs = ranDry ? 1e9 : 30;
        if (ranDry) std::printf("%s, the player ran dry: %s\n", where, report.Describe().c_str());
        if (GetParam() == ServerKind::PulseAudio || report.Whole(allowedGapMs)) {
            EXPECT_TRUE(report.Whole(allowedGapMs)) << where << ": " << report.Describe();
            return;
        }
        std::printf("%s, PipeWire behind: %s\n", where, report.Describe().c_str());
        EXPECT_NE(testsupport::FirstSound(rec), std::string::npos) << where << " heard nothing";
        EXPECT_NEAR(LoudestBlockDb(rec), LoudestBlockDb(effect), 3.0) << where << ": " << report.Describe();
    }
    // The level of the loudest 10 ms of `s`.
    static double LoudestBlockDb(const std::vector<float>& s) {
        double loudest = 0;
        for (size_t at = 0; at + 10 * kPerMs <= s.size(); at += 10 * kPerMs) {
            double sum = 0;
            for (size_t i = at; i < at + 10 * kPerMs; ++i) sum += double{s[i]} * s[i];
            loudest = std::max(loudest, std::sqrt(sum / (10 * kPerMs)));
        }
        return 20 * std::log10(loudest + 1e-9);
    }
    void ExpectSilent(const std::vector<float>& rec, const char* where) {
        EXPECT_EQ(testsupport::FirstSound(rec), std::string::npos) << where << " heard the effect";
    }

    std::unique_ptr<PulseServer> server;
    EffectPlayer player;
    SoundRouting routing{player};
    std::vector<float> effect;
    bool ranDry = false;  // the player said its last effect ran dry
};

TEST_P(SoundRoutingTest, VirtualMicCarriesEffectsAndMicrophoneAndIsARealSource) {
    AddStandInMicrophone();
    const std::string defaultSink = server->PactlOutput("get-default-sink");
    SoundChoices c;
    c.virtualMic = true;
    ASSERT_TRUE(routing.Start(c));
    ASSERT_TRUE(MicUp()) << server->Log();
    ASSERT_TRUE(Eventually([&] { return routing.CurrentStatus().microphone == "test_mic.monitor"; }));

    // A source in its own right: a client that hides monitors lists it.
    bool listed = false;
    for (const auto& row : testsupport::ListSources())
        if (row.name == SoundRouting::kMicSource) {
            listed = true;
            EXPECT_FALSE(row.monitor);
            EXPECT_NE(row.deviceClass, "monitor");
            EXPECT_EQ(row.description, "KORVANE RUVO 麦克风");
        }
    EXPECT_TRUE(listed);
    // Neither default was touched.
    // (A server may pick the new real source as its default by itself: put back at once.)
    EXPECT_TRUE(Eventually([&] { return server->PactlOutput("get-default-source") == "test_mic.monitor"; }));
    EXPECT_EQ(server->PactlOutput("get-default-sink"), defaultSink);

    // The effect is heard whole on the virtual microphone and still on the output.
    {
        MonitorRecorder output;
        ASSERT_TRUE(output.Ok());
        const size_t from = RecordingBeforePlay(output);
        ExpectHeard(PlayAndRecord(SoundRouting::kMicSource), "korvane_ruvo_mic");
        output.Finish();
        ExpectHeard(output.SamplesFrom(from), "the output");
    }

    // The microphone is mixed in.
    MonitorRecorder mic(SoundRouting::kMicSource, 5);
    ASSERT_TRUE(mic.Ok());
    mic.WaitFor(20 * kPerMs);
    const size_t from = mic.Count();
    {
        testsupport::TonePlayer tone("test_mic", std::vector<float>(400 * kPerMs, 0.25f));
        ASSERT_TRUE(tone.Ok());
    }
    mic.WaitFor(from + 600 * kPerMs);
    mic.Finish();
    const auto heard = mic.SamplesFrom(from);
    const size_t first = testsupport::FirstSound(heard, 0.05f);
    ASSERT_NE(first, std::string::npos) << "the microphone is not mixed in";
}

// A language switch describes the microphone anew; a call recording from it stays on it.
TEST_P(SoundRoutingTest, TheMicrophonesDescriptionFollowsTheLanguage) {
    SoundChoices c;
    c.virtualMic = true;
    c.mixMicrophone = false;
    c.hearMyself = false;  // the output's monitor, where a lost recorder would go, hears nothing
    routing.SetMicDescription(SoundRouting::MicDescriptionIn(1));
    ASSERT_TRUE(routing.Start(c));
    ASSERT_TRUE(MicUp()) << server->Log();
    const auto description = [] {
        for (const auto& row : testsupport::ListSources())
            if (row.name == SoundRouting::kMicSource) return row.description;
        return std::string();
    };
    EXPECT_EQ(description(), "KORVANE RUVO microphone");
    MonitorRecorder rec(SoundRouting::kMicSource, 5);
    ASSERT_TRUE(rec.Ok());
    ASSERT_TRUE(rec.WaitFor(50 * kPerMs));

    routing.SetMicDescription(SoundRouting::MicDescriptionIn(0));
    ASSERT_TRUE(Eventually([&] { return description() == "KORVANE RUVO 麦克风"; }))
        << server->PactlOutput("list sources short");
    const auto recordersOnMic = [&] {
        const std::string index =
            server->PactlOutput("list sources short | awk '$2 == \"korvane_ruvo_mic\" {print $1}'");
        return index.empty() ? std::string()
                             : server->PactlOutput("list source-outputs short | awk '$2 == " + index + " {print $1}'");
    };
    ASSERT_TRUE(Eventually([&] { return !recordersOnMic().empty(); }))
        << server->PactlOutput("list source-outputs short") << "\n" << server->PactlOutput("list sources short");
    EXPECT_EQ(routing.CurrentStatus().mic, SoundRouting::MicState::Up);
    const size_t from = rec.Count();
    ASSERT_TRUE(player.PlayResource(u"zcr_qwzs"));
    EXPECT_TRUE(Eventually([&] { return testsupport::FirstSound(rec.SamplesFrom(from)) != std::string::npos; }))
        << "the recorder no longer hears the microphone";
}

TEST_P(SoundRoutingTest, HearMyselfOffLeavesTheOutputSilent) {
    SoundChoices c;
    c.virtualMic = true;
    c.hearMyself = false;
    c.mixMicrophone = false;
    ASSERT_TRUE(routing.Start(c));
    ASSERT_TRUE(MicUp()) << server->Log();
    MonitorRecorder output;
    ASSERT_TRUE(output.Ok());
    output.WaitFor(20 * kPerMs);
    const size_t from = output.Count();
    ExpectHeard(PlayAndRecord(SoundRouting::kMicSource), "korvane_ruvo_mic");
    output.Finish();
    ExpectSilent(output.SamplesFrom(from), "the output");
}

// Nothing records the output here: PulseAudio's null sink then renders far ahead and asks
// its streams for nothing for up to a second or more; the microphone must not wait for it.
TEST_P(SoundRoutingTest, VirtualMicIsHeardWholeWhileNothingListensToTheOutput) {
    SoundChoices c;
    c.virtualMic = true;
    c.mixMicrophone = false;
    ASSERT_TRUE(routing.Start(c));
    ASSERT_TRUE(MicUp()) << server->Log();
    ExpectHeard(PlayAndRecord(SoundRouting::kMicSource), "korvane_ruvo_mic");
}

TEST_P(SoundRoutingTest, LeftoversOfAKilledBoardAreReplacedAndNothingOutlivesShutdown) {
    // What a board killed with SIGKILL leaves: its modules, tagged.
    ASSERT_EQ(server->Pactl("load-module module-null-sink sink_name=korvane_ruvo_effects "
                            "sink_properties=korvane.ruvo=1 >/dev/null"), 0);
    ASSERT_EQ(server->Pactl("load-module module-remap-source source_name=korvane_ruvo_mic "
                            "master=korvane_ruvo_effects.monitor source_properties=korvane.ruvo=1 >/dev/null"), 0);
    SoundChoices c;
    c.virtualMic = true;
    c.mixMicrophone = false;
    ASSERT_TRUE(routing.Start(c));
    ASSERT_TRUE(MicUp()) << server->Log();
    ASSERT_TRUE(Eventually([&] { return ModulesOfOurs() == 2; })) << server->PactlOutput("list modules short");
    int mics = 0;
    for (const auto& row : testsupport::ListSources()) mics += row.name.rfind(SoundRouting::kMicSource, 0) == 0;
    EXPECT_EQ(mics, 1);

    routing.SetVirtualMic(false);
    EXPECT_TRUE(Eventually([&] { return ModulesOfOurs() == 0; })) << server->PactlOutput("list modules short");
    routing.SetVirtualMic(true);
    ASSERT_TRUE(MicUp());
    routing.Shutdown();
    EXPECT_EQ(ModulesOfOurs(), 0) << server->PactlOutput("list modules short");
}

TEST_P(SoundRoutingTest, RoutingIsRebuiltAfterTheServerRestarts) {
    SoundChoices c;
    c.virtualMic = true;
    ASSERT_TRUE(routing.Start(c));
    ASSERT_TRUE(MicUp()) << server->Log();
    server->Stop();
    ASSERT_TRUE(Eventually([&] { return !routing.CurrentStatus().connected; }));
    const auto restarted = std::chrono::steady_clock::now();
    ASSERT_TRUE(server->Start()) << server->Log();
    ASSERT_TRUE(MicUp()) << server->Log();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - restarted);
    RecordProperty("rebuilt_after_ms", static_cast<int>(ms.count()));
    ExpectHeard(PlayAndRecord(SoundRouting::kMicSource), "korvane_ruvo_mic after the restart");
}

TEST_P(SoundRoutingTest, ChosenOutputIsUsedFallsBackWhileGoneAndReturns) {
    ASSERT_EQ(server->Pactl("load-module module-null-sink sink_name=test_out2 rate=48000 channels=2 >/dev/null"), 0);
    SoundChoices c;
    c.output = "test_out2";
    ASSERT_TRUE(routing.Start(c));
    ASSERT_TRUE(Eventually([&] { return routing.CurrentStatus().output == "test_out2"; }));
    {
        MonitorRecorder defaultOut;
        ASSERT_TRUE(defaultOut.Ok());
        defaultOut.WaitFor(20 * kPerMs);
        const size_t from = defaultOut.Count();
        ExpectHeard(PlayAndRecord("test_out2.monitor"), "the chosen output");
        defaultOut.Finish();
        ExpectSilent(defaultOut.SamplesFrom(from), "the default output");
    }
    const std::string module = server->PactlOutput("list modules short | awk '/sink_name=test_out2/ {print $1}'");
    ASSERT_EQ(server->Pactl("unload-module " + module), 0);
    ASSERT_TRUE(Eventually([&] { return routing.CurrentStatus().output.empty(); }));
    ExpectHeard(PlayAndRecord(PulseServer::kMonitor), "the default output while the chosen one is gone");
    ASSERT_EQ(server->Pactl("load-module module-null-sink sink_name=test_out2 rate=48000 channels=2 >/dev/null"), 0);
    ASSERT_TRUE(Eventually([&] { return routing.CurrentStatus().output == "test_out2"; }));
    ExpectHeard(PlayAndRecord("test_out2.monitor"), "the chosen output once back");
    EXPECT_EQ(routing.Choices().output, "test_out2");
}

TEST_P(SoundRoutingTest, UseAsDefaultMicrophoneSetsAndRestoresTheDefaultInput) {
    AddStandInMicrophone();
    SoundChoices c;
    c.virtualMic = true;
    c.useAsDefaultMic = true;
    ASSERT_TRUE(routing.Start(c));
    ASSERT_TRUE(Eventually([&] { return server->PactlOutput("get-default-source") == SoundRouting::kMicSource; }));
    // The microphone mixed in stays the user's, not the virtual one.
    ASSERT_TRUE(Eventually([&] { return routing.CurrentStatus().microphone == "test_mic.monitor"; }));
    routing.SetUseAsDefaultMic(false);
    EXPECT_TRUE(Eventually([&] { return server->PactlOutput("get-default-source") == "test_mic.monitor"; }));
    // On and off again at once, before the server has told of either change.
    routing.SetUseAsDefaultMic(true);
    routing.SetUseAsDefaultMic(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(Eventually([&] { return server->PactlOutput("get-default-source") == "test_mic.monitor"; }));
}

INSTANTIATE_TEST_SUITE_P(Servers, SoundRoutingTest, ::testing::ValuesIn(testsupport::AllServerKinds()),
                         testsupport::ServerTestName);

// A server that refuses modules: the user is told why, and effects still play to the output.
TEST(SoundRoutingRefused, ModuleLoadingRefusedKeepsPlayingToTheOutput) {
    PulseServer server(ServerKind::PulseAudio, true);
    ASSERT_TRUE(server.Running()) << server.Log();
    EffectPlayer player;
    player.SetModule(&::FindEffectWave);
    SoundRouting routing(player);
    SoundChoices c;
    c.virtualMic = true;
    ASSERT_TRUE(routing.Start(c));
    ASSERT_TRUE(Eventually([&] { return routing.CurrentStatus().mic == SoundRouting::MicState::Failed; }));
    EXPECT_NE(routing.CurrentStatus().error.find("refused"), std::string::npos) << routing.CurrentStatus().error;
    MonitorRecorder rec;
    ASSERT_TRUE(rec.Ok());
    rec.WaitFor(20 * kPerMs);
    const size_t from = rec.Count();
    ASSERT_TRUE(player.PlayResource(u"zcr_qwzs"));
    rec.WaitFor(from + 500 * kPerMs);
    rec.Finish();
    EXPECT_NE(testsupport::FirstSound(rec.SamplesFrom(from)), std::string::npos);
}

}  // namespace
