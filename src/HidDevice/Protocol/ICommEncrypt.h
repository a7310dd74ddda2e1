#pragma once
#include <cstdint>
#include <span>

// Optional in-place transform of a frame. Nothing attaches one today; the hook stays so
// that frames keep passing through one point on their way out and in.
class ICommEncrypt {
public:
    virtual ~ICommEncrypt() = default;
    virtual void Encrypt(std::span<uint8_t> frame) = 0;
    virtual void Decrypt(std::span<uint8_t> frame) = 0;
};
