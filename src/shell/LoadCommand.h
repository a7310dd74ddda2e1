#pragma once
// "--load ID --key A|B|C": loads an effect into a key of the card, for scripts and for
// loading several keys in one go. Through the running instance when there is one (it
// shows its download window, owned by its main window, once it has one), otherwise here
// without a window, with the progress on the terminal. Loads asked for while one runs
// wait their turn.

#include <QByteArray>
#include <QObject>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "effects/MoodRecord.h"

struct MoodApp;
class CWindowlessDownload;
class QWidget;
struct DownloadEvent;
struct DownloadOutcome;
struct DownloadSettings;
struct DownloadSource;
namespace platform {
class PendingReply;
}

struct LoadCommand {
    enum Kind { None, Load, Invalid } kind = None;
    std::string id;
    int32_t key = 0;  // 1 (A) to 3 (C)
};
LoadCommand ParseLoadCommand(int argc, char** argv);

inline constexpr int kLoadExitOk = 0;
inline constexpr int kLoadExitFailed = 1;  // no card, decoding or transfer failed, no answer
inline constexpr int kLoadExitBad = 2;     // unknown effect, bad arguments, a key the card lacks

// What a load running without a window answers to a plain start's "show": it has no board.
inline constexpr char kLoadBusyReply[] = "busy loading an effect into the card";

// Words of the load protocol that the command prints in the user's language: after
// "refused", "nokey <standard|pro> <letter>", "busy <loads waiting>" or "usage"; after
// "notice", "dialog-open"; after "failed", "interrupted". Other notices and failures carry
// the download's own message.
inline constexpr char kRefusedNoKey[] = "nokey";
inline constexpr char kRefusedBusy[] = "busy";
inline constexpr char kRefusedUsage[] = "usage";
inline constexpr char kNoticeDialogOpen[] = "dialog-open";
inline constexpr char kFailedInterrupted[] = "interrupted";

// What a load names: an effect of the board (a MoodId or a resource id), or an MP3 file.
struct LoadEffect {
    MoodRecord record;           // an effect
    std::filesystem::path file;  // a file: not empty, absolute
    int32_t moodId = 0;          // the effect's
};
std::optional<LoadEffect> ResolveLoadEffect(std::string_view id, std::span<const MoodRecord> customEffects);

// The request line for the running instance: "load <A|B|C> <id, percent-encoded>".
QByteArray LoadRequestLine(std::string_view id, int32_t key);

// Prints what a load reports, line by line, as the command's output in the user's
// language: progress on stdout, the notice and failures on stderr.
class LoadPrinter {
public:
    LoadPrinter(std::string id, int32_t key, std::FILE* out = stdout, std::FILE* err = stderr);
    // The exit code once the line was the last one.
    std::optional<int> OnLine(const QByteArray& line);

private:
    std::string id_;
    char key_;
    std::FILE* out_;
    std::FILE* err_;
    bool tty_;
    uint32_t total_ = 0;
    int shownStep_ = -1;
};

// Runs loads one after another and reports each as lines of the load protocol: any of
// "queued", "started <bytes>", "progress <bytes>", "notice <text>", then one last line
// "ok", "failed <text>", "unknown" or "refused <words>".
class LoadService {
public:
    using LineSink = std::function<void(const QByteArray& line, bool last)>;
    // Loads waiting behind the one running at most; more are refused.
    static constexpr size_t kMaxQueued = 16;

    explicit LoadService(MoodApp& app);
    ~LoadService();  // a load still running ends as failed
    LoadService(const LoadService&) = delete;
    LoadService& operator=(const LoadService&) = delete;

    // The instance socket's long requests: takes "load ..." lines and answers them later.
    bool TakeRequest(const QByteArray& request, std::shared_ptr<platform::PendingReply> reply);
    // `askerPresent`, when given, says whether whoever asked still waits for the load: one
    // gone before its turn is dropped.
    void Enqueue(std::string id, int32_t key, LineSink sink, std::function<bool()> askerPresent = {});
    bool Idle() const { return !running_ && queue_.empty() && !busy_; }
    // Called whenever the last queued load has ended.
    void SetIdleHandler(std::function<void()> handler) { onIdle_ = std::move(handler); }

private:
    struct Job {
        std::string id;
        int32_t key = 0;
        LineSink sink;
        std::function<bool()> askerPresent;
    };
    void StartNext();
    void Run(Job job);
    void RunInWindow(const DownloadSource& source, const DownloadSettings& settings, QWidget* owner);
    void OnDownloadEvent(const DownloadEvent& event);
    void Remember(const DownloadOutcome& outcome);
    void EndJob(const QByteArray& line);

    MoodApp& app_;
    QObject context_;  // deferred steps die with the service
    std::deque<Job> queue_;
    Job current_;
    std::optional<LoadEffect> effect_;  // the current job's
    std::unique_ptr<CWindowlessDownload> running_;
    uint32_t total_ = 0;
    int lastPercent_ = -1;
    bool busy_ = false;
    bool inWindow_ = false;  // the download window runs its modal loop
    bool toldWaiting_ = false;
    std::function<void()> onIdle_;
};

// The whole command. `initDevice` sets the card up when the load runs here.
int RunLoadCommand(MoodApp& app, const LoadCommand& command, const std::filesystem::path& runtimeDir,
                   int interruptFd, const std::function<bool()>& initDevice);
