/*
 * Carries events from any thread to handlers on the UI thread. FireEventAsync checks the id
 * against the registered names and queues the call; FireEventSync walks the subscriptions in the
 * order they were made. The mutex covers the name map alone, so subs_ and nextToken_ must stay on
 * the UI thread.
 */
#include "NotifyCenter.h"

#include "platform/DiagLog.h"

namespace {
constexpr char kSrc[] = "kit\\NotifyCenter";
SNotifyCenter* g_center = nullptr;
}

SNotifyCenter* SNotifyCenter::Instance() { return g_center; }

SNotifyCenter::SNotifyCenter() {
    // The first centre built becomes the instance; a later one leaves it in place, and its
    // destructor does not clear it either.
    if (!g_center) g_center = this;
}

SNotifyCenter::~SNotifyCenter() {
    if (g_center == this) g_center = nullptr;
}

bool SNotifyCenter::RegisterEventMap(int id, const QString& name) {
    std::lock_guard lock(mutex_);
    // emplace keeps an existing name, so a second registration of an id returns false and changes
    // nothing.
    return names_.emplace(id, name).second;
}

bool SNotifyCenter::IsEventRegistered(int id) const {
    std::lock_guard lock(mutex_);
    return names_.count(id) != 0;
}

QString SNotifyCenter::EventName(int id) const {
    std::lock_guard lock(mutex_);
    auto it = names_.find(id);
    return it == names_.end() ? QString() : it->second;
}

int SNotifyCenter::Subscribe(int id, Handler handler) {
    const int token = nextToken_++;
    subs_.push_back(Sub{token, id, std::move(handler)});
    return token;
}

void SNotifyCenter::Unsubscribe(int token) {
    std::erase_if(subs_, [token](const Sub& s) { return s.token == token; });
}

void SNotifyCenter::FireEventAsync(std::shared_ptr<NotifyEvent> event) {
    if (!event) return;
    if (!IsEventRegistered(event->id)) {
        DIAG_WARN(kSrc, "event %d is not registered; dropped", event->id);
        return;
    }
    // The lambda shares ownership of the event, which keeps it alive until the UI thread has
    // handled it.
    queue_.Post([this, event] { FireEventSync(*event); });
}

void SNotifyCenter::FireEventSync(const NotifyEvent& event) {
    // A copy: a handler may unsubscribe (a window ending itself).
    const std::vector<Sub> subs = subs_;
    for (const Sub& s : subs) {
        if (s.id != event.id) continue;
        // Looks in the live list, so a handler removed by an earlier one in this round is skipped.
        // One added during the round waits for the next event.
        const bool still = std::any_of(subs_.begin(), subs_.end(), [&](const Sub& x) { return x.token == s.token; });
        if (still && s.handler) s.handler(event);
    }
}
