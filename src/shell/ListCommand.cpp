#include "ListCommand.h"

#include <string>

#include "CliText.h"
#include "effects/MoodCatalogue.h"
#include "platform/TextUtil.h"
#include "settings/MoodSettings.h"

namespace {

// A field of one line: tabs and line breaks (legal in a file name) would split it. Names
// lose the spaces at their ends, which would only confuse a script; a file keeps its name.
std::string Field(std::u16string_view text, bool trim = true) {
    std::string field = text::ToUtf8(text);
    for (char& c : field)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    if (!trim) return field;
    const size_t first = field.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return field.substr(first, field.find_last_not_of(' ') - first + 1);
}

std::string TabName(const MoodTab& tab) { return Field(cli::UseChinese() ? tab.pageTitle : tab.englishText); }

}  // namespace

void PrintEffectList(const MoodSettings& settings, std::FILE* out) {
    std::fputs(CLI_TR("MoodId\tResource\tTab\tName\tEnglish name\tHotkey\n", "MoodId\t资源\t标签页\t名称\t英文名称\t热键\n"),
               out);
    const auto row = [&](int32_t id, std::u16string_view resource, const std::string& tab, std::u16string_view name,
                         std::u16string_view english) {
        std::fprintf(out, "%d\t%s\t%s\t%s\t%s\t%s\n", id, Field(resource, false).c_str(), tab.c_str(), Field(name).c_str(),
                     Field(english).c_str(), Field(settings.HotKeyText(id)).c_str());
    };
    const auto catalogue = MoodCatalogue();
    for (const MoodTab& tab : MoodTabs()) {
        if (tab.firstRow < 0) continue;
        for (int32_t k = 0; k < tab.entries; ++k) {
            const MoodCatalogueRow& r = catalogue[static_cast<size_t>(tab.firstRow + k)];
            row(r.moodId, r.resourceId, TabName(tab), r.displayName, r.englishText ? r.englishText : u"");
        }
    }
    // The user's own names are the same in both languages.
    const auto& custom = settings.CustomEffects();
    for (size_t i = 0; i < custom.size(); ++i)
        row(kCustomMoodIdBase + static_cast<int32_t>(i), custom[i].Source(), TabName(MoodTabs()[kCustomTab]),
            custom[i].Name(), custom[i].Name());
}

int RunListCommand(const std::filesystem::path& dataFolder, std::FILE* out) {
    MoodSettings settings;
    settings.LoadWithoutWriting(dataFolder);
    PrintEffectList(settings, out);
    if (std::fflush(out) != 0 || std::ferror(out)) {
        cli::Error(CLI_TR("the list could not be written", "无法输出列表"));
        return 1;
    }
    return 0;
}
