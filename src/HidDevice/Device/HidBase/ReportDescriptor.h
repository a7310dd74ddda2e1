#pragma once
#include <cstdint>
#include <span>

// Report byte lengths as the HID class driver reports them in its capabilities: the
// longest report of each kind plus one byte for the report ID, also when the device uses
// no report IDs; 0 when the device has no report of that kind.
struct ReportLengths {
    int32_t input = 0;
    int32_t output = 0;
    int32_t feature = 0;
    bool numbered = false;  // the descriptor declares report IDs
};

// False when the descriptor is malformed (an item runs past the end, a pop without push,
// sizes that overflow).
bool ParseReportDescriptor(std::span<const uint8_t> descriptor, ReportLengths& out);
