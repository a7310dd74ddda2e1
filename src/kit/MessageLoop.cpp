#include "MessageLoop.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>

#include "Controls.h"
#include "HostWnd.h"

namespace {
// Host windows alive now; a posted message names its window by address only.
std::vector<SHostWnd*>& LiveHosts() {
    static std::vector<SHostWnd*> hosts;
    return hosts;
}
}  // namespace

void SMessageLoop::RegisterHost(SHostWnd* host) { LiveHosts().push_back(host); }
void SMessageLoop::UnregisterHost(SHostWnd* host) { std::erase(LiveHosts(), host); }
SHostWnd* SMessageLoop::LiveHost(SHostWnd* host) {
    const auto& hosts = LiveHosts();
    return std::find(hosts.begin(), hosts.end(), host) != hosts.end() ? host : nullptr;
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
    // The target is checked on the UI thread: a window destroyed meanwhile drops the message.
    const bool hasTarget = window != nullptr;
    queue_.Post([this, window, hasTarget, message, wParam, lParam] {
        SHostWnd* target = hasTarget ? LiveHost(window) : nullptr;
        if (hasTarget && (!target || target->IsDestroyed())) return;
        KitMessage msg{target, message, wParam, lParam};
        if (PreTranslate(msg)) return;
        if (target) target->OnMessage(msg);
    });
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
