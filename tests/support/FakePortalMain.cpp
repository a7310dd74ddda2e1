// A stand-in for the desktop portal's GlobalShortcuts (version 1 or 2, "--version N") and the
// host Registry, on the session bus of its environment (a test's private bus). It answers as
// the interface describes: a Request per call, its Response on the path the handle token
// gives. Tests steer and read it through invalid.korvane_ruvo.TestPortal on the same object:
//   Log() -> as         every call, in order ("Register APPID", "CreateSession TOKEN",
//                       "BindShortcuts SESSION id|description|trigger;...", "Close SESSION",
//                       "ConfigureShortcuts SESSION PARENT")
//   SetBindResponse(u)  the response code BindShortcuts gets (0 granted, 1 cancelled, 2 other)
//   SetSilent(b)        requests get their handle but never a Response
//   Activate(s)         Activated (and Deactivated) for the id in the last bound session
//   ChangeTrigger(s, s) ShortcutsChanged with a new trigger description for one id
//   SetNoTrigger(s)     later binds give that id no trigger description (a key the desktop holds)
//   Withdraw(s)         ShortcutsChanged without that id
// Trigger descriptions are "desk:" and the preferred trigger, so a test can tell them apart.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/PortalShortcut.h"

namespace {

using platform::PortalShortcut;
using platform::PortalShortcutList;

constexpr char kPath[] = "/org/freedesktop/portal/desktop";
constexpr char kShortcuts[] = "org.freedesktop.portal.GlobalShortcuts";
constexpr char kControl[] = "invalid.korvane_ruvo.TestPortal";

// One object serves every path under kPath. Only its version is fixed at construction; the log,
// the last granted bind and the steering flags change as calls arrive, so the order of a test's
// calls matters.
class FakePortal final : public QDBusVirtualObject {
public:
    explicit FakePortal(uint32_t version) : version_(version) {}

    QString introspect(const QString&) const override { return {}; }

    // Returning true claims the message before it has been looked at, so QtDBus sends no answer of
    // its own and Handle owes the caller a reply or an error. The message and connection are
    // captured by value because the queued call runs after this function has returned.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Whatever thread QtDBus calls from, the state lives on the main thread.
        QMetaObject::invokeMethod(qApp, [this, message, connection] { Handle(message, connection); },
                                  Qt::QueuedConnection);
        return true;
    }

private:
    // The path follows from the caller's unique bus name and its token, so a client can work it
    // out and listen for the Response before it makes the call. Sender ":1.42" with handle_token
    // "t7" gives ".../request/1_42/t7".
    static QString RequestPath(const QDBusMessage& m, const QVariantMap& options) {
        QString sender = m.service();
        sender.remove(QLatin1Char(':'));
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
            .arg(sender, options.value(QStringLiteral("handle_token")).toString());
    }

    // Sends the outcome as a signal from the request's own path. Callers send the method reply
    // first, so the client gets its handle before the Response. With silent_ set the request
    // simply stays open.
    void Respond(QDBusConnection bus, const QString& request, uint32_t code, const QVariantMap& results) {
        if (silent_) return;
        QDBusMessage signal = QDBusMessage::createSignal(request, "org.freedesktop.portal.Request", "Response");
        signal << code << results;
        bus.send(signal);
    }

    // A dictionary argument arrives from the bus still packed as a QDBusArgument, which qdbus_cast
    // unpacks.
    static QVariantMap Options(const QVariant& v) { return qdbus_cast<QVariantMap>(v); }

    // Dispatches on interface and member. Each handled call is answered once and returns; whatever
    // matches no branch, such as ConfigureShortcuts at version 1, falls through to the
    // UnknownMethod error at the end.
    void Handle(const QDBusMessage& m, QDBusConnection bus) {
        const QString iface = m.interface(), member = m.member();
        const QList<QVariant> a = m.arguments();
        auto reply = [&](const QList<QVariant>& out = {}) {
            QDBusMessage r = m.createReply(out);
            bus.send(r);
        };
        if (iface == QLatin1String("org.freedesktop.DBus.Properties") && member == QLatin1String("Get")) {
            // Properties.Get returns a variant, hence the QDBusVariant around the number; without
            // it the reply would have the wrong signature.
            if (a.value(0).toString() == QLatin1String(kShortcuts) && a.value(1).toString() == QLatin1String("version"))
                reply({QVariant::fromValue(QDBusVariant(QVariant::fromValue(version_)))});
            else
                bus.send(m.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("no such property")));
            return;
        }
        if (iface == QLatin1String("org.freedesktop.host.portal.Registry") && member == QLatin1String("Register")) {
            log_ << QStringLiteral("Register ") + a.value(0).toString();
            reply();
            return;
        }
        // The session is named by the object path the call was made on, not by an argument. Such
        // calls arrive here because the object is registered with SubPath.
        if (iface == QLatin1String("org.freedesktop.portal.Session") && member == QLatin1String("Close")) {
            log_ << QStringLiteral("Close ") + m.path();
            reply();
            return;
        }
        if (iface == QLatin1String(kShortcuts)) {
            if (member == QLatin1String("CreateSession")) {
                const QVariantMap options = Options(a.value(0));
                const QString request = RequestPath(m, options);
                // Section -2 of the request path is the sender part: ".../request/1_42/t7" gives
                // "1_42", so session_handle_token "s1" makes ".../session/1_42/s1".
                const QString session = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                                            .arg(request.section(QLatin1Char('/'), -2, -2),
                                                 options.value(QStringLiteral("session_handle_token")).toString());
                // The log gets the request's token, not the session's.
                log_ << QStringLiteral("CreateSession ") + options.value(QStringLiteral("handle_token")).toString();
                reply({QVariant::fromValue(QDBusObjectPath(request))});
                Respond(bus, request, 0, {{QStringLiteral("session_handle"), session}});
                return;
            }
            if (member == QLatin1String("BindShortcuts")) {
                const QString session = a.value(0).value<QDBusObjectPath>().path();
                const auto list = qdbus_cast<PortalShortcutList>(a.value(1));
                // The options are the fourth argument; the third, the parent window, is not used
                // here.
                const QString request = RequestPath(m, Options(a.value(3)));
                QStringList entries;
                PortalShortcutList bound;
                // Builds two views of the request in step: entries for the log, with the trigger
                // as the client asked for it, and bound for the answer, with the trigger as the
                // desktop would describe it.
                for (const PortalShortcut& s : list) {
                    const QString trigger = s.options.value(QStringLiteral("preferred_trigger")).toString();
                    entries << s.id + QLatin1Char('|') + s.options.value(QStringLiteral("description")).toString() +
                                   QLatin1Char('|') + trigger;
                    // A preferred trigger "CTRL+F1" comes back as "desk:CTRL+F1". The description
                    // is empty when the client asked for no trigger or the id is in noTrigger_;
                    // the log entry still shows the requested trigger in the second case.
                    bound.push_back({s.id,
                                     {{QStringLiteral("description"), s.options.value(QStringLiteral("description"))},
                                      {QStringLiteral("trigger_description"),
                                       trigger.isEmpty() || noTrigger_.contains(s.id) ? QString()
                                                                                      : QStringLiteral("desk:") + trigger}}});
                }
                // Logged whatever the outcome, so refused and silent binds show too. The
                // two-argument arg() substitutes in one pass, so a "%1" inside a description is
                // left as it is.
                log_ << QStringLiteral("BindShortcuts %1 %2").arg(session, entries.join(QLatin1Char(';')));
                reply({QVariant::fromValue(QDBusObjectPath(request))});
                // A refused bind leaves the previous session and list in place for later control
                // calls. A granted one is stored even when silent_ holds back its Response.
                if (bindResponse_ == 0) {
                    session_ = session;
                    bound_ = bound;
                }
                Respond(bus, request, bindResponse_,
                        bindResponse_ == 0 ? QVariantMap{{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}}
                                           : QVariantMap{});
                return;
            }
            if (member == QLatin1String("ConfigureShortcuts") && version_ >= 2) {
                // The parent is quoted, so an empty one shows as "" at the end of the entry.
                log_ << QStringLiteral("ConfigureShortcuts %1 \"%2\"")
                            .arg(a.value(0).value<QDBusObjectPath>().path(), a.value(1).toString());
                reply();
                return;
            }
        }
        // The test's side channel. These calls are not logged themselves, so Log returns only what
        // the client under test did.
        if (iface == QLatin1String(kControl)) {
            if (member == QLatin1String("Log")) {
                reply({log_});
            } else if (member == QLatin1String("SetBindResponse")) {
                // Holds for later binds until it is set again.
                bindResponse_ = a.value(0).toUInt();
                reply();
            } else if (member == QLatin1String("SetSilent")) {
                silent_ = a.value(0).toBool();
                reply();
            } else if (member == QLatin1String("Activate") || member == QLatin1String("Deactivate")) {
                // Adding "d" turns the control method's name into the signal's: Activate sends
                // Activated, Deactivate sends Deactivated. The id is passed on without a check
                // against bound_. The signal goes out before the reply, so it is already sent when
                // the control call returns.
                QDBusMessage signal = QDBusMessage::createSignal(kPath, kShortcuts, member + QLatin1String("d"));
                signal << QVariant::fromValue(QDBusObjectPath(session_)) << a.value(0).toString()
                       << QVariant::fromValue(qulonglong(1234)) << QVariantMap();
                bus.send(signal);
                reply();
            } else if (member == QLatin1String("SetNoTrigger")) {
                // Ids add up and are not removed. Shortcuts already in bound_ keep their
                // description until the next bind.
                noTrigger_ << a.value(0).toString();
                reply();
            } else if (member == QLatin1String("ChangeTrigger") || member == QLatin1String("Withdraw")) {
                const QString id = a.value(0).toString();
                // Withdraw removes the id first, so the loop below finds nothing to change and the
                // absent second argument does no harm. An unknown id leaves the list as it was,
                // but the signal is still sent.
                if (member == QLatin1String("Withdraw"))
                    bound_.removeIf([&](const PortalShortcut& s) { return s.id == id; });
                for (PortalShortcut& s : bound_)
                    if (s.id == id) s.options.insert(QStringLiteral("trigger_description"), a.value(1).toString());
                QDBusMessage signal = QDBusMessage::createSignal(kPath, kShortcuts, "ShortcutsChanged");
                // The signal carries the whole current list, not just the shortcut that changed.
                signal << QVariant::fromValue(QDBusObjectPath(session_)) << QVariant::fromValue(bound_);
                bus.send(signal);
                reply();
            } else {
                bus.send(m.createErrorReply(QDBusError::UnknownMethod, member));
            }
            return;
        }
        bus.send(m.createErrorReply(QDBusError::UnknownMethod, iface + QLatin1Char('.') + member));
    }

    uint32_t version_;
    QStringList log_;
    uint32_t bindResponse_ = 0;
    bool silent_ = false;
    // "/" is a valid object path, which a signal needs even before the first granted bind.
    QString session_ = QStringLiteral("/");
    // The shortcuts of the last granted bind, as later edited by ChangeTrigger and Withdraw.
    PortalShortcutList bound_;
    QStringList noTrigger_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    uint32_t version = 1;
    // Stopping one short of the end keeps argv[i + 1] a real argument, so a trailing "--version"
    // is ignored. If the option is repeated, the last one counts.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--version") == 0) version = static_cast<uint32_t>(std::atoi(argv[i + 1]));
    // QtDBus can marshal the shortcut list only once its type is registered, so this comes before
    // any call can arrive.
    platform::RegisterPortalShortcutTypes();
    QDBusConnection bus = QDBusConnection::sessionBus();
    FakePortal portal(version);
    // SubPath also routes paths below kPath here, which Close on a session path depends on.
    if (!bus.registerVirtualObject(kPath, &portal, QDBusConnection::SubPath)) {
        std::fprintf(stderr, "fake portal: cannot register the object\n");
        return 1;
    }
    // The name last: once it is owned, everything answers.
    if (!bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        // Exiting here lets a parent that waits for the name see at once that it will not come.
        std::fprintf(stderr, "fake portal: cannot own the name\n");
        return 1;
    }
    return app.exec();
}
