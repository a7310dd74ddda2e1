#pragma once
// Message filters: they see key-downs and posted messages (hotkeys) before dispatch and may
// consume them.

#include <QObject>
#include <vector>

#include "KitEvent.h"
#include "UiThreadQueue.h"

class SMessageLoop : public QObject {
public:
    static SMessageLoop& Instance();
    void AddMessageFilter(IMessageFilter* filter);
    void RemoveMessageFilter(IMessageFilter* filter);
    // Filters in the order they were added; true when one consumed the message.
    bool PreTranslate(KitMessage& msg);
    // From any thread: delivered on the UI thread through the filters, then to the target
    // window's OnMessage. A target destroyed meanwhile drops the message.
    void PostMessage(SHostWnd* window, uint32_t message, uint64_t wParam = 0, int64_t lParam = 0);
    // Installs the key-down hook on the application (once).
    void InstallKeyHook();
    // Host windows register themselves so posted messages find only live ones (UI thread).
    static void RegisterHost(SHostWnd* host);
    static void UnregisterHost(SHostWnd* host);
    static SHostWnd* LiveHost(SHostWnd* host);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<IMessageFilter*> filters_;
    bool hooked_ = false;
    UiThreadQueue queue_;
};
