// The command line as a user meets it, through the `korvane-ruvo` command: messages in the
// language of the locale, unknown options refused with the usage line, and "--list".

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "download/DownloadTexts.h"
#include "effects/MoodCatalogue.h"
#include "shell/CliText.h"
#include "platform/TextUtil.h"
#include "settings/MoodSettings.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

constexpr char kSocketName[] = "{264F6D43-436A-43F4-BB0E-E0B1FD683E75}.sock";

class CommandLineText : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::permissions(runtime.Path(), std::filesystem::perms::owner_all); }
    // Runs the command with private folders, no sound server and the offscreen display;
    // `locale` are extra "NAME=value" entries.
    int Run(std::vector<std::string> args, const std::vector<std::string>& locale = {}, bool display = true) {
        args.insert(args.begin(), KORVANE_EXE);
        std::vector<std::string> env = {"XDG_DATA_HOME=" + data.Path().string(),
                                        "XDG_RUNTIME_DIR=" + runtime.Path().string(),
                                        "HOME=" + data.Path().string(),
                                        "PULSE_SERVER=unix:" + (data.Path() / "no-server").string()};
        if (display) env.push_back("QT_QPA_PLATFORM=offscreen");
        env.insert(env.end(), locale.begin(), locale.end());
        ChildProcess p(args, env, data / "out", data / "err");
        const auto code = p.Wait(30s);
        out = testsupport::ReadText(data / "out");
        err = testsupport::ReadText(data / "err");
        return code.value_or(-1);
    }
    bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    testsupport::TempDir data, runtime;
    std::string out, err;
};

// An unknown "--" option ends with 2 and the usage line, whatever else the line asks for,
// and raises no board; plain words and single-dash switches are not options.
TEST_F(CommandLineText, UnknownOptionsAreRefusedWithTheUsageLine) {
    const std::vector<std::vector<std::string>> lines = {
        {"--bogus"}, {"-hide", "--hdie"}, {"--play", "3600", "--loud"}, {"--stop", "--x"},
        {"--load", "3600", "--key", "A", "--now"}, {"--list", "--all"}, {"--simulate-card"},
    };
    for (const auto& args : lines) {
        SCOPED_TRACE(args.back());
        EXPECT_EQ(Run(args), 2);
        EXPECT_TRUE(Has(err, "korvane-ruvo: unknown option '" + args.back() + "'")) << err;
        EXPECT_TRUE(Has(err, "Usage: korvane-ruvo [OPTION]...\nTry 'korvane-ruvo --help' for more information.\n"))
            << err;
        EXPECT_EQ(out, "");
        EXPECT_FALSE(std::filesystem::exists(runtime / kSocketName)) << "no board started";
    }
    // Values of options are not options; an id that is no effect is an unknown effect.
    EXPECT_EQ(Run({"--play", "--loud"}), 2);
    EXPECT_TRUE(Has(err, "no effect named '--loud'")) << err;
    EXPECT_FALSE(Has(err, "unknown option")) << err;
    // A plain word still starts the board (here: no display, so it says that).
    EXPECT_EQ(Run({"word", "-x"}, {}, false), 1);
    EXPECT_TRUE(Has(err, "no display")) << err;
}

// LC_ALL, else LC_MESSAGES, else LANG decides; Chinese for "zh...", English otherwise. Each
// command's messages come in one language.
TEST_F(CommandLineText, MessagesFollowTheLocale) {
    struct Case {
        std::vector<std::string> locale;
        bool chinese;
    };
    const Case cases[] = {
        {{}, false},
        {{"LANG=zh_CN.UTF-8"}, true},
        {{"LANG=zh_CN.UTF-8", "LC_ALL=C"}, false},
        {{"LANG=en_US.UTF-8", "LC_MESSAGES=zh_TW.UTF-8"}, true},
        {{"LANG=zh_CN.UTF-8", "LC_MESSAGES=de_DE.UTF-8"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale.empty() ? std::string("no locale") : c.locale.back());
        EXPECT_EQ(Run({"--play", "nope"}, c.locale), 2);
        EXPECT_TRUE(Has(err, c.chinese ? "korvane-ruvo: 没有名为“nope”的音效\n" : "korvane-ruvo: no effect named 'nope'\n"))
            << err;
        EXPECT_EQ(Run({"--bogus"}, c.locale), 2);
        EXPECT_TRUE(Has(err, c.chinese ? "未知的选项“--bogus”\n用法：korvane-ruvo [选项]..." : "Usage:")) << err;
        EXPECT_EQ(Run({"--help"}, c.locale), 0);
        EXPECT_TRUE(out.rfind(c.chinese ? "用法：korvane-ruvo [选项]...\n" : "Usage: korvane-ruvo [OPTION]...\n", 0) == 0)
            << out;
        EXPECT_TRUE(Has(out, "  --list")) << out;
    }
}

// The Chinese help keeps within 80 columns, a CJK character counting two.
TEST_F(CommandLineText, ChineseHelpFitsEightyColumns) {
    ASSERT_EQ(Run({"--help"}, {"LANG=zh_CN.UTF-8"}), 0);
    std::istringstream lines(out);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        size_t columns = 0;
        for (size_t i = 0; i < line.size();) {
            const auto b = static_cast<unsigned char>(line[i]);
            const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            columns += len == 3 ? 2 : 1;  // the help's CJK text is all three-byte characters
            i += len;
        }
        EXPECT_LE(columns, 80u) << line;
    }
    EXPECT_GT(count, 30);
}

// A catalogue text as a field of the list: without spaces at its ends.
std::string Trimmed(const char16_t* text) {
    const std::string s = text::ToUtf8(text);
    const size_t a = s.find_first_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// Every message a load can end with has its English form on the command line.
TEST(CommandLineMessages, EveryDownloadMessageHasItsEnglishForm) {
    ::setenv("LC_ALL", "C", 1);
    for (const char16_t* chinese : {downloadtext::kDisconnected, downloadtext::kNoResource, downloadtext::kDecodeFailed,
                                    downloadtext::kTruncated, downloadtext::kThreadFailed, downloadtext::kSaveFailed,
                                    downloadtext::kCancelled, downloadtext::kCancelledIncomplete}) {
        const std::string text = text::ToUtf8(chinese);
        const std::string english = cli::Message(text);
        EXPECT_TRUE(std::all_of(english.begin(), english.end(), [](char c) { return (c & 0x80) == 0; })) << text;
        ::setenv("LC_ALL", "zh_CN.UTF-8", 1);
        EXPECT_EQ(cli::Message(english), text) << "and back";
        ::setenv("LC_ALL", "C", 1);
    }
    EXPECT_EQ(cli::Message("anything else"), "anything else");
    ::unsetenv("LC_ALL");
}

std::vector<std::vector<std::string>> Rows(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        size_t at = 0;
        for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1) fields.push_back(line.substr(at, tab - at));
        fields.push_back(line.substr(at));
        rows.push_back(fields);
    }
    return rows;
}

// "--list": a header, every built-in effect, then the user's own with their hotkeys; the
// settings file is read, never created.
TEST_F(CommandLineText, ListNamesEveryEffect) {
    ASSERT_EQ(Run({"--list"}), 0) << err;
    EXPECT_FALSE(std::filesystem::exists(data / "KorvaneRuvo" / MoodSettings::kFileName)) << "nothing written";
    auto rows = Rows(out);
    ASSERT_EQ(rows.size(), 1 + kMoodCatalogueSize);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"MoodId", "Resource", "Tab", "Name", "English name", "Hotkey"}));
    const std::string first = Trimmed(MoodCatalogue()[0].englishText);
    EXPECT_EQ(rows[1], (std::vector<std::string>{"3600", "zcr_ccyx", "Host", "出场音效", first, "Num 1"}));
    size_t listed = 0;
    for (const MoodTab& tab : MoodTabs())
        for (int32_t k = 0; k < tab.entries; ++k) {
            const MoodCatalogueRow& r = MoodCatalogue()[static_cast<size_t>(tab.firstRow + k)];
            const auto& row = rows.at(1 + listed++);
            ASSERT_EQ(row.size(), 6u);
            EXPECT_EQ(row[0], std::to_string(r.moodId));
            EXPECT_EQ(row[1], text::ToUtf8(r.resourceId));
            EXPECT_EQ(row[2], text::ToUtf8(tab.englishText));
            EXPECT_EQ(row[3], Trimmed(r.displayName));
        }

    {
        MoodSettings settings;
        settings.Load(data / "KorvaneRuvo");
        MoodRecord mine;
        mine.kind = kMoodCustom;
        mine.SetName(u"我的\t声音");
        testsupport::WriteBytes(data / "mine one.mp3", {1, 2, 3});  // settings keep only files that exist
        mine.SetSource((data / "mine one.mp3").u16string());
        ASSERT_TRUE(settings.AddCustomEffect(mine));
        settings.SetHotKey(6000, 0x20075);  // Ctrl+F6
        settings.SetHotKey(3600, 0);
    }
    ASSERT_EQ(Run({"--list"}, {"LANG=zh_CN.UTF-8"}), 0) << err;
    rows = Rows(out);
    ASSERT_EQ(rows.size(), 2 + kMoodCatalogueSize);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"MoodId", "资源", "标签页", "名称", "英文名称", "热键"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"3600", "zcr_ccyx", "主持专用", "出场音效", first, ""}));
    EXPECT_EQ(rows.back(), (std::vector<std::string>{"6000", (data / "mine one.mp3").string(), "自定义", "我的 声音",
                                                     "我的 声音", "Ctrl+F6"}));
}

}  // namespace
