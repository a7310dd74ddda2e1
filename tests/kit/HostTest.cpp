// Host windows and dialogs: events and their routing, timers, message filters and modal
// runs.

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "KitTestEnv.h"
#include "kit/MessageLoop.h"
#include "kit/SHotKeyCtrl.h"

namespace {

using kittest::RecordingHost;

TEST(HostTest, CommandsStateChangesAndContextMenusReachTheHost) {
    RecordingHost host("LAYOUT:XML_MAINWND_CHINSES");
    ASSERT_TRUE(host.Create());
    host.show();
    kittest::Pump();
    SWindow* stop = host.FindChildByID(7101);
    stop->resize(20, 20);  // sized by its image, which may not be there
    QTest::mouseClick(stop, Qt::LeftButton, {}, QPoint(3, 3));
    // Fatal, since the next lines index the list and would read past its end if no event had come.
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
    // The states are bit sets, so the checked bit is masked out before it is compared.
    EXPECT_EQ(host.events[0].oldState & kStateChecked, 0u);
    EXPECT_EQ(host.events[0].newState & kStateChecked, kStateChecked);
    EXPECT_EQ(host.events[1].type, KitEventType::Command);
    EXPECT_TRUE(check->IsChecked());
    // Set by the owner: the same event, once per real change.
    host.events.clear();
    // The box is already checked, so this is no change and no event may follow.
    check->SetCheck(true);
    EXPECT_TRUE(host.events.empty());
    // Setting the state through the layout attribute does change it, yet without an event, so
    // loading a layout does not look like a user's click.
    check->ApplyAttribute("checked", "0");
    EXPECT_FALSE(check->IsChecked());
    EXPECT_TRUE(host.events.empty());

    // A subscriber on the control handles its event; the host does not see it.
    host.events.clear();
    QPoint menuPoint;
    // Returning true marks the event as handled and keeps it from the host. The handler holds a
    // reference to menuPoint, which is destroyed before the host, so it is unsubscribed further
    // down.
    const int token = stop->Subscribe(KitEventType::ContextMenu, [&](KitEvent& e) {
        menuPoint = e.point;
        return true;
    });
    QContextMenuEvent cme(QContextMenuEvent::Mouse, QPoint(4, 5), stop->mapToGlobal(QPoint(4, 5)));
    QApplication::sendEvent(stop, &cme);
    EXPECT_TRUE(host.events.empty());
    // The event carries the point in the host's coordinates, not in those of the control that was
    // clicked.
    EXPECT_EQ(menuPoint, stop->mapTo(&host, QPoint(4, 5)));
    stop->Unsubscribe(token);
    // The same event again: with the subscriber gone it now goes up to the host.
    QApplication::sendEvent(stop, &cme);
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].type, KitEventType::ContextMenu);
}

TEST(HostTest, RadioButtonsOfOneParentExcludeEachOther) {
    SHostWnd host("LAYOUT:XML_MAINWND_CHINSES");
    ASSERT_TRUE(host.Create());
    SWindow* group = host.FindChildByName("main_wnd")->CreateChildren(
        R"(<window><radio name="a" checked="1">A</radio><radio name="b">B</radio></window>)");
    ASSERT_NE(group, nullptr);
    SWindow* a = group->FindChildByName("a");
    SWindow* b = group->FindChildByName("b");
    // "a" starts checked from the markup, so this click has to clear it as well as set "b".
    b->OnClick();
    EXPECT_FALSE(a->IsChecked());
    EXPECT_TRUE(b->IsChecked());
    // A second click on a checked radio button leaves it checked, unlike a check box, so the group
    // keeps a choice.
    b->OnClick();
    EXPECT_TRUE(b->IsChecked());
}

// The layout names the icon at 32 and 16; the window carries every size the icon comes in,
// not only the one named last.
TEST(HostTest, TheWindowIconComesInEverySize) {
    SHostWnd host("LAYOUT:XML_MAINWND_CHINSES");
    ASSERT_TRUE(host.Create());
    const QList<QSize> sizes = host.windowIcon().availableSizes();
    for (const int side : {16, 32, 48, 256}) EXPECT_TRUE(sizes.contains(QSize(side, side))) << side;
}

TEST(HostTest, UnhandledEventsGoToTheHandler) {
    SHostWnd host("LAYOUT:XML_MAINWND_CHINSES");
    ASSERT_TRUE(host.Create());
    std::vector<int> seen;
    // A plain SHostWnd is used here because RecordingHost answers true to its events, which would
    // count them as handled before this handler is asked.
    host.SetEventHandler([&](KitEvent& e) {
        seen.push_back(e.id);
        return true;
    });
    host.FindChildByID(7101)->FireCommand();
    host.FindChildByName("btn_close")->FireCommand();
    // 65537 is the id of btn_close, and the order shows that the events arrive one by one as they
    // are fired.
    EXPECT_EQ(seen, (std::vector<int>{7101, 65537}));
}

TEST(HostTest, TimersById) {
    RecordingHost host("LAYOUT:XML_MAINWND_CHINSES");
    ASSERT_TRUE(host.Create());
    const auto fired = [&](int id) { return std::count(host.timers.begin(), host.timers.end(), id); };
    // Pumped until the timers have fired, however busy the machine is.
    const auto pumpUntil = [&](const std::function<bool()>& done) {
        // The limit makes a timer that does not fire fail the test after ten seconds instead of
        // hanging it. A steady clock is not moved by changes of the system time.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < end) kittest::Pump(10);
        // Asked once more, so a condition met during the last pump still counts after the time has
        // run out.
        return done();
    };
    host.SetTimer(1004, 10);
    host.SetTimer(1011, 15);
    ASSERT_TRUE(pumpUntil([&] { return fired(1004) >= 2 && fired(1011) >= 1; }));
    host.KillTimer(1011);
    EXPECT_FALSE(host.HasTimer(1011));
    EXPECT_TRUE(host.HasTimer(1004));
    // Taken after KillTimer and before the next pump, so a later firing would show as a
    // difference.
    const auto count1011 = fired(1011);
    // Long enough for 1011 to have fired again had it lived on: 1004 fires three more times.
    const auto count1004 = fired(1004);
    ASSERT_TRUE(pumpUntil([&] { return fired(1004) >= count1004 + 3; }));
    EXPECT_EQ(fired(1011), count1011);
    host.KillTimer(1004);
}

TEST(HostTest, InitOnceAndDestroyHandler) {
    struct InitHost : SHostWnd {
        using SHostWnd::SHostWnd;
        int inits = 0;
        void OnInit() override { ++inits; }
    } host("LAYOUT:XML_MAINWND_CHINSES");
    ASSERT_TRUE(host.Create());
    host.SendInitDialog();
    host.SendInitDialog();
    // Two requests, one call: OnInit must not run again, or a window would build its contents
    // twice.
    EXPECT_EQ(host.inits, 1);
    host.SetTimer(1004, 5);
    bool destroyed = false;
    host.SetDestroyHandler([&] { destroyed = true; });
    host.DestroyWindow();
    // The handler has run by the time DestroyWindow returns; no event loop is needed in between.
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(host.IsDestroyed());
    EXPECT_FALSE(host.HasTimer(1004));
    // The C++ object outlives its window. Lookups on it then give null, so callers that may run
    // after the destruction have to check the result.
    EXPECT_EQ(host.Root(), nullptr);
    EXPECT_EQ(host.FindChildByName("main_wnd"), nullptr);
}

TEST(HostTest, NoTimerFiresAfterTheWindowIsDestroyed) {
    RecordingHost host("LAYOUT:XML_TOOLTIP");
    ASSERT_TRUE(host.Create());
    host.SetTimer(100, 1);
    // Timer 100 is still pending here, so the destruction itself has to stop it.
    host.DestroyWindow();
    // Started after the destruction: nothing runs.
    host.SetTimer(1004, 1);
    host.SetTimer(100, 0);
    EXPECT_FALSE(host.HasTimer(1004));
    EXPECT_FALSE(host.HasTimer(100));
    // Long enough for intervals of 0 and 1 ms to have elapsed had one of the timers survived.
    kittest::Pump(20);
    EXPECT_TRUE(host.timers.empty());
}

TEST(HostTest, CloseRequestsGoThroughOnClose) {
    RecordingHost host("LAYOUT:XML_MAINWND_CHINSES");
    ASSERT_TRUE(host.Create());
    host.show();
    // RecordingHost's OnClose just counts, so the window stays and can be asked to close a second
    // time.
    host.close();
    EXPECT_EQ(host.closes, 1);
    host.PostClose();
    // A posted close arrives through the event loop, while close() above was counted before it
    // returned.
    kittest::Pump(5);
    EXPECT_EQ(host.closes, 2);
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
        // The result of DoModal: 1 for OK, and 2 for each of the three ways of backing out.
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
        // DoModal does not return until the dialog ends, so the action has to be queued first; the
        // timer then fires inside the modal loop.
        QTimer::singleShot(20, [&] {
            // Sampled while the dialog runs, because the owner is enabled again once DoModal has
            // returned.
            disabled = !owner.isEnabled();
            c.act(dlg);
        });
        EXPECT_EQ(dlg.DoModal(&owner), c.code) << c.what;
        EXPECT_TRUE(disabled) << c.what;
        EXPECT_TRUE(owner.isEnabled()) << c.what;
    }
    SHostDialog broken("LAYOUT:XML_NOT_THERE");
    // A dialog that cannot be created returns -1 at once, and the owner must not be left disabled.
    EXPECT_EQ(broken.DoModal(&owner), -1);
    EXPECT_TRUE(owner.isEnabled());
}

TEST(HostTest, HotkeyFieldRecordsKeysWithModifierFlags) {
    SHostDialog dlg("LAYOUT:XML_HOTKEYDLG");
    ASSERT_TRUE(dlg.Create());
    auto* field = dlg.FindChildByName2<SHotKeyCtrl>("txt_hotkey_input");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->geometry().size(), QSize(296, 28));
    // The field shows the word for "none" until a key is pressed.
    EXPECT_EQ(field->HotKeyText(), "无");
    QTest::keyClick(field, Qt::Key_F5, Qt::ControlModifier | Qt::ShiftModifier);
    uint32_t vk = 0, mods = 0;
    field->GetHotKey(&vk, &mods);
    // The key is stored as a Windows virtual-key code, F5 being 0x74, and not as Qt's own key
    // value.
    EXPECT_EQ(vk, 0x74u);
    // Control is 2 and Shift is 4, combined as bits.
    EXPECT_EQ(mods, 2u | 4u);
    QTest::keyClick(field, Qt::Key_1, Qt::AltModifier | Qt::KeypadModifier);
    field->GetHotKey(&vk, &mods);
    // The keypad flag selects the code: 1 on the keypad is 0x61, where the digit row would give
    // 0x31. The flag itself is not stored, so the modifiers below hold just Alt, 1.
    EXPECT_EQ(vk, 0x61u);
    EXPECT_EQ(mods, 1u);
}

TEST(HostTest, TipLayoutFitsItsText) {
    SHostWnd tip("LAYOUT:XML_TOOLTIP");
    ASSERT_TRUE(tip.Create());
    SWindow* text = tip.FindChildByName("txt_tip");
    ASSERT_NE(text, nullptr);
    // Changing the text is enough to resize the window; the sizes are read without a layout call.
    text->SetWindowText("短");
    const QSize small = tip.size();
    // Sixty full-width characters are too wide for one line within the limit, so the text wraps
    // and the window grows in height.
    text->SetWindowText(QString(60, QChar(0x957f)));
    const QSize big = tip.size();
    EXPECT_LE(big.width(), 300 + 40);
    EXPECT_GT(big.height(), small.height());
    EXPECT_GE(small.width(), 40);
}

}  // namespace
