#pragma once
// The operating-system side of the HID transport, behind one small seam so that tests can
// put a socket pair and a recorded report descriptor where the hidraw node would be.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct HidNodeInfo {
    std::string path;  // the hidraw device node
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

class IHidPlatform {
public:
    virtual ~IHidPlatform() = default;
    // open(2) semantics: a descriptor, or -1 with errno set.
    virtual int Open(const std::string& path, int flags) = 0;
    virtual bool ReadReportDescriptor(int fd, std::vector<uint8_t>& out) = 0;
    // Every present hidraw node with the ids of its HID parent; false when the list cannot
    // be had at all.
    virtual bool ListNodes(std::vector<HidNodeInfo>& out) = 0;
};

// hidraw ioctls and libudev.
IHidPlatform& LinuxHidPlatform();

// Parses udev's HID_ID property, "bus:vendor:product" in hexadecimal ("0003:00001234:0000ABCD").
bool ParseHidId(std::string_view hidId, uint16_t& vendorId, uint16_t& productId);
