#pragma once
// What the main window does with the UI thread's messages before they are dispatched:
// a hotkey of an effect plays it, and Space or Esc stops playback.

#include <cstdint>

#include "kit/KitEvent.h"

class SHostWnd;

inline constexpr uint32_t kVkSpace = 0x20;
inline constexpr uint32_t kVkEscape = 0x1B;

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
// - WM_HOTKEY of the stop key (kStopHotKeyId): stops playback;
// - WM_HOTKEY from 7000 up: nothing, but consumed (such table entries are registered and
//   ignored);
// - a Space or Esc key-down sent to the main window or one of its controls, whether hotkeys
//   are on or off: stops playback. In a dialog, the keys stay what the dialog makes of them
//   (a space in a name, a key to capture, Esc cancelling).
bool FilterMainWindowMessage(const KitMessage& msg, IHotKeyFilterHost& host);
