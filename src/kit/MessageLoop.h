#pragma once
// Message filters: they see key-downs and posted messages (hotkeys) before dispatch and may
// consume them.

#include <QObject>
#include <functional>
#include <vector>

#include "KitEvent.h"
#include "platform/UiThreadQueue.h"

class SMessageLoop : public QObject {
public:
    static SMessageLoop& Instance();
    void AddMessageFilter(IMessageFilter* filter);
    void RemoveMessageFilter(IMessageFilter* filter);
    // Filters in the order they were added; true when one consumed the message.
    bool PreTranslate(KitMessage& msg);
    // From any thread: delivered on the UI thread through the filters, then to the target
    // window's OnMessage. A target destroyed meanwhile drops the message, also when another
    // window has been built at the same address since: the message keeps the window's id.
    // A window that is not alive when the message is posted gets nothing.
    void PostMessage(SHostWnd* window, uint32_t message, uint64_t wParam = 0, int64_t lParam = 0);
    // The same by window id (SHostWnd::HostId), for threads that may outlive the window: an
    // id is never given twice, so a stale one reaches nobody.
    void PostMessageToHost(uint64_t hostId, uint32_t message, uint64_t wParam = 0, int64_t lParam = 0);
    // From any thread: runs `work` on the UI thread while the window with that id lives;
    // dropped otherwise.
    void PostToHost(uint64_t hostId, std::function<void()> work);
    // Installs the key-down hook on the application (once).
    void InstallKeyHook();
    // Host windows register themselves so posted messages find only live ones (UI thread).
    static void RegisterHost(SHostWnd* host);
    static void UnregisterHost(SHostWnd* host);
    static SHostWnd* LiveHost(SHostWnd* host);
    // The window's id while it is alive (0 otherwise); any thread.
    static uint64_t HostIdOf(SHostWnd* host);
    // The live window with that id, or none (UI thread).
    static SHostWnd* HostById(uint64_t hostId);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Deliver(SHostWnd* window, uint64_t hostId, uint32_t message, uint64_t wParam, int64_t lParam);
    std::vector<IMessageFilter*> filters_;
    bool hooked_ = false;
    UiThreadQueue queue_;
};
