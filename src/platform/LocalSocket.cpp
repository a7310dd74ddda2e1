#include "LocalSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "DataFolder.h"
#include "DiagLog.h"

namespace platform {
namespace {

constexpr char kSource[] = "platform\\LocalSocket";

bool IsPrivateDir(const std::filesystem::path& dir) {
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 022) == 0;
}

bool MakePrivateDir(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return IsPrivateDir(dir);
}

bool Address(const std::filesystem::path& path, sockaddr_un& addr) {
    addr = {};
    addr.sun_family = AF_UNIX;
    const std::string& p = path.native();
    if (p.empty() || p.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    return true;
}

class OwnedFd {
public:
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

int MsLeft(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads up to and including '\n' (which is dropped). False on timeout, end or error.
bool ReadLine(int fd, std::string& line, std::chrono::steady_clock::time_point end) {
    line.clear();
    char buffer[512];
    while (line.size() <= kMaxLineBytes) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, MsLeft(end));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        line.append(buffer, static_cast<size_t>(n));
        if (const size_t nl = line.find('\n'); nl != std::string::npos) {
            line.resize(nl);
            return true;
        }
    }
    return false;
}

bool WriteAll(int fd, std::string_view data, std::chrono::steady_clock::time_point end) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            data.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, MsLeft(end)) <= 0) return false;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace

std::filesystem::path PrivateRuntimeDir() {
    return ChooseRuntimeDir(std::getenv("XDG_RUNTIME_DIR"), "/tmp", [] { return ResolveDataFolder(); });
}

std::filesystem::path ChooseRuntimeDir(const char* xdgRuntimeDir, const std::filesystem::path& tmpBase,
                                       const std::function<std::filesystem::path()>& dataFolder) {
    if (xdgRuntimeDir && xdgRuntimeDir[0] == '/' && IsPrivateDir(xdgRuntimeDir)) return xdgRuntimeDir;
    const std::filesystem::path tmp = tmpBase / ("korvane-ruvo-" + std::to_string(::getuid()));
    if (MakePrivateDir(tmp)) return tmp;
    // Anyone can create that name first in a shared /tmp; the data folder is the user's own.
    const std::filesystem::path data = dataFolder ? dataFolder() : std::filesystem::path();
    const std::filesystem::path own = data.empty() ? data : data / "run";
    if (!own.empty() && MakePrivateDir(own)) {
        DIAG_WARN(kSource, "%s is not a private folder of this user; using %s", tmp.c_str(), own.c_str());
        return own;
    }
    DIAG_ERROR(kSource, "no private folder for the instance lock (%s, %s)", tmp.c_str(), own.c_str());
    return {};
}

LocalReply AskLocal(const std::filesystem::path& socket, std::string_view request, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    sockaddr_un addr;
    if (!Address(socket, addr)) return {};
    OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return {};
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // A listener whose queue is full is still there: wait for it as for an answer.
        if (errno != EAGAIN && errno != EINPROGRESS) return {};
        pollfd p{fd.get(), POLLOUT, 0};
        int error = 0;
        socklen_t len = sizeof error;
        if (::poll(&p, 1, MsLeft(end)) <= 0 || ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 ||
            error != 0)
            return {LocalReply::NoAnswer, {}};
    }
    std::string message(request);
    message.push_back('\n');
    LocalReply reply{LocalReply::NoAnswer, {}};
    if (WriteAll(fd.get(), message, end) && ReadLine(fd.get(), reply.line, end)) reply.kind = LocalReply::Answered;
    return reply;
}

bool LocalListener::Listen(const std::filesystem::path& path) {
    Close();
    sockaddr_un addr;
    if (!Address(path, addr)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    ::unlink(path.c_str());
    // Created 0600 from the start: nobody else may connect, not even for a moment.
    const mode_t mask = ::umask(077);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::umask(mask);
    if (!bound || ::listen(fd, 16) != 0) {
        DIAG_ERROR(kSource, "cannot listen on %s: errno %d", path.c_str(), errno);
        ::close(fd);
        return false;
    }
    fd_ = fd;
    path_ = path;
    return true;
}

void LocalListener::ServePending(const Handler& handler, int lineTimeoutMs) {
    while (fd_ >= 0) {
        OwnedFd client(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
        if (client.get() < 0) return;  // none waiting (or an error): back to the owner's loop
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(lineTimeoutMs);
        std::string request;
        if (!ReadLine(client.get(), request, end)) continue;
        WriteAll(client.get(), handler(request) + '\n', end);
    }
}

void LocalListener::Close() {
    if (fd_ < 0) return;
    // The file first, so no new client finds it; those already queued are refused.
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
}

bool FileLock::TryLock(const std::filesystem::path& path) {
    if (fd_ >= 0) return true;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        DIAG_ERROR(kSource, "cannot open %s: errno %d", path.c_str(), errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void FileLock::Unlock() {
    if (fd_ < 0) return;
    ::close(fd_);  // drops the flock
    fd_ = -1;
}

}  // namespace platform
