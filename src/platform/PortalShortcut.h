#pragma once
// One entry of the global shortcuts portal's a(sa{sv}) lists: a shortcut id and its vardict,
// marshalled for QtDBus. The client and the test stand-in share it.

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <string>

namespace platform {

struct PortalShortcut {
    QString id;
    QVariantMap options;
    bool operator==(const PortalShortcut&) const = default;
};
using PortalShortcutList = QList<PortalShortcut>;

// Makes the types known to QtDBus; any thread, any number of times.
void RegisterPortalShortcutTypes();

// A hotkey (modifier flags and Windows virtual key, as HotKeyService.h) in the XDG shortcut
// format the portal takes as preferred_trigger: "KP_1", "CTRL+ALT+a", "LOGO+F5". Empty for a
// key without a keysym name here.
std::string XdgTriggerOf(uint32_t modifiers, uint32_t virtualKey);

}  // namespace platform

QDBusArgument& operator<<(QDBusArgument& arg, const platform::PortalShortcut& s);
const QDBusArgument& operator>>(const QDBusArgument& arg, platform::PortalShortcut& s);

Q_DECLARE_METATYPE(platform::PortalShortcut)

