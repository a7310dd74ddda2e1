#include "MessageLoop.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <mutex>
#include <unordered_map>

#include "HostWnd.h"
#include "VirtualKeyOf.h"

namespace {
// Host windows alive now, each with an id that is never given again: a new window may be
// built at the address of one that is gone, and a message meant for the old one must not
// reach it. Posting threads read the table, so it is guarded.
struct HostTable {
    std::mutex mutex;
    std::unordered_map<SHostWnd*, uint64_t> ids;
    uint64_t lastId = 0;
};
HostTable& Hosts() {
    static HostTable* table = new HostTable;  // lives as long as the process
    return *table;
}
}  // namespace

void SMessageLoop::RegisterHost(SHostWnd* host) {
    HostTable& t = Hosts();
    std::lock_guard lock(t.mutex);
    t.ids[host] = ++t.lastId;
}

void SMessageLoop::UnregisterHost(SHostWnd* host) {
    HostTable& t = Hosts();
    std::lock_guard lock(t.mutex);
    t.ids.erase(host);
}

SHostWnd* SMessageLoop::LiveHost(SHostWnd* host) { return HostIdOf(host) != 0 ? host : nullptr; }

uint64_t SMessageLoop::HostIdOf(SHostWnd* host) {
    HostTable& t = Hosts();
    std::lock_guard lock(t.mutex);
    auto it = t.ids.find(host);
    return it == t.ids.end() ? 0 : it->second;
}

SHostWnd* SMessageLoop::HostById(uint64_t hostId) {
    if (hostId == 0) return nullptr;
    HostTable& t = Hosts();
    std::lock_guard lock(t.mutex);
    for (const auto& [host, id] : t.ids)
        if (id == hostId) return host;
    return nullptr;
}

SMessageLoop& SMessageLoop::Instance() {
    static SMessageLoop* loop = new SMessageLoop;  // lives as long as the process
    return *loop;
}

void SMessageLoop::AddMessageFilter(IMessageFilter* filter) {
    if (filter && std::find(filters_.begin(), filters_.end(), filter) == filters_.end()) filters_.push_back(filter);
}

void SMessageLoop::RemoveMessageFilter(IMessageFilter* filter) { std::erase(filters_, filter); }

bool SMessageLoop::PreTranslate(KitMessage& msg) {
    // A copy: a filter may remove itself.
    const auto filters = filters_;
    for (IMessageFilter* f : filters)
        if (std::find(filters_.begin(), filters_.end(), f) != filters_.end() && f->PreTranslateMessage(msg))
            return true;
    return false;
}

void SMessageLoop::PostMessage(SHostWnd* window, uint32_t message, uint64_t wParam, int64_t lParam) {
    if (!window) {
        queue_.Post([this, message, wParam, lParam] { Deliver(nullptr, 0, message, wParam, lParam); });
        return;
    }
    const uint64_t id = HostIdOf(window);
    if (id == 0) return;
    queue_.Post([this, window, id, message, wParam, lParam] { Deliver(window, id, message, wParam, lParam); });
}

void SMessageLoop::PostMessageToHost(uint64_t hostId, uint32_t message, uint64_t wParam, int64_t lParam) {
    if (hostId == 0) return;
    queue_.Post([this, hostId, message, wParam, lParam] {
        if (SHostWnd* target = HostById(hostId)) Deliver(target, hostId, message, wParam, lParam);
    });
}

void SMessageLoop::PostToHost(uint64_t hostId, std::function<void()> work) {
    if (hostId == 0) return;
    queue_.Post([hostId, work = std::move(work)] {
        SHostWnd* target = HostById(hostId);
        if (target && !target->IsDestroyed()) work();
    });
}

void SMessageLoop::Deliver(SHostWnd* window, uint64_t hostId, uint32_t message, uint64_t wParam, int64_t lParam) {
    // Checked on the UI thread: the window must still be the one the message was posted to.
    if (window && (HostIdOf(window) != hostId || window->IsDestroyed())) return;
    KitMessage msg{window, message, wParam, lParam};
    if (PreTranslate(msg)) return;
    if (window) window->OnMessage(msg);
}

void SMessageLoop::InstallKeyHook() {
    if (hooked_ || !qApp) return;
    qApp->installEventFilter(this);
    hooked_ = true;
}

bool SMessageLoop::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Qt offers the same key to the focus widget and then up its parents; see it once.
    auto* widget = static_cast<QWidget*>(watched);
    if (QApplication::focusWidget() && widget != QApplication::focusWidget()) return false;
    if (!QApplication::focusWidget() && !widget->isWindow()) return false;
    KitMessage msg{dynamic_cast<SHostWnd*>(widget->window()), kMsgKeyDown,
                   VirtualKeyOf(key->key(), key->modifiers()), 0};
    return PreTranslate(msg);
}
