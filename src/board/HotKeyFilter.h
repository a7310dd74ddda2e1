#pragma once
// What the main window does with the UI thread's messages before they are dispatched:
// a hotkey of an effect plays it, and Space stops playback while hotkeys are on.

#include <cstdint>

#include "kit/KitEvent.h"

class SHostWnd;

inline constexpr uint32_t kVkSpace = 0x20;

// The main window controller, as the filter sees it.
class IHotKeyFilterHost {
public:
    virtual ~IHotKeyFilterHost() = default;
    virtual bool PlayMood(int32_t id) = 0;
    virtual void StopPlayback() = 0;
    virtual bool HotKeysEnabled() const = 0;
    virtual const SHostWnd* MainWindow() const = 0;
};

// True consumes the message:
// - WM_HOTKEY whose id (low 16 bits of wParam) is 3600..6999: plays that effect;
// - WM_HOTKEY from 7000 up: nothing, but consumed (such table entries are registered and
//   ignored);
// - a Space key-down while hotkeys are on, sent to the main window or one of its controls:
//   stops playback. In a dialog, Space stays what the dialog makes of it (a space in a name,
//   a key to capture in the hotkey field).
bool FilterMainWindowMessage(const KitMessage& msg, IHotKeyFilterHost& host);
