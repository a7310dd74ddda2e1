#pragma once
// The crash dump writer: when the process dies from SIGSEGV, SIGBUS, SIGILL, SIGFPE or
// SIGABRT it writes an ELF core file of itself, <folder>/<exe>_YYYYMMDDhhmmss.dmp in local
// time, that `gdb <exe> <file>` opens, and then lets the signal's default action follow,
// so the exit status is the same as without the writer.

#include <ctime>
#include <filesystem>
#include <optional>

// Installs the writer; a second call does nothing. `folder`: where the dumps go. None:
// $TMPDIR (default /tmp). Empty: the executable's folder, with a diagnostic line at the
// crash. Folders of the path are created at the crash, except one-character segments.
// When that folder takes no dump (read-only, another user's, missing, full), the private
// runtime folder does, else $TMPDIR; a diagnostic line names each folder that failed and
// the file written, or says that none was.
// Call it first in main(): it also sets the main thread's alternate signal stack, so a
// stack overflow there is written too.
void InstallCrashDumpWriter(const std::optional<std::filesystem::path>& folder);

namespace crashdump {
// Tests: name the dump after this moment (seconds since the epoch) instead of the clock.
void PinClockForTesting(time_t when);
}  // namespace crashdump
