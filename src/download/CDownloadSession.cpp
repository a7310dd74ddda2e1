#include "download/CDownloadSession.h"

#include <QString>
#include <atomic>

#include "HidDevice/KnownDevices.h"
#include "download/DownloadTexts.h"
#include "download/EventDecoderFinsh.h"
#include "download/PrepareDeviceImage.h"
#include "kit/NotifyCenter.h"
#include "platform/DiagLog.h"

namespace {
constexpr char kSource[] = "download\\SendWindow";
std::atomic<uint64_t> g_serial{0};
}

CDownloadSession::CDownloadSession(DownloadSource source, DownloadSettings settings, IDownloadView& view,
                                   DownloadObserver observer)
    : source_(std::move(source)), settings_(std::move(settings)), view_(view), observer_(std::move(observer)),
      serial_(++g_serial) {}

CDownloadSession::~CDownloadSession() {
    Unsubscribe();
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
        DIAG_WARN(kSource, "the master volume cannot be read (%s); loading at 100 %%",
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
        StartTransfer();
        return;
    }

    SNotifyCenter* center = SNotifyCenter::Instance();
    if (!center) {
        DIAG_ERROR(kSource, "no notification centre for the decoder");
        Finish(false, downloadtext::kDecodeFailed, downloadtext::kPrompt);
        return;
    }
    if (!center->IsEventRegistered(EventDecoderFinsh::kEventId))
        center->RegisterEventMap(EventDecoderFinsh::kEventId, QString::fromLatin1(EventDecoderFinsh::kEventName));
    subscription_ = center->Subscribe(EventDecoderFinsh::kEventId, [this](const NotifyEvent& e) {
        OnDecoderFinished(static_cast<const EventDecoderFinsh&>(e));
    });
    decoder_ = std::make_unique<CLibmadDecoder>();
    const void* self = this;
    const uint64_t serial = serial_;
    const bool pad = settings_.deviceModel == ModelStandard;
    const bool started = decoder_->StartDecode(
        source_.mp3Path, static_cast<float>(gain_ / 100.0), [center, self, serial, pad](DecoderResult result) {
            // The conversion runs here too (tens of milliseconds for 15 s), not on the UI thread.
            auto image = std::make_shared<std::optional<DeviceImage>>();
            if (result.status == 1) *image = PrepareDeviceImage(result.wavPath, pad);
            auto event = std::make_shared<EventDecoderFinsh>(self, serial, std::move(result));
            event->image = std::move(image);
            center->FireEventAsync(std::move(event));
        });
    if (!started) Finish(false, downloadtext::kDecodeFailed, downloadtext::kPrompt);
}

void CDownloadSession::OnDecoderFinished(const EventDecoderFinsh& event) {
    if (event.sender != this || event.serial != serial_ || ended_ || !decoder_) return;
    if (event.status == 0) {
        decoder_->ResetDecoder();
        Finish(false, downloadtext::kDecodeFailed, downloadtext::kPrompt);
        return;
    }
    decoder_->ResetDecoder();
    decoder_->RemoveWavFile();
    if (!event.image || !*event.image) {
        Finish(false, downloadtext::kDecodeFailed, downloadtext::kPrompt);
        return;
    }
    image_ = std::move(**event.image);
    outcome_.truncated = event.truncated != 0;
    if (outcome_.truncated) {
        Report({DownloadEvent::Notice, 0, downloadtext::kTruncated, {}});
        view_.ShowNotice(downloadtext::kTruncated, downloadtext::kPrompt);  // modal: the transfer waits
        if (ended_) return;
    }
    StartTransfer();
}

void CDownloadSession::StartTransfer() {
    if (!settings_.protocol) {
        Finish(false, downloadtext::kSaveFailed, downloadtext::kPrompt);
        return;
    }
    IDownloadView* view = &view_;
    job_ = std::make_unique<CTransferJob>(*settings_.protocol, settings_.key, image_,
                                          [view](uint32_t message, uint64_t wParam, int64_t lParam) {
                                              view->PostTransferMessage(message, wParam, lParam);
                                          });
    if (!job_->Start()) {
        job_.reset();
        Finish(false, downloadtext::kThreadFailed, downloadtext::kError);
    }
}

bool CDownloadSession::OnTransferMessage(uint32_t message, uint64_t wParam, int64_t lParam) {
    switch (message) {
        case UM_SENDDATA_STARTED:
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
            else Finish(false, downloadtext::kSaveFailed, downloadtext::kPrompt);
            return true;
        default:
            return false;
    }
}

void CDownloadSession::Finish(bool done, std::u16string_view message, std::u16string_view caption) {
    if (ended_) return;
    ended_ = true;
    Unsubscribe();
    outcome_.done = done;
    outcome_.message = message;
    outcome_.caption = caption;
    Report({DownloadEvent::Ended, 0, {}, outcome_});
    view_.End(outcome_);
}

void CDownloadSession::Unsubscribe() {
    if (subscription_ == 0) return;
    if (SNotifyCenter* center = SNotifyCenter::Instance()) center->Unsubscribe(subscription_);
    subscription_ = 0;
}

void CDownloadSession::Report(DownloadEvent event) {
    if (observer_) observer_(event);
}
