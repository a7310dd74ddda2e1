#pragma once
// Small helpers shared by the code that drives libpulse's threaded main loop.

#include <pulse/pulseaudio.h>

namespace zel {

// Holds the loop lock for a scope.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

// Lets go of an operation nobody waits for (none when the call failed).
inline void Unref(pa_operation* op) {
    if (op) pa_operation_unref(op);
}

}  // namespace zel
