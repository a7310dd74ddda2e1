#include "SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <cerrno>
#include <cstdlib>

#include "DataFolder.h"
#include "DiagLog.h"

namespace platform {
namespace {

constexpr char kSource[] = "platform\\SingleInstance";
constexpr int kClientTimeoutMs = 3000;
constexpr char kDropTimerName[] = "korvane-drop-client";

// A folder that only this user can write into, so nobody else can answer or squat on
// the socket.
bool IsPrivateDir(const std::filesystem::path& dir) {
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 022) == 0;
}

bool MakePrivateDir(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return IsPrivateDir(dir);
}

}  // namespace

std::filesystem::path SingleInstance::DefaultRuntimeDir() {
    return ChooseRuntimeDir(std::getenv("XDG_RUNTIME_DIR"), "/tmp",
                            [] { return ResolveDataFolder(); });
}

std::filesystem::path SingleInstance::ChooseRuntimeDir(
    const char* xdgRuntimeDir, const std::filesystem::path& tmpBase,
    const std::function<std::filesystem::path()>& dataFolder) {
    if (xdgRuntimeDir && xdgRuntimeDir[0] == '/' && IsPrivateDir(xdgRuntimeDir))
        return xdgRuntimeDir;
    const std::filesystem::path tmp = tmpBase / ("korvane-ruvo-" + std::to_string(::getuid()));
    if (MakePrivateDir(tmp)) return tmp;
    // Anyone can create that name first in a shared /tmp; the data folder is the user's own.
    const std::filesystem::path data = dataFolder ? dataFolder() : std::filesystem::path();
    const std::filesystem::path own = data.empty() ? data : data / "run";
    if (!own.empty() && MakePrivateDir(own)) {
        DIAG_WARN(kSource, "%s is not a private folder of this user; using %s", tmp.c_str(),
                  own.c_str());
        return own;
    }
    DIAG_ERROR(kSource, "no private folder for the instance lock (%s, %s)", tmp.c_str(),
               own.c_str());
    return {};
}

SingleInstance::SingleInstance(std::string name, std::filesystem::path runtimeDir)
    : name_(std::move(name)), dir_(std::move(runtimeDir)) {}

SingleInstance::~SingleInstance() { Release(); }

std::filesystem::path SingleInstance::SocketPath(const std::filesystem::path& dir, const std::string& name) {
    return dir / (name + ".sock");
}

std::filesystem::path SingleInstance::SocketPath() const { return SocketPath(dir_, name_); }

bool SingleInstance::Claim() {
    if (lockFd_ >= 0) return true;
    if (name_.empty() || dir_.empty()) return false;
    const std::filesystem::path lockPath = dir_ / (name_ + ".lock");
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        DIAG_ERROR(kSource, "cannot open %s: errno %d", lockPath.c_str(), errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    lockFd_ = fd;

    // We hold the lock, so a socket file left behind is stale.
    const std::filesystem::path socketPath = SocketPath();
    ::unlink(socketPath.c_str());
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(QString::fromStdString(socketPath.string()))) {
        DIAG_ERROR(kSource, "cannot listen on %s: %s", socketPath.c_str(),
                   server_->errorString().toLocal8Bit().constData());
    } else {
        QObject::connect(server_.get(), &QLocalServer::newConnection, this, [this] { OnConnection(); });
    }
    return true;
}

void SingleInstance::Release() {
    if (server_) {
        server_->close();
        server_.reset();
        ::unlink(SocketPath().c_str());
    }
    if (lockFd_ >= 0) {
        ::close(lockFd_);  // drops the flock
        lockFd_ = -1;
    }
}

void SingleInstance::OnConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        socket->setParent(this);
        QObject::connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadable(socket); });
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A client that never finishes its line is dropped.
        auto* drop = new QTimer(socket);
        drop->setObjectName(QString::fromLatin1(kDropTimerName));
        drop->setSingleShot(true);
        QObject::connect(drop, &QTimer::timeout, socket, [socket] { socket->abort(); });
        drop->start(kClientTimeoutMs);
    }
}

void SingleInstance::OnReadable(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxRequestBytes) socket->abort();
        return;
    }
    QByteArray request = socket->readLine(kMaxRequestBytes + 1);
    if (request.endsWith('\n')) request.chop(1);
    if (longHandler_) {
        auto reply = std::make_shared<PendingReply>(socket);
        if (longHandler_(request, reply)) {
            // Answered later: the connection stays, and one request is all it carries.
            if (auto* drop = socket->findChild<QTimer*>(QString::fromLatin1(kDropTimerName))) drop->stop();
            QObject::disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
            return;
        }
    }
    // The handler may run a loop of its own (a message box); the client may be gone after.
    QPointer<QLocalSocket> guard(socket);
    const QByteArray reply = handler_ ? handler_(request) : QByteArray("ok");
    if (!guard) return;
    socket->write(reply + '\n');
    socket->flush();
    socket->disconnectFromServer();
}

PendingReply::PendingReply(QLocalSocket* socket) : socket_(socket) {}

bool PendingReply::IsOpen() const { return socket_ && socket_->state() == QLocalSocket::ConnectedState; }

void PendingReply::WriteLine(const QByteArray& line) {
    if (!IsOpen()) return;
    socket_->write(line + '\n');
    socket_->flush();
}

void PendingReply::Finish(const QByteArray& line) {
    if (!IsOpen()) return;
    WriteLine(line);
    socket_->disconnectFromServer();
}

std::optional<QByteArray> SingleInstance::Ask(const std::string& name, const std::filesystem::path& runtimeDir,
                                              const QByteArray& request, int timeoutMs) {
    if (runtimeDir.empty()) return std::nullopt;
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(SocketPath(runtimeDir, name).string()));
    if (!socket.waitForConnected(timeoutMs)) return std::nullopt;
    socket.write(request + '\n');
    if (!socket.waitForBytesWritten(timeoutMs)) return std::nullopt;
    QByteArray reply;
    while (!reply.endsWith('\n')) {
        if (!socket.waitForReadyRead(timeoutMs)) break;
        reply += socket.readAll();
    }
    if (!reply.endsWith('\n')) return std::nullopt;
    reply.chop(1);
    return reply;
}

}  // namespace platform
