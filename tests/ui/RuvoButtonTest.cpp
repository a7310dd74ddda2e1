// The effect button: the mark keeps the hover frame; no skin draws nothing.

#include <QApplication>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

#include "UiTestEnv.h"
#include "kit/Skin.h"
#include "ui/CRuvoButton.h"

namespace {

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
    b->Subscribe(KitEventType::Command, [&](KitEvent& e) { return clicks += e.id == 12, true; });
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicks, 1);
}

TEST(RuvoButtonTest, TakesTheKeyboardFocusFromTabOnly) {
    Pad pad;
    pad.top->CreateChildren("<button name=\"first\" pos=\"0,40\" size=\"40,20\">a</button>"
                            "<ruvobutton name=\"c\" id=\"13\" pos=\"160,0\" size=\"60,30\" skin=\"test_pad_btn\">x</ruvobutton>"
                            "<button name=\"last\" pos=\"50,40\" size=\"40,20\">b</button>");
    pad.top->UpdateLayout();
    pad.top->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(pad.top.get()));
    EXPECT_EQ(pad.B("b")->focusPolicy(), Qt::TabFocus);
    pad.top->FindChildByName("first")->setFocus();
    // Tab walks through the pad button as through the others; Enter plays it.
    std::vector<QWidget*> walked;
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(pad.top->windowHandle(), Qt::Key_Tab);
        walked.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(walked, (std::vector<QWidget*>{pad.B("c"), pad.top->FindChildByName("last"), pad.B("b")}));
    int clicks = 0;
    pad.B("c")->Subscribe(KitEventType::Command, [&](KitEvent&) { return ++clicks, true; });
    pad.B("c")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(pad.top->windowHandle(), Qt::Key_Return);
    EXPECT_EQ(clicks, 1);
    // A click plays without moving the focus.
    pad.top->FindChildByName("first")->setFocus();
    QTest::mouseClick(pad.B("c"), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_NE(QApplication::focusWidget(), pad.B("c"));
}

// The Chinese pad as the pad builder makes it: items 101 wide, each 27 pixels left of the
// previous one's right edge (x step 74), five to a row; the second row has hotkey captions.
struct ChinesePad {
    std::unique_ptr<SWindow> top = std::make_unique<SWindow>();
    std::vector<int> clicks;
    explicit ChinesePad(bool captions = true) {
        top->resize(420, 200);
        const QString plain = R"(<window pos="%1" layout="vbox" gravity="center"><ruvobutton id="%2" class="cls_moodbtn_chinese" dotted="1">%3</ruvobutton></window>)";
        const QString hk = R"(<window pos="%1" layout="vbox" gravity="center"><ruvobutton id="%2" class="cls_moodbtn_hk_chinese" dotted="1">%3</ruvobutton><text extend_top="-6" align="center" size="-2,-1">Ctrl+F%4</text></window>)";
        const char* names[] = {"出场音效", "大气开场", "尴尬1", "尴尬2", "欢呼尖叫", "欢呼掌声", "鸡叫进行曲", "开场音效", "客串背景", "坑曲"};
        for (int i = 0; i < 10; ++i) {
            const QString pos = i % 5 == 0 ? " 0,[0" : "[-27,{0";
            const bool caption = captions && i >= 5;
            top->CreateChildren(caption ? hk.arg(pos).arg(3600 + i).arg(names[i]).arg(i)
                                        : plain.arg(pos).arg(3600 + i).arg(names[i]));
        }
        top->UpdateLayout();
        top->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(top.get()));
        uitest::Pump(20);
        for (CRuvoButton* b : Buttons())
            b->Subscribe(KitEventType::Command, [this](KitEvent& e) {
                clicks.push_back(e.id);
                return true;
            });
    }
    // The effect a click at `pt` plays (0 for none), through the window as a mouse would.
    int ClickAt(QPoint pt) {
        clicks.clear();
        QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, pt);
        return clicks.empty() ? 0 : clicks.back();
    }
    std::vector<CRuvoButton*> Buttons() const {
        std::vector<CRuvoButton*> out;
        for (QWidget* w : top->findChildren<QWidget*>())
            if (auto* b = dynamic_cast<CRuvoButton*>(w)) out.push_back(b);
        return out;
    }
    int HoveredAt(QPoint pt) {
        QTest::mouseMove(top->windowHandle(), pt);
        std::vector<int> hovered;
        for (CRuvoButton* b : Buttons())
            if (b->State() & kStateHover) hovered.push_back(b->GetID());
        EXPECT_LE(hovered.size(), 1u) << pt.x() << "," << pt.y();
        return hovered.empty() ? 0 : hovered.back();
    }
};

// Which button's art is drawn at x (within a row, y inside the art): the last one built wins.
int DrawnButtonAt(const QImage& art, int x, int y) {
    int id = 0;
    for (int i = 0; i < 5; ++i) {
        const int local = x - 74 * i;
        if (local >= 0 && local < art.width() && art.pixelColor(local, y).alpha() > 0) id = 3600 + i;
    }
    return id;
}

TEST(RuvoButtonTest, PressesAndHoverGoToTheButtonThatIsDrawnThere) {
    ChinesePad pad(false);
    // The real art of the pad buttons, every frame on top of each other.
    const ISkin* skin = SSkinPool::Instance().Get("image_btn_check_black_blue_png");
    ASSERT_NE(skin, nullptr);
    ASSERT_EQ(skin->StateSize(), QSize(101, 47));
    QImage art(101, 47, QImage::Format_ARGB32_Premultiplied);
    art.fill(Qt::transparent);
    {
        QPainter p(&art);
        for (int s = 0; s < skin->States(); ++s) skin->Draw(p, art.rect(), s, 255);
    }
    ASSERT_EQ(art.pixelColor(5, 23).alpha(), 0) << "the cells have transparent edges";
    ASSERT_GT(art.pixelColor(50, 23).alpha(), 0);
    // Every x along the first row, at the height of the text and near the art's top edge.
    int mismatches = 0;
    for (int y : {23, 6}) {
        for (int x = 0; x < 74 * 4 + 101; ++x) {
            const int want = DrawnButtonAt(art, x, y);
            const int got = pad.ClickAt(QPoint(x, y));
            if (got != want && ++mismatches < 10) ADD_FAILURE() << "click at " << x << "," << y << " played " << got << ", drawn is " << want;
        }
    }
    EXPECT_EQ(mismatches, 0);
    // The right end of 3600 lies under 3601's transparent edge.
    EXPECT_EQ(pad.ClickAt(QPoint(80, 23)), 3600);
    EXPECT_EQ(pad.ClickAt(QPoint(74 + 20, 23)), 3601);
    // Hover follows the same rule, into and out of the overlap.
    EXPECT_EQ(pad.HoveredAt(QPoint(50, 23)), 3600);
    EXPECT_EQ(pad.HoveredAt(QPoint(80, 23)), 3600);
    EXPECT_EQ(pad.HoveredAt(QPoint(74 + 20, 23)), 3601);
    EXPECT_EQ(pad.HoveredAt(QPoint(80, 23)), 3600);
    EXPECT_EQ(pad.HoveredAt(QPoint(74 + 88, 23)), 0);  // between two drawn buttons
}

TEST(RuvoButtonTest, HotkeyCaptionsDoNotCoverTheButtonsAround) {
    ChinesePad pad;
    SWindow* second = pad.top->FindChildByID(3605)->ParentElement();
    ASSERT_NE(second, nullptr);
    const int top = second->y();
    uitest::Grab(pad.top.get(), "pad-overlap.png");
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(pad.ClickAt(QPoint(74 * i + 50, top + 23)), 3605 + i) << i;
        // The overlap: the left button's art under the right item's edge and caption.
        if (i < 4) {
            EXPECT_EQ(pad.ClickAt(QPoint(74 * i + 80, top + 23)), 3605 + i) << i;
            EXPECT_EQ(pad.ClickAt(QPoint(74 * i + 80, top + 41)), 3605 + i) << i;
        }
    }
    // Under a caption's text, below the art, nothing plays.
    const int captionY = top + 41 + QFontMetrics(second->font()).height() / 2;
    EXPECT_EQ(pad.ClickAt(QPoint(50, captionY)), 0);
}

// The playing mark is the pressed frame with a bar under the name, whatever the state; it
// never looks like the hover frame, nor does an unmarked button show the bar.
TEST(RuvoButtonTest, MarkShowsThePressedFrameAndABarWhateverTheState) {
    Pad pad;
    CRuvoButton* b = pad.B("b");
    const auto hasBar = [&] {
        const QImage img = uitest::Grab(b);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixelColor(x, y) == QColor::fromRgba(CRuvoButton::kPlayingColour)) return true;
        return false;
    };
    EXPECT_EQ(Centre(b), uitest::StateColor(0));
    EXPECT_FALSE(hasBar());
    b->SetMarked(1);
    EXPECT_EQ(Centre(b), uitest::StateColor(2));
    EXPECT_TRUE(hasBar());
    b->ModifyState(kStateHover, 0);
    EXPECT_EQ(Centre(b), uitest::StateColor(2)) << "hover does not hide the mark";
    b->ModifyState(0, kStateHover);
    b->setEnabled(false);
    EXPECT_EQ(Centre(b), uitest::StateColor(2));
    EXPECT_TRUE(hasBar());
    b->SetMarked(0);
    EXPECT_EQ(Centre(b), uitest::StateColor(3));
    EXPECT_FALSE(hasBar());
    b->setEnabled(true);
    b->ModifyState(kStatePushDown, 0);
    EXPECT_EQ(Centre(b), uitest::StateColor(2));
    EXPECT_FALSE(hasBar()) << "a press alone is no mark";
    b->ModifyState(0, kStatePushDown);
    b->SetCheck(true);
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
    img.fill(Qt::white);
    bare->render(&img, {}, {}, QWidget::RenderFlags());  // no window background
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) ASSERT_EQ(img.pixelColor(x, y), QColor(Qt::white)) << x << "," << y;
}

// A name takes a second line before it is cut; one too long for both lines, even at a
// smaller size, ends in an ellipsis and names itself whole in the tooltip. A tip from the
// markup is left as it is.
TEST(RuvoButtonTest, LongNamesWrapThenShrinkThenEndInAnEllipsisWithTheirTooltip) {
    std::unique_ptr<SWindow> top = std::make_unique<SWindow>();
    uitest::InstallSkin("test_name_btn", {120, 40}, 4);
    top->resize(400, 200);
    const QString markup = R"(<ruvobutton name="%1" pos="0,%2" size="120,40" inset="5,2,5,2" skin="test_name_btn" colorText="#ffffff"%3>%4</ruvobutton>)";
    top->CreateChildren(markup.arg("short").arg(0).arg("", "Sleet") +
                        markup.arg("two").arg(45).arg("", "Sneaky prank tune played twice over") +
                        markup.arg("cut").arg(90).arg("", QString(60, QLatin1Char('W'))) +
                        markup.arg("tipped").arg(135).arg(R"( tip="Own tip")", QString(60, QLatin1Char('W'))));
    top->UpdateLayout();
    top->show();
    auto fitted = [&](const char* name) { return top->FindChildByName2<CRuvoButton>(name)->Fitted(); };

    EXPECT_EQ(fitted("short").lines, QStringList{"Sleet"});
    EXPECT_TRUE(fitted("short").whole);

    const CRuvoButton::FittedName two = fitted("two");
    EXPECT_TRUE(two.whole);
    ASSERT_EQ(two.lines.size(), 2);
    EXPECT_EQ(two.lines.join(QLatin1Char(' ')), "Sneaky prank tune played twice over");

    const CRuvoButton::FittedName cut = fitted("cut");
    EXPECT_FALSE(cut.whole);
    ASSERT_EQ(cut.lines.size(), 2);
    EXPECT_TRUE(cut.lines.back().endsWith(QChar(0x2026))) << cut.lines.back().toStdString();
    for (const QString& line : cut.lines) EXPECT_LE(QFontMetrics(cut.font).horizontalAdvance(line), 110);

    CRuvoButton* b = top->FindChildByName2<CRuvoButton>("cut");
    uitest::Grab(b);
    EXPECT_EQ(b->toolTip(), QString(60, QLatin1Char('W')));
    EXPECT_TRUE(top->FindChildByName2<CRuvoButton>("short")->toolTip().isEmpty());
    EXPECT_TRUE(top->FindChildByName2<CRuvoButton>("two")->toolTip().isEmpty());
    CRuvoButton* tipped = top->FindChildByName2<CRuvoButton>("tipped");
    uitest::Grab(tipped);
    EXPECT_EQ(tipped->toolTip(), "Own tip");

    // Renamed to something short: the tooltip goes with the ellipsis.
    b->SetWindowText("Sleet");
    uitest::Grab(b);
    EXPECT_TRUE(b->toolTip().isEmpty());
}
