#pragma once
// Events raised by the toolkit's controls and the messages that pass through the message loop.

#include <QPoint>
#include <QString>
#include <cstdint>

class SWindow;
class SHostWnd;

enum class KitEventType : int {
    Command = 10000,        // a click
    StateChanged = 10001,   // "on_state_changed"
    SliderPos = 10002,      // "on_slider_pos"
    ContextMenu = 10003,    // "on_context_menu"
    TabSelChanged = 10004,  // "on_tab_sel_changed"
};

const char* KitEventName(KitEventType type);

// Window states, as bits.
inline constexpr uint32_t kStateNormal = 0;
inline constexpr uint32_t kStateHover = 1;
inline constexpr uint32_t kStatePushDown = 2;
inline constexpr uint32_t kStateChecked = 4;
inline constexpr uint32_t kStateDisabled = 0x10;

struct KitEvent {
    KitEventType type = KitEventType::Command;
    SWindow* sender = nullptr;
    int id = 0;
    QString name;
    uint32_t oldState = 0;  // StateChanged
    uint32_t newState = 0;
    int value = 0;          // SliderPos: new position; TabSelChanged: new page
    QPoint point;           // ContextMenu: in the host window's client coordinates
    bool handled = false;
};

// Messages that message filters see before they are dispatched.
inline constexpr uint32_t kMsgClose = 0x0010;
inline constexpr uint32_t kMsgKeyDown = 0x0100;
inline constexpr uint32_t kMsgInitDialog = 0x0110;
inline constexpr uint32_t kMsgCommand = 0x0111;
inline constexpr uint32_t kMsgTimer = 0x0113;
inline constexpr uint32_t kMsgHotKey = 0x0312;
inline constexpr uint32_t kMsgSetLanguage = 2025;
inline constexpr uint32_t kMsgUser = 0x0400;

struct KitMessage {
    SHostWnd* window = nullptr;  // target host, or none for thread messages
    uint32_t message = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
};

class IMessageFilter {
public:
    virtual ~IMessageFilter() = default;
    // True consumes the message.
    virtual bool PreTranslateMessage(KitMessage& msg) = 0;
};

// Message box types and results (the values callers already use).
inline constexpr unsigned kMbOk = 0;
inline constexpr unsigned kMbOkCancel = 1;
inline constexpr unsigned kMbAbortRetryIgnore = 2;
inline constexpr unsigned kMbYesNoCancel = 3;
inline constexpr unsigned kMbYesNo = 4;
inline constexpr unsigned kMbRetryCancel = 5;
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdAbort = 3;
inline constexpr int kIdRetry = 4;
inline constexpr int kIdIgnore = 5;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;
