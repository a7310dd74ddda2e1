// The `korvane-ruvo` command. "--play ID" and "--stop" are usually a request to the running
// program (the board, or a command-line player): this small executable answers those with
// one socket round trip, without loading the window toolkit. Everything else, and a play
// that nobody else takes, runs the program itself, which replaces this process.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "CliText.h"
#include "PlayRequest.h"
#include "Usage.h"
#include "platform/InstanceName.h"

namespace {

// The program, relative to this executable: beside it in a build folder, in the libexec
// folder once installed.
std::filesystem::path FindProgram() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    for (const char* relative : {KORVANE_PROGRAM_IN_BUILD, KORVANE_PROGRAM_INSTALLED}) {
        const std::filesystem::path candidate = self.parent_path() / relative;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    // What the program would refuse or answer at once is answered here, before any request.
    if (const auto code = cli::AnswerBeforeStart(argc, argv)) return *code;
    if (!usage::HasOption(argc, argv, "--list"))
        if (const auto code = TryPlayElsewhere(ParsePlayCommand(argc, argv), kInstanceMutexName)) return *code;
    const std::filesystem::path program = FindProgram();
    if (program.empty()) {
        cli::Error(CLI_TR("the program is missing beside %s", "%s 旁边缺少程序本体"), argv[0]);
        return 1;
    }
    ::execv(program.c_str(), argv);
    cli::Error(CLI_TR("cannot start %s: %s", "无法启动 %s：%s"), program.c_str(), std::strerror(errno));
    return 1;
}
