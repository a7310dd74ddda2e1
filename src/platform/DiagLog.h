#pragma once
// Diagnostic lines: developer-facing notes that are never shown to the user.
// A line carries the tag "soui", a level, the source path (the folder of the file that writes
// it, e.g. "HidDevice\DeviceManager"), the line and the function. Text is printf-style and
// cut at 2047 bytes.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace diag {

enum Level : int { kVerbose = 0, kDebug = 1, kInfo = 2, kWarn = 3, kError = 4, kFatal = 5 };

inline constexpr char kTag[] = "soui";
inline constexpr size_t kMaxText = 2047;

struct Line {
    std::string tag;
    int level = kError;
    std::string source;
    int line = 0;
    std::string function;
    std::string text;
};

using Sink = std::function<void(const Line&)>;

// Installs a sink for every line (any thread); an empty sink restores the default (stderr).
void SetSink(Sink sink);

// Lines below this level are dropped; the default lets everything from kInfo through.
void SetMinLevel(int level);

// `file` is the writing source file's path (__FILE__); the line names its folder.
void Write(int level, const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// The source path of a file: its folder below the last "src/" or "tests/" of the path, with
// backslashes ("/x/src/HidDevice/Protocol/CProtocol.cpp" gives "HidDevice\Protocol").
std::string SourceOfFile(const char* file);

// Formats the way the default sink prints: "soui E HidDevice\DeviceManager:42 Open: text".
std::string FormatLine(const Line& line);

// Collects every line for tests while alive; restores the default sink when destroyed.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Line> Lines() const;
    std::vector<std::string> Texts() const;
    size_t Count(const std::string& text) const;
    bool Contains(const std::string& fragment) const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

}  // namespace diag

#define DIAG_LOG(level, ...) ::diag::Write(level, __FILE__, __LINE__, __func__, __VA_ARGS__)
#define DIAG_ERROR(...) DIAG_LOG(::diag::kError, __VA_ARGS__)
#define DIAG_WARN(...) DIAG_LOG(::diag::kWarn, __VA_ARGS__)
#define DIAG_INFO(...) DIAG_LOG(::diag::kInfo, __VA_ARGS__)
