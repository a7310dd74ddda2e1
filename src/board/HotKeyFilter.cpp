/*
 * Routes a message by its type: a hotkey is judged by its id alone, while a key-down must also
 * belong to the main window before it stops playback.
 */
#include "HotKeyFilter.h"

#include "effects/MoodCatalogue.h"
#include "settings/MoodSettings.h"

bool FilterMainWindowMessage(const KitMessage& msg, IHotKeyFilterHost& host) {
    if (msg.message == kMsgHotKey) {
        const uint32_t id = static_cast<uint32_t>(msg.wParam & 0xFFFF);
        if (id == static_cast<uint32_t>(kStopHotKeyId)) {
            host.StopPlayback();
            return true;
        }
        if (id >= static_cast<uint32_t>(kMoodIdFirst) && id <= static_cast<uint32_t>(kMoodIdLast)) {
            // The result is dropped, so the message is consumed even when PlayMood returns false.
            host.PlayMood(static_cast<int32_t>(id));
            return true;
        }
        // An id below kMoodIdFirst other than the stop key stays unconsumed.
        return id > static_cast<uint32_t>(kMoodIdLast);
    }
    // Stopping is the main window's own key, not a global hotkey: the switch has no say.
    if (msg.message == kMsgKeyDown && (msg.wParam == kVkSpace || msg.wParam == kVkEscape) && msg.window &&
        msg.window == host.MainWindow()) {
        host.StopPlayback();
        return true;
    }
    return false;
}
