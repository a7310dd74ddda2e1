#pragma once
// Global hotkeys through the desktop's global shortcuts portal (Wayland): every change of the
// registered keys becomes, on the next event loop pass, one new session bound with the whole
// set (a session binds once), the old session closed. Activated comes back as a press of the
// id. When the portal refuses, fails to answer within 5 s or its service goes away, the keys
// move to the X11 grabs (if a display answers) after one diagnostic line; when the service
// comes back they are bound there again and the grabs released. UI thread only.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HotKeyService.h"
#include "PortalShortcut.h"

class QDBusMessage;
class QDBusServiceWatcher;

namespace platform {

inline constexpr char kPortalService[] = "org.freedesktop.portal.Desktop";
inline constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
inline constexpr char kGlobalShortcutsInterface[] = "org.freedesktop.portal.GlobalShortcuts";

class CPortalHotKeyService final : public QObject, public IHotKeyService {
public:
    using FallbackFactory = std::function<std::unique_ptr<IHotKeyService>()>;
    static constexpr int kReplyTimeoutMs = 5000;

    // The GlobalShortcuts version the bus offers; none (and `why`) when it offers none.
    static std::optional<uint32_t> ProbeVersion(const QDBusConnection& bus, std::string* why = nullptr);

    // `fallback` makes the X11 service when the portal fails (none: no display).
    CPortalHotKeyService(QDBusConnection bus, uint32_t version, std::string appId, FallbackFactory fallback);
    ~CPortalHotKeyService() override;  // closes the session

    bool RegisterHotKey(int32_t id, uint32_t modifiers, uint32_t virtualKey) override;
    HotKeyRefusal LastRefusal() const override;
    bool UnregisterHotKey(int32_t id) override;
    void SetPressSink(PressSink sink) override;

    HotKeyWay Way() const override { return way_; }
    void SetShortcutNamer(std::function<ShortcutName(int32_t id)> namer) override { namer_ = std::move(namer); }
    std::string TriggerText(int32_t id) const override;
    bool Untriggered(int32_t id) const override;
    void SetChangeSink(std::function<void(HotKeyChange)> sink) override { changeSink_ = std::move(sink); }
    bool TakesKeylessShortcuts() const override { return way_ == HotKeyWay::Portal; }
    bool CanConfigure() const override;
    void Configure() override;

    uint32_t Version() const { return version_; }
    // The session the keys are bound in; empty while none is.
    QString SessionHandle() const { return bound_ ? session_ : QString(); }
    // True while nothing is on its way to the portal.
    bool Settled() const { return !busy_ && !syncPosted_; }
    IHotKeyService* Fallback() const { return fallback_.get(); }

private:
    struct Key {
        uint32_t modifiers = 0;
        uint32_t virtualKey = 0;
    };
    using ResponseFn = std::function<void(uint32_t code, const QVariantMap& results)>;

    PortalShortcutList Wanted(std::vector<int32_t>* ids) const;
    void SyncLater();
    void Sync();
    void RegisterApp();
    void CreateSession();
    void Bind();
    // Calls a portal method whose answer comes as a Request's Response; `args` end before
    // the options, which get the handle token.
    void Request(const QString& method, QList<QVariant> args, QVariantMap options, ResponseFn done);
    void CloseSession();
    void TakeTriggers(const PortalShortcutList& shortcuts);
    void Fail(const std::string& why);
    void OnOwnerChanged(const QString& oldOwner, const QString& newOwner);
    void ComeBack();
    void OnActivated(const QDBusMessage& msg);
    void OnShortcutsChanged(const QDBusMessage& msg);
    void Tell(HotKeyChange change);
    QString RequestPath(const QString& token) const;

    QDBusConnection bus_;
    uint32_t version_ = 0;
    std::string appId_;
    FallbackFactory makeFallback_;
    std::unique_ptr<IHotKeyService> fallback_;
    QDBusServiceWatcher* watcher_ = nullptr;
    QObject* signalRelay_ = nullptr;

    HotKeyWay way_ = HotKeyWay::Portal;
    std::map<int32_t, Key> keys_;
    std::function<ShortcutName(int32_t)> namer_;
    PressSink sink_;
    std::function<void(HotKeyChange)> changeSink_;

    bool registered_ = false;  // the app id told to this portal instance
    bool syncPosted_ = false;
    bool busy_ = false;        // a request chain runs; a change waits for it
    bool dirty_ = false;
    uint64_t generation_ = 0;  // bumped by a failure: answers to older requests are ignored
    uint32_t tokens_ = 0;
    QString session_;
    bool bound_ = false;
    PortalShortcutList pending_;  // what the running chain binds
    std::vector<int32_t> pendingIds_;
    PortalShortcutList boundList_;
    std::map<QString, int32_t> idOf_;        // portal id -> hotkey id of the bound set
    std::map<QString, QString> triggers_;    // portal id -> trigger description
};

}  // namespace platform
