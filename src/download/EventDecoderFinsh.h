#pragma once
// The decoder's completion, posted through the notification centre to the UI thread.

#include <filesystem>
#include <memory>
#include <optional>

#include "download/CLibmadDecoder.h"
#include "download/DeviceImage.h"
#include "kit/NotifyCenter.h"

struct EventDecoderFinsh : NotifyEvent {
    static constexpr int kEventId = 10030000;
    static constexpr char kEventName[] = "on_event_decoder_staus";

    EventDecoderFinsh(const void* eventSender, uint64_t downloadSerial, DecoderResult result)
        : NotifyEvent(kEventId), sender(eventSender), serial(downloadSerial), wavPath(std::move(result.wavPath)),
          status(result.status), truncated(result.truncated) {}

    const void* sender;  // the download that started the decoder
    uint64_t serial;     // and its number: a later download may live at the same address
    std::filesystem::path wavPath;
    int32_t status;     // 1 decoded, 0 failed
    int32_t truncated;  // meaningful with status 1
    // The image made from the WAV file on the decoding thread, so that the user interface
    // does not wait for the conversion; none when it could not be made.
    std::shared_ptr<std::optional<DeviceImage>> image;
};
