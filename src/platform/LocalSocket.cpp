/*
 * Carries one-line text requests between processes of the same user over a Unix socket, with both
 * ends here. A client connects, sends its request with a newline, and reads one reply (AskLocal)
 * or a stream of lines (TalkLocal). LocalListener gathers the listening socket, its clients and a
 * timer in one epoll set; ServePending is to be called when that set becomes readable, and it
 * accepts, reads, answers and drops without waiting for slow senders. Deadlines use the steady
 * clock, so changes to the system time do not move them. The socket file belongs in a folder that
 * only this user can write to, which ChooseRuntimeDir finds.
 */
#include "LocalSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "DataFolder.h"
#include "DiagLog.h"
#include "UniqueFd.h"

namespace platform {
namespace {


bool IsPrivateDir(const std::filesystem::path& dir) {
    struct stat st{};
    // lstat does not follow a symbolic link, so a link to a folder fails the S_ISDIR test below.
    if (::lstat(dir.c_str(), &st) != 0) return false;
    // 022 are the write bits of group and others: mode 0755 passes, 0775 does not.
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 022) == 0;
}

bool MakePrivateDir(const std::filesystem::path& dir) {
    // An existing name is accepted here only to be judged by IsPrivateDir, which checks type,
    // owner and mode.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return IsPrivateDir(dir);
}

bool Address(const std::filesystem::path& path, sockaddr_un& addr) {
    addr = {};
    addr.sun_family = AF_UNIX;
    const std::string& p = path.native();
    // The terminating zero must fit as well: with the 108 bytes Linux has for sun_path, the
    // longest path is 107 bytes.
    if (p.empty() || p.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    return true;
}

int MsLeft(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // Never negative, because poll takes a negative timeout as no limit. Part of a millisecond is
    // cut off, so 0.6 ms left gives 0.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads up to and including '\n' (which is dropped) into `line`; what came after it stays in
// `pending` for the next line. No limit while `end` is empty.
enum class LineRead { Line, TimedOut, Closed, Interrupted };
LineRead ReadLine(int fd, std::string& pending, std::string& line,
                  std::optional<std::chrono::steady_clock::time_point> end, int interruptFd = -1) {
    char buffer[512];
    for (;;) {
        // Buffered text is searched before any wait: if "a\nb\n" arrived in one piece, the second
        // call returns "b" without touching the socket.
        if (const size_t nl = pending.find('\n'); nl != std::string::npos) {
            line.assign(pending, 0, nl);
            pending.erase(0, nl + 1);
            return LineRead::Line;
        }
        // A peer that sends this much without a newline is treated as gone, which bounds the
        // memory it can take.
        if (pending.size() > kMaxLineBytes) return LineRead::Closed;
        pollfd p[2] = {{fd, POLLIN, 0}, {interruptFd, POLLIN, 0}};
        // The time left is worked out anew on each pass, so signals and partial lines do not
        // extend the deadline.
        const int r = ::poll(p, interruptFd >= 0 ? 2 : 1, end ? MsLeft(*end) : -1);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) return LineRead::TimedOut;
        if (r < 0) return LineRead::Closed;
        // An interrupt wins over data that is ready on the socket at the same moment. The
        // descriptor is not read here, so it stays readable for its owner.
        if (interruptFd >= 0 && (p[1].revents & POLLIN)) return LineRead::Interrupted;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero means the peer closed; an unfinished line still in `pending` is not reported.
        if (n <= 0) return LineRead::Closed;
        pending.append(buffer, static_cast<size_t>(n));
    }
}

bool WriteAll(int fd, std::string_view data, std::chrono::steady_clock::time_point end) {
    while (!data.empty()) {
        // With MSG_NOSIGNAL a peer that has gone gives an error here instead of a SIGPIPE that
        // would end the process.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            data.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            // The socket's buffer is full: wait for room, but not beyond the caller's deadline.
            if (::poll(&p, 1, MsLeft(end)) <= 0) return false;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace

std::filesystem::path PrivateRuntimeDir() {
    // The data folder is passed as a function because finding it also creates it; that happens
    // only when the first two choices fail.
    return ChooseRuntimeDir(std::getenv("XDG_RUNTIME_DIR"), "/tmp", [] { return ResolveDataFolder(); });
}

std::filesystem::path ChooseRuntimeDir(const char* xdgRuntimeDir, const std::filesystem::path& tmpBase,
                                       const std::function<std::filesystem::path()>& dataFolder) {
    if (xdgRuntimeDir && xdgRuntimeDir[0] == '/' && IsPrivateDir(xdgRuntimeDir)) return xdgRuntimeDir;
    // The user id keeps accounts apart: for user 1000 the name is korvane-ruvo-1000.
    const std::filesystem::path tmp = tmpBase / ("korvane-ruvo-" + std::to_string(::getuid()));
    if (MakePrivateDir(tmp)) return tmp;
    // Anyone can create that name first in a shared /tmp; the data folder is the user's own.
    const std::filesystem::path data = dataFolder ? dataFolder() : std::filesystem::path();
    const std::filesystem::path own = data.empty() ? data : data / "run";
    if (!own.empty() && MakePrivateDir(own)) {
        DIAG_WARN("%s is not a private folder of this user; using %s", tmp.c_str(), own.c_str());
        return own;
    }
    DIAG_ERROR("no private folder for the instance lock (%s, %s)", tmp.c_str(), own.c_str());
    return {};
}

namespace {

// A connected socket with the request sent, or none (kind says why).
UniqueFd Connect(const std::filesystem::path& socket, std::string_view request,
                 std::chrono::steady_clock::time_point end, LocalReply::Kind& kind) {
    // Holds until a listener has shown itself; each step that proves one changes it to NoAnswer
    // before it can fail.
    kind = LocalReply::NoListener;
    sockaddr_un addr;
    if (!Address(socket, addr)) return {};
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.Valid()) return {};
    while (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno == EINTR) continue;
        // A listener whose queue is full is still there: wait for it as for an answer. A
        // local socket does not complete such a connection later; it is asked again.
        if (errno == EAGAIN) {
            kind = LocalReply::NoAnswer;
            if (MsLeft(end) == 0) return {};
            ::poll(nullptr, 0, 10);
            continue;
        }
        if (errno != EINPROGRESS) return {};
        kind = LocalReply::NoAnswer;
        pollfd p{fd.Get(), POLLOUT, 0};
        int error = 0;
        socklen_t len = sizeof error;
        // Being writable only says the attempt has ended; SO_ERROR tells whether it succeeded.
        if (::poll(&p, 1, MsLeft(end)) <= 0 || ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 ||
            error != 0)
            return {};
        break;
    }
    kind = LocalReply::NoAnswer;
    std::string message(request);
    message.push_back('\n');
    if (!WriteAll(fd.Get(), message, end)) return {};
    return fd;
}

}  // namespace

LocalReply AskLocal(const std::filesystem::path& socket, std::string_view request, int timeoutMs) {
    // One deadline covers connecting, sending and waiting for the reply, so the steps share
    // timeoutMs.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    LocalReply reply;
    const UniqueFd fd = Connect(socket, request, end, reply.kind);
    if (!fd.Valid()) return reply;
    std::string pending;
    // After a timeout or a close the kind stays NoAnswer, as Connect left it, and the line stays
    // empty.
    if (ReadLine(fd.Get(), pending, reply.line, end) == LineRead::Line) reply.kind = LocalReply::Answered;
    return reply;
}

LocalTalk TalkLocal(const std::filesystem::path& socket, std::string_view request, int firstLineMs,
                    int interruptFd, const std::function<bool(std::string_view line)>& onLine) {
    // This limit covers connecting, sending and the first line. Later lines may take any time; the
    // talk then ends when onLine returns true, the peer closes or interruptFd becomes readable.
    // Connecting does not watch interruptFd.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(firstLineMs);
    LocalReply::Kind kind;
    const UniqueFd fd = Connect(socket, request, end, kind);
    if (!fd.Valid()) return kind == LocalReply::NoListener ? LocalTalk::NoListener : LocalTalk::NoAnswer;
    std::string pending, line;
    for (bool first = true;; first = false) {
        const auto limit = first ? std::optional(end) : std::nullopt;
        switch (ReadLine(fd.Get(), pending, line, limit, interruptFd)) {
            case LineRead::Line:
                if (onLine(line)) return LocalTalk::Done;
                break;
            case LineRead::TimedOut:
                return LocalTalk::NoAnswer;
            case LineRead::Interrupted:
                return LocalTalk::Interrupted;
            case LineRead::Closed:
                return LocalTalk::Closed;
        }
    }
}

// Whatever file is at the path is removed first, because bind fails on an existing name. The
// caller must therefore already know that no other instance is serving there.
UniqueFd ListenLocal(const std::filesystem::path& path, int backlog) {
    sockaddr_un addr;
    if (!Address(path, addr)) {
        DIAG_ERROR("cannot listen on %s: the path is too long", path.c_str());
        return {};
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.Valid()) {
        DIAG_ERROR("cannot listen on %s: %s", path.c_str(), std::strerror(errno));
        return {};
    }
    ::unlink(path.c_str());
    // Created 0600 from the start: nobody else may connect, not even for a moment.
    const mode_t mask = ::umask(077);
    // The umask belongs to the whole process, so it is put back right after bind.
    const bool bound = ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::umask(mask);
    if (!bound || ::listen(fd.Get(), backlog) != 0) {
        DIAG_ERROR("cannot listen on %s: %s", path.c_str(), std::strerror(errno));
        // Only a file that this call created is removed.
        if (bound) ::unlink(path.c_str());
        return {};
    }
    return fd;
}

// These errors mean that the process or the system is short of descriptors or memory, not that the
// connection is bad; trying again helps only once something is released.
bool OutOfDescriptors(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Asks without waiting. Linux may report a descriptor shortage from accept before it looks at the
// queue, so that error alone does not show that a client is there.
bool ConnectionWaiting(int fd) {
    pollfd p{fd, POLLIN, 0};
    int r;
    while ((r = ::poll(&p, 1, 0)) < 0 && errno == EINTR) {
    }
    return r > 0 && (p.revents & POLLIN);
}

unsigned long RaiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    // A process may raise its soft limit up to the hard one without privileges. The result is the
    // limit then in force, or 0 when it cannot be read.
    if (limit.rlim_cur < limit.rlim_max) {
        const rlim_t was = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            DIAG_WARN("cannot raise the open-file limit from %llu to %llu: %s", static_cast<unsigned long long>(was),
                      static_cast<unsigned long long>(limit.rlim_max), std::strerror(errno));
            limit.rlim_cur = was;
        }
    }
    return static_cast<unsigned long>(limit.rlim_cur);
}

bool LocalListener::Listen(const std::filesystem::path& path) {
    // Listening again starts from a closed state. Everything new is built in locals and moved into
    // the members only at the end, so a failure leaves the listener closed.
    Close();
    UniqueFd events(::epoll_create1(EPOLL_CLOEXEC));
    UniqueFd timer(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
    if (!events.Valid() || !timer.Valid()) {
        DIAG_ERROR("cannot listen on %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    UniqueFd fd = ListenLocal(path, 16);
    if (!fd.Valid()) return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd.Get();
    bool ok = ::epoll_ctl(events.Get(), EPOLL_CTL_ADD, fd.Get(), &ev) == 0;
    ev.data.fd = timer.Get();
    ok = ok && ::epoll_ctl(events.Get(), EPOLL_CTL_ADD, timer.Get(), &ev) == 0;
    if (!ok) {
        DIAG_ERROR("cannot listen on %s: %s", path.c_str(), std::strerror(errno));
        ::unlink(path.c_str());
        return false;
    }
    listen_ = std::move(fd);
    events_ = std::move(events);
    timer_ = std::move(timer);
    path_ = path;
    paused_ = false;
    return true;
}

void LocalListener::Drop(int fd) {
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
        if (it->fd.Get() != fd) continue;
        ::epoll_ctl(events_.Get(), EPOLL_CTL_DEL, fd, nullptr);
        // Erasing invalidates the iterator, hence the return straight after it.
        clients_.erase(it);
        return;
    }
}

void LocalListener::DropOldest() {
    // The earliest deadline marks the client accepted first, as long as ServePending is called
    // with the same line timeout each time.
    const auto oldest = std::min_element(clients_.begin(), clients_.end(),
                                         [](const Client& a, const Client& b) { return a.end < b.end; });
    if (oldest != clients_.end()) Drop(oldest->fd.Get());
}

void LocalListener::PauseAccepting(int error) {
    if (paused_) return;
    paused_ = true;
    // Out of the epoll set, the waiting connection no longer wakes the loop. ArmTimer counts
    // resume_ among its deadlines, so the timer brings ServePending back to add the socket again.
    resume_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAcceptPauseMs);
    ::epoll_ctl(events_.Get(), EPOLL_CTL_DEL, listen_.Get(), nullptr);
    if (pauseWarnings_.Due())
        DIAG_WARN("cannot accept on %s: %s; no client to drop, so new ones wait %d ms", path_.c_str(),
                  std::strerror(error), kAcceptPauseMs);
}

void LocalListener::ResumeAcceptingIfDue() {
    if (!paused_ || std::chrono::steady_clock::now() < resume_) return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listen_.Get();
    // EEXIST means the socket is already watched, which is just as good. Any other failure keeps
    // the pause and tries again after another kAcceptPauseMs.
    if (::epoll_ctl(events_.Get(), EPOLL_CTL_ADD, listen_.Get(), &ev) != 0 && errno != EEXIST) {
        resume_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAcceptPauseMs);
        return;
    }
    paused_ = false;
}

void LocalListener::ArmTimer() {
    // An all-zero time disarms the timer, which is right when no client waits and accepting is not
    // paused.
    itimerspec due{};
    if (!clients_.empty() || paused_) {
        auto earliest = paused_ ? resume_ : clients_.front().end;
        for (const Client& c : clients_) earliest = std::min(earliest, c.end);
        // A deadline already past becomes 1 ms, since zero would disarm the timer and a negative
        // time is invalid. With 2.5 s left, the 2500000000 ns split into 2 s and 500000000 ns.
        const auto left = std::max<std::chrono::nanoseconds>(earliest - std::chrono::steady_clock::now(),
                                                             std::chrono::milliseconds(1));
        due.it_value.tv_sec = static_cast<time_t>(left.count() / 1000000000);
        due.it_value.tv_nsec = static_cast<long>(left.count() % 1000000000);
    }
    ::timerfd_settime(timer_.Get(), 0, &due, nullptr);
}

void LocalListener::ServePending(const Handler& handler, int lineTimeoutMs) {
    if (!listen_.Valid()) return;
    uint64_t expirations;
    // Reading clears the expired timer, which would otherwise keep the epoll set readable. If it
    // has not expired, the read fails at once and that is fine.
    [[maybe_unused]] const ssize_t n = ::read(timer_.Get(), &expirations, sizeof expirations);
    ResumeAcceptingIfDue();
    // New connections: each waits for its own line from now on.
    while (!paused_) {
        UniqueFd client(::accept4(listen_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!client.Valid()) {
            const int error = errno;
            // Interrupted, or the client left before it was accepted: the next one may still be
            // there.
            if (error == EINTR || error == ECONNABORTED) continue;
            if (!OutOfDescriptors(error) || !ConnectionWaiting(listen_.Get())) break;  // none waiting
            // The socket stays readable while one waits: take a descriptor from the oldest
            // client, or stop watching for a while instead of spinning.
            if (clients_.empty()) {
                PauseAccepting(error);
                break;
            }
            if (dropWarnings_.Due())
                DIAG_WARN("cannot accept on %s: %s; dropping the oldest client", path_.c_str(), std::strerror(error));
            DropOldest();
            continue;
        }
        if (clients_.size() >= kMaxClients) DropOldest();
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = client.Get();
        // A client that cannot be watched is not kept, as nothing would report its data.
        if (::epoll_ctl(events_.Get(), EPOLL_CTL_ADD, client.Get(), &ev) != 0) continue;
        clients_.push_back({std::move(client), {},
                            std::chrono::steady_clock::now() + std::chrono::milliseconds(lineTimeoutMs)});
    }
    // What each client has sent so far; a whole line is answered at once.
    std::vector<int> done;
    for (Client& c : clients_) {
        char buffer[512];
        bool finished = false;
        for (;;) {
            const ssize_t got = ::recv(c.fd.Get(), buffer, sizeof buffer, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && errno == EAGAIN) break;
            if (got <= 0) {
                finished = true;  // gone, or an error: no answer
                break;
            }
            c.pending.append(buffer, static_cast<size_t>(got));
            // Stopping at the newline lets a client that sends its line and closes at once still
            // get an answer handled: the end of its stream is not read before the line is served.
            if (c.pending.find('\n') != std::string::npos || c.pending.size() > kMaxLineBytes) break;
        }
        const size_t nl = c.pending.find('\n');
        if (nl != std::string::npos) {
            // One request per connection: text after the first newline goes away with the client.
            // The handler runs inside the walk over clients_, so it must not close this listener
            // or call ServePending on it.
            const std::string request = c.pending.substr(0, nl);
            // A reply line fits the socket's buffer; a client that reads nothing gets a moment.
            WriteAll(c.fd.Get(), handler(request) + '\n',
                     std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
            finished = true;
        } else if (c.pending.size() > kMaxLineBytes || std::chrono::steady_clock::now() >= c.end) {
            finished = true;
        }
        if (finished) done.push_back(c.fd.Get());
    }
    for (const int fd : done) Drop(fd);
    // Clients and deadlines may have changed above, so the timer is set for the earliest one left.
    ArmTimer();
}

void LocalListener::Close() {
    // A second call does nothing, so it cannot remove a socket file that another listener has
    // since made at the same path.
    if (!listen_.Valid()) return;
    // The file first, so no new client finds it; those already queued are refused.
    ::unlink(path_.c_str());
    listen_.Reset();
    clients_.clear();
    events_.Reset();
    timer_.Reset();
    paused_ = false;
}

}  // namespace platform
