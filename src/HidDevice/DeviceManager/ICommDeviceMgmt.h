#pragma once
#include <cstdint>
#include <span>

class ICommunicateDevice;
class ICommProtocol;

// Request/reply service over one open transport.
class ICommDeviceMgmt {
public:
    virtual ~ICommDeviceMgmt() = default;
    virtual bool IsOpen() = 0;
    virtual bool Connect(ICommunicateDevice* device, ICommProtocol* protocol) = 0;
    virtual void Disconnect() = 0;
    // request is finished in place (checksum); reply receives the matching frame.
    virtual bool SendAndReceive(std::span<uint8_t> request, std::span<uint8_t> reply, uint32_t tries,
                                uint32_t timeoutMs) = 0;
    virtual bool SendNotReceive(std::span<uint8_t> request) = 0;
    virtual void RecvThreadProc() = 0;
};
