// Host windows and dialogs: events and their routing, timers, message filters, the
// notification centre and modal runs.

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "KitTestEnv.h"
#include "kit/Controls.h"
#include "kit/MessageLoop.h"
#include "kit/NotifyCenter.h"

namespace {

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

TEST(HostTest, CommandsStateChangesAndContextMenusReachTheHost) {
    RecordingHost host("LAYOUT:XML_MAINWND_CHINSES");
    ASSERT_TRUE(host.Create());
    host.show();
    kittest::Pump();
    SWindow* stop = host.FindChildByID(7101);
    stop->resize(20, 20);  // sized by its image, which may not be there
    QTest::mouseClick(stop, Qt::LeftButton, {}, QPoint(3, 3));
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].type, KitEventType::Command);
    EXPECT_EQ(host.events[0].id, 7101);
    EXPECT_EQ(host.events[0].name, "btn_mood_stop");

    // The check box toggles and reports the old and new state, then the click.
    host.events.clear();
    SWindow* check = host.FindChildByID(7102);
    QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_EQ(host.events.size(), 2u);
    EXPECT_EQ(host.events[0].type, KitEventType::StateChanged);
    EXPECT_EQ(host.events[0].oldState & kStateChecked, 0u);
    EXPECT_EQ(host.events[0].newState & kStateChecked, kStateChecked);
    EXPECT_EQ(host.events[1].type, KitEventType::Command);
    EXPECT_TRUE(check->IsChecked());

    // A subscriber on the control handles its event; the host does not see it.
    host.events.clear();
    QPoint menuPoint;
    const int token = stop->Subscribe(KitEventType::ContextMenu, [&](KitEvent& e) {
        menuPoint = e.point;
        return true;
    });
    QContextMenuEvent cme(QContextMenuEvent::Mouse, QPoint(4, 5), stop->mapToGlobal(QPoint(4, 5)));
    QApplication::sendEvent(stop, &cme);
    EXPECT_TRUE(host.events.empty());
    EXPECT_EQ(menuPoint, stop->mapTo(&host, QPoint(4, 5)));
    stop->Unsubscribe(token);
    QApplication::sendEvent(stop, &cme);
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].type, KitEventType::ContextMenu);
}

TEST(HostTest, UnhandledEventsGoToTheHandler) {
    SHostWnd host("LAYOUT:XML_MAINWND_CHINSES");
    ASSERT_TRUE(host.Create());
    std::vector<int> seen;
    host.SetEventHandler([&](KitEvent& e) {
        seen.push_back(e.id);
        return true;
    });
    host.FindChildByID(7101)->FireCommand();
    host.FindChildByName("btn_close")->FireCommand();
    EXPECT_EQ(seen, (std::vector<int>{7101, 65537}));
}

TEST(HostTest, TimersById) {
    RecordingHost host("LAYOUT:XML_MAINWND_CHINSES");
    ASSERT_TRUE(host.Create());
    host.SetTimer(1004, 10);
    host.SetTimer(1011, 15);
    kittest::Pump(40);
    host.KillTimer(1011);
    EXPECT_FALSE(host.HasTimer(1011));
    EXPECT_TRUE(host.HasTimer(1004));
    const auto count1011 = std::count(host.timers.begin(), host.timers.end(), 1011);
    EXPECT_GE(std::count(host.timers.begin(), host.timers.end(), 1004), 2);
    EXPECT_GE(count1011, 1);
    kittest::Pump(40);
    EXPECT_EQ(std::count(host.timers.begin(), host.timers.end(), 1011), count1011);
    host.KillTimer(1004);
}

struct Filter : IMessageFilter {
    std::vector<KitMessage> seen;
    uint32_t consume = 0;
    bool PreTranslateMessage(KitMessage& msg) override {
        seen.push_back(msg);
        return msg.message == consume;
    }
};

TEST(HostTest, MessageFiltersSeeHotkeysAndKeysFirst) {
    RecordingHost host("LAYOUT:XML_MAINWND_CHINSES");
    ASSERT_TRUE(host.Create());
    host.show();
    kittest::Pump();
    Filter filter;
    filter.consume = kMsgHotKey;
    SMessageLoop::Instance().AddMessageFilter(&filter);
    // Posted from another thread, delivered on the UI thread through the filter.
    std::thread poster([&] { SMessageLoop::Instance().PostMessage(&host, kMsgHotKey, 3605, 0); });
    poster.join();
    SMessageLoop::Instance().PostMessage(&host, kMsgUser + 1, 7, 0);
    kittest::Pump(10);
    ASSERT_GE(filter.seen.size(), 2u);
    EXPECT_EQ(filter.seen[0].message, kMsgHotKey);
    EXPECT_EQ(filter.seen[0].wParam, 3605u);
    // The consumed hotkey never reaches the window; the other message does.
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].message, kMsgUser + 1);

    // Key-downs: seen once, with the virtual-key code.
    filter.seen.clear();
    filter.consume = kMsgKeyDown;
    host.activateWindow();
    host.FindChildByID(7102)->setFocus();
    QTest::keyPress(QApplication::focusWidget() ? QApplication::focusWidget() : &host, Qt::Key_Space);
    ASSERT_EQ(filter.seen.size(), 1u);
    EXPECT_EQ(filter.seen[0].message, kMsgKeyDown);
    EXPECT_EQ(filter.seen[0].wParam, 0x20u);
    EXPECT_FALSE(host.FindChildByID(7102)->IsChecked());  // consumed before the check box saw it
    SMessageLoop::Instance().RemoveMessageFilter(&filter);

    // A message posted to a window destroyed meanwhile is dropped.
    auto* doomed = new RecordingHost("LAYOUT:XML_MAINWND_CHINSES");
    ASSERT_TRUE(doomed->Create());
    SMessageLoop::Instance().PostMessage(doomed, kMsgUser + 2);
    delete doomed;
    kittest::Pump(5);
}

TEST(HostTest, CloseRequestsGoThroughOnClose) {
    RecordingHost host("LAYOUT:XML_MAINWND_CHINSES");
    ASSERT_TRUE(host.Create());
    host.show();
    host.close();
    EXPECT_EQ(host.closes, 1);
    host.PostClose();
    kittest::Pump(5);
    EXPECT_EQ(host.closes, 2);
}

struct DecodedEvent : NotifyEvent {
    DecodedEvent(int st) : NotifyEvent(10030000), status(st) {}
    int status;
};

TEST(HostTest, NotificationCentreDeliversOnTheUiThread) {
    SNotifyCenter* center = SNotifyCenter::Instance();
    ASSERT_NE(center, nullptr);
    center->RegisterEventMap(10030000, "on_event_decoder_staus");
    EXPECT_TRUE(center->IsEventRegistered(10030000));
    EXPECT_EQ(center->EventName(10030000), "on_event_decoder_staus");
    std::vector<int> statuses;
    std::thread::id deliveredOn;
    const int token = center->Subscribe(10030000, [&](const NotifyEvent& e) {
        statuses.push_back(static_cast<const DecodedEvent&>(e).status);
        deliveredOn = std::this_thread::get_id();
    });
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) workers.emplace_back([center, i] { center->FireEventAsync(std::make_shared<DecodedEvent>(i)); });
    for (auto& w : workers) w.join();
    // Unregistered ids are dropped.
    center->FireEventAsync(std::make_shared<NotifyEvent>(42));
    kittest::Pump(10);
    EXPECT_EQ(statuses.size(), 4u);
    EXPECT_EQ(deliveredOn, std::this_thread::get_id());
    center->Unsubscribe(token);
    center->FireEventAsync(std::make_shared<DecodedEvent>(9));
    kittest::Pump(5);
    EXPECT_EQ(statuses.size(), 4u);
}

class CodeDialog : public SHostDialog {
public:
    using SHostDialog::SHostDialog;
    bool ownerDisabledWhileRunning = false;
    QWidget* ownerSeen = nullptr;
};

TEST(HostTest, ModalDialogEndsWithItsCodeAndDisablesItsOwner) {
    SHostWnd owner("LAYOUT:XML_MAINWND_CHINSES");
    ASSERT_TRUE(owner.Create());
    owner.show();
    struct Case {
        const char* what;
        std::function<void(SHostDialog&)> act;
        int code;
    } cases[] = {
        {"OK button", [](SHostDialog& d) { QTest::mouseClick(d.FindChildByName("btnOK"), Qt::LeftButton); }, 1},
        {"Cancel button", [](SHostDialog& d) { QTest::mouseClick(d.FindChildByName("btnCancel"), Qt::LeftButton); }, 2},
        {"close button", [](SHostDialog& d) { d.FindChildByName("btn_close")->FireCommand(); }, 2},
        {"close request", [](SHostDialog& d) { d.close(); }, 2},
    };
    for (auto& c : cases) {
        CodeDialog dlg("LAYOUT:XML_INPUTDLG");
        bool disabled = false;
        QTimer::singleShot(20, [&] {
            disabled = !owner.isEnabled();
            c.act(dlg);
        });
        EXPECT_EQ(dlg.DoModal(&owner), c.code) << c.what;
        EXPECT_TRUE(disabled) << c.what;
        EXPECT_TRUE(owner.isEnabled()) << c.what;
    }
    SHostDialog broken("LAYOUT:XML_NOT_THERE");
    EXPECT_EQ(broken.DoModal(&owner), -1);
    EXPECT_TRUE(owner.isEnabled());
}

TEST(HostTest, HotkeyFieldRecordsKeysWithModifierFlags) {
    SHostDialog dlg("LAYOUT:XML_HOTKEYDLG");
    ASSERT_TRUE(dlg.Create());
    auto* field = dlg.FindChildByName2<SHotKeyCtrl>("txt_hotkey_input");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->geometry().size(), QSize(296, 28));
    EXPECT_EQ(field->HotKeyText(), "无");
    QTest::keyClick(field, Qt::Key_F5, Qt::ControlModifier | Qt::ShiftModifier);
    uint32_t vk = 0, mods = 0;
    field->GetHotKey(&vk, &mods);
    EXPECT_EQ(vk, 0x74u);
    EXPECT_EQ(mods, 2u | 4u);
    QTest::keyClick(field, Qt::Key_1, Qt::AltModifier | Qt::KeypadModifier);
    field->GetHotKey(&vk, &mods);
    EXPECT_EQ(vk, 0x61u);
    EXPECT_EQ(mods, 1u);
}

TEST(HostTest, TipLayoutFitsItsText) {
    SHostWnd tip("LAYOUT:XML_TOOLTIP");
    ASSERT_TRUE(tip.Create());
    SWindow* text = tip.FindChildByName("txt_tip");
    ASSERT_NE(text, nullptr);
    text->SetWindowText("短");
    const QSize small = tip.size();
    text->SetWindowText(QString(60, QChar(0x957f)));
    const QSize big = tip.size();
    EXPECT_LE(big.width(), 300 + 40);
    EXPECT_GT(big.height(), small.height());
    EXPECT_GE(small.width(), 40);
}

}  // namespace
