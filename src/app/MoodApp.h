#pragma once
// The one application object: what start-up, the main window, the commands and device
// presence share. It resolves the data folder when constructed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "HidDevice/CDevicePresence.h"
#include "HidDevice/CHidDeviceBuilder.h"
#include "HidDevice/Presence/CHidPresenceWatch.h"
#include "board/BoardContext.h"
#include "platform/InstanceName.h"

class QWidget;

inline constexpr char kMainWindowClassName[] = "{0A0D474A-C849-48B5-841C-F86A5487A166}";
inline constexpr char kMainWindowTitle[] = "KORVANE RUVO";

struct MoodApp : BoardContext {
    MoodApp();
    ~MoodApp();
    MoodApp(const MoodApp&) = delete;
    MoodApp& operator=(const MoodApp&) = delete;

    // Fills dataFolder; runs during construction.
    void ResolveFolders();

    // Stops following the card, closes it and frees the device objects. Safe to call twice.
    void ShutdownApplication();

    std::filesystem::path dataFolder;
    std::string mutexName = kInstanceMutexName;
    std::unique_ptr<CHidDeviceBuilder> deviceBuilder;
    std::unique_ptr<CDevicePresence> devicePresence;
    std::unique_ptr<CHidPresenceWatch> presenceWatch;
    uint16_t deviceVid = 0;
    uint16_t devicePid = 0;

    // Raises the main window when a second start asks for it; the main window fills it.
    std::function<void()> showMainWindow;
    // Play and stop as the main window does (PlayMood, the stop button); the main window
    // fills them. Until then command-line requests go straight to the effect player. `done`
    // gets the outcome once it is known (later, when the player runs requests aside).
    std::function<bool(int32_t moodId, PlayDone done)> playMood;
    std::function<void()> stopPlayback;
    // A command to the main window as if one of its menus had sent it; the main window fills it.
    std::function<void(int commandId)> postCommand;
    // The window a download window from the command line is owned by, while there is one;
    // the main window fills it. Without it, loads run without a window.
    std::function<QWidget*()> downloadOwner;
};
