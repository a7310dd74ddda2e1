#pragma once
// One running copy per user: the first start holds an flock()ed lock file and listens on a
// local socket of the same name; a later start finds the lock taken, sends its request
// (such as "show") over the socket and exits. Both live in a private runtime folder
// ($XDG_RUNTIME_DIR, or /tmp/korvane-ruvo-<uid> made 0700 and checked to be ours).

#include <QByteArray>
#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "LocalSocket.h"

class QLocalServer;
class QLocalSocket;

namespace platform {

class SingleInstance : public QObject {
public:
    // Gets one request line (without its newline), returns the reply line.
    using Handler = std::function<QByteArray(const QByteArray& request)>;

    static constexpr int kMaxRequestBytes = 4096;

    explicit SingleInstance(std::string name, std::filesystem::path runtimeDir = DefaultRuntimeDir());
    ~SingleInstance() override;

    // True when this process now holds the lock and listens for requests. False when another
    // process holds it, or when the lock cannot be made at all.
    bool Claim();
    bool IsHeld() const { return lock_.Held(); }
    void Release();

    void SetHandler(Handler handler) { handler_ = std::move(handler); }

    // Sends one request line to the running instance and waits for its reply line.
    // None when nobody answers within the timeout.
    static std::optional<QByteArray> Ask(const std::string& name, const std::filesystem::path& runtimeDir,
                                         const QByteArray& request, int timeoutMs = 2000);

    // Empty when no private folder can be had.
    static std::filesystem::path DefaultRuntimeDir();

    std::filesystem::path SocketPath() const;
    static std::filesystem::path SocketPath(const std::filesystem::path& dir, const std::string& name);

private:
    void OnConnection();
    void OnReadable(QLocalSocket* socket);

    std::string name_;
    std::filesystem::path dir_;
    FileLock lock_;
    std::unique_ptr<QLocalServer> server_;
    Handler handler_;
};

}  // namespace platform
