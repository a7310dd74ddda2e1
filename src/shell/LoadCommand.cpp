/*
 * Loads one effect or file into key A, B or C, either by asking the running instance over its
 * socket or by doing the work in this process. The parsed command becomes a request line;
 * LoadService queues it, runs one job at a time and reports protocol lines through the job's sink,
 * and LoadPrinter turns those lines into terminal text and an exit code. Both routes share that
 * protocol, so the output is produced by the same printer. The service works from the Qt event
 * loop: starts, retries and clean-up are posted to it, and a job's sink is cleared once its last
 * line has been sent.
 */
#include "LoadCommand.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "CliText.h"
#include "CommandLine.h"
#include "board/AppDownloadTarget.h"
#include "download/DownloadTexts.h"
#include "HidDevice/DeviceManager/ICommDeviceMgmt.h"
#include "HidDevice/KnownDevices.h"
#include "app/MoodApp.h"
#include "board/LoadIntoDevice.h"
#include "platform/DiagLog.h"
#include "platform/LocalSocket.h"
#include "platform/SingleInstance.h"
#include "platform/TextUtil.h"
#include "ui/SendWindow.h"

namespace {

// Applies to the first answer only.
constexpr int kFirstAnswerMs = 5000;  // the instance takes a request at once
// How long a job waits before it looks again whether the main window is enabled.
constexpr int kOwnerBusyRetryMs = 200;

// Gives 1 to 3, or nothing for empty, longer or other text. Clearing bit 0x20 folds case: 'b'
// (0x62) becomes 'B' (0x42), which gives 2.
std::optional<int32_t> KeyFromLetter(std::string_view text) {
    if (text.size() != 1) return std::nullopt;
    const char c = static_cast<char>(text[0] & ~0x20);  // any letter case
    if (c < 'A' || c > 'C') return std::nullopt;
    return c - 'A' + 1;
}

// The reverse of KeyFromLetter, without a range check: the key must already be 1 to 3.
char KeyLetter(int32_t key) { return static_cast<char>('A' + key - 1); }

// One leading sign is allowed, but at least one digit must follow: "-12" is a number, "-" and ""
// are not.
bool IsNumber(std::string_view id) {
    if (!id.empty() && (id[0] == '-' || id[0] == '+')) id.remove_prefix(1);
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Protocol lines are bytes, while the download's messages are UTF-16.
QByteArray Utf8(std::u16string_view text) { return QByteArray::fromStdString(text::ToUtf8(text)); }

// A refusal as the load protocol sends it ("nokey pro C", "busy 16", "usage"), told in the
// user's language.
std::string RefusalText(const QByteArray& refusal) {
    // The word count is checked before a word is read, so a refusal of an unexpected shape falls
    // through to the last line and is shown as a message.
    const QList<QByteArray> words = refusal.split(' ');
    if (words.size() == 3 && words[0] == kRefusedNoKey) {
        const bool standard = words[1] == "standard";
        return cli::Format(CLI_TR("the card (%s model) has no key %s", "声卡（%s）没有按键%s"),
                           standard ? CLI_TR("standard", "标准版") : CLI_TR("pro", "专业版"), words[2].constData());
    }
    if (words.size() == 2 && words[0] == kRefusedBusy)
        return cli::Format(CLI_TR("%s loads are waiting already; try again when they have ended",
                                  "已有 %s 个载入在排队，请等它们结束后再试"),
                           words[1].constData());
    if (refusal == kRefusedUsage) return CLI_TR("use --load ID --key A|B|C", "用法：--load ID --key A|B|C");
    return cli::Message(refusal.toStdString());
}

// The running instance's side of the conversation: request out, report lines in.
int AskInstance(const std::filesystem::path& socketPath, const QByteArray& request, LoadPrinter& printer,
                int interruptFd) {
    // The instance takes a request at once; once it has, the load may wait for others or for
    // the user: no time limit then.
    std::optional<int> code;
    // The callback's return value ends the talk: true as soon as the printer has an exit code,
    // which is after the last line of the load.
    const platform::LocalTalk talk = platform::TalkLocal(
        socketPath, std::string_view(request.constData(), static_cast<size_t>(request.size())), kFirstAnswerMs,
        interruptFd, [&](std::string_view line) {
            code = printer.OnLine(QByteArray(line.data(), static_cast<qsizetype>(line.size())));
            return code.has_value();
        });
    switch (talk) {
        case platform::LocalTalk::Done:
            // Relies on Done being reported only after the callback returned true, so `code` holds
            // a value here.
            return *code;
        case platform::LocalTalk::Interrupted:
            // The progress line on a terminal has no line end of its own yet; this keeps the error
            // off it.
            std::fputc('\n', stderr);
            cli::Error(CLI_TR("interrupted; the running instance finishes the load", "已中断；正在运行的程序会完成这次载入"));
            return kLoadExitFailed;
        case platform::LocalTalk::Closed:
            cli::Error(CLI_TR("the running instance ended without finishing the load", "正在运行的程序没有完成载入就退出了"));
            return kLoadExitFailed;
        // Nobody listening and no answer in time get the same message below.
        case platform::LocalTalk::NoListener:
        case platform::LocalTalk::NoAnswer:
            break;
    }
    cli::Error(CLI_TR("the running instance does not answer", "正在运行的程序没有应答"));
    return kLoadExitFailed;
}

}  // namespace

// Returns None when neither option appears, so the caller can go on with other commands, and
// Invalid when they are incomplete, repeated or mixed with playback options. Arguments it does not
// know are skipped.
LoadCommand ParseLoadCommand(int argc, char** argv) {
    LoadCommand command;
    bool sawLoad = false, sawKey = false, other = false;
    std::string keyText;
    // Reads "--load ID" by stepping `i` past the value, or "--load=ID" by cutting after the '='.
    // False means the option stood last with no value. The next argument is taken whatever it
    // looks like: in "--load --key A" the id is "--key", and the command is then invalid for want
    // of a key.
    const auto value = [&](std::string_view arg, std::string_view name, int& i, std::string& out) {
        if (arg == name) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        }
        out = std::string(arg.substr(name.size() + 1));
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto is = [&](std::string_view name) {
            // The '=' must follow the name directly, so a longer option that merely begins the
            // same way does not match.
            return arg == name || (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=');
        };
        if (is("--load")) {
            if (sawLoad || !value(arg, "--load", i, command.id)) return {LoadCommand::Invalid, {}, 0};
            sawLoad = true;
        } else if (is("--key")) {
            if (sawKey || !value(arg, "--key", i, keyText)) return {LoadCommand::Invalid, {}, 0};
            sawKey = true;
        } else if (is("--play") || arg == "--stop") {
            other = true;
        }
    }
    if (!sawLoad && !sawKey) return command;
    // Without "--key" the text is still empty and gives no key, so "--load ID" alone is caught by
    // the next check too.
    const auto key = KeyFromLetter(keyText);
    if (!sawLoad || !key || other || command.id.empty()) return {LoadCommand::Invalid, {}, 0};
    command.kind = LoadCommand::Load;
    command.key = *key;
    return command;
}

// Effects come before files: a file is looked for only when the id resolves to no effect. The
// result has either a nonzero moodId or a nonempty file, and callers tell the two apart by
// `file.empty()`.
std::optional<LoadEffect> ResolveLoadEffect(std::string_view id, std::span<const MoodRecord> customEffects) {
    const ResolvedEffect effect = ResolveEffectId(id, customEffects);
    if (effect.moodId != 0) return LoadEffect{effect.record, {}, effect.moodId};
    // A number that matches no effect is an unknown effect, even if a file of that name lies in
    // the current folder.
    if (id.empty() || IsNumber(id)) return std::nullopt;
    // The error-code overloads keep an unreadable or odd path from throwing; it counts as not
    // found.
    std::error_code ec;
    const std::filesystem::path file{std::string(id)};
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    if (ec) return std::nullopt;
    return LoadEffect{{}, absolute, 0};
}

// Encoding the id keeps spaces and line breaks out of it, so TakeRequest can split the line at
// spaces into exactly three parts. Key 2 with "my rain.mp3" becomes "load B my%20rain.mp3".
QByteArray LoadRequestLine(std::string_view id, int32_t key) {
    return QByteArray("load ") + KeyLetter(key) + ' ' +
           QByteArray(id.data(), static_cast<qsizetype>(id.size())).toPercentEncoding();
}

// ---- terminal ------------------------------------------------------------------------------

LoadPrinter::LoadPrinter(std::string id, int32_t key, std::FILE* out, std::FILE* err)
    : id_(std::move(id)), key_(KeyLetter(key)), out_(out), err_(err), tty_(::isatty(::fileno(out)) != 0) {}

// Splits off the first word and passes the rest on whole, since messages may contain spaces.
// Progress, notices and "queued" return nothing and the caller keeps listening; any other line,
// including an unknown word, ends the load with an exit code.
std::optional<int> LoadPrinter::OnLine(const QByteArray& line) {
    const qsizetype space = line.indexOf(' ');
    const QByteArray word = space < 0 ? line : line.left(space);
    const QByteArray rest = space < 0 ? QByteArray() : line.mid(space + 1);
    // On a terminal the progress line is rewritten in place and left open, so it needs a line end
    // before other text. Resetting the step also lets progress show again after a notice, even at
    // a step already printed.
    const auto endProgressLine = [&] {
        if (tty_ && shownStep_ >= 0) std::fputc('\n', out_);
        shownStep_ = -1;
    };
    const auto say = [&](const std::string& text) {
        endProgressLine();
        std::fprintf(err_, "korvane-ruvo: %s\n", text.c_str());
        std::fflush(err_);
    };
    const auto fail = [&](const std::string& text, int code) {
        say(text);
        return code;
    };
    if (word == "started" || word == "progress") {
        const uint32_t bytes = rest.toUInt();
        if (word == "started") {
            total_ = bytes;
            if (!tty_)
                std::fprintf(out_, CLI_TR("loading %s into key %c: %u bytes\n", "正在把 %s 载入按键%c：%u 字节\n"),
                             id_.c_str(), key_, total_);
        }
        // Widened to 64 bits because bytes * 100 would overflow 32 bits from about 43 million
        // bytes. The count is capped at the total, and a total of zero counts as complete rather
        // than dividing by zero.
        const int percent = total_ ? static_cast<int>(uint64_t{std::min(bytes, total_)} * 100 / total_) : 100;
        if (tty_) {
            std::fprintf(out_, CLI_TR("\rkey %c: %3d%% (%u of %u bytes)", "\r按键%c：%3d%%（%u / %u 字节）"), key_,
                         percent, std::min(bytes, total_), total_);
            // On a terminal this only marks that a progress line is open; in the other branch the
            // same field holds the last printed step of ten percent.
            shownStep_ = percent;
        } else if (word == "progress" && percent / 10 > shownStep_) {
            // Output to a file or pipe gets one line per ten percent. With a total of 1000, 290
            // bytes is 29%, step 2, printed as 20%; 299 prints nothing and 300 prints 30%.
            shownStep_ = percent / 10;
            std::fprintf(out_, CLI_TR("key %c: %d%%\n", "按键%c：%d%%\n"), key_, shownStep_ * 10);
        }
        std::fflush(out_);
        return std::nullopt;
    }
    if (word == "notice") {
        say(rest == kNoticeDialogOpen
                ? std::string(CLI_TR("waiting until the board's open dialog is closed", "正在等待音效板上打开的对话框关闭"))
                : cli::Message(rest.toStdString()));
        return std::nullopt;
    }
    // Nothing is printed for it, and the load goes on.
    if (word == "queued") return std::nullopt;
    if (word == "ok") {
        endProgressLine();
        std::fprintf(out_, CLI_TR("key %c: done\n", "按键%c：完成\n"), key_);
        std::fflush(out_);
        return kLoadExitOk;
    }
    if (word == "unknown")
        return fail(cli::Format(CLI_TR("no effect or file named '%s'", "没有名为“%s”的音效或文件"), id_.c_str()),
                    kLoadExitBad);
    if (word == "refused") return fail(RefusalText(rest), kLoadExitBad);
    if (word == "failed")
        return fail(rest == kFailedInterrupted ? std::string(CLI_TR("interrupted", "已中断")) : cli::Message(rest.toStdString()),
                    kLoadExitFailed);
    // A first word outside the protocol is shown whole and counts as a failure, so the command
    // does not wait for more.
    return fail(cli::Format(CLI_TR("the running instance cannot load effects (%s)", "正在运行的程序不能载入音效（%s）"),
                            line.constData()),
                kLoadExitFailed);
}

// ---- the queue -----------------------------------------------------------------------------

LoadService::LoadService(MoodApp& app) : app_(app) {}

// Gives every unfinished job its last line, so no asker is left without an answer. The sinks are
// called here, so whatever they refer to must outlive the service.
LoadService::~LoadService() {
    if (running_ && !running_->Ended() && app_.device) {
        // Closing the card makes the request in flight fail at once instead of after its tries.
        app_.device->Disconnect();
    }
    // A key the transfer had begun on is left incomplete.
    if (running_ && !running_->Ended()) Remember(running_->Outcome());
    // Only after the outcome has been read above, as it comes from this object.
    running_.reset();
    const QByteArray ending = QByteArray("failed ") + kFailedInterrupted;
    // A job that has ended has no sink any more and is not told twice.
    if (busy_ && current_.sink) current_.sink(ending, true);
    for (Job& job : queue_) job.sink(ending, true);
}

// False leaves the request to another handler. True means the reply is dealt with here, at once
// for a malformed line or later through the sink.
bool LoadService::TakeRequest(const QByteArray& request, std::shared_ptr<platform::PendingReply> reply) {
    if (!request.startsWith("load ")) return false;
    const QList<QByteArray> parts = request.split(' ');
    const auto key = parts.size() == 3 ? KeyFromLetter(parts[1].toStdString()) : std::nullopt;
    if (!key || parts[2].isEmpty()) {
        reply->Finish(QByteArray("refused ") + kRefusedUsage);
        return true;
    }
    // Both callbacks hold the reply, which keeps it alive until the job is done or dropped.
    Enqueue(
        QByteArray::fromPercentEncoding(parts[2]).toStdString(), *key,
        [reply](const QByteArray& line, bool last) {
            if (last) reply->Finish(line);
            else reply->WriteLine(line);
        },
        [reply] { return reply->IsOpen(); });
    return true;
}

void LoadService::Enqueue(std::string id, int32_t key, LineSink sink, std::function<bool()> askerPresent) {
    // The job being run is no longer in the queue, so the limit counts only those behind it.
    if (queue_.size() >= kMaxQueued) {
        sink(QByteArray("refused ") + kRefusedBusy + ' ' + QByteArray::number(static_cast<qulonglong>(queue_.size())),
             true);
        return;
    }
    // Asked before the push, because a job in the queue would make the service look busy to
    // itself.
    if (!Idle()) sink("queued", false);
    queue_.push_back({std::move(id), key, std::move(sink), std::move(askerPresent)});
    // While `busy_` is set a start is already posted or a job is running, and the end of that job
    // leads to the next one. This way two quick requests post a single start.
    if (!busy_) {
        busy_ = true;  // started from the event loop, not inside the caller
        QTimer::singleShot(0, &context_, [this] { StartNext(); });
    }
}

// Jobs without an `askerPresent` check are never dropped. Presence is tested as a job reaches the
// front, not while it waits further back.
void LoadService::StartNext() {
    while (!queue_.empty() && queue_.front().askerPresent && !queue_.front().askerPresent()) {
        DIAG_INFO("the load of %s into key %c is dropped: whoever asked for it has gone",
                  queue_.front().id.c_str(), KeyLetter(queue_.front().key));
        queue_.pop_front();
    }
    if (queue_.empty()) {
        // Cleared before the handler runs, so a load enqueued from within it posts a new start.
        busy_ = false;
        if (onIdle_) onIdle_();
        return;
    }
    busy_ = true;
    toldWaiting_ = false;
    current_ = std::move(queue_.front());
    queue_.pop_front();
    Run(current_);
}

// Also called again by the retry in RunInWindow, so the effect, the card and the owner window are
// looked up afresh each time; a card unplugged during the wait ends the job as failed.
void LoadService::Run(Job job) {
    MoodSettings& settings = app_.settings;
    const auto effect = ResolveLoadEffect(job.id, settings.CustomEffects());
    // Kept beyond this call because Remember needs it when the outcome arrives.
    effect_ = effect;
    if (!effect) {
        EndJob("unknown");
        return;
    }
    const DownloadTarget target = AppDownloadTarget(app_);

    DownloadOutcome failure;
    std::optional<DownloadSource> source;
    // Checked before the key, since the model's keys matter only with an open card.
    if (!target.device || !target.device->IsOpen()) {
        failure.message = downloadtext::kDisconnected;
    } else if (!ModelHasKey(target.deviceModel, job.key)) {
        EndJob(QByteArray("refused ") + kRefusedNoKey + ' ' + (target.deviceModel == ModelStandard ? "standard" : "pro") +
               ' ' + KeyLetter(job.key));
        return;
    } else if (!effect->file.empty()) {
        source = DownloadSource{DownloadSource::Custom, {}, effect->file};
    } else {
        source = SourceForEffect(target, effect->record, failure);
    }
    if (!source) {
        EndJob("failed " + Utf8(failure.message));
        return;
    }

    // Both belong to one transfer and must be reset before its first event; -1 lets even a first
    // progress of 0% through.
    total_ = 0;
    lastPercent_ = -1;
    // As the board's menu does it: the download window, owned by the main window.
    if (QWidget* owner = app_.downloadOwner ? app_.downloadOwner() : nullptr) {
        RunInWindow(*source, SettingsFor(target, job.key), owner);
        return;
    }
    running_ = std::make_unique<CWindowlessDownload>(*source, SettingsFor(target, job.key),
                                                     [this](const DownloadEvent& e) { OnDownloadEvent(e); });
    running_->Start();
}

// Blocks in the window's own loop until the transfer is over, while events still reach
// OnDownloadEvent. When the owner is disabled it returns at once and the job stays current, with
// `busy_` still set, so nothing else starts.
void LoadService::RunInWindow(const DownloadSource& source, const DownloadSettings& settings, QWidget* owner) {
    if (!owner->isEnabled()) {
        // A dialog of the main window is open, such as a download started from the board:
        // one at a time, so this one waits until it has closed.
        if (!toldWaiting_) current_.sink(QByteArray("notice ") + kNoticeDialogOpen, false);
        // The notice is sent once per wait, not at every retry.
        toldWaiting_ = true;
        QTimer::singleShot(kOwnerBusyRetryMs, &context_, [this] { Run(current_); });
        return;
    }
    toldWaiting_ = false;
    // Tells EndJob, called from within the window's loop, to leave the start of the next job to
    // this method.
    inWindow_ = true;
    DownloadOutcome outcome;
    {
        // Asked for on the command line: the window waits for no click, the command tells.
        SendWindow window(source, settings, [this](const DownloadEvent& e) { OnDownloadEvent(e); },
                          SendWindow::Clicks::NeverWait);
        outcome = window.Run(owner);  // returns once the window has ended, or every loop was quit
    }
    inWindow_ = false;
    // A sink still set means no Ended event came, so the asker has had no last line yet.
    // `inWindow_` is already false, so EndJob also posts the next start.
    if (current_.sink) {
        Remember(outcome);  // cut short: what the key holds now
        EndJob(QByteArray("failed ") + kFailedInterrupted);
        return;
    }
    QTimer::singleShot(0, &context_, [this] { StartNext(); });
}

// Translates events of both the window and the windowless download into protocol lines for the
// current job.
void LoadService::OnDownloadEvent(const DownloadEvent& e) {
    switch (e.kind) {
        case DownloadEvent::Started:
            total_ = e.bytes;
            current_.sink("started " + QByteArray::number(e.bytes), false);
            break;
        case DownloadEvent::Progress: {
            // A line per percent is plenty for a terminal.
            const int percent = total_ ? static_cast<int>(uint64_t{e.bytes} * 100 / total_) : 100;
            // With a total of 1000, 120 and 125 bytes are both 12%, and only the first is sent.
            if (percent != lastPercent_) current_.sink("progress " + QByteArray::number(e.bytes), false);
            lastPercent_ = percent;
            break;
        }
        case DownloadEvent::Notice: current_.sink("notice " + Utf8(e.text), false); break;
        case DownloadEvent::Ended:
            // Recorded before the answer goes out, so the key's new content is noted by the time
            // the asker hears of the end.
            Remember(e.outcome);
            EndJob(e.outcome.done ? QByteArray("ok") : "failed " + Utf8(e.outcome.message));
            break;
    }
}

// Records the outcome for the job's key, failed and interrupted loads included. A file is recorded
// by its path with its stem as the name, so "/music/rain.mp3" is named "rain"; an effect is
// recorded by its MoodId in digits.
void LoadService::Remember(const DownloadOutcome& outcome) {
    if (!effect_) return;
    const LoadEffect& effect = *effect_;
    if (!effect.file.empty()) {
        RememberKeyLoad(AppDownloadTarget(app_), current_.key, effect.file.u16string(),
                        effect.file.stem().u16string(), outcome);
    } else {
        RememberKeyLoad(AppDownloadTarget(app_), current_.key, text::FromInt(effect.moodId),
                        std::u16string(effect.record.Name()), outcome);
    }
}

// Sends the last line and drops the sink, which marks the job as answered for RunInWindow and the
// destructor. `busy_` stays set until StartNext finds the queue empty.
void LoadService::EndJob(const QByteArray& line) {
    if (current_.sink) current_.sink(line, true);
    current_.sink = nullptr;
    // The download window may still tell the user a failure: the next load starts after it.
    if (inWindow_) return;
    // The download that reported its end is freed from the event loop, not from within itself.
    QTimer::singleShot(0, &context_, [this] {
        running_.reset();
        StartNext();
    });
}

// ---- the command ---------------------------------------------------------------------------

int RunLoadCommand(MoodApp& app, const LoadCommand& command, const std::filesystem::path& runtimeDir,
                   int interruptFd, const std::function<bool()>& initDevice) {
    if (command.kind != LoadCommand::Load) {
        cli::Error(CLI_TR("use --load ID --key A|B|C", "用法：--load ID --key A|B|C"));
        return kLoadExitBad;
    }
    // A file is named by its absolute path: the running instance works in another folder.
    std::string id = command.id;
    // Resolved without custom effects, since the settings are not read yet. An id that names
    // neither a built-in effect nor a file goes on as typed, for the service to resolve.
    if (auto effect = ResolveLoadEffect(id, {}); effect && !effect->file.empty()) id = effect->file.string();
    // Given the id as typed, not the absolute path, so messages repeat the user's own words.
    LoadPrinter printer(command.id, command.key);

    auto instance = std::make_unique<platform::SingleInstance>(app.mutexName, runtimeDir);
    // Without a name or a runtime folder there is no lock to take, and the load runs here without
    // one.
    const bool canClaim = !app.mutexName.empty() && !runtimeDir.empty();
    if (canClaim && !instance->Claim())
        return AskInstance(platform::SingleInstance::SocketPath(runtimeDir, app.mutexName),
                           LoadRequestLine(id, command.key), printer, interruptFd);

    // No instance: load here. This process holds the lock meanwhile, so loads started in
    // the meantime wait their turn here rather than talk to the card at the same time.
    app.settings.Load(app.dataFolder);
    app.loudness.Start(app.dataFolder, LoudnessMatcher::Mode::WhenAsked);
    if (!initDevice()) {
        cli::Error(CLI_TR("the device manager could not be created", "无法创建设备管理器"));
        return kLoadExitFailed;
    }
    // Outside the block because the service's destructor may still deliver a last line into it.
    std::optional<int> code;
    {
        // The block ends the service before the lock is released and the application shut down:
        // its destructor still uses the card.
        LoadService service(app);
        // Holds the service by reference, so it may be called only while the block lasts.
        instance->SetLongHandler([&service](const QByteArray& request, std::shared_ptr<platform::PendingReply> reply) {
            return service.TakeRequest(request, std::move(reply));
        });
        instance->SetHandler([](const QByteArray&) { return QByteArray(kLoadBusyReply); });
        // Fires once the whole queue is empty, so loads that others asked for meanwhile are
        // finished before this process exits.
        service.SetIdleHandler([] { QCoreApplication::quit(); });
        // This only posts the start; the work begins inside exec() below, where quit() takes
        // effect. The exit code comes from this job alone, as loads from other processes have
        // their own sinks.
        service.Enqueue(id, command.key, [&](const QByteArray& line, bool) {
            if (!code) code = printer.OnLine(line);
        });
        QCoreApplication::exec();  // until the queue has run dry, or SIGINT/SIGTERM
    }
    instance->Release();
    app.ShutdownApplication();
    // Covers the case where no last line reached the printer; the exit code is then that of a
    // failure.
    if (!code) {
        std::fputc('\n', stderr);
        cli::Error(CLI_TR("interrupted", "已中断"));
    }
    return code.value_or(kLoadExitFailed);
}
