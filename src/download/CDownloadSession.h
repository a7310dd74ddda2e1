#pragma once
// The steps of one download on the UI thread, shared by the download window and the
// windowless command-line download: the loudness, the image (built-in, or decoded from
// MP3 on the decoder's thread), the truncation notice, the transfer thread and its end.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "audio/MasterVolume.h"
#include "download/CLibmadDecoder.h"
#include "download/CTransferJob.h"
#include "download/DeviceImage.h"

class CParameterController;
struct EventDecoderFinsh;

struct DownloadSource {
    enum Kind { BuiltIn, Custom } kind = BuiltIn;
    std::span<const uint8_t> resource;  // built-in: the effect's WAVE data (not owned)
    std::filesystem::path mp3Path;      // custom
    double customGain = 1.0;            // custom: its loudness match, as it plays (linear)
};

struct DownloadSettings {
    CParameterController* protocol = nullptr;
    uint8_t key = 1;  // 1 = A, 2 = B, 3 = C
    int32_t deviceModel = 0;
    int32_t effectVolume = 0;
    // The system's master volume; ReadMasterVolumePercent when empty.
    std::function<MasterVolumeResult()> readMasterVolume;
};

struct DownloadOutcome {
    bool done = false;  // the key holds the effect
    bool truncated = false;
    std::u16string message;  // what the user was told when it failed
    std::u16string caption;
    bool cancelled = false;  // the user cancelled it
    // The card took the download-begin command: from then on the key no longer holds what
    // it held, and until the last chunk it holds part of the new effect. The protocol has
    // no way to take the begin back.
    bool keyChanged = false;
};

// What a download reports as it goes, for whoever follows it besides its window.
struct DownloadEvent {
    enum Kind { Started, Progress, Notice, Ended } kind = Started;
    uint32_t bytes = 0;      // Started: bytes to send; Progress: bytes acknowledged
    std::u16string text;     // Notice
    DownloadOutcome outcome; // Ended
};
using DownloadObserver = std::function<void(const DownloadEvent&)>;

// What shows a download: the window, or nothing but the observer.
class IDownloadView {
public:
    virtual ~IDownloadView() = default;
    // A modal notice; the download goes on when it returns.
    virtual void ShowNotice(std::u16string_view text, std::u16string_view caption) = 0;
    virtual void ShowProgressRange(uint32_t bytes) = 0;
    virtual void ShowProgress(uint32_t bytes) = 0;
    // The download has ended: close, and tell the user a failure.
    virtual void End(const DownloadOutcome& outcome) = 0;
    // From the decoder's and the transfer's threads: run `work` on the UI thread. The one
    // way back for both; dropped once the view is gone.
    virtual void PostToUiThread(std::function<void()> work) = 0;
};

class CDownloadSession {
public:
    CDownloadSession(DownloadSource source, DownloadSettings settings, IDownloadView& view,
                     DownloadObserver observer = {});
    // Stops and waits for the decoder and the transfer threads; removes the temporary files.
    ~CDownloadSession();
    CDownloadSession(const CDownloadSession&) = delete;
    CDownloadSession& operator=(const CDownloadSession&) = delete;

    // Computes the loudness and builds the image or starts decoding.
    void Start();
    // The transfer thread's messages, on the UI thread; false for other messages.
    bool OnTransferMessage(uint32_t message, uint64_t wParam, int64_t lParam);
    // The user's cancel: decoding stops at once and the download ends with the key as it
    // was; a transfer stops after the chunk in flight and ends with the key incomplete.
    // Either way the outcome says which ("已取消，..."). Nothing once it has ended.
    void Cancel();
    bool Cancelling() const { return cancelRequested_ && !ended_; }

    bool Ended() const { return ended_; }
    const DownloadOutcome& Outcome() const { return outcome_; }
    const DeviceImage& Image() const { return image_; }

private:
    void OnDecoderFinished(EventDecoderFinsh& event);
    // The image lost audio to the key's capacity: the notice, then the transfer.
    void TellCutThenTransfer();
    void StartTransfer();
    void Finish(bool done, std::u16string_view message = {}, std::u16string_view caption = {});
    void FinishCancelled();
    void Report(DownloadEvent event);

    DownloadSource source_;
    DownloadSettings settings_;
    IDownloadView& view_;
    DownloadObserver observer_;
    double gain_ = 0;
    DeviceImage image_;
    std::unique_ptr<CLibmadDecoder> decoder_;
    std::unique_ptr<CTransferJob> job_;
    bool ended_ = false;
    bool cancelRequested_ = false;
    bool transferStarted_ = false;  // the card took the begin command
    DownloadOutcome outcome_;
};
