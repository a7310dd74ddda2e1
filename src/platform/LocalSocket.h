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

// A listening socket that its owner polls (Fd()) and serves when readable. Only this user
// may connect. Closing removes the socket file. Clients are served side by side: one that is
// slow to send its line holds up nobody else.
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
    void ArmTimer();

    UniqueFd listen_;
    UniqueFd events_;  // epoll over the socket, the clients and the timer
    UniqueFd timer_;   // fires at the earliest client's end
    std::vector<Client> clients_;
    std::filesystem::path path_;
};

}  // namespace platform
