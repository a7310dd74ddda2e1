/*
 * Chooses and prints the command line's messages in Chinese or English. UseChinese reads the
 * environment at every call, and the other functions build on it: Message translates whole texts
 * through a fixed table, while Error formats text its caller has already chosen. AnswerBeforeStart
 * uses both streams, stdout for requested information and stderr for a mistake.
 */
#include "CliText.h"

#include <cstdarg>
#include <cstdlib>
#include <vector>

#include "Usage.h"

namespace cli {
namespace {

struct Pair {
    std::string_view chinese, english;
};

// The player's and the card download's messages as a terminal shows them in English; and
// the command line's own texts that an answering process sends in one form.
constexpr Pair kMessages[] = {
    {"未连接设备", "no sound card is connected"},
    {"未找到声音资源", "the effect's sound was not found"},
    {"特效解码失败", "the effect's file could not be decoded"},
    {"由于声卡容量限制，加载到声卡里的音频文件只保留了前15秒钟的内容！",
     "a key of the sound card holds 15 seconds: only the first 15 seconds were loaded"},
    {"创建线程失败", "the transfer could not be started"},
    {"下载特效失败", "loading into the sound card failed"},
    {"已取消，按键里原有的特效没有改变", "cancelled; the key still holds its earlier effect"},
    {"已取消，按键里的特效不完整，请重新载入", "cancelled; the key holds an incomplete effect, load it again"},
    {"播放失败，未找到资源！", "playing failed: the effect's sound was not found"},
    {"播放失败，请确认播放设备有效！", "playing failed: check that the output device works"},
    {"播放的文件已经丢失", "the effect's file is missing"},
    {"播放失败，请确认播放设备和播放的文件有效！", "playing failed: check the output device and the effect's file"},
    {"特效无法播放", "the effect could not be played"},
};

// Formats twice: once to measure, once to write. The measuring pass uses up its va_list, hence the
// copy. For `abc` n is 3 and the buffer 4, with room for the terminator, which the result leaves
// out. An error and an empty result both give an empty string.
std::string VFormat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return {};
    std::vector<char> buffer(static_cast<size_t>(n) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return std::string(buffer.data(), static_cast<size_t>(n));
}

}  // namespace

bool UseChinese() {
    // The first of these that is set decides, as for any program's messages.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // A variable that is set but empty is passed over. `LC_ALL=C` decides for English even
        // when LANG is `zh_CN.UTF-8`.
        if (value && *value) return std::string_view(value).substr(0, 2) == "zh";
    }
    return false;
}

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = VFormat(format, args);
    va_end(args);
    return text;
}

void Error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The line is put together first and printed with a single call.
    const std::string text = "korvane-ruvo: " + VFormat(format, args) + "\n";
    va_end(args);
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

std::string Message(std::string_view text) {
    const bool chinese = UseChinese();
    // Both forms are compared, so a text already in English can become Chinese too. Only a whole,
    // exact match counts.
    for (const Pair& p : kMessages)
        if (text == p.chinese || text == p.english) return std::string(chinese ? p.chinese : p.english);
    return std::string(text);
}

std::optional<int> AnswerBeforeStart(int argc, char** argv) {
    const bool chinese = UseChinese();
    // Asked before the unknown options, so a request for information wins when both are present.
    if (const auto info = usage::InfoRequest(argc, argv, chinese)) {
        std::fputs(info->c_str(), stdout);
        return 0;
    }
    if (const auto unknown = usage::UnknownOption(argc, argv)) {
        Error(CLI_TR("unknown option '%s'", "未知的选项“%s”"), unknown->c_str());
        std::fputs(usage::UsageHint(chinese).c_str(), stderr);
        return 2;
    }
    return std::nullopt;
}

}  // namespace cli
