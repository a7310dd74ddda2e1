/*
 * Post adds work to a shared list and bumps an eventfd; the socket notifier then makes the UI
 * thread call Drain, which empties the list and runs it in posting order.
 */
#include "UiThreadQueue.h"

#include <QSocketNotifier>
#include <cerrno>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/DiagLog.h"

UiThreadQueue::UiThreadQueue() {
    fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd_ < 0) {
        DIAG_ERROR("eventfd failed: errno %d", errno);
        return;
    }
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] { Drain(); });
}

UiThreadQueue::~UiThreadQueue() {
    delete notifier_;
    if (fd_ >= 0) close(fd_);
}

bool UiThreadQueue::Post(std::function<void()> work) {
    if (fd_ < 0) return false;
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(work));
    }
    const uint64_t one = 1;
    while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    return true;
}

void UiThreadQueue::Drain() {
    // The counter is cleared before the list is taken: work posted after the swap then still has
    // its own wake-up pending.
    uint64_t count = 0;
    while (read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
    std::vector<std::function<void()>> work;
    {
        std::lock_guard lock(mutex_);
        work.swap(pending_);
    }
    for (auto& w : work)
        if (w) w();
}
