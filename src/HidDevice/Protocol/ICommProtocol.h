#pragma once
#include <cstdint>
#include <span>

class ICommDeviceMgmt;

// Frame rules of one device family: how an outgoing frame is finished and how a reply is
// judged. The device manager calls these; the concrete protocol supplies the last three.
class ICommProtocol {
public:
    virtual ~ICommProtocol() = default;
    // Only the low 8 bits of expectedCommand are compared.
    virtual bool CheckReply(std::span<const uint8_t> reply, uint32_t expectedCommand) = 0;
    virtual void AppendChecksum(std::span<uint8_t> frame) = 0;
    virtual void Encrypt(std::span<uint8_t> frame) = 0;
    virtual void Decrypt(std::span<uint8_t> frame) = 0;
    // A frame that answers no pending request; called on the receive thread.
    virtual void OnReceive(std::span<const uint8_t> frame) = 0;
    virtual void Attach(ICommDeviceMgmt* manager) = 0;
    virtual void Detach() = 0;
    virtual int32_t GetFrameLength() const = 0;
};
