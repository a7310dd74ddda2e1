// The windows' look with the real skins: the dialogs, the message box, the tips, the edit
// menu and the main window render dark with the accent, and every text keeps a contrast of
// at least 4.5:1 against what is drawn behind it, measured on the rendered images (which
// are kept in the build folder for review).

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

#include "UiTestEnv.h"
#include "kit/Menu.h"
#include "kit/MessageBox.h"
#include "kit/SHotKeyCtrl.h"
#include "kit/SRichEdit.h"
#include "kit/SScrollView.h"
#include "kit/STabCtrl.h"
#include "kit/STabPage.h"
#include "kit/Skin.h"
#include "kit/Toolkit.h"
#include "platform/HotKeyCode.h"
#include "ui/CRuvoButton.h"
#include "ui/CTipWnd.h"
#include "ui/SDlgInput.h"
#include "ui/SInputHotKeyDlg.h"
#include "ui/SSimpleToolTip.h"

namespace {

// The AA minimum that WCAG sets for normal-size text. It is held against uitest::TextContrast,
// where 1 means no text stands out at all and 21 is black on white.
constexpr double kMinContrast = 4.5;

// Where `w`'s text of `text` is drawn, centred in `box` (in `w`'s coordinates), mapped into
// the image of `top`.
QRect CentredText(QWidget* w, QWidget* top, const QRect& box, const QString& text, const QFont& font) {
    // The area is two pixels wider than the text's advance and sits one pixel below the exact
    // centre. In a 100x24 box at 0,0 Qt's centre is 49,11, so a text 46 wide and 16 high gives the
    // area 25,4 with size 48x16. Keep it tight: TextContrast looks at each pixel in it, so a
    // border caught inside could be taken for the text.
    const QFontMetrics fm(font);
    const QSize s(fm.horizontalAdvance(text) + 2, fm.height());
    const QRect r(box.center().x() - s.width() / 2, box.center().y() - s.height() / 2 + 1, s.width(), s.height());
    return QRect(w->mapTo(top, r.topLeft()), r.size());
}

// The whole of `w` as it lies in `top`'s image, for labels where the text's own place is not
// worked out.
QRect InTop(QWidget* w, QWidget* top) { return QRect(w->mapTo(top, QPoint(0, 0)), w->size()); }

// The toolkit is shared by the whole process, so teardown puts the flat test skins back; a later
// test would otherwise inherit the real ones. A tip still showing is hidden, and pending events
// run, before the toolkit is set up again.
class ThemeTest : public ::testing::Test {
protected:
    void SetUp() override { uitest::SetUpRealSkins(0); }
    void TearDown() override {
        CTipWnd::HideTip();
        uitest::Pump(1);
        uitest::SetUp(0);
    }
    // Measures and records one text; the failure message names it.
    void Expect(const QImage& img, const QRect& area, const char* what) {
        // A plain EXPECT, so one unreadable text does not keep the others from being measured. An
        // area wholly outside the image yields a contrast of 0 and fails as well.
        const double c = uitest::TextContrast(img, area);
        std::printf("contrast %-40s %5.2f\n", what, c);
        EXPECT_GE(c, kMinContrast) << what << " in " << area.x() << "," << area.y() << " " << area.width() << "x"
                                   << area.height();
    }
};

}  // namespace

TEST_F(ThemeTest, InputDialogIsDarkWithReadableTextCaretAndSelection) {
    SDlgInput dlg("欢呼掌声  ", 21);
    ASSERT_TRUE(dlg.Create());
    dlg.SendInitDialog();
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // This setting belongs to the whole application, so the test gives it a blinking value again
    // at its end.
    QApplication::setCursorFlashTime(0);  // the caret stays drawn
    uitest::Pump(5);
    QLineEdit* edit = dlg.Edit()->LineEdit();
    ASSERT_TRUE(edit->hasFocus());
    const QFontMetrics fm(edit->font());
    // Covers the four characters without the two trailing spaces, and trims two pixels above and
    // below. In a field 30 high with a font 20 high the area starts at (30 - 20) / 2 + 2 = 7 and
    // is 16 high.
    const QRect textBox(edit->mapTo(&dlg, QPoint(1, (edit->height() - fm.height()) / 2 + 2)),
                        QSize(fm.horizontalAdvance("欢呼掌声"), fm.height() - 4));
    // Opened with the text selected.
    QImage img = uitest::Grab(&dlg, "theme-input-selected.png");
    // With the text selected the commonest colour in the area is the selection's fill, so this
    // compares the selected text's colour with that fill.
    Expect(img, textBox, "input: selected text");
    // The body around the field is dark, as the main window.
    const QColor body = img.pixelColor(dlg.Edit()->mapTo(&dlg, QPoint(-6, 20)));
    // For greys the limit falls between level 63, with a luminance of about 0.0497, and level 64,
    // with about 0.0513.
    EXPECT_LT(uitest::Luminance(body), 0.05) << body.name().toStdString();
    // Moves the caret to the end without extending the selection, which also clears it. The same
    // area then shows the text on the field's own background, and the caret stands behind the
    // spaces.
    edit->end(false);
    uitest::Pump(1);
    img = uitest::Grab(&dlg, "theme-input.png");
    Expect(img, textBox, "input: text");
    // The caret after the trailing spaces, clear of the glyphs.
    const QRect caret = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    Expect(img, QRect(edit->mapTo(&dlg, caret.topLeft()), caret.size()), "input: caret");
    SWindow* title = dlg.FindChildByName("txt_title");
    Expect(img, InTop(title, &dlg), "input: title");
    for (const char* name : {"btnOK", "btnCancel"}) {
        SWindow* b = dlg.FindChildByName(name);
        // The states are set directly instead of by moving a mouse, and each gets a fresh
        // rendering. No file name is passed, so these images are measured but not saved.
        for (uint32_t state : {kStateNormal, kStateHover, kStatePushDown}) {
            b->ModifyState(state, kStateHover | kStatePushDown);
            img = uitest::Grab(&dlg);
            const std::string what = std::string("input: ") + name + " state " + std::to_string(state);
            Expect(img, CentredText(b, &dlg, b->rect(), b->GetWindowText(), b->font()), what.c_str());
        }
        b->ModifyState(0, kStateHover | kStatePushDown);
    }
    // A validation tip in the same look.
    dlg.OnOk();
    // These 25 characters exceed the 21 handed to the dialog, so accepting them has to raise a
    // tip. The tip is a window of its own and is rendered separately from the dialog.
    edit->setText("这个名字实在是太长了，长得超过了二十一个字的限制呀");
    dlg.OnOk();
    CTipWnd* tip = CTipWnd::Current();
    ASSERT_NE(tip, nullptr);
    img = uitest::Grab(tip, "theme-tip-bubble.png");
    Expect(img, InTop(tip->FindChildByName("txt_tip"), tip), "tip bubble");
    QApplication::setCursorFlashTime(1000);
}

TEST_F(ThemeTest, HotkeyDialogAndMessageBoxReadWell) {
    SInputHotKeyDlg dlg(MakeHotKeyCode(kModCtrl, 0x74));
    ASSERT_TRUE(dlg.Create());
    dlg.SendInitDialog();
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    uitest::Pump(5);
    // Checked before measuring, because the width of the measured area below is taken from this
    // very text.
    ASSERT_EQ(dlg.Field()->HotKeyText(), "Ctrl+F5");
    QImage img = uitest::Grab(&dlg, "theme-hotkey.png");
    SHotKeyCtrl* field = dlg.Field();
    const QFontMetrics fm(field->font());
    Expect(img,
           QRect(field->mapTo(&dlg, QPoint(8, (field->height() - fm.height()) / 2 + 1)),
                 QSize(fm.horizontalAdvance("Ctrl+F5"), fm.height() - 2)),
           "hotkey: field text");

    // Each type gets a new box, prepared, initialised and shown in that order. The type is part of
    // the file name, so the second picture does not overwrite the first.
    for (unsigned type : {kMbOk, kMbYesNoCancel}) {
        SMessageBoxImpl box;
        ASSERT_TRUE(box.Prepare("由于声卡容量限制，加载到声卡里的音频文件只保留了前15秒钟的内容！", "提示", type));
        box.SendInitDialog();
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        uitest::Pump(5);
        img = uitest::Grab(&box, QStringLiteral("theme-msgbox-%1.png").arg(type));
        Expect(img, InTop(box.FindChildByName("msgtitle"), &box), "message box: title");
        Expect(img, InTop(box.FindChildByName("msgtext"), &box), "message box: text");
        // Searches all descendants and keeps the visible toolkit windows whose name starts with
        // "button". Buttons that the current type leaves hidden are passed over, so one loop
        // serves both types.
        for (QWidget* child : box.Root()->findChildren<QWidget*>()) {
            auto* b = dynamic_cast<SWindow*>(child);
            if (!b || !b->GetName().startsWith("button") || !b->isVisible()) continue;
            const std::string what = "message box: " + b->GetName().toStdString();
            Expect(img, CentredText(b, &box, b->rect(), b->GetWindowText(), b->font()), what.c_str());
        }
    }
}

TEST_F(ThemeTest, TipsReadWell) {
    // The slider's value tip.
    SSimpleToolTip* value = SSimpleToolTip::Acquire();
    value->ShowTip("76", 200, 200);
    uitest::Pump(1);
    QImage img = uitest::Grab(value, "theme-value-tip.png");
    // Three pixels are left out on each side to keep the tip's edge out of the measurement:
    // TextContrast takes the pixel farthest in luminance from the background, and a bright border
    // would pass for text.
    Expect(img, value->rect().adjusted(3, 3, -3, -3), "slider value tip");
    SSimpleToolTip::Release();
    // The controls' own tool tips ("停止", "Close").
    QWidget anchor;
    anchor.resize(50, 50);
    anchor.show();
    // Without the effects the tip appears at full strength at once, so it can be looked up and
    // rendered without waiting for an animation.
    QApplication::setEffectEnabled(Qt::UI_FadeTooltip, false);
    QApplication::setEffectEnabled(Qt::UI_AnimateTooltip, false);
    QToolTip::showText(anchor.mapToGlobal(QPoint(10, 10)), "停止", &anchor);
    // Looked at at once: the tip goes away by itself.
    QWidget* label = nullptr;
    // Qt's tool tip widget is a private class, so it can only be found by its class name among all
    // widgets. The visibility check skips a label that exists but is not showing.
    for (QWidget* w : QApplication::allWidgets())
        if (w->inherits("QTipLabel") && w->isVisible()) label = w;
    ASSERT_NE(label, nullptr);
    img = uitest::Grab(label, "theme-tooltip.png");
    Expect(img, label->rect().adjusted(2, 2, -2, -2), "tool tip");
    QToolTip::hideText();
}

TEST_F(ThemeTest, EditMenuReadsWellInEveryItemState) {
    ASSERT_TRUE(InstallLanguage(1));
    SMenu menu;
    ASSERT_TRUE(menu.LoadMenu("smenu:xml_editmenu"));
    menu.EnableItem(1, false);
    menu.EnableItem(4, false);
    QMenu* m = menu.Native();
    // popup() returns at once, unlike exec(), so the test can go on to change the active item and
    // render the open menu.
    m->popup(QPoint(100, 100));
    uitest::Pump(5);
    // These are indexes into the menu's actions; -1 clears the active action, so the first pass
    // measures the menu with nothing hovered.
    for (int hover : {-1, 1, 5}) {
        m->setActiveAction(hover < 0 ? nullptr : m->actions()[hover]);
        uitest::Pump(1);
        QImage img(m->size(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        m->render(&img);
        if (hover == 1) img.save(QStringLiteral(UI_SHOT_DIR "/theme-edit-menu.png"));
        for (int i : {0, 1, 2, 3, 5}) {
            QAction* a = m->actions()[i];
            const QRect r = m->actionGeometry(a);
            // The text's area begins 25 pixels inside the item and leaves out 4 pixels at top and
            // bottom, so the item's edges are not measured.
            const QRect text(r.left() + 25, r.top() + 4, m->fontMetrics().horizontalAdvance(a->text()) + 2,
                             r.height() - 8);
            const std::string what = "edit menu: " + a->text().toStdString() + (a->isEnabled() ? "" : " (greyed)") +
                                     (hover == i ? " (hovered)" : "");
            Expect(img, text, what.c_str());
        }
    }
    m->close();
    ASSERT_TRUE(InstallLanguage(0));
}

TEST_F(ThemeTest, MainWindowTextsAndTheHotkeySwitchLabel) {
    for (int english : {0, 1}) {
        // The fixture has set up language 0 only, so the toolkit is set up anew for each language
        // before the matching layout is created.
        uitest::SetUpRealSkins(english);
        SHostWnd host(MainLayoutName(english));
        ASSERT_TRUE(host.Create());
        auto* view = host.FindChildByName2<SScrollView>("mood_hotkey");
        ASSERT_NE(view, nullptr);
        const QString cls = english ? "cls_moodbtn_english" : "cls_moodbtn_chinese";
        const QString hkCls = english ? "cls_moodbtn_hk_english" : "cls_moodbtn_hk_chinese";
        // The effect buttons are laid out in rows of five or of two. With five columns, i = 5
        // opens the second row with " 0,[0" and i = 6 follows it with "[-27,{0"; with two columns,
        // each even i opens a row.
        const int columns = english ? 2 : 5, gap = english ? 20 : -27;
        for (int i = 0; i < 7; ++i) {
            const QString pos = i % columns == 0 ? " 0,[0" : QString("[%1,{0").arg(gap);
            if (i == 1)
                view->CreateChildren(QString(R"(<window pos="%1" layout="vbox" gravity="center"><ruvobutton id="%2" class="%3" dotted="1">欢呼掌声</ruvobutton><text extend_top="-6" align="center" size="-2,-1">Ctrl+F5</text></window>)")
                                         .arg(pos).arg(3600 + i).arg(hkCls));
            else
                view->CreateChildren(QString(R"(<window pos="%1" layout="vbox" gravity="center"><ruvobutton id="%2" class="%3" dotted="1">鸡叫进行曲</ruvobutton></window>)")
                                         .arg(pos).arg(3600 + i).arg(cls));
        }
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        uitest::Pump(10);
        const char* lang = english ? "en" : "cn";
        QImage img = uitest::Grab(&host, QStringLiteral("theme-main-%1.png").arg(lang));
        // The hotkey caption under its button and a button's name.
        SWindow* item = view->FindChildByID(3601)->ParentElement();
        SWindow* caption = item->ChildElements().back();
        Expect(img, CentredText(caption, &host, caption->rect(), "Ctrl+F5", caption->font()), "main: hotkey caption");
        SWindow* button = view->FindChildByID(3602);
        Expect(img, CentredText(button, &host, button->rect(), button->GetWindowText(), button->font()),
               "main: effect button");
        // Tab titles: 64 wide, 24 high, from 10 pixels in.
        auto* tabs = host.FindChildByName2<STabCtrl>("moodwndtab");
        for (int i = 0; i < 6; ++i) {
            const QRect tab(10 + 64 * i, 0, 64, 24);
            const std::string what = "main: tab " + std::to_string(i);
            Expect(img, CentredText(tabs, &host, tab, tabs->Pages()[i]->Title(), tabs->font()), what.c_str());
        }
        // The switch carries its label inside, readable on and off, hovered and pressed.
        SWindow* sw = host.FindChildByName("chk_enable_hotkey");
        ASSERT_NE(sw, nullptr);
        for (bool on : {false, true}) {
            sw->SetCheck(on);
            for (uint32_t state : {kStateNormal, kStateHover, kStatePushDown}) {
                sw->ModifyState(state, kStateHover | kStatePushDown);
                // Only the normal state is saved, which makes two switch pictures per language.
                // The hovered and pressed ones are measured from memory.
                img = uitest::Grab(&host, state == kStateNormal ? QStringLiteral("theme-main-%1-switch-%2.png").arg(lang).arg(on ? "on" : "off") : QString());
                // The label is centred in the first 100x24 pixels of the switch, not in the whole
                // widget, so the area is worked out from that box.
                const QRect label = CentredText(sw, &host, QRect(0, 0, 100, 24), sw->GetWindowText(), sw->font());
                const std::string what =
                    std::string("main ") + lang + ": switch " + (on ? "on" : "off") + " state " + std::to_string(state);
                Expect(img, label, what.c_str());
            }
        }
        sw->ModifyState(0, kStateHover | kStatePushDown);
    }
}
