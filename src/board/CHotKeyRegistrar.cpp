#include "CHotKeyRegistrar.h"

#include "kit/MessageLoop.h"

CHotKeyRegistrar::CHotKeyRegistrar(platform::IHotKeyService& service, SHostWnd* window)
    : service_(service), window_(window) {
    service_.SetPressSink([this](int32_t id, uint32_t m, uint32_t vk) { Deliver(id, m, vk); });
}

CHotKeyRegistrar::~CHotKeyRegistrar() { service_.SetPressSink({}); }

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
