// `korvane-ruvo --output` and `--virtual-mic` through the command users run, on both sound
// servers: checked and kept for the next start without a board, handed to a running board
// otherwise; and the board's modules across SIGKILL, a new start and SIGTERM.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "settings/SoundChoices.h"
#include "support/ChildProcess.h"
#include "support/PulseServer.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::MonitorRecorder;
using testsupport::PulseServer;
using testsupport::ServerKind;

constexpr size_t kPerMs = PulseServer::kRate / 1000;
constexpr char kSocketName[] = "{264F6D43-436A-43F4-BB0E-E0B1FD683E75}.sock";

template <typename F>
bool Eventually(F&& done, std::chrono::milliseconds timeout = 20s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

int Count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

class SoundCommand : public ::testing::TestWithParam<ServerKind> {
protected:
    void SetUp() override {
        server = std::make_unique<PulseServer>(GetParam());
        ASSERT_TRUE(server->Running()) << testsupport::ServerName(GetParam()) << " did not start:\n" << server->Log();
        std::filesystem::permissions(runtime.Path(), std::filesystem::perms::owner_all);
        env = {"XDG_DATA_HOME=" + data.Path().string(), "XDG_RUNTIME_DIR=" + runtime.Path().string(),
               "HOME=" + data.Path().string(), "PULSE_SERVER=" + server->Address(), "QT_QPA_PLATFORM=offscreen",
               "LANG=C"};
    }
    int Run(std::vector<std::string> args) {
        args.insert(args.begin(), KORVANE_EXE);
        ChildProcess p(args, env, data / "out", data / "err");
        const auto code = p.Wait(30s);
        err = testsupport::ReadText(data / "err");
        return code.value_or(-1);
    }
    SoundChoices Saved() const { return SoundChoices::Load(data / "KorvaneRuvo"); }
    std::unique_ptr<ChildProcess> StartBoard() {
        std::filesystem::remove(runtime / kSocketName);
        auto board = std::make_unique<ChildProcess>(std::vector<std::string>{KORVANE_EXE, "-hide"}, env);
        EXPECT_TRUE(testsupport::WaitForPath(runtime / kSocketName, 30s));
        return board;
    }
    int OurModules() const { return Count(server->PactlOutput("list modules short"), "korvane.ruvo=1"); }
    // The virtual microphone's index: a new one for each built anew (module indices are
    // given again on PipeWire; sources are not).
    std::string VirtualMicIndex() const {
        return server->PactlOutput("list sources short | awk '$2 == \"korvane_ruvo_mic\" {print $1}'");
    }
    int VirtualMics() const { return Count(server->PactlOutput("list sources short"), "korvane_ruvo_mic\t"); }

    std::unique_ptr<PulseServer> server;
    testsupport::TempDir data, runtime;
    std::vector<std::string> env;
    std::string err;
};

TEST_P(SoundCommand, WithoutABoardChoicesAreCheckedAndKept) {
    struct Bad {
        std::vector<std::string> args;
        std::string message;
    };
    const Bad bad[] = {
        {{"--virtual-mic", "maybe"}, "--virtual-mic takes on or off, not 'maybe'"},
        {{"--virtual-mic=1"}, "--virtual-mic takes on or off, not '1'"},
        {{"--virtual-mic"}, "--virtual-mic takes on or off"},
        {{"--output"}, "--output needs an output's name or default"},
        // The outputs are named, the default first.
        {{"--output", "nowhere"}, "no output named 'nowhere'; the outputs are: default, test_sink ("},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.args.front());
        EXPECT_EQ(Run(b.args), 2);
        EXPECT_NE(err.find("korvane-ruvo: " + b.message), std::string::npos) << err;
    }
    EXPECT_EQ(Saved(), SoundChoices{}) << "nothing saved";

    EXPECT_EQ(Run({"--output", "test_sink", "--virtual-mic", "on"}), 0) << err;
    EXPECT_EQ(Saved().output, "test_sink");
    EXPECT_TRUE(Saved().virtualMic);
    EXPECT_EQ(Run({"--output=default", "--virtual-mic=off"}), 0) << err;
    EXPECT_EQ(Saved().output, "");
    EXPECT_FALSE(Saved().virtualMic);
    EXPECT_EQ(OurModules(), 0) << "no board, nothing built";
}

// The running board takes the choice at once; its modules go with it on SIGTERM, and a
// start after SIGKILL replaces what the killed one left.
TEST_P(SoundCommand, TheRunningBoardSwitchesAndLeavesNothingBehind) {
    const std::string defaultSource = server->PactlOutput("get-default-source");
    auto board = StartBoard();
    // The answer comes once the server has the source, or has taken it away.
    EXPECT_EQ(Run({"--virtual-mic", "on"}), 0) << err;
    ASSERT_EQ(VirtualMics(), 1) << server->PactlOutput("list sources short");
    EXPECT_TRUE(Saved().virtualMic);
    EXPECT_TRUE(Eventually([&] { return server->PactlOutput("get-default-source") == defaultSource; }))
        << server->PactlOutput("get-default-source") << " instead of " << defaultSource;
    EXPECT_EQ(Run({"--output", "nowhere"}), 2);
    EXPECT_NE(err.find("the outputs are: default, test_sink ("), std::string::npos) << err;

    // An effect asked of the board is heard on the virtual microphone.
    {
        MonitorRecorder mic("korvane_ruvo_mic", 5);
        ASSERT_TRUE(mic.Ok());
        mic.WaitFor(50 * kPerMs);
        const size_t from = mic.Count();
        EXPECT_EQ(Run({"--play", "mc_md"}), 0) << err;
        EXPECT_TRUE(Eventually([&] { return testsupport::FirstSound(mic.SamplesFrom(from)) != std::string::npos; }, 10s));
    }
    EXPECT_EQ(Run({"--virtual-mic", "off"}), 0) << err;
    EXPECT_EQ(VirtualMics(), 0) << server->PactlOutput("list sources short");
    EXPECT_TRUE(Eventually([&] { return OurModules() == 0; })) << server->PactlOutput("list modules short");
    EXPECT_EQ(Run({"--virtual-mic", "on"}), 0) << err;
    ASSERT_EQ(VirtualMics(), 1) << server->PactlOutput("list sources short");

    // The default input is the output's monitor here: not mixed in, or every effect would
    // come twice. The null sink and the microphone are left.
    EXPECT_TRUE(Eventually([&] { return OurModules() == 2; })) << server->PactlOutput("list modules short");
    const std::string killed = VirtualMicIndex();
    board->Signal(SIGKILL);
    board->Wait(10s);
    EXPECT_EQ(VirtualMics(), 1) << "a killed board cannot clean up";
    board = StartBoard();
    // The leftovers are replaced by the new board's own: one virtual microphone, built anew.
    EXPECT_TRUE(Eventually([&] { return VirtualMicIndex() != killed && OurModules() == 2 && VirtualMics() == 1; }))
        << server->PactlOutput("list modules short") << "\n" << server->PactlOutput("list sources short") << "\nkilled "
        << killed;
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(VirtualMics(), 1);
    board->Signal(SIGTERM);
    EXPECT_EQ(board->Wait(20s), 0);
    EXPECT_EQ(OurModules(), 0) << server->PactlOutput("list modules short");
    EXPECT_EQ(VirtualMics(), 0);
    EXPECT_EQ(server->PactlOutput("get-default-source"), defaultSource);
}

// The board answers once the server shows the change: a command sent while the server does
// not answer waits for it (a name is not checked against outputs not heard yet), and what it
// asked for is there when it returns.
TEST_P(SoundCommand, TheBoardAnswersOnceTheServerShowsTheChange) {
    server->Pause();
    auto board = StartBoard();
    const auto waitingForTheServer = [&](std::vector<std::string> args) {
        server->Pause();
        args.insert(args.begin(), KORVANE_EXE);
        ChildProcess command(args, env, data / "out", data / "err");
        const bool early = command.Wait(1s).has_value();
        server->Resume();
        EXPECT_FALSE(early) << args[1] << " answered without the server: " << testsupport::ReadText(data / "err");
        const int code = command.Wait(30s).value_or(-1);
        err = testsupport::ReadText(data / "err");
        return code;
    };
    EXPECT_EQ(waitingForTheServer({"--output", "test_sink"}), 0) << err;
    EXPECT_EQ(Saved().output, "test_sink");
    EXPECT_EQ(waitingForTheServer({"--virtual-mic", "on"}), 0) << err;
    EXPECT_EQ(VirtualMics(), 1) << server->PactlOutput("list sources short");
    EXPECT_EQ(waitingForTheServer({"--virtual-mic", "off"}), 0) << err;
    EXPECT_EQ(VirtualMics(), 0) << server->PactlOutput("list sources short");
}

INSTANTIATE_TEST_SUITE_P(Servers, SoundCommand, ::testing::ValuesIn(testsupport::AllServerKinds()),
                         testsupport::ServerTestName);

// A server that refuses modules: the command says so and fails, the board keeps running.
TEST(SoundCommandRefused, TheVirtualMicrophoneRefusedFailsWithTheReason) {
    PulseServer server(ServerKind::PulseAudio, true);
    ASSERT_TRUE(server.Running()) << server.Log();
    testsupport::TempDir data, runtime;
    std::filesystem::permissions(runtime.Path(), std::filesystem::perms::owner_all);
    const std::vector<std::string> env = {"XDG_DATA_HOME=" + data.Path().string(),
                                          "XDG_RUNTIME_DIR=" + runtime.Path().string(),
                                          "HOME=" + data.Path().string(),
                                          "PULSE_SERVER=" + server.Address(),
                                          "QT_QPA_PLATFORM=offscreen",
                                          "LANG=C"};
    ChildProcess board({KORVANE_EXE, "-hide"}, env);
    ASSERT_TRUE(testsupport::WaitForPath(runtime / kSocketName, 30s));
    ChildProcess command({KORVANE_EXE, "--virtual-mic", "on"}, env, data / "out", data / "err");
    EXPECT_EQ(command.Wait(30s), 1);
    const std::string err = testsupport::ReadText(data / "err");
    EXPECT_NE(err.find("korvane-ruvo: the virtual microphone could not be made: the sound server refused"),
              std::string::npos)
        << err;
    EXPECT_FALSE(board.Wait(0ms)) << "the board goes on";
}

}  // namespace
