#pragma once
// One-line requests over local (unix) sockets without any event loop: what the command
// line needs to reach the running program in a socket round trip, and what a command-line
// player serves from its own poll loop. Lines end in '\n'; a request or reply is at most
// kMaxLineBytes long.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UniqueFd.h"

namespace platform {

inline constexpr size_t kMaxLineBytes = 4096;

// The private runtime folder of this user, so nobody else can answer or squat on a socket
// there: $XDG_RUNTIME_DIR when it is private, else /tmp/korvane-ruvo-<uid> made 0700, else
// "run" in the data folder (when someone else holds that name in /tmp). Empty when no
// private folder can be had.
std::filesystem::path PrivateRuntimeDir();
// The same choice with its inputs given (the data folder is asked for only when needed). A
// folder counts when it is a real folder of this user that no one else can write to.
std::filesystem::path ChooseRuntimeDir(const char* xdgRuntimeDir, const std::filesystem::path& tmpBase,
                                       const std::function<std::filesystem::path()>& dataFolder);

struct LocalReply {
    enum Kind {
        NoListener,  // nothing listens on that path (no file, or a stale one)
        NoAnswer,    // connected, but no whole reply line in time, or the peer went away
        Answered,
    } kind = NoListener;
    std::string line;  // the reply, without its newline
};

// Connects to `socket`, sends `request` + '\n' and reads one reply line.
LocalReply AskLocal(const std::filesystem::path& socket, std::string_view request, int timeoutMs);

// The same conversation with a reply of many lines: `onLine` sees each line and returns true
// at the last one. The first line must come within `firstLineMs`; after it the peer may take
// as long as it needs (it may wait for the user). `interruptFd`, when not -1, ends the wait
// once readable.
enum class LocalTalk {
    NoListener,   // nothing listens on that path
    NoAnswer,     // no connection, or no first line in time
    Closed,       // the peer went away before the last line
    Interrupted,  // interruptFd became readable
    Done,         // onLine saw the last line
};
LocalTalk TalkLocal(const std::filesystem::path& socket, std::string_view request, int firstLineMs,
                    int interruptFd, const std::function<bool(std::string_view line)>& onLine);

// A socket file at `path` listening for this user only (made 0600 from the start), in
// place of whatever file was there; non-blocking. None on failure, with a diagnostic line.
UniqueFd ListenLocal(const std::filesystem::path& path, int backlog);

// True for the errors of accept() that say the process or the system has no descriptor (or
// memory) left for a new connection: the listener itself is fine, and a connection that
// waits is taken once some descriptor is free again.
bool OutOfDescriptors(int error);
// Whether a connection waits on listening socket `fd`. Out of descriptors, accept() fails
// before it looks at the queue, so this tells a waiting client from none.
bool ConnectionWaiting(int fd);

// How long a listener that ran out of descriptors waits before it tries to accept again.
inline constexpr int kAcceptPauseMs = 200;

// A warning that may recur in a burst is written at most once a second.
class WarningPace {
public:
    bool Due() {
        const auto now = std::chrono::steady_clock::now();
        if (now < next_) return false;
        next_ = now + std::chrono::seconds(1);
        return true;
    }

private:
    std::chrono::steady_clock::time_point next_{};
};

// Raises this process's soft limit on open files to the hard limit, so that a burst of
// connections or files meets the limit the system allows rather than a default of 1024.
// Answers the soft limit now in force.
unsigned long RaiseOpenFileLimit();

// A listening socket that its owner polls (Fd()) and serves when readable. Only this user
// may connect. Closing removes the socket file. Clients are served side by side: one that is
// slow to send its line holds up nobody else. Out of descriptors, it drops its oldest client
// to take the new one, or with none to drop stops accepting for kAcceptPauseMs, and keeps
// listening throughout.
class LocalListener {
public:
    using Handler = std::function<std::string(std::string_view request)>;
    // Clients waiting for their line at once; past it the oldest is dropped.
    static constexpr size_t kMaxClients = 32;

    LocalListener() = default;
    ~LocalListener() { Close(); }
    LocalListener(const LocalListener&) = delete;
    LocalListener& operator=(const LocalListener&) = delete;

    // Replaces a socket file left at `path` (the caller holds the lock that makes it ours).
    bool Listen(const std::filesystem::path& path);
    // Readable when a client connects, sends, or has run out of time: then ServePending.
    int Fd() const { return events_.Get(); }
    // Takes new connections and answers every client whose line is complete, without waiting
    // for any; a client that has not finished its line `lineTimeoutMs` after connecting is
    // dropped.
    void ServePending(const Handler& handler, int lineTimeoutMs = 1000);
    void Close();

private:
    struct Client {
        UniqueFd fd;
        std::string pending;
        std::chrono::steady_clock::time_point end;
    };
    void Drop(int fd);
    void DropOldest();
    void ArmTimer();
    // Out of descriptors: stop watching the socket until `resume_`.
    void PauseAccepting(int error);
    void ResumeAcceptingIfDue();

    UniqueFd listen_;
    bool paused_ = false;
    std::chrono::steady_clock::time_point resume_;
    WarningPace dropWarnings_, pauseWarnings_;
    UniqueFd events_;  // epoll over the socket, the clients and the timer
    UniqueFd timer_;   // fires at the earliest client's end
    std::vector<Client> clients_;
    std::filesystem::path path_;
};

}  // namespace platform
