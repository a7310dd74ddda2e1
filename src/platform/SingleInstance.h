#pragma once
// One running copy per user: the first start holds an flock()ed lock file and listens on a
// local socket of the same name; a later start finds the lock taken, sends its request
// (such as "show") over the socket and exits. Both live in a private runtime folder
// ($XDG_RUNTIME_DIR, or /tmp/korvane-ruvo-<uid> made 0700 and checked to be ours, or when
// someone else holds that name, "run" in the data folder).
// The socket keeps listening for as long as the lock is held, also when the process runs
// out of descriptors: then the oldest client that has not sent its line yet is dropped to
// take the new one, or with none, accepting pauses for a moment.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "FileLock.h"
#include "LocalSocket.h"
#include "UniqueFd.h"

class QLocalSocket;
class QSocketNotifier;

namespace platform {

// A request answered later, possibly with lines before the last one (a long job's progress).
class PendingReply {
public:
    explicit PendingReply(QLocalSocket* socket);
    // False once the asker has gone away or the answer is complete.
    bool IsOpen() const;
    void WriteLine(const QByteArray& line);
    // The last line; the connection is closed after it.
    void Finish(const QByteArray& line);

private:
    QPointer<QLocalSocket> socket_;
};

class SingleInstance : public QObject {
public:
    // Gets one request line (without its newline), returns the reply line.
    using Handler = std::function<QByteArray(const QByteArray& request)>;

    static constexpr int kMaxRequestBytes = 4096;
    // Clients still sending their line at once; past it the oldest is dropped.
    static constexpr size_t kMaxIdleClients = 32;

    explicit SingleInstance(std::string name, std::filesystem::path runtimeDir = DefaultRuntimeDir());
    ~SingleInstance() override;

    // True when this process now holds the lock and listens for requests. False when another
    // process holds it, or when the lock cannot be made at all.
    bool Claim();
    bool IsHeld() const { return lock_.Held(); }
    void Release();

    void SetHandler(Handler handler) { handler_ = std::move(handler); }
    // Asked first: takes the requests it answers later (true) and keeps their reply.
    using LongHandler = std::function<bool(const QByteArray& request, std::shared_ptr<PendingReply> reply)>;
    void SetLongHandler(LongHandler handler) { longHandler_ = std::move(handler); }

    // Sends one request line to the running instance and waits for its reply line.
    // None when nobody answers within the timeout.
    static std::optional<QByteArray> Ask(const std::string& name, const std::filesystem::path& runtimeDir,
                                         const QByteArray& request, int timeoutMs = 2000);

    // Empty when no private folder can be had.
    static std::filesystem::path DefaultRuntimeDir();
    // The choice DefaultRuntimeDir makes, with its inputs given: $XDG_RUNTIME_DIR when it is
    // private, else <tmpBase>/korvane-ruvo-<uid>, else <data folder>/run (the data folder is
    // asked for only then). A folder counts when it is a real folder of this user that no one
    // else can write to.
    static std::filesystem::path ChooseRuntimeDir(
        const char* xdgRuntimeDir, const std::filesystem::path& tmpBase,
        const std::function<std::filesystem::path()>& dataFolder);

    std::filesystem::path SocketPath() const;
    static std::filesystem::path SocketPath(const std::filesystem::path& dir, const std::string& name);

private:
    void OnConnection();
    void OnReadable(QLocalSocket* socket);
    // Aborts the oldest client that has not sent its line; false when there is none.
    bool DropOldestIdle();
    size_t IdleClients();

    std::string name_;
    std::filesystem::path dir_;
    FileLock lock_;
    UniqueFd listen_;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool paused_ = false;
    std::deque<QPointer<QLocalSocket>> idle_;  // accepted, no line yet; oldest first
    WarningPace dropWarnings_, pauseWarnings_;
    Handler handler_;
    LongHandler longHandler_;
};

}  // namespace platform
