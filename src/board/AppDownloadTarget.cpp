/*
 * Builds a download's view of the application from one BoardContext, combining values taken at the
 * call with callbacks that look up sounds later.
 */
#include "AppDownloadTarget.h"

#include "board/BoardContext.h"

DownloadTarget AppDownloadTarget(BoardContext& app) {
    DownloadTarget target;
    target.device = app.device;
    target.protocol = &app.parameterController;
    target.deviceModel = app.deviceModel;
    target.effectVolume = app.settings.Volume();
    // Beside the settings file, once one has been loaded.
    if (!app.settings.SettingsPath().empty()) target.dataFolder = app.settings.SettingsPath().parent_path();
    // The callbacks capture references to the context's own members, so they must not be called
    // once the context is gone.
    EffectPlayer& player = app.player;
    target.findEffectWave = [&player](std::u16string_view id) { return player.FindEffectWave(id); };
    LoudnessMatcher& loudness = app.loudness;
    target.customEffectGain = [&loudness](const std::filesystem::path& file) { return loudness.GainFor(file.string()); };
    return target;
}
