#include "SingleInstance.h"

#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include "DiagLog.h"
#include "LocalSocket.h"

namespace platform {
namespace {

constexpr int kClientTimeoutMs = 3000;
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

bool SingleInstance::Claim() {
    if (lock_.Held()) return true;
    if (name_.empty() || dir_.empty()) return false;
    if (!lock_.TryLock(dir_ / (name_ + ".lock"))) return false;

    // We hold the lock, so a socket file left behind is stale.
    const std::filesystem::path socketPath = SocketPath();
    ::unlink(socketPath.c_str());
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(QString::fromStdString(socketPath.string()))) {
        DIAG_ERROR("cannot listen on %s: %s", socketPath.c_str(),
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
    lock_.Unlock();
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
    const LocalReply reply = AskLocal(SocketPath(runtimeDir, name), request.toStdString(), timeoutMs);
    if (reply.kind != LocalReply::Answered) return std::nullopt;
    return QByteArray::fromStdString(reply.line);
}

}  // namespace platform
