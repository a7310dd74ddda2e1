#pragma once
// What the main window shares with the rest of the program: the settings, the effect
// player, the card and its protocol, the language and the desktop's hotkeys. The
// application object is one.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "HidDevice/KnownDevices.h"
#include "HidDevice/Protocol/CParameterController.h"
#include "audio/EffectLoudness.h"
#include "audio/EffectPlayer.h"
#include "audio/SoundRouting.h"
#include "platform/HotKeyService.h"
#include "platform/SingleInstance.h"
#include "platform/TextUtil.h"
#include "settings/MoodSettings.h"

class CMainDlg;
class CustomFileAdder;
class ICommDeviceMgmt;

struct BoardContext {
    BoardContext() {
        settings.SetVolumeObserver([this](int32_t percent) { player.SetVolume(percent); });
        // Whichever way the list changes, its files are measured.
        settings.SetCustomEffectsObserver([this] {
            std::vector<std::string> files;
            for (const MoodRecord& r : settings.CustomEffects()) files.push_back(text::ToUtf8(r.Source()));
            loudness.Follow(std::move(files));
        });
        player.SetFileGain([this](std::u16string_view path) { return loudness.GainFor(text::ToUtf8(path)); });
    }
    BoardContext(const BoardContext&) = delete;
    BoardContext& operator=(const BoardContext&) = delete;

    // Custom effects' loudness: measured in the background once started (with the data folder).
    // Before the player and the settings, which call it until they are gone.
    LoudnessMatcher loudness;
    MoodSettings settings;
    EffectPlayer player;  // follows the settings' effect volume
    // Where effects play and the virtual microphone; none until the board starts it. Menus
    // call its setters and save Choices() with SaveSoundChoices.
    std::unique_ptr<SoundRouting> soundRouting;
    int32_t language = 0;  // 0 Chinese, otherwise English; a start takes the one last chosen
    int32_t restartRequested = 0;
    std::unique_ptr<platform::SingleInstance> instanceMutex;
    // Declared before anything that holds the device manager: it points at it until then.
    CParameterController parameterController;
    ICommDeviceMgmt* device = nullptr;  // the device manager, or none
    int32_t deviceModel = ModelPro;  // stays ModelPro while no card was ever found
    // The live main window, set when it initialises and cleared after it is destroyed.
    CMainDlg* mainDialog = nullptr;
    // What starts this program from a desktop entry (the `korvane-ruvo` launcher); empty:
    // this executable.
    std::filesystem::path programCommand;
    // The desktop's global hotkeys; each main window registers through it while it lives.
    // None: no hotkeys (tests, windowless starts).
    std::unique_ptr<platform::IHotKeyService> hotKeyService;
    // Files added without a dialog (drops, the command line); CustomFileAdder::Of makes it.
    // Last, so that its thread has ended before anything else goes.
    std::shared_ptr<CustomFileAdder> customFiles;
};
