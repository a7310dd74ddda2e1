#include "CHotKeyRegistrar.h"

#include <map>

#include "kit/MessageLoop.h"

namespace {
// The registrar whose window gets each service's presses: the newest one. A restart may build
// the next main window's registrar before the last one is gone.
std::map<platform::IHotKeyService*, CHotKeyRegistrar*>& Current() {
    static std::map<platform::IHotKeyService*, CHotKeyRegistrar*> current;
    return current;
}
}  // namespace

CHotKeyRegistrar::CHotKeyRegistrar(platform::IHotKeyService& service, SHostWnd* window, Namer namer,
                                   ChangeSink onChange)
    : service_(service), window_(window) {
    service_.SetPressSink([this](int32_t id, uint32_t m, uint32_t vk) { Deliver(id, m, vk); });
    service_.SetShortcutNamer(std::move(namer));
    service_.SetChangeSink(std::move(onChange));
    Current()[&service_] = this;
}

CHotKeyRegistrar::~CHotKeyRegistrar() {
    const auto it = Current().find(&service_);
    if (it == Current().end() || it->second != this) return;
    service_.SetPressSink({});
    service_.SetShortcutNamer({});
    service_.SetChangeSink({});
    Current().erase(it);
}

bool CHotKeyRegistrar::RegisterHotKey(int32_t id, uint32_t modifiers, uint32_t virtualKey) {
    return service_.RegisterHotKey(id, modifiers, virtualKey);
}

bool CHotKeyRegistrar::UnregisterHotKey(int32_t id) { return service_.UnregisterHotKey(id); }

void CHotKeyRegistrar::Deliver(int32_t id, uint32_t modifiers, uint32_t virtualKey) {
    // The press arrives from the event loop, as a posted message would: dispatch it now.
    const auto lParam = static_cast<int64_t>((virtualKey & 0xFFFF) << 16 | (modifiers & 0xFFFF));
    const auto wParam = static_cast<uint64_t>(id);
    if (window_ && !window_->IsDestroyed()) {
        window_->SendKitMessage(kMsgHotKey, wParam, lParam);
        return;
    }
    KitMessage msg{nullptr, kMsgHotKey, wParam, lParam};
    SMessageLoop::Instance().PreTranslate(msg);
}
