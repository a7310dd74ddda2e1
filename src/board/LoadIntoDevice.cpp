/*
 * Turns an effect record and a key into a download and hands back how it ended. SourceForEffect
 * decides what is sent and SettingsFor collects how; LoadIntoDevice gives both to a SendWindow,
 * while CWindowlessDownload takes the same two pieces and drives a CDownloadSession itself.
 * RememberKeyLoad is a separate step that the caller takes once the outcome is known.
 */
#include "board/LoadIntoDevice.h"

#include <ctime>

#include "HidDevice/DeviceManager/ICommDeviceMgmt.h"
#include "HidDevice/KnownDevices.h"
#include "download/DownloadTexts.h"
#include "kit/MessageBox.h"
#include "settings/KeyLoads.h"
#include "ui/SendWindow.h"

namespace {
QString Q(std::u16string_view text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }
}  // namespace

bool ModelHasKey(int32_t deviceModel, int32_t key) {
    return key == 1 || key == 2 || (key == 3 && deviceModel == ModelStandard);
}

std::optional<DownloadSource> SourceForEffect(const DownloadTarget& target, const MoodRecord& record,
                                              DownloadOutcome& failure) {
    // Tested first, so a closed card is what gets reported even when the effect's sound is missing
    // as well.
    if (!target.device || !target.device->IsOpen()) {
        failure = {false, false, downloadtext::kDisconnected, downloadtext::kPrompt};
        return std::nullopt;
    }
    DownloadSource source;
    // A custom effect's file is not looked for here. Without a gain callback, customGain keeps its
    // default.
    if (record.kind == kMoodCustom) {
        source.kind = DownloadSource::Custom;
        source.mp3Path = std::filesystem::path(std::u16string(record.Source()));
        if (target.customEffectGain) source.customGain = target.customEffectGain(source.mp3Path);
        return source;
    }
    // Having no finder at all counts as not finding the sound.
    const auto wave = target.findEffectWave ? target.findEffectWave(record.Source()) : std::nullopt;
    if (!wave) {
        failure = {false, false, downloadtext::kNoResource, downloadtext::kError};
        return std::nullopt;
    }
    source.kind = DownloadSource::BuiltIn;
    source.resource = *wave;
    return source;
}

DownloadSettings SettingsFor(const DownloadTarget& target, int32_t key) {
    DownloadSettings settings;
    settings.protocol = target.protocol;
    // Keys are expected in 1..3; the cast keeps only the low 8 bits.
    settings.key = static_cast<uint8_t>(key);
    settings.deviceModel = target.deviceModel;
    settings.effectVolume = target.effectVolume;
    settings.readMasterVolume = target.readMasterVolume;
    return settings;
}

DownloadOutcome LoadIntoDevice(const DownloadTarget& target, const MoodRecord& record, int32_t key,
                               QWidget* mainWindow, DownloadObserver observer) {
    DownloadOutcome failure;
    const auto source = SourceForEffect(target, record, failure);
    if (!source) {
        SMessageBox(mainWindow, Q(failure.message), Q(failure.caption));
        // The observer is told of the end on this path too, but only after the message box has
        // returned.
        if (observer) observer({DownloadEvent::Ended, 0, {}, failure});
        return failure;
    }
    SendWindow window(*source, SettingsFor(target, key), std::move(observer));
    return window.Run(source->kind == DownloadSource::Custom ? mainWindow : nullptr);
}

void RememberKeyLoad(const DownloadTarget& target, int32_t key, std::u16string effectId, std::u16string name,
                     const DownloadOutcome& outcome) {
    // With done false and keyChanged true the entry is stored with complete = false; with both
    // false the key's earlier entry stands.
    if (!outcome.done && !outcome.keyChanged) return;
    KeyLoad load;
    load.effect = std::move(effectId);
    load.name = std::move(name);
    load.complete = outcome.done;
    KeyLoads::Remember(target.dataFolder, key, std::move(load), std::time(nullptr));
}

CWindowlessDownload::CWindowlessDownload(DownloadSource source, DownloadSettings settings, DownloadObserver observer)
    : session_(std::make_unique<CDownloadSession>(std::move(source), std::move(settings), static_cast<IDownloadView&>(*this), std::move(observer))) {}

// Resetting in the destructor body ends the session while queue_ and this class's view overrides
// still exist, so work posted by its threads up to the join still has somewhere to go.
CWindowlessDownload::~CWindowlessDownload() { session_.reset(); }

void CWindowlessDownload::PostToUiThread(std::function<void()> work) { queue_.Post(std::move(work)); }
