#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <thread>

#include "platform/UniqueFd.h"

// An open hidraw node's two descriptors, closed when the last user lets go of them.
class HidNode {
    const platform::UniqueFd write_;
    const platform::UniqueFd read_;

public:
    HidNode(platform::UniqueFd write, platform::UniqueFd read)
        : write_(std::move(write)), read_(std::move(read)), writeFd(write_.Get()), readFd(read_.Get()) {}

    const int writeFd;
    const int readFd;
};

// Sends a node's output reports from a thread of its own. hidraw carries out the OUT transfer
// inside write() whatever the descriptor's mode, for up to 5 s when the card does not take
// the report; so a caller waits no longer than its own time limit, and closing never waits
// for the kernel. A report still inside write() when its writer is destroyed ends on the
// writer's thread, into state of that thread's own: the node stays open until then (closing
// any hidraw descriptor would wait for that write anyway), and the thread is joined by a
// later writer's end, by JoinLingering, or at exit.
class CHidWriter {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;
    // At exit, writers still holding a report are waited for this long (the kernel gives up a
    // report's transfer after 5 s) and then left to end on their own.
    static constexpr uint32_t kExitWaitMs = 5500;

    enum class Result { Written, TimedOut, Cancelled, Failed };

    // Null when no thread can be started.
    static std::unique_ptr<CHidWriter> Start(std::shared_ptr<const HidNode> node);
    ~CHidWriter();
    CHidWriter(const CHidWriter&) = delete;
    CHidWriter& operator=(const CHidWriter&) = delete;

    // Sends one whole report. Waits at most timeoutMs, first for a report of an earlier call
    // that the kernel still holds, then for this one; a report not yet started by then is
    // withdrawn. error: errno when Failed.
    Result Send(std::span<const uint8_t> report, uint32_t timeoutMs, int& error);
    // Ends a waiting Send at once, and makes every later one fail.
    void Cancel();

    // Joins the threads of destroyed writers, waiting at most timeoutMs for the reports they
    // still hold; true when none is left.
    static bool JoinLingering(uint32_t timeoutMs);

private:
    struct Shared;
    class Lingering;

    CHidWriter() = default;
    static void Run(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};
