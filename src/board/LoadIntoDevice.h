#pragma once
// Loading an effect into a key of the card, as the board's "载入设备" menu does it: the
// checks, then the download window (or, for the command line, the same steps without one).

#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "download/CDownloadSession.h"
#include "effects/MoodRecord.h"
#include "platform/UiThreadQueue.h"

class ICommDeviceMgmt;

using EffectWaveFinder = std::function<std::optional<std::span<const uint8_t>>(std::u16string_view resourceId)>;

// What the application supplies to a download.
struct DownloadTarget {
    ICommDeviceMgmt* device = nullptr;  // the device manager, or none
    CParameterController* protocol = nullptr;
    int32_t deviceModel = 0;
    int32_t effectVolume = 0;
    EffectWaveFinder findEffectWave;
    std::function<MasterVolumeResult()> readMasterVolume;  // empty: the system's
    // A custom effect's loudness match (linear), as it plays; empty: none.
    std::function<double(const std::filesystem::path&)> customEffectGain;
    // Where what each key was last loaded with is kept (KeyLoads); empty: not kept.
    std::filesystem::path dataFolder;
};

// Keys 1 and 2 on every model, 3 (C) on the standard model only.
bool ModelHasKey(int32_t deviceModel, int32_t key);

// The checks before a download: a card must be open ("未连接设备") and a built-in effect's
// sound must exist ("未找到声音资源"). None, with `failure` filled, when one fails.
std::optional<DownloadSource> SourceForEffect(const DownloadTarget& target, const MoodRecord& record,
                                              DownloadOutcome& failure);
DownloadSettings SettingsFor(const DownloadTarget& target, int32_t key);

// The whole command for the effect `record` and key 1..3: a failed check is shown in a
// message box owned by `mainWindow`; otherwise the download window runs modally, owned by
// `mainWindow` for a custom effect and by the active window for a built-in one.
DownloadOutcome LoadIntoDevice(const DownloadTarget& target, const MoodRecord& record, int32_t key,
                               QWidget* mainWindow, DownloadObserver observer = {});

// Keeps what the key holds after a download in the data folder: the effect (`effectId`, a
// MoodId or a file, and its name) once loaded, or that it holds part of it when the
// transfer stopped after the card had begun to take it. A download that never reached the
// card changes nothing.
void RememberKeyLoad(const DownloadTarget& target, int32_t key, std::u16string effectId, std::u16string name,
                     const DownloadOutcome& outcome);

// The same download without a window, for the command line: it runs in the caller's event
// loop and tells the observer what happens (the truncation notice does not wait).
class CWindowlessDownload : private IDownloadView {
public:
    CWindowlessDownload(DownloadSource source, DownloadSettings settings, DownloadObserver observer);
    ~CWindowlessDownload() override;
    CWindowlessDownload(const CWindowlessDownload&) = delete;
    CWindowlessDownload& operator=(const CWindowlessDownload&) = delete;

    void Start() { session_->Start(); }
    bool Ended() const { return session_->Ended(); }
    const DownloadOutcome& Outcome() const { return session_->Outcome(); }

private:
    void ShowNotice(std::u16string_view, std::u16string_view) override {}
    void ShowProgressRange(uint32_t) override {}
    void ShowProgress(uint32_t) override {}
    void End(const DownloadOutcome&) override {}
    void PostToUiThread(std::function<void()> work) override;

    UiThreadQueue queue_;
    std::unique_ptr<CDownloadSession> session_;  // destroyed first: it joins the threads
};
