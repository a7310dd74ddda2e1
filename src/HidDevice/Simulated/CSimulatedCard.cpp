/*
 * Plays the sound card in memory, so the rest of the program can talk to it as to a real
 * transport. Write() checks a request, updates the download or switch state and queues a reply,
 * either straight into inbox_ or through outbox_, from which the responder thread moves it when
 * due; Read() takes frames from inbox_. One mutex guards the shared state, and methods ending in
 * Locked expect it to be held. Faults, delays and unplugging can be set from outside to exercise
 * the caller's error handling.
 */
#include "HidDevice/Simulated/CSimulatedCard.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "HidDevice/Protocol/CParameterController.h"
#include "HidDevice/Protocol/CProtocol.h"
#include "platform/DiagLog.h"

namespace {


// Must follow the last regular change to the frame, since the checksum covers every byte before
// it.
void Seal(CSimulatedCard::Frame& frame) {
    frame.back() = CProtocol::Checksum(std::span<const uint8_t>(frame).first(frame.size() - 1));
}

}  // namespace

CSimulatedCard::CSimulatedCard(Options options)
    : options_(options), delay_(options.replyDelay), delayMax_(options.replyDelayMax), random_(std::random_device{}()) {
    // Started in the constructor body, when all members the loop uses already exist.
    responder_ = std::thread(&CSimulatedCard::ResponderLoop, this);
}

CSimulatedCard::~CSimulatedCard() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so the responder cannot miss the wake-up between testing the flag
        // and going to sleep.
        stopping_ = true;
        open_ = false;
    }
    outboxChanged_.notify_all();
    inboxChanged_.notify_all();
    responder_.join();
}

bool CSimulatedCard::IsOpen() const {
    std::lock_guard lock(mutex_);
    return open_ && !unplugged_;
}

bool CSimulatedCard::OpenDevice() {
    std::lock_guard lock(mutex_);
    if (open_ || unplugged_ || options_.openFails) return false;
    open_ = true;
    // A cancel left from an earlier session would otherwise end the first read of this one.
    cancel_ = false;
    inbox_.clear();
    return true;
}

void CSimulatedCard::CloseDevice() {
    {
        std::lock_guard lock(mutex_);
        open_ = false;
        inbox_.clear();
        // Drops replies not yet due, so they cannot turn up after a reopen. Downloads and counters
        // are kept.
        outbox_.clear();
    }
    inboxChanged_.notify_all();
}

bool CSimulatedCard::Write(std::span<const uint8_t> data, uint32_t) {
    std::unique_lock lock(mutex_);
    if (!open_ || unplugged_ || data.empty() || data.size() > static_cast<size_t>(options_.outputLength))
        return false;
    // With a count of 2, two writes pass and the third unplugs the card and fails. A negative
    // count never triggers this.
    if (unplugAfter_ == 0) {
        unplugged_ = true;
        inboxChanged_.notify_all();
        return false;
    }
    if (unplugAfter_ > 0) --unplugAfter_;
    ++writes_;
    Frame request{};
    std::copy_n(data.begin(), std::min(data.size(), request.size()), request.begin());
    if (record_) requests_.push_back(request);
    // Without an answer the write still succeeds; the caller notices only when its read times out.
    if (auto reply = AnswerLocked(request)) QueueReplyLocked(*reply);
    auto save = std::move(pendingSave_);
    // A moved-from optional still holds a value, so without the reset the next write would save
    // again.
    pendingSave_.reset();
    // The file is written without the lock, so a slow disk does not hold up readers or the
    // responder.
    lock.unlock();
    if (save) SaveDownload(save->first, save->second);
    return true;
}

// Applies one request to the card's state and returns the reply, or nothing when the card stays
// silent.
std::optional<CSimulatedCard::Frame> CSimulatedCard::AnswerLocked(const Frame& request) {
    if (CProtocol::Checksum(std::span<const uint8_t>(request).first(kFrameLength - 1)) != request.back()) {
        ++badRequests_;
        return std::nullopt;  // the card drops a garbled request
    }
    // Lost before it has any effect, so a retry is handled as new. Fault::Silent instead drops the
    // reply after the state has changed. A negative count is not used up and lasts until
    // SetFault() is called again.
    if (faultCount_ != 0 && fault_ == Fault::LoseRequest) {
        if (faultCount_ > 0) --faultCount_;
        return std::nullopt;
    }
    Frame reply{};
    reply[0] = static_cast<uint8_t>(request[0] + 1);
    bool accepted = true;
    switch (request[0]) {
        case CParameterController::kCmdDownloadBegin: {
            const uint8_t key = request[4];
            if (key < 1 || key > options_.keys) {
                accepted = false;
                break;
            }
            Download d;
            d.key = key;
            d.chunks = static_cast<uint16_t>(request[5] | (request[6] << 8));
            d.byteCountLow = static_cast<uint16_t>(request[7] | (request[8] << 8));
            d.data.reserve(size_t{d.chunks} * 32);
            d.complete = d.chunks == 0;
            // A new begin for the same key discards what was received before.
            downloads_[key] = std::move(d);
            currentKey_ = key;
            break;
        }
        case CParameterController::kCmdDownloadData: {
            // Data frames carry no key; they belong to the last accepted begin.
            auto it = downloads_.find(currentKey_);
            if (it == downloads_.end()) {
                accepted = false;
                break;
            }
            Download& d = it->second;
            const auto sequence = static_cast<uint16_t>(request[1] | (request[2] << 8));
            // With nextSequence at 5, chunk 4 is acknowledged again without being stored twice, 5
            // is taken, and 3 or 6 counts as an error. This must come before the complete test, or
            // a repeat of the last chunk would be refused.
            if (sequence + 1 == d.nextSequence) break;  // a repeat after a lost reply
            if (d.complete || sequence != d.nextSequence || sequence >= d.chunks) {
                ++d.sequenceErrors;
                accepted = false;
                break;
            }
            // All 32 payload bytes are stored, padding included; ImageBytes() trims them later.
            d.data.insert(d.data.end(), request.begin() + 4, request.begin() + 36);
            ++d.nextSequence;
            d.complete = d.nextSequence == d.chunks;
            if (d.complete && !options_.saveFolder.empty()) pendingSave_.emplace(d.key, d.ImageBytes());
            break;
        }
        case CParameterController::kCmdRemoteSwitch:
            if (request[4] == CParameterController::kRemoteOn) remoteSwitch_ = 1;
            else if (request[4] == CParameterController::kRemoteOff) remoteSwitch_ = 0;
            else accepted = false;
            break;
        default:
            accepted = false;
            break;
    }
    reply[3] = accepted ? 0xFF : 0x00;

    Fault fault = Fault::None;
    if (faultCount_ != 0) {
        fault = fault_;
        if (faultCount_ > 0) --faultCount_;
    }
    switch (fault) {
        case Fault::Silent: return std::nullopt;
        case Fault::Refuse: reply[3] = 0x00; break;
        case Fault::WrongReplyCode: reply[0] = static_cast<uint8_t>(request[0] + 2); break;
        default: break;
    }
    // Sealed after the faults, so a refused or wrongly coded reply still has a valid checksum and
    // reaches the check it is meant to fail.
    Seal(reply);
    if (fault == Fault::BadChecksum) reply.back() ^= 0x5A;
    return reply;
}

void CSimulatedCard::QueueReplyLocked(const Frame& reply) {
    // The direct path needs no responder: the reply is readable before Write() returns.
    if (!options_.answerOnOwnThread && delay_.count() == 0 && delayMax_ <= delay_) {
        inbox_.push_back(reply);
        inboxChanged_.notify_one();
        return;
    }
    auto delay = delay_;
    // Both ends of the range can be drawn; a maximum not above the minimum means a fixed delay.
    if (delayMax_ > delay_)
        delay = std::uniform_int_distribution<std::chrono::microseconds::rep>(delay_.count(), delayMax_.count())(random_) *
                std::chrono::microseconds{1};
    // The responder sends them in order: one due earlier waits behind the one before it.
    outbox_.push_back({Clock::now() + delay, reply});
    outboxChanged_.notify_one();
}

void CSimulatedCard::ResponderLoop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (outbox_.empty()) {
            outboxChanged_.wait(lock);
            continue;
        }
        const auto due = outbox_.front().due;
        if (Clock::now() < due) {
            outboxChanged_.wait_until(lock, due);
            // Everything is tested again after a wake-up, because a close may have emptied the
            // queue or the destructor may have asked for the end.
            continue;
        }
        if (open_ && !unplugged_) {
            inbox_.push_back(outbox_.front().frame);
            inboxChanged_.notify_one();
        }
        outbox_.pop_front();
    }
}

bool CSimulatedCard::Read(std::span<const uint8_t>& out, uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    // The caller sees readBuffer_ itself, so a later read overwrites the frame it was given.
    out = std::span<const uint8_t>(readBuffer_.data(), readBuffer_.size());
    if (!open_) return false;
    const auto ready = [this] { return !inbox_.empty() || cancel_ || !open_ || unplugged_; };
    if (timeoutMs == kInfinite) {
        inboxChanged_.wait(lock, ready);
    } else if (!inboxChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
        return false;
    }
    readBuffer_.fill(0);
    // A cancelled read succeeds with an all-zero frame. It goes ahead of queued frames, which stay
    // for the next read.
    if (cancel_) {
        cancel_ = false;
        return true;
    }
    if (!open_ || unplugged_) return false;
    std::copy(inbox_.front().begin(), inbox_.front().end(), readBuffer_.begin());
    inbox_.pop_front();
    return true;
}

void CSimulatedCard::CancelRead() {
    {
        std::lock_guard lock(mutex_);
        // The flag stays set until a read uses it, so a cancel with no reader waiting ends the
        // next read at once; repeated cancels count as one.
        cancel_ = true;
    }
    inboxChanged_.notify_all();
}

void CSimulatedCard::SetFault(Fault fault, int count) {
    std::lock_guard lock(mutex_);
    fault_ = fault;
    faultCount_ = fault == Fault::None ? 0 : count;
}

void CSimulatedCard::SetReplyDelay(std::chrono::microseconds delay) { SetReplyDelay(delay, delay); }

void CSimulatedCard::SetReplyDelay(std::chrono::microseconds least, std::chrono::microseconds most) {
    std::lock_guard lock(mutex_);
    delay_ = least;
    delayMax_ = most;
}

void CSimulatedCard::UnplugAfterWrites(int writes) {
    std::lock_guard lock(mutex_);
    unplugAfter_ = writes;
}

void CSimulatedCard::Unplug() {
    {
        std::lock_guard lock(mutex_);
        unplugged_ = true;
    }
    inboxChanged_.notify_all();
}

void CSimulatedCard::InjectFrame(const Frame& frame) {
    std::lock_guard lock(mutex_);
    if (!open_ || unplugged_) return;
    // Skips outbox_, so the frame overtakes replies still being delayed, and its checksum is left
    // as given.
    inbox_.push_back(frame);
    inboxChanged_.notify_one();
}

int CSimulatedCard::Writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

int CSimulatedCard::BadRequests() const {
    std::lock_guard lock(mutex_);
    return badRequests_;
}

std::vector<CSimulatedCard::Frame> CSimulatedCard::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void CSimulatedCard::RecordRequests(bool on) {
    std::lock_guard lock(mutex_);
    record_ = on;
}

std::optional<CSimulatedCard::Download> CSimulatedCard::DownloadForKey(uint8_t key) const {
    std::lock_guard lock(mutex_);
    auto it = downloads_.find(key);
    if (it == downloads_.end()) return std::nullopt;
    // Returns a copy, which may be of an unfinished download; later chunks do not change it.
    return it->second;
}

int CSimulatedCard::RemoteSwitch() const {
    std::lock_guard lock(mutex_);
    return remoteSwitch_;
}

std::vector<uint8_t> CSimulatedCard::Download::ImageBytes() const {
    const size_t total = data.size();
    // Only the low 16 bits of the size are known, so the padding is worked out modulo 0x10000:
    // 70000 bytes arrive as 70016 with a low part of 4464, giving 65552 % 65536 = 16 bytes to cut.
    // A result of 32 or more cannot be padding, so nothing is cut.
    const size_t fill = (total - byteCountLow) % 0x10000;
    return std::vector<uint8_t>(data.begin(), data.end() - static_cast<std::ptrdiff_t>(fill < 32 && fill <= total ? fill : 0));
}

void CSimulatedCard::SaveDownload(uint8_t key, const std::vector<uint8_t>& bytes) const {
    const std::filesystem::path& folder = options_.saveFolder;
    std::error_code ec;
    // A failure here is not tested; it shows when the temporary file cannot be created.
    std::filesystem::create_directories(folder, ec);
    const std::filesystem::path target = folder / (std::string("key-") + static_cast<char>('A' + key - 1) + ".wav");
    // Replaced whole, so a listener never finds half a file.
    std::string temp = (folder / ".key-XXXXXX").string();
    // Replaces the X's in temp with the real name, which the rename and unlink rely on. Being in
    // the target's folder keeps the rename within one directory.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    bool ok = fd >= 0;
    for (size_t done = 0; ok && done < bytes.size();) {
        // A write may take only part of the data, so the loop goes on from done.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    // close() stands first in the test so that it runs even after a failed write; its own error
    // also counts as a failed save.
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        DIAG_ERROR("cannot save %s: %s", target.c_str(), std::strerror(errno));
        if (fd >= 0) ::unlink(temp.c_str());
    }
}
