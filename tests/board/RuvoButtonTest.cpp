// The effect button: the mark keeps the hover frame; no skin draws nothing.

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

#include "../ui/UiTestEnv.h"
#include "board/CRuvoButton.h"

namespace {

// Builds a shown window with two effect buttons, one with a four-frame test skin and one with
// none. The tests drive the skinned button through clicks, Tab presses and state changes, then
// read a pixel back and compare it with the colour of the expected frame. The bare button is
// rendered onto a prepared image instead. Each test makes its own Pad, so states don't carry over.
struct Pad {
    std::unique_ptr<SWindow> top = std::make_unique<SWindow>();
    Pad() {
        uitest::InstallSkin("test_pad_btn", {60, 30}, 4);
        top->resize(300, 100);
        top->CreateChildren(
            "<ruvobutton name=\"b\" id=\"12\" pos=\"0,0\" size=\"60,30\" skin=\"test_pad_btn\" colorText=\"#ffffff\">风声</ruvobutton>"
            "<ruvobutton name=\"bare\" pos=\"100,0\" size=\"60,30\" colorText=\"#000000\" colorBkgnd=\"#00ff00\">风声</ruvobutton>");
        top->UpdateLayout();
        top->show();
    }
    CRuvoButton* B(const char* name) const { return top->FindChildByName2<CRuvoButton>(name); }
};

// Reads pixel (3,3), near the top left corner, not the middle of the button.
QColor Centre(QWidget* w) { return uitest::Grab(w).pixelColor(3, 3); }

}  // namespace

TEST(RuvoButtonTest, AnswersItsOwnClassThenTheImageButtons) {
    Pad pad;
    CRuvoButton* b = pad.B("b");
    ASSERT_NE(b, nullptr);
    for (const char* cls : {"ruvobutton", "imgbtn", "button", "window"}) EXPECT_TRUE(b->IsClass(cls)) << cls;
    EXPECT_FALSE(b->IsClass("check"));
    EXPECT_EQ(b->Marked(), 0);
    EXPECT_EQ(b->focusPolicy() & Qt::ClickFocus, 0);
    int clicks = 0;
    // The comma expression adds 1 only when the event carries id 12, then returns true; a Command
    // with another id would leave the count at 0.
    b->Subscribe(KitEventType::Command, [&](KitEvent& e) { return clicks += e.id == 12, true; });
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicks, 1);
}

TEST(RuvoButtonTest, NeverTakesTheKeyboardFocus) {
    Pad pad;
    pad.top->CreateChildren("<button name=\"first\" pos=\"0,40\" size=\"40,20\">a</button>"
                            "<ruvobutton name=\"c\" id=\"13\" pos=\"160,0\" size=\"60,30\" skin=\"test_pad_btn\">x</ruvobutton>"
                            "<button name=\"last\" pos=\"50,40\" size=\"40,20\">b</button>");
    pad.top->UpdateLayout();
    pad.top->activateWindow();
    // Qt gives keyboard focus only within the active window, so the Tab presses must wait for
    // activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(pad.top.get()));
    EXPECT_EQ(pad.B("b")->focusPolicy(), Qt::NoFocus);
    pad.top->FindChildByName("first")->setFocus();
    // Tab walks between the two ordinary buttons only.
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(pad.top->windowHandle(), Qt::Key_Tab);
        // The cast also yields null when nothing has focus, so the next check is needed to prove
        // that Tab landed somewhere.
        EXPECT_EQ(dynamic_cast<CRuvoButton*>(QApplication::focusWidget()), nullptr) << i;
        EXPECT_NE(QApplication::focusWidget(), nullptr) << i;
    }
    QTest::mouseClick(pad.B("c"), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_NE(QApplication::focusWidget(), pad.B("c"));
}

// Frames run 0 normal, 1 hover, 2 pressed, 3 disabled. The mark forces frame 1 over the others,
// while the states underneath are kept and show again once it is cleared.
TEST(RuvoButtonTest, MarkKeepsTheHoverFrameWhateverTheState) {
    Pad pad;
    CRuvoButton* b = pad.B("b");
    EXPECT_EQ(Centre(b), uitest::StateColor(0));
    b->SetMarked(1);
    EXPECT_EQ(Centre(b), uitest::StateColor(1));
    b->ModifyState(kStatePushDown, 0);
    EXPECT_EQ(Centre(b), uitest::StateColor(1));
    b->setEnabled(false);
    EXPECT_EQ(Centre(b), uitest::StateColor(1));
    b->SetMarked(0);
    // The button is still both pressed and disabled here, and disabled wins. Enabling it again
    // uncovers the pressed frame, 2.
    EXPECT_EQ(Centre(b), uitest::StateColor(3));
    b->setEnabled(true);
    EXPECT_EQ(Centre(b), uitest::StateColor(2));
    b->ModifyState(0, kStatePushDown);
    b->SetCheck(true);
    // A checked button uses the same frame as a pressed one.
    EXPECT_EQ(b->FrameIndex(), 2);
    b->SetCheck(false);
    b->ModifyState(kStateHover, 0);
    EXPECT_EQ(Centre(b), uitest::StateColor(1));
    b->ModifyState(0, kStateHover);
    EXPECT_EQ(Centre(b), uitest::StateColor(0));
}

TEST(RuvoButtonTest, NoSkinDrawsNothingNotEvenText) {
    Pad pad;
    CRuvoButton* bare = pad.B("bare");
    ASSERT_NE(bare, nullptr);
    QImage img(bare->size(), QImage::Format_ARGB32);
    // White differs from the black text and the green background in the markup, so a stray paint
    // of either would show up in the scan below.
    img.fill(Qt::white);
    bare->render(&img, {}, {}, QWidget::RenderFlags());  // no window background
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) ASSERT_EQ(img.pixelColor(x, y), QColor(Qt::white)) << x << "," << y;
}
