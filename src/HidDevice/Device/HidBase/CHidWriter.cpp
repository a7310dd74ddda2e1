#include "HidDevice/Device/HidBase/CHidWriter.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;


}  // namespace

// What a writer's thread uses: it keeps its own reference, so a report that outlives the
// writer ends here and touches nothing else.
struct CHidWriter::Shared {
    Shared(std::shared_ptr<const HidNode> node, platform::UniqueFd abort)
        : node(std::move(node)), abortOwner(std::move(abort)), abortFd(abortOwner.Get()) {}

    const std::shared_ptr<const HidNode> node;
    const platform::UniqueFd abortOwner;
    const int abortFd;  // eventfd, set once: ends a wait for room on a non-blocking node

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint8_t> report;
    bool timed = false;
    Clock::time_point deadline;
    uint64_t posted = 0;  // reports handed over; the writer starts the newest one
    uint64_t taken = 0;   // reports the writer has started
    uint64_t done = 0;    // reports it has finished, with the last one's result
    Result result = Result::Written;
    int error = 0;
    bool cancelled = false;
    bool quit = false;
    bool ended = false;  // Run has nothing left to do
};

// Writers destroyed while the kernel still held one of their reports.
class CHidWriter::Lingering {
public:
    static Lingering& Instance() {
        // Never destroyed, so that a transport closed late in the exit can still hand over;
        // the exit handler joins what it can.
        static Lingering* const instance = [] {
            auto* lingering = new Lingering;
            std::atexit([] {
                if (!Instance().JoinAll(kExitWaitMs)) Instance().DetachAll();
            });
            return lingering;
        }();
        return *instance;
    }

    void Adopt(std::thread thread, std::shared_ptr<Shared> shared) {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [](Entry& e) { return JoinIfEnded(e); });
        entries_.push_back({std::move(thread), std::move(shared)});
    }

    bool JoinAll(uint32_t timeoutMs) {
        std::vector<Entry> entries;
        {
            std::lock_guard lock(mutex_);
            entries.swap(entries_);
        }
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        std::erase_if(entries, [&](Entry& e) {
            {
                std::unique_lock lock(e.shared->mutex);
                e.shared->changed.wait_until(lock, deadline, [&] { return e.shared->ended; });
            }
            return JoinIfEnded(e);
        });
        std::lock_guard lock(mutex_);
        const bool none = entries.empty() && entries_.empty();
        for (Entry& e : entries) entries_.push_back(std::move(e));
        return none;
    }

    // A thread still in the kernel at exit: it touches only its own shared state.
    void DetachAll() {
        std::lock_guard lock(mutex_);
        for (Entry& e : entries_) e.thread.detach();
        entries_.clear();
    }

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<Shared> shared;
    };

    static bool JoinIfEnded(Entry& e) {
        {
            std::lock_guard lock(e.shared->mutex);
            if (!e.shared->ended) return false;
        }
        e.thread.join();  // the thread only lets go of the node now
        return true;
    }

    std::mutex mutex_;
    std::vector<Entry> entries_;
};

std::unique_ptr<CHidWriter> CHidWriter::Start(std::shared_ptr<const HidNode> node) {
    platform::UniqueFd abortFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!abortFd.Valid()) return nullptr;
    std::unique_ptr<CHidWriter> writer(new CHidWriter);
    writer->shared_ = std::make_shared<Shared>(std::move(node), std::move(abortFd));
    Lingering::Instance();  // its exit handler is in place before a writer can linger
    try {
        writer->thread_ = std::thread(&CHidWriter::Run, writer->shared_);
    } catch (const std::system_error&) {
        return nullptr;
    }
    return writer;
}

bool CHidWriter::JoinLingering(uint32_t timeoutMs) {
    return Lingering::Instance().JoinAll(timeoutMs);
}

CHidWriter::~CHidWriter() {
    bool busy;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->quit = true;
        busy = shared_->taken != shared_->done;
    }
    Cancel();
    if (busy) {
        Lingering::Instance().Adopt(std::move(thread_), std::move(shared_));
    } else if (thread_.joinable()) {
        thread_.join();  // waiting for work, it sees quit at once
    }
}

void CHidWriter::Cancel() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->cancelled = true;
    }
    shared_->changed.notify_all();
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(shared_->abortFd, &one, sizeof one);
}

CHidWriter::Result CHidWriter::Send(std::span<const uint8_t> report, uint32_t timeoutMs,
                                    int& error) {
    Shared& s = *shared_;
    const bool timed = timeoutMs != kInfinite;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timed ? timeoutMs : 0);
    std::unique_lock lock(s.mutex);
    const auto wait = [&](auto ready) {
        if (timed) return s.changed.wait_until(lock, deadline, ready);
        s.changed.wait(lock, ready);
        return true;
    };
    if (!wait([&] { return s.cancelled || s.done == s.posted; })) return Result::TimedOut;
    if (s.cancelled) return Result::Cancelled;
    s.report.assign(report.begin(), report.end());
    s.timed = timed;
    s.deadline = deadline;
    const uint64_t mine = ++s.posted;
    s.changed.notify_all();
    wait([&] { return s.cancelled || s.done == mine; });
    if (s.done == mine) {
        error = s.error;
        return s.result;
    }
    if (s.taken != mine) s.posted = s.taken;  // not started: it never goes out late
    return s.cancelled ? Result::Cancelled : Result::TimedOut;
}

void CHidWriter::Run(std::shared_ptr<Shared> shared) {
    Shared& s = *shared;
    std::vector<uint8_t> report;
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.changed.wait(lock, [&] { return s.quit || s.posted != s.taken; });
        if (s.quit) break;
        s.taken = s.posted;
        report = s.report;
        const bool timed = s.timed;
        const auto deadline = s.deadline;
        lock.unlock();

        Result result = Result::Written;
        int error = 0;
        pollfd fds[2] = {{s.node->writeFd, POLLOUT, 0}, {s.abortFd, POLLIN, 0}};
        for (;;) {
            const ssize_t n = ::write(s.node->writeFd, report.data(), report.size());
            if (n == static_cast<ssize_t>(report.size())) break;
            if (n < 0 && errno == EINTR) continue;
            if (n >= 0 || errno != EAGAIN) {
                result = Result::Failed;
                error = n < 0 ? errno : EIO;
                break;
            }
            // A node that has no room for the report yet: wait for room, within the time.
            int waitMs = -1;
            if (timed) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                waitMs = static_cast<int>(std::max<int64_t>(0, left.count()));
            }
            const int r = ::poll(fds, 2, waitMs);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 || fds[1].revents != 0) {
                result = Result::Cancelled;
                break;
            }
            if (r == 0) {
                result = Result::TimedOut;
                break;
            }
        }

        lock.lock();
        s.result = result;
        s.error = error;
        s.done = s.taken;
        s.changed.notify_all();
    }
    s.ended = true;
    s.changed.notify_all();
}
