/*
 * Turns printf-style calls into Line records and hands each to one process-wide sink, or prints it
 * to stderr when no sink is set. The sink and the minimum level live in one State, guarded by its
 * mutex. Capture puts its own sink there for its lifetime, so tests can read the records back.
 */
#include "DiagLog.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace diag {
namespace {

struct State {
    std::mutex mutex;
    Sink sink;
    int minLevel = kInfo;
};

State& GlobalState() {
    // Built on first use, so code running before main can log too.
    static State state;
    return state;
}

// Drops a UTF-8 sequence that the cut at the byte limit left incomplete.
void TrimPartialUtf8(std::string& s) {
    size_t i = s.size();
    size_t back = 0;
    while (i > 0 && back < 4 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) {
        --i;
        ++back;
    }
    if (i == 0) return;
    const auto lead = static_cast<unsigned char>(s[i - 1]);
    size_t need = 0;
    if (lead >= 0xF0) need = 3;
    else if (lead >= 0xE0) need = 2;
    else if (lead >= 0xC0) need = 1;
    else return;
    // The euro sign is E2 82 AC. Cut after E2 82, the loop steps back over one continuation byte,
    // the lead E2 needs two, and 1 < 2 drops both bytes. A complete sequence stays.
    if (back < need) s.resize(i - 1);
}

const char* LevelLetter(int level) {
    switch (level) {
        case kVerbose: return "V";
        case kDebug: return "D";
        case kInfo: return "I";
        case kWarn: return "W";
        case kError: return "E";
        default: return "F";
    }
}

}  // namespace

void SetSink(Sink sink) {
    auto& st = GlobalState();
    std::lock_guard lock(st.mutex);
    st.sink = std::move(sink);
}

void SetMinLevel(int level) {
    auto& st = GlobalState();
    std::lock_guard lock(st.mutex);
    st.minLevel = level;
}

std::string FormatLine(const Line& line) {
    std::string out = line.tag + " " + LevelLetter(line.level) + " " + line.source + ":" +
                      std::to_string(line.line) + " " + line.function + ": " + line.text;
    if (out.empty() || out.back() != '\n') out.push_back('\n');
    return out;
}

std::string SourceOfFile(const char* file) {
    const std::string_view path = file ? file : "";
    size_t start = std::string_view::npos;
    for (const std::string_view root : {std::string_view("src/"), std::string_view("tests/")}) {
        for (size_t at = path.find(root); at != std::string_view::npos; at = path.find(root, at + 1)) {
            // The root must start a path component, so "mysrc/" does not count.
            if (at != 0 && path[at - 1] != '/') continue;
            if (start == std::string_view::npos || at + root.size() > start) start = at + root.size();
        }
    }
    const size_t slash = path.rfind('/');
    // A file directly in a root has no folder to name: for "src/A.cpp" start is 4 and the last
    // slash is at 3, which gives an empty source.
    if (start == std::string_view::npos || slash == std::string_view::npos || slash < start) return {};
    std::string source(path.substr(start, slash - start));
    std::replace(source.begin(), source.end(), '/', '\\');
    return source;
}

void Write(int level, const char* file, int lineNo, const char* function, const char* format, ...) {
    char buffer[kMaxText + 1];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return;

    Line line;
    line.tag = kTag;
    line.level = level;
    line.source = SourceOfFile(file);
    line.line = lineNo;
    line.function = function ? function : "";
    line.text = buffer;
    // vsnprintf returns the length the whole text would have had, so only a larger n means a cut.
    if (static_cast<size_t>(n) > kMaxText) TrimPartialUtf8(line.text);

    auto& st = GlobalState();
    std::lock_guard lock(st.mutex);
    if (level < st.minLevel) return;
    if (st.sink) {
        // The sink runs with the state mutex held, which keeps lines in order; a sink that logs or
        // calls SetSink would deadlock.
        st.sink(line);
    } else {
        const std::string text = FormatLine(line);
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
}

Capture::Capture() {
    auto& st = GlobalState();
    std::lock_guard lock(st.mutex);
    st.sink = [this](const Line& line) {
        std::lock_guard inner(mutex_);
        lines_.push_back(line);
    };
    st.minLevel = kVerbose;
}

Capture::~Capture() {
    auto& st = GlobalState();
    // Taking the state mutex waits for a sink call in progress, so no thread still writes to
    // lines_ once it is destroyed.
    std::lock_guard lock(st.mutex);
    st.sink = nullptr;
    st.minLevel = kInfo;
}

std::vector<Line> Capture::Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> Capture::Texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& l : lines_) out.push_back(l.text);
    return out;
}

size_t Capture::Count(const std::string& text) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& l : lines_) n += (l.text == text);
    return n;
}

bool Capture::Contains(const std::string& fragment) const {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_)
        if (l.text.find(fragment) != std::string::npos) return true;
    return false;
}

void Capture::Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

}  // namespace diag
