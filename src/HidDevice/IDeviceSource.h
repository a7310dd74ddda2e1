#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "HidDevice/Device/HidBase/CHidBase.h"

// Where the builder finds and creates transports: hidraw nodes normally, a simulated card
// when the program is told to use one.
class IDeviceSource {
public:
    virtual ~IDeviceSource() = default;
    virtual int32_t EnumDevices(CHidBase::PathArray* paths, uint16_t vendorId, uint16_t productId) = 0;
    virtual std::unique_ptr<ICommunicateDevice> CreateDevice(const std::string& path) = 0;
};

class HidrawDeviceSource : public IDeviceSource {
public:
    explicit HidrawDeviceSource(IHidPlatform* platform = nullptr) : platform_(platform) {}
    int32_t EnumDevices(CHidBase::PathArray* paths, uint16_t vendorId, uint16_t productId) override {
        return platform_ ? CHidBase::EnumDevices(*platform_, paths, vendorId, productId)
                         : CHidBase::EnumDevices(paths, vendorId, productId);
    }
    std::unique_ptr<ICommunicateDevice> CreateDevice(const std::string& path) override {
        return std::make_unique<CHidBase>(path, platform_);
    }

private:
    IHidPlatform* platform_;
};
