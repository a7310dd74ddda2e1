#include "download/CDownloadSession.h"

#include "HidDevice/KnownDevices.h"
#include "download/DownloadTexts.h"
#include "download/EventDecoderFinsh.h"
#include "download/PrepareDeviceImage.h"
#include "platform/DiagLog.h"

CDownloadSession::CDownloadSession(DownloadSource source, DownloadSettings settings, IDownloadView& view,
                                   DownloadObserver observer)
    : source_(std::move(source)), settings_(std::move(settings)), view_(view), observer_(std::move(observer)) {}

CDownloadSession::~CDownloadSession() {
    job_.reset();      // the thread has posted its last message when this returns
    decoder_.reset();  // stops decoding and removes its files
}

void CDownloadSession::Start() {
    // The card plays the effect about as loud as the user hears it here. Without a sound
    // server there is no master volume, and the card needs none: full scale then.
    const MasterVolumeResult master =
        settings_.readMasterVolume ? settings_.readMasterVolume() : ReadMasterVolumePercent();
    int32_t masterPercent = master.percent;
    if (!master.ok) {
        DIAG_WARN("the master volume cannot be read (%s); loading at 100 %%",
                  MasterVolumeStepName(master.failedStep));
        masterPercent = 100;
    }
    gain_ = LoudnessGain(settings_.effectVolume, masterPercent);

    if (source_.kind == DownloadSource::BuiltIn) {
        auto image = BuildBuiltinImage(source_.resource, gain_);
        if (!image) {
            Finish(false, downloadtext::kNoResource, downloadtext::kError);
            return;
        }
        image_ = std::move(*image);
        if (FitImageToKey(image_)) {
            // Told as a custom effect's cut is: over the shown window, before the transfer.
            view_.PostToUiThread([this] {
                if (!ended_) TellCutThenTransfer();
            });
            return;
        }
        StartTransfer();
        return;
    }

    decoder_ = std::make_unique<CLibmadDecoder>();
    const bool pad = settings_.deviceModel == ModelStandard;
    // The view drops what is posted once it is gone, and it outlives this session.
    const bool started = decoder_->StartDecode(
        source_.mp3Path, static_cast<float>(gain_ / 100.0 * source_.customGain), [this, pad](DecoderResult result) {
            auto event = std::make_shared<EventDecoderFinsh>();
            event->wavPath = std::move(result.wavPath);
            event->status = result.status;
            event->truncated = result.truncated;
            // The conversion runs here too (tens of milliseconds for 15 s), not on the UI thread.
            if (event->status == 1) event->image = PrepareDeviceImage(event->wavPath, pad);
            view_.PostToUiThread([this, event] { OnDecoderFinished(*event); });
        });
    if (!started) Finish(false, downloadtext::kDecodeFailed, downloadtext::kPrompt);
}

void CDownloadSession::OnDecoderFinished(EventDecoderFinsh& event) {
    if (ended_ || !decoder_) return;
    if (event.status == 0) {
        decoder_->ResetDecoder();
        Finish(false, downloadtext::kDecodeFailed, downloadtext::kPrompt);
        return;
    }
    decoder_->ResetDecoder();
    decoder_->RemoveWavFile();
    if (!event.image) {
        Finish(false, downloadtext::kDecodeFailed, downloadtext::kPrompt);
        return;
    }
    image_ = std::move(*event.image);
    // Decoding stops at 15 s, but a key holds a little less: what it cannot hold is cut here.
    const bool cut = FitImageToKey(image_);
    if (cut || event.truncated != 0) {
        TellCutThenTransfer();
        return;
    }
    StartTransfer();
}

void CDownloadSession::TellCutThenTransfer() {
    outcome_.truncated = true;
    Report({DownloadEvent::Notice, 0, downloadtext::kTruncated, {}});
    view_.ShowNotice(downloadtext::kTruncated, downloadtext::kPrompt);  // modal: the transfer waits
    if (ended_) return;
    StartTransfer();
}

void CDownloadSession::StartTransfer() {
    if (!settings_.protocol) {
        Finish(false, downloadtext::kSaveFailed, downloadtext::kPrompt);
        return;
    }
    job_ = std::make_unique<CTransferJob>(*settings_.protocol, settings_.key, image_,
                                          [this](uint32_t message, uint64_t wParam, int64_t lParam) {
                                              view_.PostToUiThread([this, message, wParam, lParam] {
                                                  OnTransferMessage(message, wParam, lParam);
                                              });
                                          });
    if (!job_->Start()) {
        job_.reset();
        Finish(false, downloadtext::kThreadFailed, downloadtext::kError);
    }
}

bool CDownloadSession::OnTransferMessage(uint32_t message, uint64_t wParam, int64_t lParam) {
    switch (message) {
        case UM_SENDDATA_STARTED:
            transferStarted_ = true;
            outcome_.keyChanged = true;  // also for a session torn down before its end
            view_.ShowProgressRange(static_cast<uint32_t>(lParam));
            Report({DownloadEvent::Started, static_cast<uint32_t>(lParam), {}, {}});
            return true;
        case UM_SENDDATA_PROGRESS:
            view_.ShowProgress(static_cast<uint32_t>(wParam));
            Report({DownloadEvent::Progress, static_cast<uint32_t>(wParam), {}, {}});
            return true;
        case UM_SENDDATA_FINISHED:
            job_.reset();  // its thread has posted its last message
            if (wParam == 0) Finish(true);
            else if (cancelRequested_) FinishCancelled();
            else Finish(false, downloadtext::kSaveFailed, downloadtext::kPrompt);
            return true;
        default:
            return false;
    }
}

void CDownloadSession::Cancel() {
    if (ended_ || cancelRequested_) return;
    cancelRequested_ = true;
    if (job_) {
        job_->RequestStop();  // FINISHED follows after the chunk in flight
        return;
    }
    // Decoding, or the image waiting for its notice: the card has not been asked yet.
    if (decoder_) {
        decoder_->ResetDecoder();
        decoder_->RemoveWavFile();
    }
    FinishCancelled();
}

void CDownloadSession::FinishCancelled() {
    outcome_.cancelled = true;
    Finish(false, transferStarted_ ? downloadtext::kCancelledIncomplete : downloadtext::kCancelled,
           downloadtext::kPrompt);
}

void CDownloadSession::Finish(bool done, std::u16string_view message, std::u16string_view caption) {
    if (ended_) return;
    ended_ = true;
    outcome_.done = done;
    outcome_.message = message;
    outcome_.caption = caption;
    Report({DownloadEvent::Ended, 0, {}, outcome_});
    view_.End(outcome_);
}

void CDownloadSession::Report(DownloadEvent event) {
    if (observer_) observer_(event);
}
