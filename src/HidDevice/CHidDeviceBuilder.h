#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "HidDevice/DeviceManager/CDeviceManager.h"
#include "HidDevice/IDeviceSource.h"

class ICommProtocol;

// Owns the device manager and the transport of the current (or last) opened path.
class CHidDeviceBuilder {
public:
    // source: null for the hidraw nodes of this machine.
    explicit CHidDeviceBuilder(std::unique_ptr<IDeviceSource> source = nullptr);
    virtual ~CHidDeviceBuilder();
    CHidDeviceBuilder(const CHidDeviceBuilder&) = delete;
    CHidDeviceBuilder& operator=(const CHidDeviceBuilder&) = delete;

    bool Init(ICommProtocol* protocol);
    int32_t Enumerate(uint16_t vendorId, uint16_t productId);
    // Opens the first found path that the manager accepts, trying them in order.
    bool OpenFirst();
    bool OpenPath(const std::string& path);
    // Empty when no device is open.
    const std::string& CurrentPath() const { return currentPath_; }

    CDeviceManager* Manager() const { return manager_.get(); }
    int32_t FoundCount() const { return foundCount_; }
    const CHidBase::PathArray& FoundPaths() const { return foundPaths_; }

private:
    std::unique_ptr<IDeviceSource> source_;
    std::unique_ptr<CDeviceManager> manager_;
    std::unique_ptr<ICommunicateDevice> transport_;
    ICommProtocol* protocol_ = nullptr;
    CHidBase::PathArray foundPaths_;
    int32_t foundCount_ = 0;
    std::string currentPath_;
    uint16_t vendorId_ = 0;
    uint16_t productId_ = 0;
};
