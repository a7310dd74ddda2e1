/*
 * Runs a derived class's Run() on a thread of its own and lets Start() return only after that
 * thread has set running_ and signalled started_.
 */
#include "HidDevice/DeviceManager/CThreadObject.h"

#include <system_error>

CThreadObject::~CThreadObject() {
    // A derived class has ended its body already; this only reaps the thread.
    quit_.Set();
    Join();
}

bool CThreadObject::Start() {
    if (thread_.joinable()) return false;
    try {
        thread_ = std::thread(&CThreadObject::ThreadRoutine, this);
    } catch (const std::system_error&) {
        return false;
    }
    started_.Wait(ZelEvent::kInfinite);
    return true;
}

void CThreadObject::Join() {
    // A join from the body itself would throw, so such a call does nothing.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void CThreadObject::ThreadRoutine() {
    // Cleared before started_ is signalled, so a quit set after Start() returns is not erased.
    quit_.Reset();
    running_.Set();
    started_.Set();
    Run();
    running_.Reset();
}
