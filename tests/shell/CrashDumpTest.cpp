// Child processes crash on purpose; each must leave one core file that gdb opens at the
// crashing function, and die from the same signal as without the writer.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ChildProcess;

struct Outcome {
    std::optional<int> exitCode;  // none when it hangs
    int signal = 0;               // the one that ended it
    std::string stderrText;
};

std::string Describe(const Outcome& out) {
    return "exit " + (out.exitCode ? std::to_string(*out.exitCode) : std::string("none")) +
           ", signal " + std::to_string(out.signal) + "\n" + out.stderrText;
}

// Nullopt while still running after the timeout.
std::optional<Outcome> WaitFor(ChildProcess& child, const fs::path& stderrFile,
                               std::chrono::milliseconds timeout) {
    const auto code = child.Wait(timeout);
    if (!code) return std::nullopt;
    return Outcome{code, child.TermSignal(), testsupport::ReadText(stderrFile)};
}

// Runs a program with extra environment entries (replacing those of the same name), its
// stderr kept in a file; kills it after the timeout. Unless `env` says otherwise, its
// runtime and temporary folders are "run" and "tmp" in the scratch folder, so a dump that
// falls back to them stays there.
Outcome RunChild(const std::vector<std::string>& args, std::vector<std::string> env, const fs::path& scratch) {
    for (const auto& [name, sub] : {std::pair{"XDG_RUNTIME_DIR=", "run"}, std::pair{"TMPDIR=", "tmp"}}) {
        if (std::any_of(env.begin(), env.end(), [&](const std::string& e) { return e.starts_with(name); })) continue;
        fs::create_directories(scratch / sub);
        fs::permissions(scratch / sub, fs::perms::owner_all);
        env.push_back(name + (scratch / sub).string());
    }
    ChildProcess child(args, testsupport::EnvironmentWith(env), {}, scratch / "stderr.txt");
    EXPECT_TRUE(child.Started());
    auto outcome = WaitFor(child, scratch / "stderr.txt", 60s);
    EXPECT_TRUE(outcome.has_value()) << "the child hangs";
    return outcome.value_or(Outcome{});
}

std::vector<fs::path> FilesUnder(const fs::path& root) {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files.push_back(e.path());
    return files;
}

std::string Gdb(const fs::path& exe, const fs::path& dump, const std::vector<std::string>& commands) {
    std::vector<std::string> args = {"gdb", "-batch", "-nx", "-iex", "set debuginfod enabled off"};
    for (const auto& c : commands) args.insert(args.end(), {"-ex", c});
    args.insert(args.end(), {exe.string(), dump.string()});
    return testsupport::Run(args, testsupport::EnvironmentWith({"DEBUGINFOD_URLS="}), 120s).output;
}

size_t CountThreads(const std::string& gdbOutput) {
    static const std::regex row(R"(\n[ *] +\d+ +(Thread|LWP) )");
    return static_cast<size_t>(std::distance(std::sregex_iterator(gdbOutput.begin(), gdbOutput.end(), row),
                                             std::sregex_iterator()));
}

// By the signal itself: an exit with code 128 + signal is no crash.
bool KilledBy(const Outcome& out, int sig) {
    return out.signal == sig;
}

// 2021-02-03 09:05:07 UTC.
constexpr long long kCrashTime = 1612343107;

struct CrashCase {
    const char* mode;
    int signal;
    const char* function;
    size_t threads;
};

class CrashDump : public testing::TestWithParam<CrashCase> {};

TEST_P(CrashDump, LeavesOneCoreThatGdbOpensAtTheCrash) {
    const CrashCase& c = GetParam();
    testsupport::TempDir scratch;
    const fs::path folder = scratch / "dumps" / "nested";  // missing: the writer creates it
    const Outcome out = RunChild({KORVANE_CRASH_CHILD, c.mode, "--folder", folder.string()}, {}, scratch.Path());
    EXPECT_TRUE(KilledBy(out, c.signal)) << Describe(out);

    ASSERT_TRUE(fs::is_directory(folder)) << out.stderrText;
    std::vector<fs::path> dumps;
    for (const auto& e : fs::directory_iterator(folder)) dumps.push_back(e.path());
    ASSERT_EQ(dumps.size(), 1u) << out.stderrText;
    EXPECT_TRUE(std::regex_match(dumps[0].filename().string(), std::regex(R"(crash_child_\d{14}\.dmp)")))
        << dumps[0];
    EXPECT_EQ(fs::status(dumps[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << "a dump holds the whole memory: for its owner only";
    EXPECT_NE(out.stderrText.find("crash dump written to " + dumps[0].string()), std::string::npos)
        << out.stderrText;

    const std::string gdb = Gdb(KORVANE_CRASH_CHILD, dumps[0], {"bt 12", "info threads", "thread apply all bt 12"});
    EXPECT_NE(gdb.find(std::string("Program terminated with signal SIG") + sigabbrev_np(c.signal)), std::string::npos)
        << gdb;
    const size_t bt = gdb.find("\n#0 ");
    ASSERT_NE(bt, std::string::npos) << gdb;
    const size_t firstBtEnd = gdb.find("\n  Id ", bt);
    EXPECT_NE(gdb.substr(bt, firstBtEnd - bt).find(c.function), std::string::npos)
        << "the crashing thread comes first\n" << gdb;
    EXPECT_EQ(CountThreads(gdb), c.threads) << gdb;
    if (c.threads > 1) {
        EXPECT_NE(gdb.find(" main ("), std::string::npos) << "the main thread's stack\n" << gdb;
    }
    // Every frame's memory is there; only a stack overflow's faulting frame may point past
    // the end of the stack.
    std::istringstream lines(gdb);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Cannot access memory") == std::string::npos) continue;
        const bool faultingFrame = line.starts_with("#0 ") || line.starts_with("* ");
        EXPECT_TRUE(std::string(c.mode) == "stack-overflow" && faultingFrame) << line << "\n" << gdb;
    }
}

INSTANTIATE_TEST_SUITE_P(Crashes, CrashDump,
                         testing::Values(CrashCase{"null-write", SIGSEGV, "WriteThroughNull", 1},
                                         CrashCase{"abort", SIGABRT, "AbortOnPurpose", 1},
                                         CrashCase{"stack-overflow", SIGSEGV, "OverflowStack", 1},
                                         CrashCase{"thread-null-write", SIGSEGV, "CrashOnWorkerThread", 2}),
                         [](const testing::TestParamInfo<CrashCase>& param) {
                             std::string name = param.param.mode;
                             std::erase(name, '-');
                             return name;
                         });

// Without a data folder the dump goes next to the executable, named after its base name and
// the local time; a second crash in the same second replaces the first.
TEST(CrashDumpFile, NamedAfterTheExecutableAndTheLocalTime) {
    testsupport::TempDir scratch;
    const fs::path exe = scratch / "Pad.exe";
    fs::copy_file(KORVANE_CRASH_CHILD, exe);
    const std::string pinnedUtc = std::to_string(kCrashTime);
    const std::string pinnedChina = std::to_string(kCrashTime - 8 * 3600);

    Outcome out = RunChild({exe.string(), "null-write", "--empty-folder", "--pin", pinnedUtc}, {"TZ=UTC0"},
                           scratch.Path());
    EXPECT_TRUE(KilledBy(out, SIGSEGV));
    const fs::path dump = scratch / "Pad_20210203090507.dmp";
    EXPECT_TRUE(fs::exists(dump)) << out.stderrText;
    EXPECT_NE(out.stderrText.find("no data folder: the crash dump goes to " + scratch.Path().string()),
              std::string::npos)
        << out.stderrText;

    // Same local second in another time zone: one file, the newer.
    const auto before = fs::exists(dump) ? fs::last_write_time(dump) : fs::file_time_type{};
    std::this_thread::sleep_for(20ms);
    out = RunChild({exe.string(), "abort", "--empty-folder", "--pin", pinnedChina}, {"TZ=CST-8"}, scratch.Path());
    EXPECT_TRUE(KilledBy(out, SIGABRT));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(scratch.Path()))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Pad.exe", "Pad_20210203090507.dmp", "stderr.txt"}));
    EXPECT_GT(fs::last_write_time(dump), before);
    EXPECT_NE(Gdb(exe, dump, {"bt 12"}).find("AbortOnPurpose"), std::string::npos);
}

// A folder name with a line break works; a symlink planted under the dump's name is replaced,
// never written through.
TEST(CrashDumpFile, HostileFolderNameAndPlantedSymlink) {
    testsupport::TempDir scratch;
    const fs::path folder = scratch / "line\nbreak dumps";
    fs::create_directory(folder);
    const fs::path victim = scratch / "victim";
    std::ofstream(victim) << "keep";
    const fs::path dump = folder / "crash_child_20210203090507.dmp";
    fs::create_symlink(victim, dump);

    const Outcome out = RunChild({KORVANE_CRASH_CHILD, "null-write", "--folder", folder.string(), "--pin",
                                  std::to_string(kCrashTime)},
                                 {"TZ=UTC0"}, scratch.Path());
    EXPECT_TRUE(KilledBy(out, SIGSEGV));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dump))) << out.stderrText;
    EXPECT_EQ(testsupport::ReadBytes(victim), (std::vector<unsigned char>{'k', 'e', 'e', 'p'}));
    EXPECT_NE(Gdb(KORVANE_CRASH_CHILD, dump, {"bt 12"}).find("WriteThroughNull"), std::string::npos);
}

TEST(CrashDumpFile, NoFolderMeansTmpdir) {
    testsupport::TempDir scratch;
    const fs::path tmp = scratch / "tmp";
    fs::create_directory(tmp);
    const Outcome out = RunChild({KORVANE_CRASH_CHILD, "null-write"}, {"TMPDIR=" + tmp.string()}, scratch.Path());
    EXPECT_TRUE(KilledBy(out, SIGSEGV));
    const auto files = FilesUnder(tmp);
    ASSERT_EQ(files.size(), 1u) << out.stderrText;
    EXPECT_EQ(files[0].extension(), ".dmp");
}

// One-character segments are never created: a missing one means the dump goes to the
// runtime folder instead; an existing one is used. A folder without any '/' is no folder.
TEST(CrashDumpFile, FolderSegmentsOfOneCharacter) {
    testsupport::TempDir scratch;
    Outcome out = RunChild({KORVANE_CRASH_CHILD, "null-write", "--folder", (scratch / "A" / "dumps").string()}, {},
                           scratch.Path());
    EXPECT_TRUE(KilledBy(out, SIGSEGV));
    EXPECT_FALSE(fs::exists(scratch / "A"));
    EXPECT_EQ(FilesUnder(scratch / "run").size(), 1u) << out.stderrText;

    fs::create_directory(scratch / "B");
    out = RunChild({KORVANE_CRASH_CHILD, "null-write", "--folder", (scratch / "B" / "dumps").string()}, {},
                   scratch.Path());
    EXPECT_TRUE(KilledBy(out, SIGSEGV));
    EXPECT_EQ(FilesUnder(scratch / "B").size(), 1u);

    fs::remove_all(scratch / "run");
    out = RunChild({KORVANE_CRASH_CHILD, "null-write", "--folder", "relative-dumps"}, {}, scratch.Path());
    EXPECT_TRUE(KilledBy(out, SIGSEGV));
    EXPECT_FALSE(fs::exists("relative-dumps")) << "a folder without any '/' takes no dump";
    EXPECT_EQ(FilesUnder(scratch / "run").size(), 1u) << out.stderrText;
}

// A data folder that takes no dump (read-only, or another user's) passes it on to the
// runtime folder, then to the temporary folder; each step and the result are said on
// stderr, also when no folder took it.
TEST(CrashDumpFile, FallsBackToTheRuntimeThenTheTemporaryFolder) {
    const struct {
        size_t revoked;      // of data, run, tmp: how many refuse the dump
        const char* landed;  // where it goes, or nullptr
    } cases[] = {{0, "data"}, {1, "run"}, {2, "tmp"}, {3, nullptr}};
    const char* folders[] = {"data", "run", "tmp"};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.revoked) + " folders refuse");
        testsupport::TempDir scratch;
        for (const char* f : folders) {
            fs::create_directory(scratch / f);
            fs::permissions(scratch / f, fs::perms::owner_all);
        }
        std::vector<std::string> args = {KORVANE_CRASH_CHILD, "null-write", "--folder", (scratch / "data").string()};
        for (size_t i = 0; i < c.revoked; ++i) args.insert(args.end(), {"--revoke", (scratch / folders[i]).string()});
        const Outcome out = RunChild(args, {}, scratch.Path());
        EXPECT_TRUE(KilledBy(out, SIGSEGV)) << Describe(out);

        for (size_t i = 0; i < c.revoked; ++i)
            EXPECT_NE(out.stderrText.find("no crash dump could be written in " + (scratch / folders[i]).string()),
                      std::string::npos)
                << out.stderrText;
        for (const char* f : folders) {
            const auto files = FilesUnder(scratch / f);
            if (c.landed && std::string(f) == c.landed) {
                ASSERT_EQ(files.size(), 1u) << out.stderrText;
                EXPECT_EQ(files[0].extension(), ".dmp");
                EXPECT_NE(out.stderrText.find("crash dump written to " + files[0].string()), std::string::npos)
                    << out.stderrText;
                EXPECT_NE(Gdb(KORVANE_CRASH_CHILD, files[0], {"bt 12"}).find("WriteThroughNull"), std::string::npos);
            } else {
                EXPECT_TRUE(files.empty()) << f << ": " << files.front();
            }
        }
        if (!c.landed) {
            EXPECT_NE(out.stderrText.find("no crash dump was written anywhere"), std::string::npos) << out.stderrText;
        }
        // Back to this user, so that the scratch folder can go.
        for (const char* f : folders) {
            if (::geteuid() == 0) ::chown((scratch / f).c_str(), 0, 0);
            fs::permissions(scratch / f, fs::perms::owner_all);
        }
    }
}

// A write that fails part-way (here: the file size limit) leaves no file at all, and the
// crash goes on as without the writer; a run without a crash writes nothing.
TEST(CrashDumpFile, AFailedWriteLeavesNothing) {
    testsupport::TempDir scratch;
    const fs::path folder = scratch / "dumps";
    Outcome out = RunChild({KORVANE_CRASH_CHILD, "null-write", "--folder", folder.string(), "--file-limit", "65536"},
                           {}, scratch.Path());
    EXPECT_TRUE(KilledBy(out, SIGSEGV)) << Describe(out);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder)) << FilesUnder(folder).front();
    EXPECT_EQ(FilesUnder(scratch.Path()), std::vector<fs::path>{scratch / "stderr.txt"})
        << "nor in a folder it fell back to";

    out = RunChild({KORVANE_CRASH_CHILD, "exit", "--folder", folder.string()}, {}, scratch.Path());
    EXPECT_TRUE(out.exitCode == 0 && out.signal == 0) << Describe(out);
    EXPECT_TRUE(fs::is_empty(folder));
}

// The program itself installs the writer first thing: a fatal signal while it runs leaves a
// dump in its data folder with every thread's registers.
TEST(CrashDumpFile, TheProgramWritesIntoItsDataFolder) {
    testsupport::TempDir scratch, runtime;
    fs::permissions(runtime.Path(), fs::perms::owner_all);
    const std::vector<std::string> env = {"XDG_DATA_HOME=" + scratch.Path().string(),
                                          "XDG_RUNTIME_DIR=" + runtime.Path().string(),
                                          "HOME=" + scratch.Path().string(), "QT_QPA_PLATFORM=offscreen",
                                          "PULSE_SERVER=unix:" + (scratch / "no-server").string()};
    const fs::path data = scratch / "KorvaneRuvo";
    ChildProcess program({KORVANE_EXE, "-hide"}, testsupport::EnvironmentWith(env), {},
                         scratch / "stderr.txt");
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(data / "ruvoconfig.ini") && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(data / "ruvoconfig.ini")) << "the program did not start";
    std::this_thread::sleep_for(200ms);
    size_t threads = 0;
    for ([[maybe_unused]] const auto& t : fs::directory_iterator("/proc/" + std::to_string(program.Pid()) + "/task"))
        ++threads;

    program.Signal(SIGSEGV);
    const auto out = WaitFor(program, scratch / "stderr.txt", 60s);
    ASSERT_TRUE(out.has_value());
    EXPECT_TRUE(KilledBy(*out, SIGSEGV));
    std::vector<fs::path> dumps;
    for (const auto& e : fs::directory_iterator(data))
        if (e.path().extension() == ".dmp") dumps.push_back(e.path());
    ASSERT_EQ(dumps.size(), 1u) << out->stderrText;
    EXPECT_TRUE(std::regex_match(dumps[0].filename().string(), std::regex(R"(korvane-ruvo_\d{14}\.dmp)")));
    // The outermost frames: the main thread may still be deep in building the window.
    const std::string gdb = Gdb(KORVANE_EXE, dumps[0], {"info threads", "thread apply all bt -12"});
    EXPECT_EQ(CountThreads(gdb), threads) << gdb;
    EXPECT_NE(gdb.find(" in RunProgram ("), std::string::npos) << "the main thread's stack\n" << gdb;
}

}  // namespace
