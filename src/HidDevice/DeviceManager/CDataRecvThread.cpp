#include "HidDevice/DeviceManager/CDataRecvThread.h"

#include "HidDevice/DeviceManager/CDeviceManager.h"
#include "HidDevice/HidDiag.h"

CDataRecvThread::~CDataRecvThread() { StopThread(); }

bool CDataRecvThread::StartThread(CDeviceManager* owner) {
    if (!owner || IsRunning()) return false;
    Join();  // reap an earlier thread that has ended
    owner_ = owner;
    go_.Reset();
    keepGoing_.store(1);
    if (!Start()) {
        keepGoing_.store(0);
        return false;
    }
    return true;
}

void CDataRecvThread::StopThread() {
    if (!IsRunning()) {
        Join();
        return;
    }
    keepGoing_.store(0);
    quit_.Set();
    // A body inside a receive loop leaves it once the loop is told to stop; the read it
    // waits in is cancellable, so the join below always ends.
    if (owner_) owner_->StopReceiveLoop();
    go_.Set();
    Join();
}

bool CDataRecvThread::WakeReceiver() {
    // Disconnect has waited for the previous loop to end, so the body is idle or about to be.
    if (!idle_.Wait(kIdleWaitMs)) {
        HID_DIAG("CDataRecvThread::WakeReceiver",
                 "receive thread did not go idle");
        return false;
    }
    go_.Set();
    return true;
}

int CDataRecvThread::Run() {
    while (keepGoing_.load() == 1) {
        go_.Wait(ZelEvent::kInfinite);
        if (keepGoing_.load() == 0) break;
        if (owner_) {
            idle_.Reset();
            owner_->RecvThreadProc();
            idle_.Set();
        }
    }
    return 0;
}
