/*
 * Lets one process per name hold a lock and answer one-line requests from others. Claim takes the
 * lock and then listens; OnConnection accepts clients into idle_, and OnReadable takes a client
 * out once its line is complete and offers the line to the long handler, then to the plain one.
 * Ask is the other side, used by a process that did not get the lock. The serving side runs on the
 * Qt event loop, so a client waits while a handler is busy.
 */
#include "SingleInstance.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QLocalSocket>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "DiagLog.h"
#include "LocalSocket.h"

namespace platform {
namespace {

constexpr int kClientTimeoutMs = 3000;
// OnReadable finds the timer among the socket's children by this name, so no separate map of
// timers is needed.
constexpr char kDropTimerName[] = "korvane-drop-client";

}  // namespace

std::filesystem::path SingleInstance::DefaultRuntimeDir() { return PrivateRuntimeDir(); }

std::filesystem::path SingleInstance::ChooseRuntimeDir(
    const char* xdgRuntimeDir, const std::filesystem::path& tmpBase,
    const std::function<std::filesystem::path()>& dataFolder) {
    return platform::ChooseRuntimeDir(xdgRuntimeDir, tmpBase, dataFolder);
}

SingleInstance::SingleInstance(std::string name, std::filesystem::path runtimeDir)
    : name_(std::move(name)), dir_(std::move(runtimeDir)) {}

SingleInstance::~SingleInstance() { Release(); }

std::filesystem::path SingleInstance::SocketPath(const std::filesystem::path& dir, const std::string& name) {
    return dir / (name + ".sock");
}

std::filesystem::path SingleInstance::SocketPath() const { return SocketPath(dir_, name_); }

// Calling it again while the lock is held changes nothing. The result follows the lock; the
// notifier is set up only when the listener is valid.
bool SingleInstance::Claim() {
    if (lock_.Held()) return true;
    if (name_.empty() || dir_.empty()) return false;
    if (!lock_.TryLock(dir_ / (name_ + ".lock"))) return false;

    // We hold the lock, so a socket file left behind is stale: ListenLocal replaces it.
    // Our own listener rather than QLocalServer, which closes for good on a failed accept.
    listen_ = ListenLocal(SocketPath(), 64);
    if (listen_.Valid()) {
        paused_ = false;
        notifier_ = std::make_unique<QSocketNotifier>(listen_.Get(), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { OnConnection(); });
    }
    return true;
}

// The lock goes last: while it is held no other process can claim the name, so the unlink cannot
// remove a successor's socket file. Clients already accepted are not closed here.
void SingleInstance::Release() {
    if (listen_.Valid()) {
        // The notifier must go before the descriptor it watches is closed.
        notifier_.reset();
        // The file first, so no new client finds it; those already queued are refused.
        ::unlink(SocketPath().c_str());
        listen_.Reset();
    }
    lock_.Unlock();
}

// Sockets delete themselves after disconnecting, which leaves null pointers in idle_. They are
// swept out before counting, so DropOldestIdle can use the front entry without a null check.
size_t SingleInstance::IdleClients() {
    std::erase_if(idle_, [](const QPointer<QLocalSocket>& s) { return s.isNull(); });
    return idle_.size();
}

bool SingleInstance::DropOldestIdle() {
    if (IdleClients() == 0) return false;
    const QPointer<QLocalSocket> oldest = idle_.front();
    idle_.pop_front();
    oldest->abort();  // its descriptor is free at once
    return true;
}

void SingleInstance::OnConnection() {
    // One activation may stand for several queued connections, so the loop accepts until none is
    // left.
    while (listen_.Valid() && !paused_) {
        const int fd = ::accept4(listen_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int error = errno;
            // The call was interrupted, or that client left before it was accepted; the next one
            // may still be fine.
            if (error == EINTR || error == ECONNABORTED) continue;
            // Linux can report a lack of descriptors even with an empty queue, so
            // ConnectionWaiting is asked before a client is dropped for nobody.
            if (!OutOfDescriptors(error) || !ConnectionWaiting(listen_.Get())) return;  // none waiting
            // The socket stays readable while a connection waits: free a descriptor, or stop
            // watching it for a while rather than spin.
            if (DropOldestIdle()) {
                if (dropWarnings_.Due())
                    DIAG_WARN("cannot accept on %s: %s; dropped the oldest client still sending",
                              SocketPath().c_str(), std::strerror(error));
                continue;
            }
            if (pauseWarnings_.Due())
                DIAG_WARN("cannot accept on %s: %s; new clients wait %d ms", SocketPath().c_str(),
                          std::strerror(error), kAcceptPauseMs);
            paused_ = true;
            notifier_->setEnabled(false);
            QTimer::singleShot(kAcceptPauseMs, this, [this] {
                paused_ = false;
                // Release may have run during the pause and taken the notifier away.
                if (!notifier_) return;
                notifier_->setEnabled(true);
                OnConnection();
            });
            return;
        }
        // At 32 idle clients the oldest goes first, so adding the new one brings the count back to
        // 32.
        if (IdleClients() >= kMaxIdleClients) DropOldestIdle();
        auto owned = std::make_unique<QLocalSocket>();
        // Until the socket has taken the descriptor, both are cleaned up here: the descriptor by
        // close, the object by its unique_ptr.
        if (!owned->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
            ::close(fd);
            continue;
        }
        QLocalSocket* socket = owned.release();
        socket->setParent(this);
        idle_.emplace_back(socket);
        QObject::connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadable(socket); });
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A client that never finishes its line is dropped.
        auto* drop = new QTimer(socket);
        drop->setObjectName(QString::fromLatin1(kDropTimerName));
        drop->setSingleShot(true);
        // The timer is a child of the socket, so it disappears with it and cannot fire on a
        // deleted one.
        QObject::connect(drop, &QTimer::timeout, socket, [socket] { socket->abort(); });
        drop->start(kClientTimeoutMs);
    }
}

void SingleInstance::OnReadable(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        // Without a newline the bytes stay buffered in the socket and the next readyRead looks
        // again. 4096 bytes may still wait for their newline; 4097 end the connection.
        if (socket->bytesAvailable() > kMaxRequestBytes) socket->abort();
        return;
    }
    QByteArray request = socket->readLine(kMaxRequestBytes + 1);
    if (request.endsWith('\n')) request.chop(1);
    // Once its line is here, the client can no longer be chosen by DropOldestIdle.
    std::erase_if(idle_, [socket](const QPointer<QLocalSocket>& s) { return s.isNull() || s == socket; });
    // When the long handler declines, the request goes on to the plain handler over the same
    // socket; PendingReply does not own it, so discarding the reply closes nothing.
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
    // Closes only after the pending bytes are written; the disconnected signal then deletes the
    // socket.
    socket->disconnectFromServer();
}

PendingReply::PendingReply(QLocalSocket* socket) : socket_(socket) {}

// The pointer turns null when the socket is deleted, and the state leaves ConnectedState after
// Finish, so a late WriteLine or second Finish does nothing.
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
    // With an empty folder the socket path would be relative to the current directory.
    if (runtimeDir.empty()) return std::nullopt;
    const LocalReply reply = AskLocal(SocketPath(runtimeDir, name), request.toStdString(), timeoutMs);
    if (reply.kind != LocalReply::Answered) return std::nullopt;
    return QByteArray::fromStdString(reply.line);
}

}  // namespace platform
