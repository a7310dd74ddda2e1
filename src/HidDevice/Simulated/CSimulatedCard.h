#pragma once
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "HidDevice/Device/ICommunicateDevice.h"

// An in-process stand-in for the sound card's HID interface. It checks every request's
// checksum, answers with request code + 1, status 0xFF and a valid checksum, reassembles
// downloads per key, and can be told to misbehave.
class CSimulatedCard : public ICommunicateDevice {
public:
    static constexpr size_t kFrameLength = 40;
    using Frame = std::array<uint8_t, kFrameLength>;

    struct Options {
        int32_t outputLength = 40;  // frame bytes per output report (after the report ID)
        int32_t inputLength = 40;
        // Replies are queued by a responder thread of the card's own, as a device would send
        // them, rather than within Write.
        bool answerOnOwnThread = false;
        std::chrono::microseconds replyDelay{0};
        // Above replyDelay: each reply waits a random time between the two. Replies still
        // leave in the order of their requests, as a device sends them.
        std::chrono::microseconds replyDelayMax{0};
        bool openFails = false;
        uint8_t keys = 3;  // hardware effect keys: 3 on the standard model, 2 on the pro
        // Each finished download is saved here as key-A.wav, key-B.wav or key-C.wav, so
        // that a user without the card can listen to what a key would hold. Empty: not saved.
        std::filesystem::path saveFolder;
    };

    enum class Fault {
        None,
        BadChecksum,     // reply with a corrupted checksum byte
        WrongReplyCode,  // reply with request code + 2
        Refuse,          // reply with status 0x00
        Silent,          // no reply at all
        LoseRequest,     // the request never arrives: not taken, not answered
    };

    struct Download {
        uint8_t key = 0;
        uint16_t chunks = 0;
        uint16_t byteCountLow = 0;
        uint16_t nextSequence = 0;
        int sequenceErrors = 0;
        bool complete = false;
        std::vector<uint8_t> data;  // chunks * 32 bytes once complete

        // The image as it was sent: the data without the zeros that fill the last chunk.
        // Only the low 16 bits of the byte count travel; with fewer than 32 fill bytes
        // they tell the count exactly.
        std::vector<uint8_t> ImageBytes() const;
    };

    CSimulatedCard() : CSimulatedCard(Options{}) {}
    explicit CSimulatedCard(Options options);
    ~CSimulatedCard() override;
    CSimulatedCard(const CSimulatedCard&) = delete;
    CSimulatedCard& operator=(const CSimulatedCard&) = delete;

    bool IsOpen() const override;
    bool OpenDevice() override;
    void CloseDevice() override;
    // Takes every report at once while plugged in, so the time limit never comes into play.
    bool Write(std::span<const uint8_t> data, uint32_t timeoutMs) override;
    bool Read(std::span<const uint8_t>& out, uint32_t timeoutMs) override;
    void CancelRead() override;
    void CancelWrite() override {}
    int32_t GetInputLength() const override { return options_.inputLength; }
    int32_t GetOutputLength() const override { return options_.outputLength; }

    // Misbehaviour. count < 0: every reply from now on.
    void SetFault(Fault fault, int count = -1);
    void SetReplyDelay(std::chrono::microseconds delay);
    // Each reply waits a random time from `least` to `most`.
    void SetReplyDelay(std::chrono::microseconds least, std::chrono::microseconds most);
    // The card is pulled after this many more accepted writes: later writes and reads fail
    // and it no longer reports itself open.
    void UnplugAfterWrites(int writes);
    void Unplug();
    // A frame the card sends on its own.
    void InjectFrame(const Frame& frame);

    // What the card saw.
    int Writes() const;
    int BadRequests() const;  // requests whose checksum was wrong
    std::vector<Frame> Requests() const;
    void RecordRequests(bool on);
    std::optional<Download> DownloadForKey(uint8_t key) const;
    int RemoteSwitch() const;  // -1 never set, 0 off, 1 on

private:
    using Clock = std::chrono::steady_clock;
    struct Scheduled {
        Clock::time_point due;
        Frame frame;
    };

    std::optional<Frame> AnswerLocked(const Frame& request);
    void SaveDownload(uint8_t key, const std::vector<uint8_t>& bytes) const;
    void QueueReplyLocked(const Frame& reply);
    void ResponderLoop();

    const Options options_;
    mutable std::mutex mutex_;
    std::condition_variable inboxChanged_;
    std::condition_variable outboxChanged_;
    std::deque<Frame> inbox_;
    std::deque<Scheduled> outbox_;
    bool open_ = false;
    bool cancel_ = false;
    bool unplugged_ = false;
    bool stopping_ = false;
    int unplugAfter_ = -1;
    Fault fault_ = Fault::None;
    int faultCount_ = 0;
    std::chrono::microseconds delay_{0};
    std::chrono::microseconds delayMax_{0};
    std::minstd_rand random_;

    int writes_ = 0;
    int badRequests_ = 0;
    bool record_ = false;
    std::vector<Frame> requests_;
    std::map<uint8_t, Download> downloads_;
    std::optional<std::pair<uint8_t, std::vector<uint8_t>>> pendingSave_;  // saved outside the lock
    uint8_t currentKey_ = 0;
    int remoteSwitch_ = -1;

    std::array<uint8_t, 128> readBuffer_{};
    std::thread responder_;
};
