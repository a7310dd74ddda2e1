#pragma once
#include <cstdint>
#include <span>

// One report pipe to a device. Read runs on the receive thread only; Write on whichever
// thread sends; CancelRead, CancelWrite and CloseDevice on the thread that closes the device
// (and CloseDevice on the receive thread once the device has gone away).
class ICommunicateDevice {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

    virtual ~ICommunicateDevice() = default;
    // False once the device has gone away (unplugged), even before CloseDevice.
    virtual bool IsOpen() const = 0;
    virtual bool OpenDevice() = 0;
    virtual void CloseDevice() = 0;
    // Sends one output report carrying data (at most GetOutputLength() bytes). Waits at most
    // timeoutMs for the device to take it, or until CancelWrite.
    virtual bool Write(std::span<const uint8_t> data, uint32_t timeoutMs) = 0;
    // Waits for one input report; out then covers the bytes after its report ID, zero-filled
    // past the report, and stays valid until the next Read. A CancelRead makes a waiting (or
    // the next) Read return true at once with whatever the buffer holds.
    virtual bool Read(std::span<const uint8_t>& out, uint32_t timeoutMs) = 0;
    virtual void CancelRead() = 0;
    // Makes a waiting Write, and every later one until the device is opened again, fail at
    // once: the closer calls it before it waits for the writer.
    virtual void CancelWrite() = 0;
    virtual int32_t GetInputLength() const = 0;
    virtual int32_t GetOutputLength() const = 0;
};
