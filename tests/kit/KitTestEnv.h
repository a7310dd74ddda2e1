#pragma once
// A QApplication on the offscreen platform and the toolkit set up once per test program.

#include <QString>
#include <vector>

#include "kit/HostWnd.h"
#include "kit/KitEvent.h"
#include "kit/MessageLoop.h"

namespace kittest {

// A host window that records what reaches it.
class RecordingHost : public SHostWnd {
public:
    using SHostWnd::SHostWnd;
    std::vector<KitEvent> events;
    std::vector<int> timers;
    std::vector<KitMessage> messages;
    int closes = 0;
    bool OnEvent(KitEvent& evt) override {
        events.push_back(evt);
        return true;
    }
    bool OnTimer(int id) override {
        timers.push_back(id);
        return true;
    }
    void OnClose() override { ++closes; }
    bool OnMessage(KitMessage& msg) override {
        messages.push_back(msg);
        return SHostWnd::OnMessage(msg);
    }
};

// Sets the toolkit up again (language 0 Chinese, 1 English) with a stand-in "zelslider".
void SetUp(int language = 0);
// Pumps the event loop for `ms` milliseconds.
void Pump(int ms = 0);
}  // namespace kittest
