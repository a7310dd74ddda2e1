#pragma once
// Registers the settings' hotkeys with the desktop on behalf of one main window: each press
// comes to the UI thread's message filters as WM_HOTKEY (wParam the id, lParam the modifier
// flags in the low word and the virtual key in the high word), then to the window.

#include <QPointer>
#include <functional>

#include "kit/HostWnd.h"
#include "platform/HotKeyService.h"
#include "settings/MoodSettings.h"

class CHotKeyRegistrar final : public IHotKeyRegistrar {
public:
    using Namer = std::function<platform::ShortcutName(int32_t id)>;
    using ChangeSink = std::function<void(platform::HotKeyChange)>;
    // `window` none: presses still pass the filters, as thread messages. `namer` names the
    // shortcuts where the desktop lists them; `onChange` hears what changed on the desktop.
    CHotKeyRegistrar(platform::IHotKeyService& service, SHostWnd* window, Namer namer = {}, ChangeSink onChange = {});
    ~CHotKeyRegistrar() override;
    CHotKeyRegistrar(const CHotKeyRegistrar&) = delete;
    CHotKeyRegistrar& operator=(const CHotKeyRegistrar&) = delete;

    bool RegisterHotKey(int32_t id, uint32_t modifiers, uint32_t virtualKey) override;
    bool UnregisterHotKey(int32_t id) override;
    bool LastKeyHeldElsewhere() const override {
        return service_.LastRefusal() == platform::HotKeyRefusal::HeldElsewhere;
    }
    bool TakesKeylessShortcuts() const override { return service_.TakesKeylessShortcuts(); }

private:
    void Deliver(int32_t id, uint32_t modifiers, uint32_t virtualKey);

    platform::IHotKeyService& service_;
    QPointer<SHostWnd> window_;
};
