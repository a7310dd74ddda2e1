// A program that crashes on purpose, for the crash dump tests:
//   crash_child MODE [--folder PATH | --empty-folder] [--pin EPOCH] [--file-limit BYTES]
//               [--revoke PATH]...
// MODE: null-write, abort, stack-overflow, thread-null-write, or exit (no crash).
// Without --folder or --empty-folder the writer is installed with no folder ($TMPDIR).
// --revoke: once the writer is installed, the folder becomes read-only and, when run as
// root (whom no mode stops), another user's.

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/CrashDumpWriter.h"

namespace {

int* volatile g_null = nullptr;

__attribute__((noinline)) void WriteThroughNull() {
    *g_null = 42;
    asm volatile("" ::: "memory");
}

__attribute__((noinline)) void AbortOnPurpose() {
    std::abort();
}

// Each frame keeps a page alive, so the recursion cannot become a loop.
__attribute__((noinline)) int OverflowStack(unsigned depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth == 0xffffffffu) return frame[0];
    const int below = OverflowStack(depth + 1);
    return below + frame[0];
}

__attribute__((noinline)) void CrashOnWorkerThread() {
    *g_null = 7;
    asm volatile("" ::: "memory");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    const std::string mode = argv[1];
    std::optional<std::filesystem::path> folder;
    std::vector<std::string> revoke;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--folder" && i + 1 < argc) folder = argv[++i];
        else if (arg == "--empty-folder") folder = std::filesystem::path();
        else if (arg == "--pin" && i + 1 < argc) crashdump::PinClockForTesting(std::atoll(argv[++i]));
        else if (arg == "--revoke" && i + 1 < argc) revoke.push_back(argv[++i]);
        else if (arg == "--file-limit" && i + 1 < argc) {
            const rlimit limit{static_cast<rlim_t>(std::atoll(argv[++i])), RLIM_INFINITY};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
    }
    InstallCrashDumpWriter(folder);
    InstallCrashDumpWriter(std::filesystem::path("/nonexistent/second/call"));  // does nothing
    for (const std::string& path : revoke) {
        if (::chmod(path.c_str(), 0555) != 0) return 65;
        if (::geteuid() == 0 && ::chown(path.c_str(), 65534, 65534) != 0) return 65;
    }

    if (mode == "null-write") WriteThroughNull();
    else if (mode == "abort") AbortOnPurpose();
    else if (mode == "stack-overflow") return OverflowStack(static_cast<unsigned>(argc));
    else if (mode == "thread-null-write") {
        std::thread worker(CrashOnWorkerThread);
        worker.join();
    } else if (mode != "exit") {
        return 64;
    }
    return 0;
}
