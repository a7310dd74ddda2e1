// The name and hotkey dialogs and the tip bubble, run the way the program runs them.

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

#include "UiTestEnv.h"
#include "kit/SHotKeyCtrl.h"
#include "kit/SRichEdit.h"
#include "kit/Toolkit.h"
#include "platform/HotKeyCode.h"
#include "ui/CTipWnd.h"
#include "ui/SDlgInput.h"
#include "ui/SInputHotKeyDlg.h"

namespace {

// Dialog buttons are found by name and clicked at their centre, in the button's own coordinates.
// The ASSERT leaves only this function: the caller carries on, and a dialog whose button wasn't
// found stays open until RunModal's time limit ends it.
void Click(SHostWnd& dlg, const char* name) {
    SWindow* w = dlg.FindChildByName(name);
    ASSERT_NE(w, nullptr) << name;
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// Runs the dialog modally; `act` runs inside the modal loop. A dialog still open after a few
// seconds ends with -99 so that a fault fails the test instead of hanging it.
template <class Dlg> int RunModal(Dlg& dlg, const std::function<void()>& act) {
    // Has to be queued before DoModal, which returns only when the dialog has ended. A timer of
    // zero can't fire until an event loop runs, so `act` gets its turn inside the modal loop.
    QTimer::singleShot(0, [&dlg, act] {
        // Focus checks and key presses in `act` need an active window, so activation is awaited
        // first.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&dlg));
        act();
    });
    // Passing `dlg` as the context object cancels the timer when the dialog is destroyed, which
    // normally happens long before five seconds are over; otherwise the lambda would use a dead
    // reference. IsModalRunning covers a dialog that still exists but has already ended, whose
    // result must not be touched.
    QTimer::singleShot(5000, &dlg, [&dlg] {
        if (dlg.IsModalRunning()) dlg.EndDialog(-99);
    });
    return dlg.DoModal();
}

// An empty result can mean that there is no bubble, that it has no text control, or that the text
// is empty. A test that needs to know a bubble exists asks CTipWnd::Current() itself.
QString TipText() {
    CTipWnd* tip = CTipWnd::Current();
    if (!tip) return {};
    SWindow* t = tip->FindChildByName("txt_tip");
    return t ? t->GetWindowText() : QString();
}

class DialogTest : public ::testing::Test {
protected:
    // The bubble is reached through a static function and belongs to no single test, so one left
    // open would show up in the next test's TipText. The event loop then gets a turn before that
    // test begins.
    void TearDown() override {
        CTipWnd::HideTip();
        uitest::Pump(1);
    }
};

}  // namespace

TEST_F(DialogTest, InputDialogOpensWithTitleTextFocusAndSelection) {
    SDlgInput dlg("hello", 5);
    // An ASSERT inside the lambda leaves just the lambda, not the test. This flag, set after the
    // last check, proves that `act` got that far.
    bool checked = false;
    EXPECT_EQ(RunModal(dlg, [&] {
                  auto* title = dlg.FindChildByName("txt_title");
                  ASSERT_NE(title, nullptr);
                  EXPECT_EQ(title->GetWindowText(), "修改名称");
                  QLineEdit* edit = dlg.Edit()->LineEdit();
                  EXPECT_TRUE(edit->hasFocus());
                  EXPECT_EQ(edit->selectedText(), "hello");
                  uitest::Grab(&dlg, "input-dialog.png");
                  // Full at five: typing is refused.
                  edit->end(false);
                  // The move to the end also dropped the selection. With "hello" still selected,
                  // the first letter would replace it and the limit would never be reached.
                  QTest::keyClicks(edit, "xy");
                  EXPECT_EQ(edit->text(), "hello");
                  edit->setText("ab");
                  edit->end(false);
                  // "ab" leaves room for three: c, d and e go in, f and g are refused.
                  QTest::keyClicks(edit, "cdefg");
                  EXPECT_EQ(edit->text(), "abcde");
                  checked = true;
                  Click(dlg, "btnOK");
              }),
              kIdOk);
    EXPECT_TRUE(checked);
    EXPECT_EQ(dlg.Text(), "abcde");
}

// The dialog tells its limit beside the buttons, in the window's language, without covering
// them.
TEST_F(DialogTest, InputDialogShowsItsLimit) {
    const struct {
        int language;
        int maxLength;
        const char* shown;
    } cases[] = {{0, 5, "最多5个字符"}, {1, 21, "At most 21 characters"}};
    for (const auto& c : cases) {
        // Installed before the dialog is built, so that its texts come up in this language.
        ASSERT_TRUE(InstallLanguage(c.language));
        SDlgInput dlg("", c.maxLength);
        RunModal(dlg, [&] {
            SWindow* limit = dlg.FindChildByName("txt_limit");
            SWindow* cancel = dlg.FindChildByName("btnCancel");
            ASSERT_TRUE(limit && cancel);
            EXPECT_EQ(limit->GetWindowText(), c.shown);
            // Both rectangles are mapped into the dialog's coordinates. The label and the button
            // may have different parents, and positions relative to those couldn't be compared.
            const QRect text(limit->mapTo(&dlg, QPoint()), limit->size());
            const QRect button(cancel->mapTo(&dlg, QPoint()), cancel->size());
            EXPECT_FALSE(text.intersects(button)) << c.shown;
            EXPECT_TRUE(QRect(QPoint(), dlg.size()).contains(text)) << c.shown;
            uitest::Grab(&dlg, c.language ? "input-dialog-en.png" : "input-dialog-cn.png");
            Click(dlg, "btnCancel");
        });
    }
    // The language is shared by all tests in the process, so it goes back to 0 once the loop is
    // through.
    ASSERT_TRUE(InstallLanguage(0));
}

TEST_F(DialogTest, InputDialogValidatesWithTipsUntilTheTextIsGood) {
    // Surrounding blanks are dropped before the length is checked: "  name  " has eight characters
    // but passes a limit of five as "name". Blanks inside stay, as in "ab c". An empty `tip` means
    // that the first OK already closes the dialog.
    struct Case {
        QString initial;
        int maxLength;
        QString tip;      // shown on the first OK
        QString fixed;    // typed in afterwards; empty: close instead
        int code;
        QString result;
    } cases[] = {
        // Eight characters against five: not cut, refused on OK until shortened.
        {"abcdefgh", 5, "输入的字符个数大于5！", "abcd", kIdOk, "abcd"},
        {"   ", 5, "输入文本不能为空！", " ok ", kIdOk, "ok"},
        {" \t\r\n", -1, "输入文本不能为空！", "", kIdCancel, ""},
        {"  name  ", 5, "", "", kIdOk, "name"},
        {"\tab c\r\n", 21, "", "", kIdOk, "ab c"},
    };
    for (const Case& c : cases) {
        SDlgInput dlg(c.initial, c.maxLength);
        const int code = RunModal(dlg, [&] {
            // The field shows the starting text untouched, blanks and excess length included;
            // trimming and checking wait for OK.
            EXPECT_EQ(dlg.Edit()->GetText(), c.initial);
            Click(dlg, "btnOK");
            // The click has already ended the dialog, so there is neither a tip to look at nor a
            // second attempt to make.
            if (c.tip.isEmpty()) return;
            EXPECT_TRUE(dlg.IsModalRunning());
            EXPECT_EQ(TipText(), c.tip);
            CTipWnd* tip = CTipWnd::Current();
            ASSERT_NE(tip, nullptr);
            // The bubble points at a fixed spot inside the field, 50 right and 15 down, given in
            // screen coordinates.
            EXPECT_EQ(tip->Anchor(), dlg.Edit()->mapToGlobal(QPoint(50, 15)));
            // A running timer means that the bubble will go away by itself, while the focus stays
            // in the field so that typing can go on at once.
            EXPECT_TRUE(tip->HasTimer(CTipWnd::kTimerId));
            EXPECT_TRUE(dlg.Edit()->LineEdit()->hasFocus());
            if (c.initial == "abcdefgh") uitest::Grab(tip, "input-dialog-tip.png");
            if (c.fixed.isEmpty()) {
                Click(dlg, "btnCancel");
                return;
            }
            // The same dialog is used again: a refusal must leave it able to accept a corrected
            // text.
            dlg.Edit()->SetText(c.fixed);
            Click(dlg, "btnOK");
        });
        EXPECT_EQ(code, c.code) << c.initial.toStdString();
        // The text is compared only after OK; for a cancelled case the table's result is just a
        // filler.
        if (c.code == kIdOk) {
            EXPECT_EQ(dlg.Text(), c.result) << c.initial.toStdString();
        }
    }
}

TEST_F(DialogTest, InputDialogCloseButtonReturnsTwo) {
    SDlgInput dlg("name", 5);
    EXPECT_EQ(RunModal(dlg, [&] {
                  dlg.Edit()->SetText("changed");
                  Click(dlg, "btn_close");
              }),
              kIdCancel);
    // The edited text is taken over only by OK, so the text given to the constructor is still
    // there, and the close button returns the same code as Cancel.
    EXPECT_EQ(dlg.Text(), "name");
}

TEST_F(DialogTest, HotkeyDialogShowsTheCodeAndReturnsIt) {
    // A code joins modifier flags with a key number; 0x74 is the number for F5, as the field's
    // text below shows.
    const uint32_t ctrlF5 = MakeHotKeyCode(kModCtrl, 0x74);
    SInputHotKeyDlg dlg(ctrlF5);
    EXPECT_EQ(RunModal(dlg, [&] {
                  ASSERT_NE(dlg.Field(), nullptr);
                  EXPECT_EQ(dlg.Field()->HotKeyText(), "Ctrl+F5");
                  EXPECT_TRUE(dlg.Field()->hasFocus());
                  uitest::Grab(&dlg, "hotkey-dialog.png");
                  Click(dlg, "btnOK");
              }),
              kIdOk);
    EXPECT_EQ(dlg.Code(), ctrlF5);

    // The code names the key, not the character: "!" with Shift is stored as the 1 key, 0x31, plus
    // Shift. The keypad's 3 has a number of its own, 0x63, so no modifier marks it. The text lists
    // modifiers in a fixed order, Shift before Alt, however they were combined.
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        uint32_t code;
        QString text;
    } cases[] = {
        {Qt::Key_3, Qt::KeypadModifier, 0x63, "Num 3"},
        {Qt::Key_A, Qt::AltModifier | Qt::ShiftModifier, MakeHotKeyCode(kModAlt | kModShift, 0x41), "Shift+Alt+A"},
        {Qt::Key_Exclam, Qt::ControlModifier | Qt::ShiftModifier, MakeHotKeyCode(kModCtrl | kModShift, 0x31),
         "Ctrl+Shift+1"},
        {Qt::Key_F12, Qt::ControlModifier, MakeHotKeyCode(kModCtrl, 0x7B), "Ctrl+F12"},
    };
    for (const Case& c : cases) {
        SInputHotKeyDlg d(0);
        EXPECT_EQ(RunModal(d, [&] {
                      // Code 0 stands for no hotkey, and the field says so in words instead of
                      // staying blank.
                      EXPECT_EQ(d.Field()->HotKeyText(), "无");
                      QTest::keyClick(d.Field(), c.key, c.mods);
                      EXPECT_EQ(d.Field()->HotKeyText(), c.text);
                      Click(d, "btnOK");
                  }),
                  kIdOk);
        EXPECT_EQ(d.Code(), c.code) << c.text.toStdString();
    }

    SInputHotKeyDlg cancelled(ctrlF5);
    EXPECT_EQ(RunModal(cancelled, [&] {
                  QTest::keyClick(cancelled.Field(), Qt::Key_B);
                  Click(cancelled, "btnCancel");
              }),
              kIdCancel);
    EXPECT_EQ(cancelled.Code(), ctrlF5);
}

// A key that types a character is refused as it is pressed, with a tip naming it; with Ctrl,
// Alt or Super it is taken, and so are keypad and function keys alone. A typing key the
// dialog started with is refused at OK.
TEST_F(DialogTest, HotkeyDialogRefusesTypingKeysWithATip) {
    // Shift doesn't rescue a typing key, since Shift+A still types a letter. Code 0 can mark a
    // refusal here because no accepted row has that code.
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        uint32_t code;  // 0: refused
        QString shown;  // in the field, or in the tip when refused
    } cases[] = {
        {Qt::Key_A, Qt::NoModifier, 0, "A"},
        {Qt::Key_A, Qt::ShiftModifier, 0, "Shift+A"},
        {Qt::Key_5, Qt::NoModifier, 0, "5"},
        {Qt::Key_Space, Qt::NoModifier, 0, "Space"},
        {Qt::Key_Semicolon, Qt::NoModifier, 0, ";"},
        {Qt::Key_A, Qt::ControlModifier, MakeHotKeyCode(kModCtrl, 0x41), "Ctrl+A"},
        {Qt::Key_A, Qt::AltModifier, MakeHotKeyCode(kModAlt, 0x41), "Alt+A"},
        {Qt::Key_A, Qt::MetaModifier, MakeHotKeyCode(kModWin, 0x41), "Super+A"},
        {Qt::Key_1, Qt::KeypadModifier, 0x61, "Num 1"},
        {Qt::Key_F5, Qt::NoModifier, 0x74, "F5"},
        {Qt::Key_Home, Qt::NoModifier, 0x24, "Home"},
        {Qt::Key_Insert, Qt::NoModifier, 0x2D, "Insert"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        // Each case starts from Ctrl+F5, not from an empty field, so that a refused key can be
        // seen to leave the earlier hotkey alone, both on show and in the code that OK returns.
        const uint32_t start = MakeHotKeyCode(kModCtrl, 0x74);
        SInputHotKeyDlg d(start);
        QString tip;
        EXPECT_EQ(RunModal(d, [&] {
                      QTest::keyClick(d.Field(), c.key, c.mods);
                      // Read before OK is clicked, so the tip is known to come from the key press
                      // itself. It is copied out because the comparison runs after the dialog has
                      // closed.
                      tip = TipText();
                      if (c.code == 0) EXPECT_EQ(d.Field()->HotKeyText(), "Ctrl+F5") << "the field keeps its key";
                      else EXPECT_EQ(d.Field()->HotKeyText(), c.shown);
                      Click(d, "btnOK");
                  }),
                  kIdOk);
        if (c.code == 0) {
            // The tip quotes the key together with its Shift, so the second row expects "Shift+A"
            // and not just "A".
            EXPECT_EQ(tip, "单独的“" + c.shown + "”会妨碍在其他程序中打字，请同时按住Ctrl、Alt或Super键！");
            EXPECT_EQ(d.Code(), start);
        } else {
            EXPECT_TRUE(tip.isEmpty());
            EXPECT_EQ(d.Code(), c.code);
        }
        // Without this, the bubble of a refused key could still be up in the next case, and an
        // accepted key would seem to have caused a tip.
        CTipWnd::HideTip();
    }

    // An old file's plain "B": OK refuses it and the dialog stays; another key goes through.
    SInputHotKeyDlg old(0x42);
    bool stayed = false;
    EXPECT_EQ(RunModal(old, [&] {
                  Click(old, "btnOK");
                  // Noted while the modal loop runs; after RunModal returns the answer would be
                  // false in either case.
                  stayed = old.IsModalRunning();
                  EXPECT_EQ(TipText(), "单独的“B”会妨碍在其他程序中打字，请同时按住Ctrl、Alt或Super键！");
                  QTest::keyClick(old.Field(), Qt::Key_B, Qt::ControlModifier);
                  Click(old, "btnOK");
              }),
              kIdOk);
    EXPECT_TRUE(stayed);
    EXPECT_EQ(old.Code(), MakeHotKeyCode(kModCtrl, 0x42));

    // In English.
    uitest::SetUp(1);
    // The tip text comes from a static function, so the wording can be checked without opening a
    // dialog. It follows the language in force at the call.
    EXPECT_EQ(SInputHotKeyDlg::TypingKeyTip(0x41),
              "\"A\" alone would stop typing in other programs: hold Ctrl, Alt or Super with it!");
    uitest::SetUp(0);
}

// Works only while the dialog is on screen, because windowHandle() is null until the native window
// exists. QTest::keyClick on a widget would hand the key straight to that widget and skip the
// focus, which is the very thing the keyboard tests are about.
void Key(SHostWnd& dlg, Qt::Key key, Qt::KeyboardModifiers mods = {}) {
    // Through the window, as a keyboard would: to the focus and up its parents.
    QTest::keyClick(dlg.windowHandle(), key, mods);
}

TEST_F(DialogTest, DialogsWorkFromTheKeyboard) {
    {
        // Enter confirms through the same check as OK.
        SDlgInput dlg("  ", 5);
        EXPECT_EQ(RunModal(dlg, [&] {
                      Key(dlg, Qt::Key_Return);
                      // The text is only blanks, so Enter is refused just as OK would be, and the
                      // dialog stays.
                      EXPECT_TRUE(dlg.IsModalRunning());
                      EXPECT_EQ(TipText(), "输入文本不能为空！");
                      // Two blanks and three letters make five, exactly the limit, so the typing
                      // fits whether or not the blanks are replaced, and trimming leaves "abc" in
                      // both cases.
                      QTest::keyClicks(dlg.Edit()->LineEdit(), "abc");
                      // Qt reports the keypad's Enter as a different key from Return, and both
                      // have to confirm.
                      Key(dlg, Qt::Key_Enter, Qt::KeypadModifier);
                  }),
                  kIdOk);
        EXPECT_EQ(dlg.Text(), "abc");
    }
    {
        SDlgInput dlg("name", 5);
        EXPECT_EQ(RunModal(dlg, [&] { Key(dlg, Qt::Key_Escape); }), kIdCancel);
        EXPECT_EQ(dlg.Text(), "name");
    }
    // The row with one Tab and Return is the telling one: with Cancel focused, Enter must press
    // Cancel and not fall through to confirming the dialog.
    struct Case {
        int tabs;
        Qt::Key press;
        int code;
    } cases[] = {{1, Qt::Key_Space, kIdCancel}, {1, Qt::Key_Return, kIdCancel}, {2, Qt::Key_Space, kIdOk},
                 {2, Qt::Key_Return, kIdOk}};
    for (const Case& c : cases) {
        // Tab walks from the field to Cancel, then OK; a focused button takes Space and Enter.
        SDlgInput dlg("name", 5);
        EXPECT_EQ(RunModal(dlg, [&] {
                      for (int i = 0; i < c.tabs; ++i) Key(dlg, Qt::Key_Tab);
                      const char* want = c.tabs == 1 ? "btnCancel" : "btnOK";
                      // Checking the focus before the key is pressed tells a wrong Tab order apart
                      // from a button that ignores its key.
                      EXPECT_EQ(QApplication::focusWidget(), dlg.FindChildByName(want));
                      Key(dlg, c.press);
                  }),
                  c.code)
            << c.tabs << " tabs, key " << c.press;
    }
    {
        // The hotkey field keeps plain Enter and Esc for the dialog.
        const uint32_t ctrlF5 = MakeHotKeyCode(kModCtrl, 0x74);
        SInputHotKeyDlg ok(ctrlF5);
        EXPECT_EQ(RunModal(ok, [&] { Key(ok, Qt::Key_Return); }), kIdOk);
        EXPECT_EQ(ok.Code(), ctrlF5);
        SInputHotKeyDlg cancelled(ctrlF5);
        EXPECT_EQ(RunModal(cancelled, [&] {
                      Key(cancelled, Qt::Key_F7, Qt::ShiftModifier);
                      Key(cancelled, Qt::Key_Escape);
                  }),
                  kIdCancel);
        // Whatever the field took from Shift+F7 is dropped by Esc, and Code() still gives the
        // hotkey the dialog started with.
        EXPECT_EQ(cancelled.Code(), ctrlF5);
        SInputHotKeyDlg withMods(0);
        EXPECT_EQ(RunModal(withMods, [&] {
                      // The modifier decides what Enter means: with Ctrl it is recorded as a
                      // hotkey, key number 0x0D, and the plain Enter that follows confirms it.
                      Key(withMods, Qt::Key_Return, Qt::ControlModifier);
                      Key(withMods, Qt::Key_Return);
                  }),
                  kIdOk);
        EXPECT_EQ(withMods.Code(), MakeHotKeyCode(kModCtrl, 0x0D));
        // Plain Backspace empties the field, so the keyboard alone can take a hotkey away;
        // Space is a key like any other (with Ctrl, Alt or Super: alone it types).
        SInputHotKeyDlg cleared(ctrlF5);
        EXPECT_EQ(RunModal(cleared, [&] {
                      Key(cleared, Qt::Key_Backspace);
                      EXPECT_EQ(cleared.Field()->HotKeyText(), "无");
                      Key(cleared, Qt::Key_Return);
                  }),
                  kIdOk);
        // An emptied field is returned as code 0, the same value that opens the dialog without a
        // hotkey.
        EXPECT_EQ(cleared.Code(), 0u);
        SInputHotKeyDlg space(0);
        EXPECT_EQ(RunModal(space, [&] {
                      Key(space, Qt::Key_Space, Qt::AltModifier);
                      EXPECT_EQ(space.Field()->HotKeyText(), "Alt+Space");
                      Key(space, Qt::Key_Return);
                  }),
                  kIdOk);
        EXPECT_EQ(space.Code(), MakeHotKeyCode(kModAlt, 0x20));
    }
}

TEST_F(DialogTest, TwoQuickTipsLeaveOneBubbleWithTheSecondTextAndTime) {
    QElapsedTimer clock;
    clock.start();
    ASSERT_NE(CTipWnd::ShowTip(300, 300, "first", 300), 0);
    CTipWnd* first = CTipWnd::Current();
    ASSERT_NE(first, nullptr);
    uitest::Pump(50);
    ASSERT_NE(CTipWnd::ShowTip(320, 310, "second", 900), 0);
    const qint64 second = clock.elapsed();
    // Past 300 ms the first bubble may have closed by itself and the second tip have opened a new
    // one, so the comparison with `first` would mean nothing.
    ASSERT_LT(second, 300) << "machine too busy for this timing";
    // The second call reuses the window that is already up: text, anchor and duration change, the
    // object doesn't.
    EXPECT_EQ(CTipWnd::Current(), first);
    EXPECT_EQ(TipText(), "second");
    EXPECT_EQ(first->Anchor(), QPoint(320, 310));
    int bubbles = 0;
    // The list of top-level widgets includes hidden ones, so only visible bubbles are counted.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (dynamic_cast<CTipWnd*>(w) && w->isVisible()) ++bubbles;
    EXPECT_EQ(bubbles, 1);
    uitest::Pump(500);  // the first duration is over; the second is not
    // About 550 ms have gone by here, past the first tip's 300 but short of the second's 900. On a
    // slow machine the pump may overrun that, and the check is then skipped, since the bubble
    // could rightly be gone.
    if (clock.elapsed() < second + 900) {
        EXPECT_EQ(CTipWnd::Current(), first);
    }
    while (CTipWnd::Current() && clock.elapsed() < second + 3000) uitest::Pump(10);
    // The wait gives up 3000 ms after the second tip, so a bubble that never closes fails here and
    // doesn't hang the test.
    EXPECT_EQ(CTipWnd::Current(), nullptr);
    // A bubble still running on the first duration would have closed far earlier; 800 against 900
    // leaves 100 ms for timer tolerance.
    EXPECT_GE(clock.elapsed(), second + 800);  // window timers are coarse
}

TEST_F(DialogTest, BubbleGrowsUpwardFromItsAnchorAndNeverTakesTheFocus) {
    QWidget typing;
    // Owned by `typing` as its parent, so it goes away with that window.
    auto* edit = new QLineEdit(&typing);
    typing.show();
    typing.activateWindow();
    edit->setFocus();
    uitest::Pump(1);
    // The later focus checks prove something only if the focus was here to begin with.
    ASSERT_TRUE(edit->hasFocus());

    const QPoint anchor(200, 500);
    CTipWnd::ShowTip(anchor.x(), anchor.y(), "short", 3000);
    CTipWnd* tip = CTipWnd::Current();
    ASSERT_NE(tip, nullptr);
    const int shortHeight = tip->height();
    EXPECT_EQ(tip->x(), anchor.x());
    // The anchor is the bubble's lower left corner. The sum y + height is compared because
    // QRect::bottom() would be one less.
    EXPECT_EQ(tip->y() + tip->height(), anchor.y());
    const QString longText = QString("这是一段很长的提示文字，用来检查气泡窗口在换行时是否向上生长。").repeated(3);
    CTipWnd::ShowTip(anchor.x(), anchor.y(), longText, 3000);
    uitest::Pump(1);
    // Taller with the lower edge still at 500 means that the top edge moved up: 60 more pixels of
    // height would put y 60 lower in value. The width limit of 300 makes the repeated text wrap.
    EXPECT_GT(tip->height(), shortHeight);
    EXPECT_LE(tip->FindChildByName("txt_tip")->width(), 300);
    EXPECT_EQ(tip->x(), anchor.x());
    EXPECT_EQ(tip->y() + tip->height(), anchor.y());
    uitest::Grab(tip, "tip-bubble.png");
    EXPECT_TRUE(edit->hasFocus());
    EXPECT_EQ(QApplication::focusWidget(), edit);

    CTipWnd::HideTip();
    // Hiding takes effect at once: Current() is null before the event loop has run again.
    EXPECT_EQ(CTipWnd::Current(), nullptr);
    CTipWnd::HideTip();  // none: nothing happens
    uitest::Pump(1);
}

TEST_F(DialogTest, InputDialogSpeaksEnglishUnderTheEnglishTranslator) {
    uitest::SetUp(1);
    {
        // Its 34 characters are over the limit of 21, so the first OK brings the length tip. The
        // inner block destroys the dialog before the language is changed back.
        SDlgInput dlg("Thunder and lightning in the night", 21);
        EXPECT_EQ(dlg.Title(), "Modify Name");
        EXPECT_EQ(RunModal(dlg, [&] {
                      Click(dlg, "btnOK");
                      EXPECT_EQ(TipText(), "The number of characters entered is greater than 21 !");
                      // The blanks fail the other check, and the tip has to change to that message
                      // although the first may still be showing.
                      dlg.Edit()->SetText("   ");
                      Click(dlg, "btnOK");
                      EXPECT_EQ(TipText(), "Input text cannot be empty");
                      Click(dlg, "btn_close");
                  }),
                  kIdCancel);
    }
    // The English bubble is taken down, and the event loop given a turn, before language 0 returns
    // for the tests that follow.
    CTipWnd::HideTip();
    uitest::Pump(1);
    uitest::SetUp(0);
}
