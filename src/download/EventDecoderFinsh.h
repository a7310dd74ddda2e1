#pragma once
// The decoder's completion, carried to the UI thread by the download's view.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "download/CLibmadDecoder.h"
#include "download/DeviceImage.h"

struct EventDecoderFinsh {
    static constexpr int kEventId = 10030000;
    static constexpr char kEventName[] = "on_event_decoder_staus";

    std::filesystem::path wavPath;
    int32_t status = 0;     // 1 decoded, 0 failed
    int32_t truncated = 0;  // meaningful with status 1
    // The image made from the WAV file on the decoding thread, so that the user interface
    // does not wait for the conversion; none when it could not be made.
    std::optional<DeviceImage> image;
};
