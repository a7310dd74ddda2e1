/*
 * Turns files named on the command line into custom effects, and answers the same request inside
 * the board. RunAddCommand sends each path through SingleInstance as `add <path>`;
 * AnswerAddRequestLater takes it there, and ReplyFor words the outcome as `added`, `refused` or
 * `unplayable`, which RunAddCommand takes apart again. If the first question brings no such reply,
 * AddHere checks the files in this process against one MoodSettings kept for the rest of the run.
 * ParseAddCommand has to run first, since RunAddCommand adds nothing when its error is set.
 */
#include "AddCommand.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>

#include "CliText.h"
#include "app/MoodApp.h"
#include "audio/ZelSource.h"
#include "board/CustomFileAdder.h"
#include "effects/MoodCatalogue.h"
#include "platform/SingleInstance.h"
#include "platform/TextUtil.h"

namespace {

// A file may be read and decoded before the board answers, after the files asked before it.
constexpr int kAnswerTimeoutMs = 10 * 60 * 1000;

// The words a refusal crosses the socket as.
constexpr std::pair<CustomFileRefusal, std::string_view> kRefusalWords[] = {
    {CustomFileRefusal::PathTooLong, "too-long"}, {CustomFileRefusal::Unusable, "unusable"},
    {CustomFileRefusal::Duplicate, "duplicate"},  {CustomFileRefusal::Full, "full"},
    {CustomFileRefusal::Missing, "missing"},      {CustomFileRefusal::NotAFile, "not-a-file"},
};

// A value without an entry, such as None, goes out as `unusable`, so the reply still carries a
// word RefusalOf knows.
std::string_view WordOf(CustomFileRefusal refusal) {
    for (const auto& [r, word] : kRefusalWords)
        if (r == refusal) return word;
    return "unusable";
}

// The inverse of WordOf over the same table. An unknown word gives none, which RunAddCommand
// reports as Unusable.
std::optional<CustomFileRefusal> RefusalOf(std::string_view word) {
    for (const auto& [r, w] : kRefusalWords)
        if (w == word) return r;
    return std::nullopt;
}

// Only prints; the exit code is left to the caller. None prints nothing.
void TellRefused(const std::string& file, CustomFileRefusal refusal) {
    const char* f = file.c_str();
    switch (refusal) {
    case CustomFileRefusal::None: break;
    case CustomFileRefusal::PathTooLong:
        cli::Error(CLI_TR("'%s' not added: the path is too long (at most 259 characters)",
                          "“%s”没有添加：路径太长（最多 259 个字符）"), f);
        return;
    case CustomFileRefusal::Unusable:
        cli::Error(CLI_TR("'%s' not added: the settings cannot keep this file name; rename the file",
                          "“%s”没有添加：设置文件无法保存这个文件名，请给文件改名"), f);
        return;
    case CustomFileRefusal::Duplicate:
        cli::Error(CLI_TR("'%s' not added: it is a custom effect already", "“%s”没有添加：它已经是自定义音效"), f);
        return;
    case CustomFileRefusal::Full:
        cli::Error(CLI_TR("'%s' not added: there can be at most 1000 custom effects", "“%s”没有添加：自定义音效最多 1000 个"),
                   f);
        return;
    case CustomFileRefusal::Missing:
        cli::Error(CLI_TR("'%s' not added: no such file", "“%s”没有添加：没有这个文件"), f);
        return;
    case CustomFileRefusal::NotAFile:
        cli::Error(CLI_TR("'%s' not added: not a regular file", "“%s”没有添加：不是普通文件"), f);
        return;
    }
}

void TellUnplayable(const std::string& file, const std::string& why) {
    cli::Error(CLI_TR("'%s' not added: not a sound file the board can play (%s)",
                      "“%s”没有添加：不是能播放的声音文件（%s）"),
               file.c_str(), why.c_str());
}

void TellAdded(int32_t moodId, std::string_view name, const std::string& path) {
    // The name is a view that need not end in a zero, so its length is passed along. The flush
    // lets a reader at a pipe see each effect as it is added.
    std::printf("%d\t%.*s\t%s\n", moodId, static_cast<int>(name.size()), name.data(), path.c_str());
    std::fflush(stdout);
}

// The path the effect keeps: absolute (the board runs elsewhere), as the user's shell named
// it otherwise (links are not followed).
std::string AbsolutePath(const std::string& file) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    // When no absolute path can be formed, the name goes on as given.
    if (ec) return file;
    // Works on the text alone: `/a/b/../c.wav` becomes `/a/c.wav` without a look at the disk.
    return absolute.lexically_normal().string();
}

// Checks and adds one file into `settings`: the board's checks, in this process.
CustomFileOutcome AddHere(MoodSettings& settings, std::u16string path) {
    CustomFileOutcome outcome;
    outcome.path = path;
    outcome.refusal = settings.CheckNewCustomPath(path);
    // The disk is consulted only when the path itself passed, so an earlier refusal is not
    // overwritten.
    if (outcome.refusal == CustomFileRefusal::None) outcome.refusal = MoodSettings::CheckCustomFileOnDisk(path);
    if (outcome.refusal != CustomFileRefusal::None) return outcome;
    // Here refusal stays None and `unplayable` holds the reason; callers tell the two kinds of
    // failure apart by that.
    if (auto why = zel::WhyNotPlayable(std::filesystem::path(text::ToUtf8(path)))) {
        outcome.unplayable = std::move(*why);
        return outcome;
    }
    MoodRecord record;
    record.kind = kMoodCustom;
    record.SetSource(path);
    record.SetName(MoodSettings::NameForFile(path, MoodSettings::NameLimit(settings.Language())));
    if (!settings.AddCustomEffect(record)) {
        outcome.refusal = CustomFileRefusal::Unusable;
        return outcome;
    }
    outcome.name = std::u16string(record.Name());
    // The id follows from the new effect's place at the end of the list: with three effects after
    // the addition it is kCustomMoodIdBase + 2.
    outcome.moodId = kCustomMoodIdBase + static_cast<int32_t>(settings.CustomEffects().size()) - 1;
    return outcome;
}

// The id stands before the name because a name may contain spaces and the receiver splits at the
// first one. Once Added() and the refusals are ruled out, only `unplayable` remains.
QByteArray ReplyFor(const CustomFileOutcome& outcome) {
    if (outcome.Added())
        return QByteArray::fromStdString("added " + std::to_string(outcome.moodId) + " " + text::ToUtf8(outcome.name));
    if (outcome.refusal != CustomFileRefusal::None) return QByteArray::fromStdString("refused " + std::string(WordOf(outcome.refusal)));
    return QByteArray::fromStdString("unplayable " + outcome.unplayable);
}

}  // namespace

AddCommand ParseAddCommand(int argc, char** argv) {
    AddCommand c;
    constexpr std::string_view kOption = "--add";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == kOption) {
            c.asked = true;
            // Stops with i on the last name taken. `--add a.wav b.wav --stop` gives two files, and
            // the outer loop goes on at `--stop`. An empty argument is taken as well, so that the
            // check below can report it.
            for (; i + 1 < argc && argv[i + 1][0] != '-'; ++i) c.files.emplace_back(argv[i + 1]);
        } else if (arg.size() > kOption.size() && arg.substr(0, kOption.size() + 1) == "--add=") {
            c.asked = true;
            // This form also accepts a name that begins with `-`, which the other form leaves as
            // an option.
            c.files.emplace_back(arg.substr(kOption.size() + 1));
        }
    }
    if (c.asked) {
        for (std::string& f : c.files) {
            if (f.empty()) {
                c.error = CLI_TR("--add takes no empty file name", "--add 不接受空的文件名");
                return c;
            }
        }
        if (c.files.empty()) c.error = CLI_TR("--add needs at least one file", "--add 需要至少一个文件");
    }
    return c;
}

bool AnswerAddRequestLater(MoodApp& app, const QByteArray& request, std::function<void(QByteArray)> answer) {
    if (!request.startsWith("add ")) return false;
    // Everything after the four characters of `add ` is the path, spaces included. The callback
    // owns `answer`, because it may run after this function has returned.
    CustomFileAdder::Of(app).Add(text::FromUtf8(request.mid(4).toStdString()),
                                 [answer = std::move(answer)](const CustomFileOutcome& outcome) { answer(ReplyFor(outcome)); });
    return true;
}

int RunAddCommand(MoodApp& app, const AddCommand& command) {
    if (!command.error.empty()) {
        cli::Error("%s", command.error.c_str());
        return 2;
    }
    const auto dir = platform::SingleInstance::DefaultRuntimeDir();
    int code = 0;
    bool boardAnswered = false;
    std::optional<MoodSettings> here;  // without a board: the settings file, read once
    for (const std::string& file : command.files) {
        const std::string path = AbsolutePath(file);
        // A name that does not survive the conversion to text would name another file.
        const std::u16string path16 = text::FromUtf8(path);
        // What the path alone refuses is told here: a line break would also end the request.
        CustomFileRefusal refusal = path16.size() >= MoodRecord::kSourceUnits ? CustomFileRefusal::PathTooLong
                                    : !MoodSettings::CanStoreCustomEffectPath(path16) || text::ToUtf8(path16) != path
                                        ? CustomFileRefusal::Unusable
                                        : CustomFileRefusal::None;
        if (refusal != CustomFileRefusal::None) {
            TellRefused(file, refusal);
            // A refused file does not end the run; the files after it are still tried.
            code = 2;
            continue;
        }
        // Once `here` is loaded the board is not asked again. Without a mutex name or a runtime
        // folder there is nobody to ask.
        if (!here && !app.mutexName.empty() && !dir.empty()) {
            const auto reply =
                platform::SingleInstance::Ask(app.mutexName, dir, QByteArray::fromStdString("add " + path), kAnswerTimeoutMs);
            // Only these three beginnings count as a board's answer; any other text is handled
            // like no reply.
            const bool board = reply && (reply->startsWith("added ") || reply->startsWith("refused ") ||
                                         reply->startsWith("unplayable "));
            if (board) {
                boardAnswered = true;
                if (reply->startsWith("added ")) {
                    // For `added 12 Door bell` the rest is `12 Door bell`: the id ends at the
                    // first space, and the name keeps its own.
                    const QByteArray rest = reply->mid(6);
                    const qsizetype space = rest.indexOf(' ');
                    TellAdded(rest.left(space).toInt(), space < 0 ? std::string_view() : std::string_view(rest.constData() + space + 1),
                              path);
                } else if (reply->startsWith("refused ")) {
                    TellRefused(file, RefusalOf(reply->mid(8).toStdString()).value_or(CustomFileRefusal::Unusable));
                    code = 2;
                } else {
                    TellUnplayable(file, reply->mid(11).toStdString());
                    code = 2;
                }
                continue;
            }
            // A board that took earlier files is not bypassed by turning to the settings file
            // halfway. The files already added stay, and 1 replaces an earlier 2.
            if (boardAnswered) {
                cli::Error(CLI_TR("the running board stopped answering; '%s' and the files after it were not added",
                                  "正在运行的音效板不再回应；“%s”及其后的文件没有添加"),
                           file.c_str());
                return 1;
            }
        }
        if (!here) {
            // Kept across the loop, so each later file is checked with the effects added before it
            // in view.
            here.emplace();
            here->Load(app.dataFolder);
        }
        const CustomFileOutcome outcome = AddHere(*here, path16);
        if (outcome.Added()) {
            TellAdded(outcome.moodId, text::ToUtf8(outcome.name), path);
        } else if (outcome.refusal != CustomFileRefusal::None) {
            TellRefused(file, outcome.refusal);
            code = 2;
        } else {
            TellUnplayable(file, outcome.unplayable);
            code = 2;
        }
    }
    if (here) {
        // A settings file that cannot be written is left alone: what was added is not there.
        MoodSettings check;
        // Reads the file afresh into a second object, because `here` also counts effects that
        // never reached the disk; the two counts differ then.
        check.LoadWithoutWriting(app.dataFolder);
        if (check.CustomEffects().size() != here->CustomEffects().size()) {
            cli::Error(CLI_TR("the effects cannot be saved in %s", "无法把音效保存在 %s"), here->SettingsPath().c_str());
            return 1;
        }
    }
    return code;
}
