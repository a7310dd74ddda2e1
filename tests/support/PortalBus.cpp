/*
 * Runs a private dbus-daemon and, on it, the fake portal as a child process, and carries a test's
 * control calls to that portal. The constructor brings up the bus and sets the address and
 * connection name the other methods need. StartPortal may be called again to replace the portal,
 * and destruction takes things down in reverse: portal, connection, daemon.
 */
#include "support/PortalBus.h"

#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <thread>

namespace testsupport {
namespace {

constexpr char kService[] = "org.freedesktop.portal.Desktop";
constexpr int kStartDeadlineMs = 30000;  // a loaded machine starts processes slowly

}  // namespace

// Returning early leaves controlName_ unset, which the destructor checks before disconnecting.
PortalBus::PortalBus() {
    const auto socket = dir_ / "bus";
    daemon_ = ChildProcess({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket.string()},
                           EnvironmentWith(), dir_ / "daemon.log", dir_ / "daemon.log");
    if (!daemon_.Started() || !WaitForPath(socket, std::chrono::milliseconds(kStartDeadlineMs))) return;
    address_ = "unix:path=" + socket.string();
    // Qt keeps connection names per process, so each bus gets its own: "korvane-test-control-0",
    // then "-1" and so on.
    static std::atomic<int> serial{0};
    controlName_ = QStringLiteral("korvane-test-control-%1").arg(serial++);
}

PortalBus::~PortalBus() {
    StopPortal();
    if (!controlName_.isEmpty()) QDBusConnection::disconnectFromBus(controlName_);
    daemon_.Kill();
}

// For a name already connected Qt returns the existing connection, so repeated calls with
// controlName_ share one.
QDBusConnection PortalBus::Connect(const QString& name) const {
    return QDBusConnection::connectToBus(QString::fromStdString(address_), name);
}

bool PortalBus::StartPortal(uint32_t version) {
    StopPortal();
    // Appending keeps the output of earlier portals when a test restarts it.
    portal_.emplace(std::vector<std::string>{KORVANE_FAKE_PORTAL, "--version", std::to_string(version)},
                    EnvironmentWith({"DBUS_SESSION_BUS_ADDRESS=" + address_, "QT_QPA_PLATFORM=offscreen"}),
                    dir_ / "portal.log", dir_ / "portal.log", OutputFile::Append);
    if (!portal_->Started()) return false;
    const QDBusConnection bus = Connect(controlName_);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < kStartDeadlineMs) {
        // The fake portal takes its name after registering its object, so an owned name means
        // calls will be answered.
        if (bus.interface()->isServiceRegistered(QString::fromLatin1(kService))) return true;
        // A zero wait only polls, so a portal that exits early fails at once instead of after the
        // full deadline.
        if (portal_->Wait(std::chrono::milliseconds(0))) return false;  // it gave up
        QThread::msleep(10);
    }
    return false;
}

void PortalBus::StopPortal() {
    if (!portal_) return;
    portal_->Kill();
    portal_.reset();
    // Gone from the bus before this returns: the next start cannot meet the old owner.
    const QDBusConnection bus = Connect(controlName_);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < kStartDeadlineMs && bus.interface()->isServiceRegistered(QString::fromLatin1(kService)))
        QThread::msleep(10);
}

QDBusMessage PortalBus::Control(const QString& method, const QList<QVariant>& args) const {
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService),
                                                       QStringLiteral("/org/freedesktop/portal/desktop"),
                                                       QStringLiteral("invalid.korvane_ruvo.TestPortal"), method);
    call.setArguments(args);
    // Blocks until the portal answers or the deadline passes.
    return Connect(controlName_).call(call, QDBus::Block, kStartDeadlineMs);
}

QStringList PortalBus::Log() const {
    const QDBusMessage reply = Control(QStringLiteral("Log"));
    // value(0) gives an empty list when the reply carries no argument.
    return reply.arguments().value(0).toStringList();
}

std::string PortalBus::PortalOutput() const { return ReadText(dir_ / "portal.log"); }

}  // namespace testsupport
