// Reply handling: every 40-byte frame of the input is judged against the expected command
// in the first byte, as the device manager judges what the receive thread hands it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "HidDevice/Protocol/CParameterController.h"
#include "platform/DiagLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        diag::SetMinLevel(diag::kFatal + 1);
        return true;
    }();
    (void)quiet;
    if (size < 1) return 0;
    static CParameterController protocol;
    const uint32_t expected = data[0];
    std::span<const uint8_t> rest(data + 1, size - 1);
    while (!rest.empty()) {
        CParameterController::Frame frame{};
        const size_t n = std::min(rest.size(), frame.size());
        std::copy_n(rest.begin(), n, frame.begin());
        const bool ok = protocol.CheckReply(frame, expected);
        // A passing reply must really carry a valid checksum, the code and the status.
        if (ok && (frame[0] != expected || frame[3] != 0xFF ||
                   CProtocol::Checksum(std::span<const uint8_t>(frame).first(39)) != frame[39]))
            __builtin_trap();
        rest = rest.subspan(n);
    }
    return 0;
}
