#include "MessageLoop.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>

#include "Controls.h"
#include "HostWnd.h"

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
    QPointer<SHostWnd> target(window);
    const bool hasTarget = window != nullptr;
    QMetaObject::invokeMethod(
        this,
        [this, target, hasTarget, message, wParam, lParam] {
            if (hasTarget && (!target || target->IsDestroyed())) return;
            KitMessage msg{target.data(), message, wParam, lParam};
            if (PreTranslate(msg)) return;
            if (target) target->OnMessage(msg);
        },
        Qt::QueuedConnection);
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
