/*
 * Binds global hotkeys through the desktop portal over D-Bus and hands them to a fallback service
 * when the portal fails. keys_ holds the wanted keys whichever way is in force; on the portal a
 * change queues Sync, which closes the old session and goes through RegisterApp (once per portal
 * instance), CreateSession and Bind, each continuing from the other's reply. busy_ keeps one such
 * chain in flight and dirty_ remembers a change that came meanwhile. Asynchronous steps of the
 * chain capture generation_, and Fail steps it, so late answers are dropped. Presses return as
 * Activated signals and reach the sink by way of idOf_.
 */
#include "PortalHotKeyService.h"

#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <filesystem>

#include "DiagLog.h"
#include "PortalSignalRelay.h"

namespace platform {
namespace {

constexpr char kRequestInterface[] = "org.freedesktop.portal.Request";
constexpr char kSessionInterface[] = "org.freedesktop.portal.Session";
constexpr char kRegistryInterface[] = "org.freedesktop.host.portal.Registry";
constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";
// What SLOT(Deliver(QDBusMessage)) gives, usable where the macro is not a constant.
constexpr char kRelaySlot[] = "1Deliver(QDBusMessage)";

// Inside Flatpak the portal knows the application already.
bool Sandboxed() {
    // With an error_code the check answers false on an unreadable path instead of throwing.
    std::error_code ec;
    return std::filesystem::exists("/.flatpak-info", ec);
}

// Session handles may arrive as a D-Bus object path or as a plain string, and both must compare
// equal to session_. A missing value gives an empty string, which CreateSession treats as a
// failure.
QString PathOf(const QVariant& v) {
    if (v.canConvert<QDBusObjectPath>() && v.userType() == qMetaTypeId<QDBusObjectPath>())
        return v.value<QDBusObjectPath>().path();
    return v.toString();
}

}  // namespace

// Blocks the caller for up to kReplyTimeoutMs. A returned version is never 0; `why` may be null
// and is written only on failure.
std::optional<uint32_t> CPortalHotKeyService::ProbeVersion(const QDBusConnection& bus, std::string* why) {
    auto fail = [why](std::string text) -> std::optional<uint32_t> {
        if (why) *why = std::move(text);
        return std::nullopt;
    };
    if (!bus.isConnected()) return fail("no session bus");
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPropertiesInterface, "Get");
    call << QString::fromLatin1(kGlobalShortcutsInterface) << QStringLiteral("version");
    const QDBusMessage reply = bus.call(call, QDBus::Block, kReplyTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return fail("the session bus has no GlobalShortcuts portal (" + reply.errorName().toStdString() + ")");
    // Properties.Get wraps the value in a variant, hence the two steps of unwrapping. Anything
    // that is not a number becomes 0 and is refused below.
    const uint32_t version = reply.arguments().constFirst().value<QDBusVariant>().variant().toUInt();
    if (version == 0) return fail("the GlobalShortcuts portal gives no version");
    return version;
}

CPortalHotKeyService::CPortalHotKeyService(QDBusConnection bus, uint32_t version, std::string appId,
                                           FallbackFactory fallback)
    : bus_(std::move(bus)), version_(version), appId_(std::move(appId)), makeFallback_(std::move(fallback)) {
    RegisterPortalShortcutTypes();
    // Signals of the portal's object: the user pressed a shortcut, or changed its key.
    signalRelay_ = new CPortalSignalRelay(
        [this](const QDBusMessage& msg) {
            if (msg.member() == QLatin1String("Activated")) OnActivated(msg);
            else if (msg.member() == QLatin1String("ShortcutsChanged")) OnShortcutsChanged(msg);
        },
        this);
    // These two subscriptions outlive single sessions: the signals carry the session handle, and
    // the handlers compare it with session_.
    bus_.connect(kPortalService, kPortalPath, kGlobalShortcutsInterface, "Activated", signalRelay_, kRelaySlot);
    bus_.connect(kPortalService, kPortalPath, kGlobalShortcutsInterface, "ShortcutsChanged", signalRelay_, kRelaySlot);
    // An owner change covers the portal leaving, arriving and restarting; OnOwnerChanged tells
    // them apart by which name is empty.
    watcher_ = new QDBusServiceWatcher(kPortalService, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    QObject::connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
                     [this](const QString&, const QString& oldOwner, const QString& newOwner) {
                         OnOwnerChanged(oldOwner, newOwner);
                     });
}

CPortalHotKeyService::~CPortalHotKeyService() {
    ++generation_;
    // Must precede CloseSession, which would otherwise report lost triggers to the sink during
    // destruction.
    changeSink_ = {};
    if (way_ == HotKeyWay::Portal) CloseSession();
}

// The key is stored before the way is looked at, so it is kept even when the answer is false, and
// a later Fail or ComeBack picks it up. On the portal, true means only that a binding is queued. A
// virtualKey of 0 is a shortcut without a key: the portal takes it, the X11 way refuses it.
bool CPortalHotKeyService::RegisterHotKey(int32_t id, uint32_t modifiers, uint32_t virtualKey) {
    if (id < 0 || id > kHotKeyMaxId || virtualKey > 0xFFFF) return false;
    keys_[id] = {modifiers, virtualKey};
    switch (way_) {
        case HotKeyWay::Portal:
            SyncLater();
            return true;
        case HotKeyWay::X11:
            // Fail chooses X11 only together with a non-null fallback_, and this call relies on
            // that.
            return virtualKey != 0 && fallback_->RegisterHotKey(id, modifiers, virtualKey);
        case HotKeyWay::None:
            return false;
    }
    return false;
}

HotKeyRefusal CPortalHotKeyService::LastRefusal() const {
    if (way_ == HotKeyWay::X11) return fallback_->LastRefusal();
    return way_ == HotKeyWay::Portal ? HotKeyRefusal::None : HotKeyRefusal::Unavailable;
}

bool CPortalHotKeyService::UnregisterHotKey(int32_t id) {
    const auto it = keys_.find(id);
    if (it == keys_.end()) return false;
    const Key key = it->second;
    keys_.erase(it);
    switch (way_) {
        case HotKeyWay::Portal:
            SyncLater();
            return true;
        case HotKeyWay::X11:
            // A keyless entry was never passed to the fallback, so there is nothing to release
            // there.
            return key.virtualKey == 0 || fallback_->UnregisterHotKey(id);
        case HotKeyWay::None:
            return true;
    }
    return true;
}

void CPortalHotKeyService::SetPressSink(PressSink sink) {
    // The sink is kept here as well, since a fallback made later by Fail needs it.
    sink_ = std::move(sink);
    if (fallback_) fallback_->SetPressSink(sink_);
}

// Looks idOf_ up backwards, from hotkey id to portal id. Empty stands for several cases: not on
// the portal, not bound yet, or bound without a trigger.
std::string CPortalHotKeyService::TriggerText(int32_t id) const {
    if (way_ != HotKeyWay::Portal) return {};
    for (const auto& [portalId, hotKeyId] : idOf_) {
        if (hotKeyId != id) continue;
        const auto it = triggers_.find(portalId);
        return it == triggers_.end() ? std::string() : it->second.toStdString();
    }
    return {};
}

// ConfigureShortcuts exists from version 2 of the interface, and it needs a session with bound
// shortcuts.
bool CPortalHotKeyService::CanConfigure() const { return way_ == HotKeyWay::Portal && version_ >= 2 && bound_; }

void CPortalHotKeyService::Configure() {
    if (!CanConfigure()) return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kGlobalShortcutsInterface, "ConfigureShortcuts");
    call << QVariant::fromValue(QDBusObjectPath(session_)) << QString() << QVariantMap();
    auto* watch = new QDBusPendingCallWatcher(bus_.asyncCall(call, kReplyTimeoutMs), this);
    QObject::connect(watch, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher* w) {
        if (w->isError())
            DIAG_WARN("the desktop's shortcut settings did not open: %s", qUtf8Printable(w->error().message()));
        w->deleteLater();
    });
}

// Builds the list for BindShortcuts from keys_. `ids` gets the hotkey ids in the same order, so
// entry i of one belongs to entry i of the other; Bind depends on this. With no name from namer_,
// id 7 becomes portal id "7" with description "7".
PortalShortcutList CPortalHotKeyService::Wanted(std::vector<int32_t>* ids) const {
    PortalShortcutList list;
    if (ids) ids->clear();
    for (const auto& [id, key] : keys_) {
        const ShortcutName name = namer_ ? namer_(id) : ShortcutName{};
        const QString portalId = name.id.empty() ? QString::number(id) : QString::fromStdString(name.id);
        QVariantMap options;
        options.insert(QStringLiteral("description"),
                       name.description.empty() ? portalId : QString::fromStdString(name.description));
        // A keyless entry, or a key that XdgTriggerOf cannot express, is still bound, only without
        // a suggested trigger.
        if (key.virtualKey != 0)
            if (const std::string trigger = XdgTriggerOf(key.modifiers, key.virtualKey); !trigger.empty())
                options.insert(QStringLiteral("preferred_trigger"), QString::fromStdString(trigger));
        list.push_back({portalId, options});
        if (ids) ids->push_back(id);
    }
    return list;
}

void CPortalHotKeyService::SyncLater() {
    // Registering a whole table comes one key at a time: it becomes one binding.
    if (syncPosted_) return;
    syncPosted_ = true;
    QMetaObject::invokeMethod(this, [this] {
        // Cleared before Sync runs, so a change made from within Sync posts a new call instead of
        // being lost.
        syncPosted_ = false;
        Sync();
    }, Qt::QueuedConnection);
}

// Compares the wanted set with the bound one and starts a new session when they differ. Runs from
// the event loop through SyncLater, or straight from Bind when dirty_ was set.
void CPortalHotKeyService::Sync() {
    if (way_ != HotKeyWay::Portal) return;
    if (busy_) {
        // The running chain already carries its own list; Bind calls Sync again once it is
        // through.
        dirty_ = true;
        return;
    }
    std::vector<int32_t> ids;
    const PortalShortcutList wanted = Wanted(&ids);
    // Rebinding an equal set would close a working session for nothing. With no keys and nothing
    // bound, both lists are empty and there is nothing to do.
    if (wanted == boundList_ && (bound_ || wanted.isEmpty())) return;
    // A session binds once: a new set is a new session.
    CloseSession();
    if (wanted.isEmpty()) return;
    busy_ = true;
    // A snapshot: keys_ may change while the replies are awaited, and Bind must record what was
    // really sent.
    pending_ = wanted;
    pendingIds_ = std::move(ids);
    if (!registered_) RegisterApp();
    else CreateSession();
}

void CPortalHotKeyService::RegisterApp() {
    // Set before the reply and left set on an error, so registration is tried once per portal
    // instance; ComeBack clears it.
    registered_ = true;
    if (Sandboxed()) {
        CreateSession();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kRegistryInterface, "Register");
    call << QString::fromStdString(appId_) << QVariantMap();
    auto* watch = new QDBusPendingCallWatcher(bus_.asyncCall(call, kReplyTimeoutMs), this);
    const uint64_t generation = generation_;
    QObject::connect(watch, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // Older portals have no registry: they take the application from elsewhere.
        if (w->isError())
            DIAG_INFO("the portal did not register the application id %s (%s); going on without it", appId_.c_str(),
                      qUtf8Printable(w->error().name()));
        // If Fail ran while the reply was on its way, this chain is over and must not open a
        // session.
        if (generation == generation_) CreateSession();
    });
}

// Works out the object path on which the portal will answer, so that Request can subscribe in
// advance. A bus name of ":1.42" with token "t3" gives
// "/org/freedesktop/portal/desktop/request/1_42/t3".
QString CPortalHotKeyService::RequestPath(const QString& token) const {
    QString sender = bus_.baseService();
    sender.remove(QLatin1Char(':'));
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

// Makes a portal call whose result comes later as a Response signal. `done` runs at most once, and
// only while the generation is unchanged; it gets non-zero codes too and must handle them. A
// refused call or a timeout goes to Fail instead.
void CPortalHotKeyService::Request(const QString& method, QList<QVariant> args, QVariantMap options,
                                   ResponseFn done) {
    const QString token = QStringLiteral("korvane%1").arg(++tokens_);
    options.insert(QStringLiteral("handle_token"), token);
    const uint64_t generation = generation_;
    struct Pending {
        QStringList paths;
        bool over = false;
    };
    // Shared by the three ways a request can end: response, timeout and call error. The first to
    // arrive sets `over`, and the others then do nothing.
    auto pending = std::make_shared<Pending>();
    // Owns the timer and the call watcher, so deleting the relay ends them both. Its handler is
    // set further down because that handler itself refers to the relay.
    auto* relay = new CPortalSignalRelay(nullptr, this);
    auto* timer = new QTimer(relay);
    const QPointer<CPortalSignalRelay> guard(relay);
    auto finish = [this, pending, guard] {
        if (pending->over) return false;
        pending->over = true;
        for (const QString& path : pending->paths)
            bus_.disconnect(kPortalService, path, kRequestInterface, "Response", guard.data(), kRelaySlot);
        // Deferred, since finish may be running inside the relay's own handler.
        if (guard) guard->deleteLater();
        return true;
    };
    auto listen = [this, pending, relay](const QString& path) {
        if (pending->paths.contains(path)) return;
        pending->paths << path;
        bus_.connect(kPortalService, path, kRequestInterface, "Response", relay, kRelaySlot);
    };
    // Subscribed before the call: the answer may come before the call returns.
    relay->SetHandler([this, finish, done, generation](const QDBusMessage& msg) {
        // finish() stands first in the test so that an outdated answer still unsubscribes and
        // frees the relay.
        if (!finish() || generation != generation_) return;
        const QList<QVariant> a = msg.arguments();
        const uint32_t code = a.value(0).toUInt();
        done(code, a.size() > 1 ? qdbus_cast<QVariantMap>(a.at(1)) : QVariantMap());
    });
    listen(RequestPath(token));
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);  // a coarse one may give up 5% early
    QObject::connect(timer, &QTimer::timeout, this, [this, finish, method, generation] {
        if (!finish() || generation != generation_) return;
        Fail("did not answer " + method.toStdString() + " within 5 s");
    });
    // Started before the call, so the limit covers the whole wait for the Response, not just the
    // return of the call.
    timer->start(kReplyTimeoutMs);

    // Portal methods take the options map as their last argument, so callers pass it apart from
    // `args`.
    args << options;
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kGlobalShortcutsInterface, method);
    call.setArguments(args);
    auto* watch = new QDBusPendingCallWatcher(bus_.asyncCall(call, kReplyTimeoutMs), relay);
    QObject::connect(watch, &QDBusPendingCallWatcher::finished, relay,
                     [this, finish, listen, method, generation](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         if (w->isError()) {
                             if (!finish() || generation != generation_) return;
                             Fail("refused " + method.toStdString() + ": " + w->error().message().toStdString());
                             return;
                         }
                         // Portals before the handle token was honoured answer on a path of their own.
                         const QDBusPendingReply<QDBusObjectPath> reply(*w);
                         const QString handle = reply.argumentAt<0>().path();
                         // When the handle is the path worked out beforehand, `listen` sees it in
                         // the list and does not subscribe twice.
                         if (!handle.isEmpty()) listen(handle);
                     });
}

void CPortalHotKeyService::CreateSession() {
    QVariantMap options;
    // Request steps tokens_ before using it, so both tokens get the same number: with tokens_ at
    // 4, each ends in 5.
    options.insert(QStringLiteral("session_handle_token"), QStringLiteral("korvane_session%1").arg(tokens_ + 1));
    Request(QStringLiteral("CreateSession"), {}, options, [this](uint32_t code, const QVariantMap& results) {
        const QString handle = PathOf(results.value(QStringLiteral("session_handle")));
        if (code != 0 || handle.isEmpty()) {
            Fail("refused to create a session (response " + std::to_string(code) + ")");
            return;
        }
        // Bind reads session_, so it must be set first.
        session_ = handle;
        Bind();
    });
}

// True only for a key that was asked for and bound but got no trigger from the desktop. An id
// added since the last binding is not in idOf_ yet and gives false.
bool CPortalHotKeyService::Untriggered(int32_t id) const {
    if (way_ != HotKeyWay::Portal || !bound_) return false;
    const auto key = keys_.find(id);
    if (key == keys_.end() || key->second.virtualKey == 0) return false;  // keyless: the user picks one there
    for (const auto& [portalId, hotKeyId] : idOf_)
        if (hotKeyId == id) return TriggerText(id).empty();
    return false;
}

// Sends the snapshot taken by Sync and, on success, makes it the bound state. An empty trigger in
// the reply is no failure; Untriggered reports it.
void CPortalHotKeyService::Bind() {
    const QList<QVariant> args{QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(pending_),
                               QString()};
    Request(QStringLiteral("BindShortcuts"), args, {}, [this](uint32_t code, const QVariantMap& results) {
        if (code != 0) {
            Fail("refused to bind the shortcuts (response " + std::to_string(code) + ")");
            return;
        }
        bound_ = true;
        boundList_ = pending_;
        idOf_.clear();
        for (qsizetype i = 0; i < boundList_.size() && i < static_cast<qsizetype>(pendingIds_.size()); ++i)
            idOf_[boundList_[i].id] = pendingIds_[static_cast<size_t>(i)];
        triggers_.clear();
        TakeTriggers(qdbus_cast<PortalShortcutList>(results.value(QStringLiteral("shortcuts"))));
        // Must be cleared before Sync below, which would otherwise just set dirty_ again and
        // return.
        busy_ = false;
        if (dirty_) {
            dirty_ = false;
            Sync();
        }
    });
}

// Drops all state of the session, and may be called with none open. The Close call expects no
// reply, so this does not wait for the portal.
void CPortalHotKeyService::CloseSession() {
    // Taken before the clearing, while the sink is told after it, so a sink that asks for
    // TriggerText sees the new, empty state.
    const bool hadTriggers = !triggers_.empty();
    if (!session_.isEmpty()) {
        const QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, session_, kSessionInterface, "Close");
        bus_.call(call, QDBus::NoBlock);
    }
    session_.clear();
    bound_ = false;
    boundList_.clear();
    idOf_.clear();
    triggers_.clear();
    if (hadTriggers) Tell(HotKeyChange::Triggers);
}

// Adds to triggers_ without clearing, so callers empty it first. A shortcut without a description
// is stored with empty text. The sink is told even when the list is empty.
void CPortalHotKeyService::TakeTriggers(const PortalShortcutList& shortcuts) {
    for (const PortalShortcut& s : shortcuts)
        triggers_[s.id] = s.options.value(QStringLiteral("trigger_description")).toString();
    Tell(HotKeyChange::Triggers);
}

// Leaves the portal for the fallback, or for no hotkeys when none can be made. `why` completes a
// sentence that begins with the portal as its subject, such as "went away".
void CPortalHotKeyService::Fail(const std::string& why) {
    // Comes first, so that answers still under way for the failed chain are ignored.
    ++generation_;
    busy_ = false;
    dirty_ = false;
    if (way_ != HotKeyWay::Portal) return;
    CloseSession();
    fallback_ = makeFallback_ ? makeFallback_() : nullptr;
    way_ = fallback_ ? HotKeyWay::X11 : HotKeyWay::None;
    if (fallback_) {
        DIAG_ERROR("the desktop's global shortcuts portal %s; hotkeys go through X11 key grabs instead", why.c_str());
        // The new fallback knows nothing yet: it gets the sink and then every key from keys_,
        // except keyless ones, which have nothing to grab.
        fallback_->SetPressSink(sink_);
        for (const auto& [id, key] : keys_)
            if (key.virtualKey != 0) fallback_->RegisterHotKey(id, key.modifiers, key.virtualKey);
    } else {
        DIAG_ERROR("the desktop's global shortcuts portal %s; with no X display global hotkeys are off", why.c_str());
    }
    // Told last, when way_ and fallback_ already show the new state.
    Tell(HotKeyChange::PortalFailed);
}

// On a restart both names are set, as from ":1.5" to ":1.9": Fail moves to the fallback first, and
// since way_ is then no longer Portal, ComeBack follows in the same call.
void CPortalHotKeyService::OnOwnerChanged(const QString& oldOwner, const QString& newOwner) {
    if (!oldOwner.isEmpty() && way_ == HotKeyWay::Portal) {
        // Keeps CloseSession from sending Close for a session the new owner never had.
        session_.clear();  // went with the old owner
        Fail(newOwner.isEmpty() ? "went away" : "restarted");
    }
    if (!newOwner.isEmpty() && way_ != HotKeyWay::Portal) ComeBack();
}

// Asks for the version as ProbeVersion does, but without blocking; the fallback keeps serving
// until a good answer comes.
void CPortalHotKeyService::ComeBack() {
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPropertiesInterface, "Get");
    call << QString::fromLatin1(kGlobalShortcutsInterface) << QStringLiteral("version");
    auto* watch = new QDBusPendingCallWatcher(bus_.asyncCall(call, kReplyTimeoutMs), this);
    // Stepped here too, so when the owner changes twice quickly, only the latest question counts.
    const uint64_t generation = ++generation_;
    QObject::connect(watch, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (generation != generation_ || way_ == HotKeyWay::Portal) return;
        const QDBusMessage reply = w->reply();
        const uint32_t version = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                                     ? reply.arguments().constFirst().value<QDBusVariant>().variant().toUInt()
                                     : 0;
        // No usable answer: the way in force stays as it is.
        if (version == 0) return;
        version_ = version;
        fallback_.reset();  // its grabs go: the portal has the keys again
        way_ = HotKeyWay::Portal;
        registered_ = false;  // a new portal instance
        session_.clear();
        bound_ = false;
        boundList_.clear();
        DIAG_INFO("the desktop's global shortcuts portal is back (version %u); hotkeys go through it again", version);
        // Binds everything in keys_ anew, including keys registered while the portal was away.
        SyncLater();
        Tell(HotKeyChange::PortalBack);
    });
}

// The sink gets the modifiers and key that were registered, not the trigger the user may have
// chosen in the desktop.
void CPortalHotKeyService::OnActivated(const QDBusMessage& msg) {
    const QList<QVariant> a = msg.arguments();
    if (way_ != HotKeyWay::Portal || a.size() < 2 || !bound_) return;
    if (PathOf(a.at(0)) != session_) return;
    const auto it = idOf_.find(a.at(1).toString());
    if (it == idOf_.end()) return;
    const auto key = keys_.find(it->second);
    // A key removed while its old session is still bound can yet be pressed; the sink then gets
    // the id with zero modifiers and key.
    const Key k = key == keys_.end() ? Key{} : key->second;
    if (sink_) sink_(it->second, k.modifiers, k.virtualKey);
}

void CPortalHotKeyService::OnShortcutsChanged(const QDBusMessage& msg) {
    const QList<QVariant> a = msg.arguments();
    if (way_ != HotKeyWay::Portal || a.size() < 2 || PathOf(a.at(0)) != session_) return;
    // The session's shortcuts as the desktop has them now: one left out has no trigger.
    triggers_.clear();
    TakeTriggers(qdbus_cast<PortalShortcutList>(a.at(1)));
}

// An empty sink is allowed; the destructor relies on it.
void CPortalHotKeyService::Tell(HotKeyChange change) {
    if (changeSink_) changeSink_(change);
}

}  // namespace platform
