#pragma once
// The one application object: the settings record first, then what start-up, the main
// window and device presence share. Constructed before main(); it resolves the data folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "InstanceName.h"
#include "HidDevice/CDevicePresence.h"
#include "HidDevice/CHidDeviceBuilder.h"
#include "HidDevice/KnownDevices.h"
#include "HidDevice/Presence/CHidPresenceWatch.h"
#include "HidDevice/Protocol/CParameterController.h"
#include "platform/HotKeyService.h"
#include "platform/SingleInstance.h"
#include "settings/MoodSettings.h"

class CMainDlg;
class ICommDeviceMgmt;
class QWidget;

inline constexpr char kMainWindowClassName[] = "{0A0D474A-C849-48B5-841C-F86A5487A166}";
inline constexpr char kMainWindowTitle[] = "KORVANE RUVO";

struct MoodApp {
    MoodApp();
    ~MoodApp();
    MoodApp(const MoodApp&) = delete;
    MoodApp& operator=(const MoodApp&) = delete;

    // The live application object (the last one constructed), or nullptr.
    static MoodApp* Current();

    // Fills dataFolder; runs during construction.
    void ResolveFolders();

    // Stops following the card, closes it and frees the device objects. Safe to call twice.
    void ShutdownApplication();

    MoodSettings settings;
    int32_t language = 0;  // 0 Chinese, otherwise English; every start begins in Chinese
    int32_t restartRequested = 0;
    std::filesystem::path dataFolder;
    std::string mutexName = kInstanceMutexName;
    std::unique_ptr<platform::SingleInstance> instanceMutex;
    // Declared before the builder: the device manager points at it until it is destroyed.
    CParameterController parameterController;
    std::unique_ptr<CHidDeviceBuilder> deviceBuilder;
    ICommDeviceMgmt* device = nullptr;  // the builder's device manager
    std::unique_ptr<CDevicePresence> devicePresence;
    std::unique_ptr<CHidPresenceWatch> presenceWatch;
    uint16_t deviceVid = 0;
    uint16_t devicePid = 0;
    int32_t deviceModel = ModelPro;  // stays ModelPro while no card was ever found
    // The live main window, set when it initialises and cleared after it is destroyed.
    CMainDlg* mainDialog = nullptr;
    // The desktop's global hotkeys, once the application object exists; each main window
    // registers through it while it lives. None: no hotkeys (tests, windowless starts).
    std::unique_ptr<platform::IHotKeyService> hotKeyService;

    // Raises the main window when a second start asks for it; the main window fills it.
    std::function<void()> showMainWindow;
    // Play and stop as the main window does (PlayMood, the stop button); the main window
    // fills them. Until then command-line requests go straight to the settings record.
    std::function<bool(int32_t moodId)> playMood;
    std::function<void()> stopPlayback;
    // A command to the main window as if one of its menus had sent it; the main window fills it.
    std::function<void(int commandId)> postCommand;
    // The window a download window from the command line is owned by, while there is one;
    // the main window fills it. Without it, loads run without a window.
    std::function<QWidget*()> downloadOwner;
};
