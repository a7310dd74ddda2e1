/*
 * Gathers the card, the volume and the wave lookup into one value for a download.
 */
#include "AppDownloadTarget.h"

#include "MoodApp.h"

DownloadTarget AppDownloadTarget(MoodApp& app) {
    MoodSettings& settings = app.settings;
    DownloadTarget target;
    target.device = app.device;
    target.protocol = &app.parameterController;
    target.deviceModel = app.deviceModel;
    target.effectVolume = settings.Volume();
    // Refers to the settings inside `app`, so `app` must outlive the target.
    target.findEffectWave = [&settings](std::u16string_view id) { return settings.FindEffectWave(id); };
    return target;
}
