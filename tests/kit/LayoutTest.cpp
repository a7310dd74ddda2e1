// Layout loading: the shipped main windows' geometry, the position syntax, style classes and
// defaults, skins, and what bad markup does.

#include <QApplication>
#include <QFontInfo>
#include <QWheelEvent>
#include <QPainter>
#include <gtest/gtest.h>

#include "KitTestEnv.h"
#include "kit/ObjectFactory.h"
#include "kit/SProgress.h"
#include "kit/SScrollView.h"
#include "kit/STabCtrl.h"
#include "kit/STabPage.h"
#include "kit/Skin.h"
#include "kit/UiDef.h"
#include "platform/DiagLog.h"

namespace {

struct Geometry {
    // Name of the element in the layout, also used to label a failure.
    const char* name;
    QRect rect;  // relative to the element's parent
};

// The parameter is the language: 0 for the Chinese layout, 1 for the English one.
class MainLayoutTest : public ::testing::TestWithParam<int> {};

TEST_P(MainLayoutTest, GeometryAsDescribed) {
    const int english = GetParam();
    SHostWnd host(english ? "LAYOUT:XML_MAINWND_ENGLISH" : "LAYOUT:XML_MAINWND_CHINSES");
    ASSERT_TRUE(host.Create());
    host.show();
    kittest::Pump();
    EXPECT_EQ(host.size(), QSize(427, 446));
    EXPECT_EQ(host.windowTitle(), "KORVANE RUVO");
    EXPECT_TRUE(host.IsTranslucent());
    EXPECT_EQ(host.LayoutMargin(), QMargins(5, 5, 5, 5));
    ASSERT_NE(host.Root()->Skin(), nullptr);
    EXPECT_EQ(host.Root()->Skin()->Name(), "image_shadow_png");

    // Sizes follow from the parent's. The heights run 436 for main_wnd, 436 - 2 - 63 = 371 for
    // moodwnd, 371 - 3 - 45 = 323 for moodwndtab and 323 - 24 - 3 = 296 for mood_hotkey, so a
    // change to an outer element moves the inner ones too.
    const std::vector<Geometry> expected{
        {"main_wnd", {5, 3, 417, 436}},
        {"btn_close", {417 - 36, 10, 0, 0}},
        {"btn_menu", {417 - 68, 10, 30, 30}},  // left of the close button, as large
        {"moodwnd", {6, 54 + 9, 405, 436 - 2 - 63}},
        {"moodwndtab", {5, 3, 400, 371 - 3 - 45}},
        {"mood_hotkey", {english ? 20 : 0, 3, english ? 379 : 399, 323 - 24 - 3}},
        {"progress_mood_play", {15, 0, 405 - 30, 3}},
        {"btn_mood_stop", {16, 7, 0, 0}},
        {"slider_mood_volume", {48, 13, 250, 14}},
        {"chk_enable_hotkey", {405 - 80, 9, 100, 24}},
    };
    for (const auto& g : expected) {
        SWindow* w = host.FindChildByName(g.name);
        ASSERT_NE(w, nullptr) << g.name;
        EXPECT_EQ(w->geometry().topLeft(), g.rect.topLeft()) << g.name;
        // A size of 0, 0 in the table means the size is not checked. It is used for the two
        // buttons listed with a position alone.
        if (!g.rect.size().isEmpty()) {
            EXPECT_EQ(w->geometry().size(), g.rect.size()) << g.name;
        }
    }
    const QString layout = host.FindChildByName("moodwnd")->GetAttribute("moodItemLayout");
    // The attribute is handed through as one string of nine fields split by "@". The third and
    // fourth agree with the grids built in the tests below: two columns 20 apart in English, five
    // columns at -27 in Chinese.
    EXPECT_EQ(layout, english ? "0@5@2@20@0@cls_moodbtn_english@cls_btn_add@cls_moodbtn_hk_english@cls_mood_hk_txt_english"
                              : "0@5@5@-27@0@cls_moodbtn_chinese@cls_btn_add@cls_moodbtn_hk_chinese@cls_mood_hk_txt_chinese");
    EXPECT_EQ(host.FindChildByName("main_wnd")->Skin()->Name(), english ? "image_bg_bg1_png" : "image_bg_bg_png");

    // Ids: from the layout, else from the named-id table.
    EXPECT_EQ(host.FindChildByName("main_wnd")->GetID(), 65536);
    EXPECT_EQ(host.FindChildByName("btn_close")->GetID(), 65537);
    EXPECT_EQ(host.FindChildByID(53)->GetName(), "btn_menu");
    EXPECT_EQ(host.FindChildByID(7101)->GetName(), "btn_mood_stop");
    EXPECT_EQ(host.FindChildByID(7102)->GetName(), "chk_enable_hotkey");
    EXPECT_EQ(host.FindChildByID(3325)->GetName(), "slider_mood_volume");

    auto* tab = host.FindChildByName2<STabCtrl>("moodwndtab");
    ASSERT_NE(tab, nullptr);
    ASSERT_EQ(tab->Pages().size(), 6u);
    const char* views[] = {"mood_hotkey", "mood_favorite", "mood_zonghe", "mood_human", "mood_animal", "mood_custom"};
    // Searched from the page and not from the host, so a view placed on the wrong page is noticed.
    for (size_t i = 0; i < 6; ++i) EXPECT_NE(tab->Pages()[i]->FindChildByName(views[i]), nullptr) << views[i];
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, MainLayoutTest, ::testing::Values(0, 1));

TEST(LayoutTest, ClassChainAndPerTagDefaults) {
    SHostWnd host("LAYOUT:XML_MAINWND_CHINSES");
    ASSERT_TRUE(host.Create());
    SWindow* slider = host.FindChildByName("slider_mood_volume");
    ASSERT_NE(slider, nullptr);
    // IsClass follows the chain of base classes: "zelslider" is registered on top of "sliderbar",
    // which in turn counts as "progress" and "window".
    EXPECT_TRUE(slider->IsClass("zelslider"));
    EXPECT_TRUE(slider->IsClass("sliderbar"));
    EXPECT_TRUE(slider->IsClass("progress"));
    EXPECT_TRUE(slider->IsClass("window"));
    EXPECT_FALSE(slider->IsClass("button"));
    // "cls_slider2" from the layout over the per-tag class "cls_slider1".
    auto* s = dynamic_cast<SProgress*>(slider);
    // Start values outside the expected range, so outputs that GetRange left untouched would fail
    // the checks.
    int mn = -1, mx = -1;
    s->GetRange(&mn, &mx);
    EXPECT_EQ(mn, 0);
    EXPECT_EQ(mx, 100);
    EXPECT_TRUE(host.FindChildByName("btn_close")->IsClass("button"));
    // Range and value in any attribute order.
    auto* p = dynamic_cast<SProgress*>(host.FindChildByName("main_wnd")->CreateChildren(
        R"(<progress value="500" max="1000" min="10"/>)"));
    ASSERT_NE(p, nullptr);
    // The markup gives the value before the maximum. Limiting it as soon as it is read, against a
    // range not yet complete, could lose the 500.
    EXPECT_EQ(p->GetValue(), 500);
    // Once the range is known a value beyond it is cut to the nearer end, here 1000.
    p->SetValue(5000);
    EXPECT_EQ(p->GetValue(), 1000);
    EXPECT_EQ(host.FindChildByName("btn_close")->cursor().shape(), Qt::PointingHandCursor);  // "linkimage"
}

TEST(LayoutTest, PositionSyntax) {
    SHostWnd host("LAYOUT:XML_MAINWND_CHINSES");
    ASSERT_TRUE(host.Create());
    SWindow* parent = host.FindChildByName("main_wnd");
    SWindow* box = parent->CreateChildren(R"(<window name="box" pos="0,0,@200,@100"/>)");
    ASSERT_NE(box, nullptr);
    // The box gets its size from this pass. Without it the children below would be placed in a box
    // that has no proper size yet.
    parent->UpdateLayout();
    ASSERT_EQ(box->size(), QSize(200, 100));
    // The four numbers are left, top, right and bottom; a minus counts back from the parent's far
    // edge and "@" gives a size. For "-50,-0,-0,@0" in the 200 x 100 box, left is 200 - 50 = 150,
    // top is 100, and right is 200, so the width is 50 and the height 0. "-0" therefore differs
    // from "0", and the sign has to be read from the text. A size of -2 takes the parent's whole
    // extent.
    struct Case {
        const char* markup;
        QRect rect;
    } cases[] = {
        {R"(<window pos="10,20,-30,-40"/>)", {10, 20, 200 - 10 - 30, 100 - 20 - 40}},
        {R"(<window pos=" 5, 6,@7,@8"/>)", {5, 6, 7, 8}},
        {R"(<window pos="-50,-0,-0,@0"/>)", {150, 100, 50, 0}},
        {R"(<window pos="0,0" size="-2,-2"/>)", {0, 0, 200, 100}},
        {R"(<window pos="-20,3" size="30,4"/>)", {180, 3, 30, 4}},
        // "[" and "{" without a previous sibling count from the parent.
        {R"(<window pos="[4,{6" size="10,10"/>)", {4, 6, 10, 10}},
    };
    for (const auto& c : cases) {
        // Emptied for each case, so the new element has no previous sibling for "[" and "{" to
        // refer to.
        box->DestroyAllChildren();
        SWindow* w = box->CreateChildren(c.markup);
        ASSERT_NE(w, nullptr) << c.markup;
        box->UpdateLayout();
        EXPECT_EQ(w->geometry(), c.rect) << c.markup;
    }
    // Siblings: "[" from the previous one's far edge, "{" from its near edge.
    box->DestroyAllChildren();
    // Second window: 10 + 30 + 5 = 45 across and 20 + 2 = 22 down. Third: "{0" repeats the
    // second's left edge, 45, and "[-3" goes back from its bottom, 22 + 10 - 3 = 29.
    box->CreateChildren(R"(<window pos="10,20" size="30,40"/><window pos="[5,{2" size="10,10"/>)"
                        R"(<window pos="{0,[-3" size="-1,-1"><text>x</text></window>)");
    box->UpdateLayout();
    const auto kids = box->ChildElements();
    ASSERT_EQ(kids.size(), 3u);
    EXPECT_EQ(kids[1]->geometry(), QRect(45, 22, 10, 10));
    // The third window is as large as its text, which depends on the font, so its corner alone is
    // compared.
    EXPECT_EQ(kids[2]->geometry().topLeft(), QPoint(45, 29));
}

TEST(LayoutTest, CoordinatesNearTheIntegerLimitsAreClamped) {
    // Every number may come from markup; none may wrap around (the sanitizer build stops on
    // signed overflow). Positions and sizes end inside what a widget can hold.
    SHostWnd host("LAYOUT:XML_MAINWND_CHINSES");
    ASSERT_TRUE(host.Create());
    host.show();
    SWindow* parent = host.FindChildByName("main_wnd");
    SWindow* box = parent->CreateChildren(R"(<window name="box" pos="0,0,@200,@100"/>)");
    ASSERT_NE(box, nullptr);
    parent->UpdateLayout();
    // The cases put the largest and smallest 32-bit values into positions, sizes, padding, insets
    // and the extend attributes, both on single windows and inside a vbox, where they are also
    // added up.
    const char* markups[] = {
        R"(<window pos="10,10" size="20,20"/><window pos="[2147483647,{2147483647" size="2147483647,2147483647"/>)",
        R"(<window pos="-2147483648,-2147483648,-2147483648,-2147483648"/>)",
        R"(<window pos="2147483647,2147483647,@2147483647,@2147483647"/>)",
        R"(<window pos="-2147483647,5" size="2147483647,-1" padding="2147483647" inset="-2147483648"><text>x</text></window>)",
        R"(<window pos="0,0" size="-1,-1" layout="vbox" padding="2147483647,2147483647,2147483647,2147483647">)"
        R"(<window size="2147483647,2147483647" extend_top="2147483647" extend_bottom="2147483647"/>)"
        R"(<window size="2147483647,2147483647" extend_top="2147483647"/></window>)",
        R"(<window pos="0,0" size="-1,-1" layout="vbox" gravity="right"><text extend_top="-2147483648">x</text>)"
        R"(<text extend_top="-2147483648" size="-2,2147483647">y</text></window>)",
    };
    // Qt's own upper limit for a widget's width and height.
    constexpr int kLimit = QWIDGETSIZE_MAX;
    for (const char* m : markups) {
        box->DestroyAllChildren();
        ASSERT_NE(box->CreateChildren(m), nullptr) << m;
        box->UpdateLayout();
        // findChildren goes down through all levels, so the elements nested in a vbox are checked
        // as well.
        for (QWidget* child : box->findChildren<QWidget*>()) {
            auto* w = dynamic_cast<SWindow*>(child);
            // The search is for QWidget, so a widget that is not one of the kit's elements has to
            // be passed over.
            if (!w) continue;
            w->UpdateLayout();
            const QRect g = w->geometry();
            // Widened before abs, because the absolute value of the smallest int does not fit in
            // an int.
            EXPECT_LE(std::abs(static_cast<qint64>(g.x())), kLimit) << m;
            EXPECT_LE(std::abs(static_cast<qint64>(g.y())), kLimit) << m;
            EXPECT_GE(g.width(), 0) << m;
            EXPECT_GE(g.height(), 0) << m;
            (void)w->ContentSize();
        }
        // Renders the window, so the drawing code has to cope with the extreme rectangles too.
        host.grab();
    }
    // A far position after a sibling stays far, it does not wrap to the other side.
    box->DestroyAllChildren();
    box->CreateChildren(R"(<window pos="10,10" size="20,20"/><window name="far" pos="[2147483647,[2147483647" size="5,5"/>)");
    box->UpdateLayout();
    SWindow* far = box->FindChildByName("far");
    ASSERT_NE(far, nullptr);
    // 1 << 20 is over a million pixels, far beyond the 200 x 100 box, while a sum that had wrapped
    // round would be negative.
    EXPECT_GT(far->x(), 1 << 20);
    EXPECT_GT(far->y(), 1 << 20);
}

TEST(LayoutTest, PadItemsFromTemplates) {
    // The English grid: two columns, 20 apart, items 170 x 47; a hotkey caption under the
    // button overlapping it by 6 pixels.
    SHostWnd host("LAYOUT:XML_MAINWND_ENGLISH");
    ASSERT_TRUE(host.Create());
    auto* view = host.FindChildByName2<SScrollView>("mood_hotkey");
    ASSERT_NE(view, nullptr);
    // %1 takes the position and %2 the control id; the second template adds the hotkey caption
    // under the button.
    const char* tpl = R"(<window pos="%1" layout="vbox" gravity="center"><ruvobutton id="%2" class="cls_moodbtn_english" dotted="1">name</ruvobutton></window>)";
    const char* tplHk = R"(<window pos="%1" layout="vbox" gravity="center"><ruvobutton id="%2" class="cls_moodbtn_hk_english" dotted="1">name</ruvobutton><text extend_top="-6" align="center" size="-2,-1">Ctrl+F5</text></window>)";
    // "0,[0" starts a new row: left edge at 0, top at the bottom of the previous item.
    view->CreateChildren(QString(tpl).arg(" 0,[0").arg(3600));
    // "[20,{0" stays in the row: 20 to the right of the previous item and level with its top.
    view->CreateChildren(QString(tplHk).arg("[20,{0").arg(3601));
    view->CreateChildren(QString(tpl).arg(" 0,[0").arg(3602));
    // A spacer below the last row, as wide as the view and 20 high.
    view->CreateChildren(R"(<window pos="0,[0" size="-2,20"></window>)");
    view->UpdateLayout();
    const auto items = view->ChildElements();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0]->geometry(), QRect(0, 0, 170, 47));
    // Measured from the caption's own font, since the line height depends on the face installed on
    // the machine.
    const int capH = QFontMetrics(items[1]->ChildElements()[1]->font()).height();
    // Left is 170 + 20 = 190. The height is the button's 47 less the 6 of overlap plus the
    // caption, and the caption itself starts at 47 - 6 = 41.
    EXPECT_EQ(items[1]->geometry(), QRect(190, 0, 170, 47 - 6 + capH));
    EXPECT_EQ(items[1]->ChildElements()[1]->geometry(), QRect(0, 41, 170, capH));
    // The new row hangs from the item before it, the taller one with the caption. Had the caption
    // been on the first item instead, the row would have started higher and overlapped it.
    EXPECT_EQ(items[2]->geometry().topLeft(), QPoint(0, 47 - 6 + capH));
    // QRect::bottom() is the last row of pixels inside the rectangle, so the next free one is
    // bottom() + 1.
    EXPECT_EQ(items[3]->geometry(), QRect(0, items[2]->geometry().bottom() + 1, view->width(), 20));
    auto* button = view->FindChildByID(3600);
    ASSERT_NE(button, nullptr);
    // "ruvobutton" is registered on top of "imgbtn", so the built element answers to the base
    // name.
    EXPECT_TRUE(button->IsClass("imgbtn"));
    EXPECT_EQ(button->Skin()->Name(), "image_btn_check_black_blue1_png");
    EXPECT_EQ(button->TextColor(), QColor(0xc0, 0xc0, 0xc0, 0xff));
    // The content has to reach the end of the spacer, or the view could not be scrolled that far.
    EXPECT_GE(view->ContentHeight(), items[3]->geometry().bottom() + 1);
}

TEST(LayoutTest, ScrollViewScrollsByItsSpeed) {
    SHostWnd host("LAYOUT:XML_MAINWND_CHINSES");
    ASSERT_TRUE(host.Create());
    host.show();
    auto* view = host.FindChildByName2<SScrollView>("mood_hotkey");
    ASSERT_NE(view, nullptr);
    // Five items to a row: i % 5 == 0 starts a new row and the others overlap their neighbour by
    // 27 pixels. 40 items make 8 rows of 47 pixels, 376 in all.
    for (int i = 0; i < 40; ++i)
        view->CreateChildren(QString(R"(<window pos="%1" layout="vbox"><ruvobutton class="cls_moodbtn_chinese">x</ruvobutton></window>)")
                                 .arg(i % 5 == 0 ? " 0,[0" : "[-27,{0"));
    view->UpdateLayout();
    EXPECT_EQ(view->ContentHeight(), 8 * 47);
    // Without an overflow there would be nothing to scroll and the checks below would mean
    // nothing.
    ASSERT_GT(view->ContentHeight(), view->height());
    // One wheel notch is 120 units in Qt, negative when it turns towards the user. The pixel delta
    // is left empty, as a plain mouse wheel has none.
    QWheelEvent down(QPointF(10, 10), view->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &down);
    EXPECT_EQ(view->ScrollPos(), 55);
    // Ten more notches ask for far more than is left, so the position has to stop where the last
    // row touches the bottom of the view.
    for (int i = 0; i < 10; ++i) QApplication::sendEvent(view, &down);
    EXPECT_EQ(view->ScrollPos(), view->ContentHeight() - view->height());
    view->SetScrollPos(-5);
    EXPECT_EQ(view->ScrollPos(), 0);
}

TEST(LayoutTest, ScrollViewFollowsHighResolutionWheelsAndTouchpads) {
    SHostWnd host("LAYOUT:XML_MAINWND_CHINSES");
    ASSERT_TRUE(host.Create());
    host.show();
    auto* view = host.FindChildByName2<SScrollView>("mood_hotkey");  // scroll speed 55
    ASSERT_NE(view, nullptr);
    for (int i = 0; i < 40; ++i)
        view->CreateChildren(QString(R"(<window pos="%1" layout="vbox"><ruvobutton class="cls_moodbtn_chinese">x</ruvobutton></window>)")
                                 .arg(i % 5 == 0 ? " 0,[0" : "[-27,{0"));
    view->UpdateLayout();
    // Sends one wheel event straight to the view. A wheel leaves the pixel delta empty, while a
    // touchpad fills in both deltas and a phase.
    auto wheel = [&](QPoint pixel, QPoint angle, Qt::ScrollPhase phase = Qt::NoScrollPhase) {
        QWheelEvent e(QPointF(10, 10), view->mapToGlobal(QPointF(10, 10)), pixel, angle, Qt::NoButton, Qt::NoModifier,
                      phase, false);
        QApplication::sendEvent(view, &e);
    };
    // Eight eighths of a notch move as far as one notch.
    for (int i = 0; i < 8; ++i) wheel({}, {0, -15});
    // One step is 55 / 8 = 6.875 pixels. Dropping the fraction at each step would end at 8 x 6 =
    // 48, so the remainder has to be carried over to the next event.
    EXPECT_EQ(view->ScrollPos(), 55);
    // A touchpad gives pixels: they are taken as they come.
    wheel({0, -10}, {0, -80}, Qt::ScrollUpdate);
    // 55 + 10: where pixels are given, the angle is left out, or its 80 units would have added
    // about 36 instead.
    EXPECT_EQ(view->ScrollPos(), 65);
    wheel({0, 3}, {0, 24}, Qt::ScrollUpdate);
    EXPECT_EQ(view->ScrollPos(), 62);
    // The end of a gesture carries no movement and must not release a leftover fraction as a jump.
    wheel({}, {}, Qt::ScrollEnd);
    EXPECT_EQ(view->ScrollPos(), 62);
    // Partial notches back up: four eighths of 55 pixels.
    for (int i = 0; i < 4; ++i) wheel({}, {0, 15});
    // 4 x 15 is half a notch, or 27.5 pixels. The whole 27 are applied and the half stays pending,
    // which gives 62 - 27 = 35.
    EXPECT_EQ(view->ScrollPos(), 62 - 27);
    // Sideways deltas do not scroll a vertical view.
    wheel({}, {-120, 0});
    EXPECT_EQ(view->ScrollPos(), 62 - 27);
}

TEST(LayoutTest, UiDefinitionValuesAndFont) {
    // The counts are exact, so adding or removing a skin or a named id in the definitions means
    // changing the numbers here.
    EXPECT_EQ(SSkinPool::Instance().Size(), 52u);
    EXPECT_EQ(SUiDef::Instance().String("title"), "KORVANE RUVO");
    EXPECT_EQ(SUiDef::Instance().String("ver"), "1.0.1");
    EXPECT_EQ(SUiDef::Instance().Color("gray"), QColor(0x80, 0x80, 0x80));
    EXPECT_EQ(SUiDef::Instance().Color("red"), QColor(255, 0, 0));
    EXPECT_EQ(SNamedId::Instance().Size(), 29u);
    const QFont f = SUiDef::Instance().DefaultFont();
    EXPECT_EQ(f.pixelSize(), 12);
    // "宋体" resolves to an installed face that has the CJK glyphs.
    EXPECT_TRUE(QFontMetrics(f).inFont(QChar(0x70ed)));
    for (const char* n : {"image_btn_chkswitch_png", "image_shadow_png", "image_vscrollbar_png", "skin_new_scrollbar"})
        EXPECT_NE(SSkinPool::Instance().Get(n), nullptr) << n;
    // The image is a strip of eight pictures, one per state of the switch.
    EXPECT_EQ(SSkinPool::Instance().Get("image_btn_chkswitch_png")->States(), 8);
    // The casts check that the definitions went through the registered scrollbar factories and did
    // not end up as some other kind of skin.
    EXPECT_NE(dynamic_cast<const SkinVScrollbar*>(SSkinPool::Instance().Get("image_vscrollbar_png")), nullptr);
    EXPECT_NE(dynamic_cast<const SkinNewScrollbar*>(SSkinPool::Instance().Get("skin_new_scrollbar")), nullptr);
}

TEST(LayoutTest, NinePartFrameKeepsEdges) {
    // A 9x9 image with red 2-pixel edges and a blue centre, stretched to 40x20.
    QPixmap img(9, 9);
    img.fill(Qt::blue);
    {
        // In a block of its own so that the painter is finished before the pixmap is handed to the
        // skin.
        QPainter p(&img);
        p.fillRect(0, 0, 9, 2, Qt::red);
        p.fillRect(0, 7, 9, 2, Qt::red);
        p.fillRect(0, 0, 2, 9, Qt::red);
        p.fillRect(7, 0, 2, 9, Qt::red);
    }
    // Puts the pixmap into the inherited image_ directly, so the test needs no image resource.
    struct FrameSkin : SkinImgFrame {
        explicit FrameSkin(const QPixmap& pm) { image_ = pm; }
    } skin(img);
    // Two pixels on each side, exactly the width of the red edges drawn above.
    ASSERT_TRUE(skin.SetAttribute("margin", "2,2,2,2"));
    QImage out(40, 20, QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    {
        QPainter p(&out);
        // State 0 at full opacity, 255, so the colours can be compared exactly.
        skin.Draw(p, QRect(0, 0, 40, 20), 0, 255);
    }
    EXPECT_EQ(out.pixelColor(1, 10), QColor(Qt::red));
    // The right edge covers columns 38 and 39 of the 40; its width stays 2 although the image was
    // stretched.
    EXPECT_EQ(out.pixelColor(38, 10), QColor(Qt::red));
    EXPECT_EQ(out.pixelColor(20, 1), QColor(Qt::red));
    EXPECT_EQ(out.pixelColor(20, 10), QColor(Qt::blue));
    // Column 2 is the first one past the left edge. It has to be pure blue: red here would mean
    // that the edge was stretched or blended into the centre.
    EXPECT_EQ(out.pixelColor(2, 10), QColor(Qt::blue));
}

TEST(LayoutTest, BadInputIsSkippedWithADiagnostic) {
    // Declared before the window, so the messages logged while it loads are captured as well.
    diag::Capture capture;
    SHostWnd host("LAYOUT:XML_MAINWND_CHINSES");
    ASSERT_TRUE(host.Create());
    SWindow* parent = host.FindChildByName("main_wnd");
    // Malformed markup creates nothing.
    EXPECT_EQ(parent->CreateChildren("<window pos=\"0,0\"><text>a<b</text></window>"), nullptr);
    EXPECT_TRUE(capture.Contains("malformed XML"));
    // An unknown tag is skipped, its siblings are built.
    SWindow* w = parent->CreateChildren(R"(<window name="holder"><blink/><text name="after">x</text></window>)");
    ASSERT_NE(w, nullptr);
    // The element after the unknown tag has to exist, which shows that the parser went on and did
    // not give up on the parent.
    EXPECT_NE(w->FindChildByName("after"), nullptr);
    EXPECT_TRUE(capture.Contains("unknown tag <blink>"));
    // Bad values leave defaults in place.
    w = parent->CreateChildren(R"(<window pos="1,2,3" size="a,b" colorText="#zz" font="size:x" skin="no_such_skin" layout="grid"/>)");
    ASSERT_NE(w, nullptr);
    // Three numbers are no valid position, so the whole attribute is dropped and the first two are
    // not kept.
    EXPECT_TRUE(w->Pos().empty());
    EXPECT_EQ(w->Skin(), nullptr);
    EXPECT_GE(capture.Count(""), 0u);
    EXPECT_TRUE(capture.Contains("bad value pos=\"1,2,3\""));
    EXPECT_TRUE(capture.Contains("bad value skin=\"no_such_skin\""));
    // A missing layout, or one without a root, creates no window.
    SHostWnd missing("LAYOUT:XML_NO_SUCH_LAYOUT");
    // Create reports the failure by its result, and the object stays usable enough to be asked
    // whether it was created.
    EXPECT_FALSE(missing.Create());
    EXPECT_FALSE(missing.IsCreated());
}

TEST(LayoutTest, MissingImageDrawsNothingAndTheWindowLoads) {
    // "image_combobox_png" names an image that is not shipped.
    const ISkin* skin = SSkinPool::Instance().Get("image_combobox_png");
    // The skin is in the pool even without its image, so callers get an object and not null.
    ASSERT_NE(skin, nullptr);
    // With no image there is no picture to measure, hence an empty size.
    EXPECT_EQ(skin->StateSize(), QSize(0, 0));
    QImage out(20, 20, QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    {
        QPainter p(&out);
        skin->Draw(p, out.rect(), 0);
    }
    // The canvas started out transparent, so an alpha of 0 in the middle shows that nothing was
    // painted there.
    EXPECT_EQ(out.pixelColor(10, 10).alpha(), 0);
    SHostWnd host("LAYOUT:XML_MAINWND_CHINSES");
    SWindow* w = nullptr;
    ASSERT_TRUE(host.Create());
    w = host.FindChildByName("main_wnd")->CreateChildren(R"(<imgbtn name="m" skin="image_combobox_png"/>)");
    ASSERT_NE(w, nullptr);
    // Rendering the window makes the button draw through the empty skin, which loading alone would
    // not do.
    host.grab();
}

}  // namespace
