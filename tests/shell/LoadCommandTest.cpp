// "--load ID --key A|B|C": parsing, naming the effect, the terminal output, and the real
// program against the simulated card, on its own and through the running instance.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/MoodApp.h"
#include "download/DeviceImage.h"
#include "download/Mp3Fixtures.h"
#include "effects/EffectWaves.h"
#include "shell/LoadCommand.h"
#include "support/ChildProcess.h"
#include "support/OffscreenApp.h"
#include "support/TempDir.h"
#include "support/TestWaves.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::TempDir;

// A namespace-scope initialiser, so the call is made while the program starts up, before a test
// runs.
const bool g_app = testsupport::AddOffscreenApp("shell_load_tests", {}, {});

// Builds the argv that main would get. The program name goes in before the pointers are collected,
// because an insertion can move the strings and leave pointers to them dangling. No null pointer
// follows the last entry, so the parser has just the count to go by.
LoadCommand Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "korvane-ruvo");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return ParseLoadCommand(static_cast<int>(argv.size()), argv.data());
}

// Both spellings, "--load X" and "--load=X", and either order are accepted, and the key letter may
// be lower case. A missing half, an empty id, a repeated --load, a key outside A to C or a --play
// beside it makes the whole line Invalid, while --simulate-card may stand next to a load.
TEST(LoadCommandLine, Parses) {
    const struct {
        std::vector<std::string> args;
        LoadCommand::Kind kind;
        std::string id;
        // Counted from 1: A is 1, B is 2, C is 3.
        int key;
    } cases[] = {
        {{"-hide"}, LoadCommand::None, "", 0},
        {{"--load", "zcr_kq", "--key", "A"}, LoadCommand::Load, "zcr_kq", 1},
        {{"--key=c", "--load=3600"}, LoadCommand::Load, "3600", 3},
        {{"--load", "/a b/c.mp3", "--key", "b", "--simulate-card=pro"}, LoadCommand::Load, "/a b/c.mp3", 2},
        {{"--load", "3600"}, LoadCommand::Invalid, "", 0},
        {{"--key", "A"}, LoadCommand::Invalid, "", 0},
        {{"--load", "3600", "--key", "D"}, LoadCommand::Invalid, "", 0},
        {{"--load", "3600", "--key", "AB"}, LoadCommand::Invalid, "", 0},
        {{"--load", "3600", "--key"}, LoadCommand::Invalid, "", 0},
        {{"--load=", "--key", "A"}, LoadCommand::Invalid, "", 0},
        {{"--load", "1", "--load", "2", "--key", "A"}, LoadCommand::Invalid, "", 0},
        {{"--load", "3600", "--key", "A", "--play", "3600"}, LoadCommand::Invalid, "", 0},
    };
    for (const auto& c : cases) {
        const LoadCommand parsed = Parse(c.args);
        EXPECT_EQ(parsed.kind, c.kind) << c.args[0];
        // For the other kinds the id and key in the table are mere fillers and are not compared.
        if (c.kind == LoadCommand::Load) {
            EXPECT_EQ(parsed.id, c.id);
            EXPECT_EQ(parsed.key, c.key);
        }
    }
}

TEST(LoadCommandLine, NamesEffectsAndFiles) {
    TempDir dir;
    // Three bytes that are no MP3 stream: naming a file goes by its path, and its content is not
    // judged at this stage.
    testsupport::WriteBytes(dir / "odd\nname .mp3", {1, 2, 3});
    std::filesystem::create_symlink(dir / "odd\nname .mp3", dir / "link.mp3");
    // The extension alone must not be enough: a folder called .mp3 is among the names refused
    // below.
    std::filesystem::create_directory(dir / "folder.mp3");
    MoodRecord custom;
    custom.kind = kMoodCustom;
    custom.SetSource(u"/music/a.mp3");
    const std::vector<MoodRecord> customs = {custom};

    // The id is matched without regard to case, and the record carries the lower-case source name.
    EXPECT_EQ(ResolveLoadEffect("ZCR_KQ", {})->record.Source(), u"zcr_kq");
    // With one custom effect in the list, 6000 names it. The same number is refused below, where
    // the list is empty.
    EXPECT_EQ(ResolveLoadEffect("6000", customs)->record, custom);
    EXPECT_EQ(ResolveLoadEffect((dir / "odd\nname .mp3").string(), {})->file, dir / "odd\nname .mp3");
    EXPECT_EQ(ResolveLoadEffect((dir / "link.mp3").string(), {})->file, dir / "link.mp3");
    for (const std::string& bad : std::vector<std::string>{"6000", "3599", "nope", "", (dir / "folder.mp3").string(),
                                                           (dir / "missing.mp3").string()})
        EXPECT_FALSE(ResolveLoadEffect(bad, {})) << bad;
    // A relative name is made absolute: the instance works in another folder.
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    const auto relative = ResolveLoadEffect("link.mp3", {});
    // The working folder belongs to the whole process, so it is put back before the ASSERT, which
    // could leave the test early and strand later tests in a folder about to be deleted.
    std::filesystem::current_path(here);
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->file, dir / "link.mp3");
}

// What the command prints for each report line, and the exit code of the last one, in the
// language of the locale: the download's messages and the protocol's words alike.
TEST(LoadCommandLine, PrintsProgressAndMessagesInTheUsersLanguage) {
    // Serves as input in both locales and as expected text in the Chinese one. The C locale
    // expects an English sentence for the same line, so the printer has to recognise the message
    // and translate it.
    const std::string notice = "由于声卡容量限制，加载到声卡里的音频文件只保留了前15秒钟的内容！";
    struct Case {
        const char* locale;
        std::string out, err;
    };
    // Percentages are rounded down to tens: of 1000 bytes, 320 is 32% and prints 30%, and 640 is
    // 64% and prints 60%. The "queued" line prints nothing. Progress belongs in out, while notices
    // and failures go to err with the program's name in front.
    const Case cases[] = {
        {"C.UTF-8",
         "loading zcr_kq into key B: 1000 bytes\nkey B: 30%\nkey B: 60%\nkey B: 100%\nkey B: done\n",
         "korvane-ruvo: a key of the sound card holds 15 seconds: only the first 15 seconds were loaded\n"
         "korvane-ruvo: loading into the sound card failed\n"
         "korvane-ruvo: cancelled; the key holds an incomplete effect, load it again\n"
         "korvane-ruvo: no effect or file named 'a'\n"
         "korvane-ruvo: the card (pro model) has no key C\n"
         "korvane-ruvo: 16 loads are waiting already; try again when they have ended\n"
         "korvane-ruvo: interrupted\n"
         "korvane-ruvo: the running instance cannot load effects (no-window)\n"},
        {"zh_CN.UTF-8",
         "正在把 zcr_kq 载入按键B：1000 字节\n按键B：30%\n按键B：60%\n按键B：100%\n按键B：完成\n",
         "korvane-ruvo: " + notice + "\n"
         "korvane-ruvo: 下载特效失败\n"
         "korvane-ruvo: 已取消，按键里的特效不完整，请重新载入\n"
         "korvane-ruvo: 没有名为“a”的音效或文件\n"
         "korvane-ruvo: 声卡（专业版）没有按键C\n"
         "korvane-ruvo: 已有 16 个载入在排队，请等它们结束后再试\n"
         "korvane-ruvo: 已中断\n"
         "korvane-ruvo: 正在运行的程序不能载入音效（no-window）\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        ::setenv("LC_ALL", c.locale, 1);
        TempDir dir;
        std::FILE* out = std::fopen((dir / "out").c_str(), "w");
        std::FILE* err = std::fopen((dir / "err").c_str(), "w");
        // One printer takes the whole series, since a percentage needs the total from the
        // "started" line before it. Key 2 is printed as B.
        LoadPrinter printer("zcr_kq", 2, out, err);
        // An empty result means that more lines are to come; a value is the exit code and ends the
        // report.
        for (std::string line : {std::string("queued"), std::string("started 1000"), std::string("progress 320"),
                                 std::string("progress 640"), "notice " + notice, std::string("progress 1000")})
            EXPECT_FALSE(printer.OnLine(QByteArray::fromStdString(line))) << line;
        EXPECT_EQ(printer.OnLine("ok"), kLoadExitOk);
        // Each closing line gets a printer of its own, as a report has just one. They share the
        // two streams, so the messages pile up in err in the order of these calls, which the
        // expected text relies on.
        EXPECT_EQ(LoadPrinter("a", 1, out, err).OnLine("failed 下载特效失败"), kLoadExitFailed);
        EXPECT_EQ(LoadPrinter("a", 1, out, err).OnLine("failed 已取消，按键里的特效不完整，请重新载入"), kLoadExitFailed);
        EXPECT_EQ(LoadPrinter("a", 1, out, err).OnLine("unknown"), kLoadExitBad);
        EXPECT_EQ(LoadPrinter("a", 3, out, err).OnLine("refused nokey pro C"), kLoadExitBad);
        EXPECT_EQ(LoadPrinter("a", 3, out, err).OnLine("refused busy 16"), kLoadExitBad);
        EXPECT_EQ(LoadPrinter("a", 3, out, err).OnLine("failed interrupted"), kLoadExitFailed);
        EXPECT_EQ(LoadPrinter("a", 1, out, err).OnLine("no-window"), kLoadExitFailed);
        // Closing flushes the stdio buffers; read before that, the files could still be empty or
        // cut short.
        std::fclose(out);
        std::fclose(err);
        EXPECT_EQ(testsupport::ReadText(dir / "out"), c.out);
        EXPECT_EQ(testsupport::ReadText(dir / "err"), c.err);
    }
    ::unsetenv("LC_ALL");
}

// ---- the real program ----------------------------------------------------------------------

class LoadProgramTest : public ::testing::Test {
protected:
    // Gives the program private data, runtime and temporary folders, so it neither reads the
    // user's settings nor meets an instance the user is running, whose socket would be in the real
    // runtime folder. The runtime folder is for its owner alone, as XDG_RUNTIME_DIR requires. The
    // PulseAudio address names a socket that does not exist, so no sound server answers.
    void SetUp() override {
        std::filesystem::permissions(runtime.Path(), std::filesystem::perms::owner_all);
        std::filesystem::create_directories(tmp.Path());
        env = {"XDG_DATA_HOME=" + data.Path().string(), "XDG_RUNTIME_DIR=" + runtime.Path().string(),
               "HOME=" + data.Path().string(), "TMPDIR=" + tmp.Path().string(),
               "PULSE_SERVER=unix:" + (data.Path() / "no-server").string()};
    }
    // Runs the program to its end and returns its exit code, or -1 if it is still running at the
    // timeout. Every call writes to the same two files and replaces out and err, so a child
    // running at the same time needs other file names.
    int Load(std::vector<std::string> args, std::chrono::milliseconds timeout = 30s) {
        args.insert(args.begin(), KORVANE_EXE);
        ChildProcess p(args, env, data / "out", data / "err");
        const auto code = p.Wait(timeout);
        out = testsupport::ReadText(data / "out");
        err = testsupport::ReadText(data / "err");
        return code.value_or(-1);
    }
    // Where the simulated card keeps a key's content, for example key-A.wav for 'A'.
    std::filesystem::path Saved(char key) const {
        return data.Path() / "KorvaneRuvo" / "simulated-card" / (std::string("key-") + key + ".wav");
    }

    TempDir data, runtime, tmp;
    std::vector<std::string> env;
    std::string out, err;
};

// No instance: the load runs here, on the simulated card, which keeps what it got.
TEST_F(LoadProgramTest, LoadsHereWithoutAnInstance) {
    EXPECT_EQ(Load({"--load", "rl_deg", "--key", "A", "--simulate-card=standard"}), 0) << err;
    const auto resource = FindEffectWave(u"rl_deg");
    ASSERT_TRUE(resource);
    EXPECT_NE(out.find("loading rl_deg into key A: " + std::to_string(resource->size()) + " bytes"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("key A: done"), std::string::npos) << out;
    // Fresh settings: volume 76; no sound server: master volume taken as 100.
    const auto image = BuildBuiltinImage(*resource, 76);
    // Compared byte for byte, so a change in the volume scaling or the header shows up here, too.
    EXPECT_EQ(testsupport::ReadBytes(Saved('A')), *image);
    EXPECT_TRUE(dltest::TempFilesIn(tmp.Path()).empty());

    // One language per locale, never a mix of both (diagnostic lines are not messages).
    const auto said = [&](const std::string& line) { return err.find("korvane-ruvo: " + line + "\n") != std::string::npos; };
    // Any byte with the top bit set belongs to a non-ASCII UTF-8 character, so one Chinese message
    // among the English ones makes this false. Both lambdas capture by reference and see the err
    // of the latest Load.
    const auto ascii = [&] { return std::all_of(err.begin(), err.end(), [](char c) { return (c & 0x80) == 0; }); };
    // Exit code 1 stands for a load that could not be carried out, 2 for a request that cannot be
    // met as given, such as a key the model lacks.
    EXPECT_EQ(Load({"--load", "rl_deg", "--key", "A"}), 1) << "no card";
    EXPECT_TRUE(said("no sound card is connected") && ascii()) << err;
    EXPECT_EQ(Load({"--load", "rl_deg", "--key", "C", "--simulate-card=pro"}), 2);
    EXPECT_TRUE(said("the card (pro model) has no key C") && ascii()) << err;
    // Added last, so that the pop_back below removes exactly this entry.
    env.push_back("LANG=zh_CN.UTF-8");
    EXPECT_EQ(Load({"--load", "rl_deg", "--key", "A"}), 1) << "no card";
    EXPECT_TRUE(said("未连接设备")) << err;
    EXPECT_EQ(Load({"--load", "rl_deg", "--key", "C", "--simulate-card=pro"}), 2);
    EXPECT_TRUE(said("声卡（专业版）没有按键C")) << err;
    env.pop_back();
    EXPECT_EQ(Load({"--load", "no_such", "--key", "B", "--simulate-card=pro"}), 2);
    EXPECT_EQ(Load({"--load", "rl_deg", "--simulate-card=pro"}), 2);
    EXPECT_EQ(Load({"--load", "rl_deg", "--key", "A", "--simulate-card=bogus"}), 2);
    EXPECT_FALSE(std::filesystem::exists(runtime.Path() / "{264F6D43-436A-43F4-BB0E-E0B1FD683E75}.sock"))
        << "the load does not stay as the instance";
}

// A WAVE file named .mp3 is loaded as the WAVE file it is, as --play plays it: all of its
// half second, not a tenth of a second of frames "found" in its samples.
TEST_F(LoadProgramTest, AWaveFileNamedMp3IsLoadedAsAWave) {
    // 22050 samples at 44100 Hz make the half second checked below. Each sample is then doubled
    // into a stereo frame, with the second channel inverted.
    const auto tone = testsupport::ToneSignal(22050, 440, 44100, 0.3f);
    std::vector<float> stereo;
    for (float v : tone) stereo.insert(stereo.end(), {v, -v});
    testsupport::WriteBytes(data / "tone.mp3", testsupport::MakeWave(stereo, 44100, 2, 16));
    EXPECT_EQ(Load({"--load", (data / "tone.mp3").string(), "--key", "B", "--simulate-card=pro"}), 0) << err;
    EXPECT_EQ(err.find("korvane-ruvo:"), std::string::npos) << "no notice, no failure: " << err;
    const auto saved = testsupport::ReadBytes(Saved('B'));
    ASSERT_GT(saved.size(), 44u);
    // Offset 40 of a plain 44-byte WAVE header holds the size of the sample data. At 48000 Hz,
    // mono, 16 bits, a second takes 96000 bytes, so half a second is about 48000.
    const uint32_t bytes = ReadLe32(saved.data() + 40);
    EXPECT_NEAR(bytes / 96000.0, 0.5, 0.01);
    EXPECT_EQ(saved.size(), 44u + bytes);
}

TEST_F(LoadProgramTest, InterruptedLoadEndsAtOnce) {
    ChildProcess p({KORVANE_EXE, "--load", "zcr_kq", "--key", "B", "--simulate-card=standard"}, env, data / "out",
                   data / "err");
    ASSERT_TRUE(testsupport::WaitForPath(data.Path() / "out", 5s));
    // Waits up to 5 s (500 times 10 ms) for the first percentage, so that the signal arrives
    // during the transfer and not while the program is starting.
    for (int i = 0; i < 500 && testsupport::ReadText(data / "out").find("key B: 0%") == std::string::npos; ++i)
        std::this_thread::sleep_for(10ms);
    p.Signal(SIGINT);
    EXPECT_EQ(p.Wait(2s), 1);
    // An interrupted load must not leave a partial file that looks like a loaded key.
    EXPECT_FALSE(std::filesystem::exists(Saved('B')));
}

// A plain start while a load runs without a window: it waits for the load, then opens the
// board as the instance instead of handing "show" to a process that has no board.
TEST_F(LoadProgramTest, APlainStartWaitsForAWindowlessLoadThenOpensTheBoard) {
    ChildProcess load({KORVANE_EXE, "--load", "rl_deg", "--key", "A", "--simulate-card=standard"}, env,
                      data / "out", data / "err");
    // The load has to be under way before the second start, or that one would find nothing to wait
    // for and open the board at once.
    for (int i = 0; i < 500 && testsupport::ReadText(data / "out").find("key A: 0%") == std::string::npos; ++i)
        std::this_thread::sleep_for(10ms);
    std::vector<std::string> windowEnv = env;
    windowEnv.push_back("QT_QPA_PLATFORM=offscreen");
    ChildProcess board({KORVANE_EXE}, windowEnv, data / "board-out", data / "board-err");
    // No value means the process has not ended.
    EXPECT_EQ(board.Wait(500ms), std::nullopt) << "the start waits instead of handing over to the load";
    EXPECT_EQ(load.Wait(20s), 0) << testsupport::ReadText(data / "err");
    EXPECT_NE(testsupport::ReadText(data / "board-err").find("waiting for the load"), std::string::npos);
    // The board is the instance now: a further start hands over to it and exits.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(ChildProcess({KORVANE_EXE}, windowEnv).Wait(10s), 0);
    EXPECT_EQ(board.Wait(10ms), std::nullopt) << "the board keeps running";
    board.Signal(SIGTERM);
    // Exit code 0 shows that SIGTERM leads to an orderly end and does not simply kill the process.
    EXPECT_EQ(board.Wait(10s), 0);
}

// With an instance: it loads into its own card; the starts that asked print its report.
TEST_F(LoadProgramTest, LoadsThroughTheRunningInstance) {
    if (!dltest::HaveLame()) GTEST_SKIP() << "lame not installed";
    // Made beside the temporary folder and not in it, because the last check wants that folder
    // free of temporary files. The line break in the name must survive the way to the instance.
    const auto mp3 = dltest::MakeMp3(tmp.Path() / "..", "odd\nname.mp3", 0.1, 44100, 2);
    ASSERT_FALSE(mp3.empty());
    // The instance runs its window, offscreen.
    std::vector<std::string> windowEnv = env;
    windowEnv.push_back("QT_QPA_PLATFORM=offscreen");
    ChildProcess instance({KORVANE_EXE, "-hide", "--simulate-card=pro"}, windowEnv);
    // The socket shows that the instance can be reached. A load started earlier could run on its
    // own, without the instance's card.
    ASSERT_TRUE(testsupport::WaitForPath(runtime.Path() / "{264F6D43-436A-43F4-BB0E-E0B1FD683E75}.sock", 10s));

    // Two at once: the second waits for the first, which takes longer than the instance
    // gives a plain request (3 s).
    ChildProcess first({KORVANE_EXE, "--load", "4203", "--key", "A"}, env, data / "out1", data / "err1");
    ASSERT_TRUE(testsupport::WaitForPath(data.Path() / "out1", 5s));
    // A waiting load prints nothing, so the first text means this one has begun, and the load
    // below has to queue behind it.
    for (int i = 0; i < 500 && testsupport::ReadText(data / "out1").empty(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(Load({"--load", mp3.string(), "--key", "B"}), 0) << err;
    EXPECT_EQ(first.Wait(20s), 0) << testsupport::ReadText(data / "err1");
    EXPECT_NE(testsupport::ReadText(data / "out1").find("key A: done"), std::string::npos);
    const auto saved = testsupport::ReadBytes(Saved('B'));
    ASSERT_GT(saved.size(), 44u);
    // Offset 24 holds the sample rate: the 44100 Hz source was converted to 48000.
    EXPECT_EQ(ReadLe32(saved.data() + 24), 48000u);
    EXPECT_EQ(saved.size(), 44u + ReadLe32(saved.data() + 40)) << "no padding on the pro model";
    // 0.1 s is about 9600 bytes. The tolerance is wide because MP3 stores whole frames of 1152
    // samples, about 26 ms each at 44100 Hz, and encoders add a delay.
    EXPECT_NEAR((saved.size() - 44) / 96000.0, 0.1, 0.06);
    EXPECT_EQ(testsupport::ReadBytes(Saved('A')).size(), FindEffectWave(u"rl_deg")->size()) << "4203 is rl_deg";

    // Neither start names a card, so the missing key C comes from the instance's pro model. A
    // refusal reaches the caller as exit code 2 and leaves the instance running.
    EXPECT_EQ(Load({"--load", "rl_deg", "--key", "C"}), 2);
    EXPECT_NE(err.find("no key C"), std::string::npos) << err;
    EXPECT_EQ(Load({"--load", "3599", "--key", "A"}), 2);
    EXPECT_EQ(instance.Wait(10ms), std::nullopt) << "the instance keeps running";
    instance.Signal(SIGTERM);
    EXPECT_EQ(instance.Wait(10s), 0);
    EXPECT_TRUE(dltest::TempFilesIn(tmp.Path()).empty());
}

}  // namespace
