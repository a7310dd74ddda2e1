#pragma once
#include <thread>

#include "HidDevice/DeviceManager/ZelEvent.h"

// A worker thread with a body to override. Threads are always ended by waking and joining
// them: a derived class stops its body in its own destructor, before this one runs.
class CThreadObject {
public:
    CThreadObject() = default;
    virtual ~CThreadObject();
    CThreadObject(const CThreadObject&) = delete;
    CThreadObject& operator=(const CThreadObject&) = delete;

    bool IsRunning() const { return running_.IsSet(); }

protected:
    virtual int Run() = 0;

    // Starts the thread and returns once its body runs.
    bool Start();
    // Waits for the thread to end (the body must have been told to stop).
    void Join();

    ZelEvent running_{true, false};
    ZelEvent quit_{true, false};

private:
    void ThreadRoutine();

    ZelEvent started_{false, false};

    std::thread thread_;
};
