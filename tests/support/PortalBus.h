#pragma once
// A private session bus (dbus-daemon) for one test, and on it the stand-in portal
// (FakePortalMain.cpp), started and stopped at will: a portal that goes away and comes back.
// Control() calls the stand-in's test interface.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QStringList>
#include <QVariant>
#include <optional>
#include <string>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

namespace testsupport {

class PortalBus {
public:
    PortalBus();  // starts the bus; Running() tells whether it came up
    ~PortalBus();
    PortalBus(const PortalBus&) = delete;
    PortalBus& operator=(const PortalBus&) = delete;

    bool Running() const { return !address_.empty(); }
    const std::string& Address() const { return address_; }
    // A connection of the program under test (its own name: several may live at once).
    QDBusConnection Connect(const QString& name) const;

    // The stand-in portal with GlobalShortcuts `version`; true once it owns its name.
    bool StartPortal(uint32_t version);
    void StopPortal();
    // Calls the stand-in's test interface; the reply (an error reply when it failed).
    QDBusMessage Control(const QString& method, const QList<QVariant>& args = {}) const;
    QStringList Log() const;
    // The stand-in's output, for a failing test's message.
    std::string PortalOutput() const;

private:
    TempDir dir_;
    ChildProcess daemon_;
    std::optional<ChildProcess> portal_;
    std::string address_;
    QString controlName_;
};

}  // namespace testsupport
