#pragma once
// Registers the settings' hotkeys with the desktop on behalf of one main window: each press
// comes to the UI thread's message filters as WM_HOTKEY (wParam the id, lParam the modifier
// flags in the low word and the virtual key in the high word), then to the window.

#include <QPointer>

#include "kit/HostWnd.h"
#include "platform/HotKeyService.h"
#include "settings/MoodSettings.h"

class CHotKeyRegistrar final : public IHotKeyRegistrar {
public:
    // `window` none: presses still pass the filters, as thread messages.
    CHotKeyRegistrar(platform::IHotKeyService& service, SHostWnd* window);
    ~CHotKeyRegistrar() override;
    CHotKeyRegistrar(const CHotKeyRegistrar&) = delete;
    CHotKeyRegistrar& operator=(const CHotKeyRegistrar&) = delete;

    bool RegisterHotKey(int32_t id, uint32_t modifiers, uint32_t virtualKey) override;
    bool UnregisterHotKey(int32_t id) override;
    bool LastKeyHeldElsewhere() const override {
        return service_.LastRefusal() == platform::HotKeyRefusal::HeldElsewhere;
    }

private:
    void Deliver(int32_t id, uint32_t modifiers, uint32_t virtualKey);

    platform::IHotKeyService& service_;
    QPointer<SHostWnd> window_;
};
