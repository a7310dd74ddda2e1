// Report descriptors come from the device; parsing one must never read out of bounds.
#include <cstddef>
#include <cstdint>
#include <span>

#include "HidDevice/Device/HidBase/ReportDescriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ReportLengths lengths;
    if (ParseReportDescriptor(std::span<const uint8_t>(data, size), lengths)) {
        if (lengths.input < 0 || lengths.output < 0 || lengths.feature < 0) __builtin_trap();
    }
    return 0;
}
