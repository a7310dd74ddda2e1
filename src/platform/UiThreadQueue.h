#pragma once
// Runs work posted from any thread on the thread that created the queue (the UI thread).
// The queue is a mutex-guarded list woken through an eventfd, so posting threads share no
// state with Qt's own event queue.

#include <QObject>
#include <functional>
#include <mutex>
#include <vector>

class QSocketNotifier;

class UiThreadQueue : public QObject {
public:
    UiThreadQueue();
    ~UiThreadQueue() override;
    UiThreadQueue(const UiThreadQueue&) = delete;
    UiThreadQueue& operator=(const UiThreadQueue&) = delete;

    // Any thread. False when the queue could not be set up (the work is dropped).
    bool Post(std::function<void()> work);
    // Runs what is queued now (UI thread).
    void Drain();

private:
    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    std::mutex mutex_;
    std::vector<std::function<void()>> pending_;
};
