/*
 * Checks the skin image table against the pixels loaded for it: names, state counts, margins,
 * sizes at 1x and 2x, and which states are drawn. The tests take an image's declared layout from
 * FindSkinImage or SkinImageTable, its pixels from LoadSkinImage, and pass both to StateSize or
 * StateRect to cut out one state. Those two receive sizes in stored pixels, so the same calls
 * serve 1x and 2x renders. The last test builds a QGuiApplication, because pixmaps and icons need
 * one while plain QImage work does not.
 */
#include "skins/SkinImages.h"

#include <QFile>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using skins::FindSkinImage;
using skins::LoadSkinImage;
using skins::SkinImageInfo;
using skins::SkinImageKind;

// The "IMG" resources the layouts and skins refer to.
const char* const kResourceNames[] = {
    "image_btn_common_png", "image_btn_stop_png", "image_btn_close0_png", "image_btn_minimize0_png",
    "image_btn_menu0_png",
    "image_dropbtn_png", "image_tab_skin_png", "image_btn_check_black_blue_png",
    "image_btn_check_black_blue1_png", "image_progress_vertical_bg_png", "image_progress_vertical_bar_png",
    "image_shadow_png", "image_vscrollbar_png", "image_hscrollbar_png", "image_vscrollbar_white_png",
    "image_hscrollbar_white_png", "image_progress_bg_png", "image_progress_bar_png", "image_slider_thumb_png",
    "image_progress3_bg_png", "image_progress3_bar_png", "image_progress3_thumb_png", "image_progress_bg2_png",
    "image_progress_bar2_png", "image_slider_white_bg_png", "image_slider_white_bar_png",
    "image_slider_white_thumb_png", "image_progress1_bg_png", "image_progress1_bar_png", "image_bg_dlg_png",
    "image_btn_minimize_png", "image_edit_bk_png", "image_btn_mute_png", "image_btn_stop0_png",
    "image_tip_bg_png", "image_bg_round_white_png", "image_btn_close_png", "image_btn_check_white_blue_png",
    "image_tip2_bg_png", "image_btn_chkswitch_png", "image_split_png", "btn_check_black_blue2_png",
    "image_bg_png", "image_bg1_png", "image_pro_bg", "image_pro_bg1", "image_slider_bg_png",
    "image_slider_pos_png", "image_split_v_png", "image_menu_item_png", "image_menu_arrow_png",
};

// Converts stored pixels to layout units by dividing by the image's own ratio: 834 x 872 at ratio
// 2 gives 417 x 436.
QSize LogicalSize(const QImage& image)
{
    return (QSizeF(image.size()) / image.devicePixelRatio()).toSize();
}

// The area is in stored pixels, not logical ones, and must lie inside the image, since pixel() has
// no valid result outside it. An empty area gives false.
bool AnyVisiblePixel(const QImage& image, QRect area)
{
    // Images without an alpha channel get alpha 255 here, so all their pixels count as visible.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    // QRect's bottom() and right() are the last row and column inside the area, hence <= in both
    // loops.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qAlpha(argb.pixel(x, y)) > 0)
                return true;
    return false;
}

TEST(SkinImages, EveryResourceNameResolvesAtBothRatios)
{
    std::set<std::string> expected(std::begin(kResourceNames), std::end(kResourceNames));
    // A name listed twice collapses in the set and lowers the count, so this number has to change
    // along with the list.
    ASSERT_EQ(expected.size(), 51u);
    std::set<std::string> table;
    for (const SkinImageInfo& info : skins::SkinImageTable())
        table.insert(info.name);
    // Comparing whole sets catches a table row that is missing from the list as well as a listed
    // name that is missing from the table.
    EXPECT_EQ(table, expected);

    for (const char* name : kResourceNames) {
        SCOPED_TRACE(name);
        ASSERT_NE(FindSkinImage(QString::fromLatin1(name)), nullptr);
        EXPECT_FALSE(LoadSkinImage(QString::fromLatin1(name), 1).isNull());
        EXPECT_FALSE(LoadSkinImage(QString::fromLatin1(name), 2).isNull());
        // A name may also carry the "IMG:" prefix and must still load.
        EXPECT_FALSE(LoadSkinImage(QStringLiteral("IMG:") + QString::fromLatin1(name), 1).isNull());
    }
}

// Lookup goes by the whole name: a real name with ".png" added, or the prefix with nothing after
// it, finds no entry. Failure shows as a null pointer from the lookup and a null image from the
// loader.
TEST(SkinImages, NamesOutsideTheResourcesGiveNothing)
{
    // One skin names an image that was never shipped; the toolkit then draws nothing.
    for (const char* name : {"image_combobox_png", "", "IMG:", "image_bg_png.png"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(FindSkinImage(QString::fromLatin1(name)), nullptr);
        EXPECT_TRUE(LoadSkinImage(QString::fromLatin1(name), 1).isNull());
    }
}

// The skins the windows draw, with the kind, state count and margins they declare.
struct SkinUse {
    const char* image;
    SkinImageKind kind;
    int states;
    // Order is left, top, right, bottom; {} means zero on all four sides.
    QMargins margins;
};

TEST(SkinImages, ImagesCarryTheStatesAndMarginsOfTheirSkins)
{
    using K = SkinImageKind;
    // Covers part of the table; images not listed here get only the general consistency checks of
    // the next test.
    const SkinUse uses[] = {
        {"image_btn_stop_png", K::List, 3, {}},
        {"image_btn_close0_png", K::List, 3, {}},
        {"image_btn_menu0_png", K::List, 3, {}},
        {"image_dropbtn_png", K::List, 3, {3, 0, 3, 0}},
        {"image_progress_vertical_bg_png", K::List, 1, {}},
        {"image_progress_vertical_bar_png", K::List, 1, {}},
        {"image_slider_thumb_png", K::List, 4, {}},
        {"image_shadow_png", K::Frame, 1, {5, 3, 5, 7}},
        {"image_vscrollbar_png", K::VScrollBar, 3, {4, 4, 4, 4}},
        {"image_hscrollbar_png", K::HScrollBar, 3, {4, 4, 4, 4}},
        {"image_vscrollbar_white_png", K::VScrollBar, 3, {4, 4, 4, 4}},
        {"image_hscrollbar_white_png", K::HScrollBar, 3, {4, 4, 4, 4}},
        {"image_bg_round_white_png", K::Frame, 1, {5, 5, 5, 5}},
        {"image_btn_check_black_blue_png", K::Frame, 3, {1, 1, 1, 1}},
        {"image_btn_check_black_blue1_png", K::Frame, 3, {21, 0, 21, 0}},
        {"image_tip2_bg_png", K::Frame, 1, {30, 7, 9, 17}},
        {"image_btn_chkswitch_png", K::List, 8, {}},
        {"image_split_png", K::Frame, 1, {1, 1, 1, 1}},
        {"image_tab_skin_png", K::Frame, 4, {10, 9, 10, 9}},
        {"image_bg_png", K::Frame, 1, {}},
        {"image_bg1_png", K::Frame, 1, {}},
        {"image_pro_bg", K::Frame, 1, {}},
        {"image_pro_bg1", K::Frame, 1, {}},
        {"image_slider_bg_png", K::Frame, 4, {2, 2, 2, 2}},
        {"image_slider_pos_png", K::Frame, 4, {2, 2, 2, 2}},
        {"image_split_v_png", K::List, 1, {}},
        {"image_menu_item_png", K::Frame, 2, {25, 2, 0, 2}},
        {"image_menu_arrow_png", K::List, 2, {}},
    };
    for (const SkinUse& use : uses) {
        SCOPED_TRACE(use.image);
        const SkinImageInfo* info = FindSkinImage(QString::fromLatin1(use.image));
        // Must be an ASSERT, as the pointer is dereferenced just below.
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->kind, use.kind);
        EXPECT_EQ(info->states, use.states);
        EXPECT_EQ(info->margins, use.margins);
    }
}

TEST(SkinImages, EveryImageDividesIntoItsStatesAndHoldsItsMargins)
{
    for (const SkinImageInfo& info : skins::SkinImageTable()) {
        SCOPED_TRACE(info.name);
        const QImage image = LoadSkinImage(QString::fromLatin1(info.name), 1);
        ASSERT_FALSE(image.isNull());
        const QSize size = image.size();
        // Guards the remainder below, which would divide by zero for an entry with no states.
        ASSERT_GT(info.states, 0);
        // Horizontal scroll bars stack their states from top to bottom; the other kinds place them
        // side by side.
        const bool statesInRows = info.kind == SkinImageKind::HScrollBar;
        // A remainder would shift the later states off their pixels: three states in 78 columns
        // take 26 each, while 79 would leave one over.
        EXPECT_EQ((statesInRows ? size.height() : size.width()) % info.states, 0) << size.width() << "x" << size.height();
        const QSize state = skins::StateSize(info, size);
        ASSERT_FALSE(state.isEmpty());
        // stateNames is one comma-separated string with a name for each state, so three states
        // need exactly two commas.
        EXPECT_EQ(QStringList(QString::fromLatin1(info.stateNames).split(',')).size(), info.states);

        const QMargins m = info.margins;
        EXPECT_GE(m.left(), 0);
        EXPECT_GE(m.top(), 0);
        EXPECT_GE(m.right(), 0);
        EXPECT_GE(m.bottom(), 0);
        switch (info.kind) {
        case SkinImageKind::List:
        case SkinImageKind::Frame:
            // Opposite margins may meet but not overlap: margins of 30 and 9 need a state at least
            // 39 wide.
            EXPECT_LE(m.left() + m.right(), state.width());
            EXPECT_LE(m.top() + m.bottom(), state.height());
            break;
        case SkinImageKind::VScrollBar:
            // thumb over rail; the margins stay unstretched at both ends of each part
            EXPECT_EQ(state.height() % 2, 0);
            // Each part gets half the state's height, so margins of 4 and 4 need parts at least 8
            // high and a state at least 16.
            EXPECT_LE(m.top() + m.bottom(), state.height() / 2);
            break;
        // The same rule turned sideways: two parts next to each other, each half the state's
        // width. A 64-wide state gives 32 per part, enough for margins of 4 and 4.
        case SkinImageKind::HScrollBar:
            EXPECT_EQ(state.width() % 2, 0);
            EXPECT_LE(m.left() + m.right(), state.width() / 2);
            break;
        }
    }
}

TEST(SkinImages, TwoXRendersAreExactlyTwiceTheOneX)
{
    for (const SkinImageInfo& info : skins::SkinImageTable()) {
        SCOPED_TRACE(info.name);
        const QImage one = LoadSkinImage(QString::fromLatin1(info.name), 1);
        const QImage two = LoadSkinImage(QString::fromLatin1(info.name), 2);
        // size() counts stored pixels whatever the ratio, so the 2x image is double here, yet
        // equal to the 1x image once LogicalSize divides by the ratio.
        EXPECT_EQ(two.size(), one.size() * 2);
        EXPECT_EQ(one.devicePixelRatio(), 1.0);
        EXPECT_EQ(two.devicePixelRatio(), 2.0);
        EXPECT_EQ(LogicalSize(two), one.size());
        // ratios between pick the sharper file and let the painter scale it down
        EXPECT_EQ(LoadSkinImage(QString::fromLatin1(info.name), 1.5).size(), two.size());
    }
}

TEST(SkinImages, EveryStateIsDrawnAtBothRatios)
{
    // Frames that are deliberately empty: an unselected tab and a menu item not under the pointer.
    const std::set<std::pair<std::string, int>> blank = {{"image_tab_skin_png", 0}, {"image_menu_item_png", 0}};
    for (const SkinImageInfo& info : skins::SkinImageTable()) {
        for (qreal dpr : {1.0, 2.0}) {
            const QImage image = LoadSkinImage(QString::fromLatin1(info.name), dpr);
            for (int s = 0; s < info.states; ++s) {
                SCOPED_TRACE(std::string(info.name) + " state " + std::to_string(s) + " at " + std::to_string(int(dpr)) + "x");
                // The rectangle comes from this render's own size, so at 2x it covers the doubled
                // state.
                const bool drawn = AnyVisiblePixel(image, skins::StateRect(info, image.size(), s));
                // Works both ways: a state that lost its drawing fails, and so does a listed blank
                // one that gains even a single faint pixel.
                EXPECT_EQ(drawn, !blank.contains({info.name, s}));
            }
        }
    }
}

TEST(SkinImages, WindowBackgroundsFitTheMainWindowAndShowTheModel)
{
    // The 427 x 446 window less its shadow margins (5, 3, 5, 7).
    for (const char* name : {"image_bg_png", "image_bg1_png", "image_pro_bg", "image_pro_bg1"}) {
        SCOPED_TRACE(name);
        // 427 - 5 - 5 = 417 and 446 - 3 - 7 = 436.
        EXPECT_EQ(LoadSkinImage(QString::fromLatin1(name), 1).size(), QSize(417, 436));
    }
    // The user must see which card is connected: the 54-pixel captions differ visibly,
    // while the effect panel below looks the same.
    const QImage standard = LoadSkinImage(u"image_bg_png", 1).convertToFormat(QImage::Format_ARGB32);
    const QImage pro = LoadSkinImage(u"image_pro_bg", 1).convertToFormat(QImage::Format_ARGB32);
    // Average difference per colour channel on the 0 to 255 scale, ignoring alpha. A pixel pair
    // that differs by 30 in red alone counts as 10. The area must not be empty and must lie inside
    // both images.
    auto meanDifference = [&](QRect area) {
        double sum = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QRgb a = standard.pixel(x, y);
                const QRgb b = pro.pixel(x, y);
                sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
            }
        }
        return sum / (3.0 * area.width() * area.height());
    };
    EXPECT_GT(meanDifference(QRect(0, 0, 417, 54)), 8.0);
    // Covers rows 100 to 379; the rows between the caption and the panel, and those below it, are
    // not compared.
    EXPECT_LT(meanDifference(QRect(0, 100, 417, 280)), 1.0);
}

TEST(SkinImages, EffectButtonFramesMatchTheirButtons)
{
    const SkinImageInfo* chinese = FindSkinImage(u"image_btn_check_black_blue_png");
    const SkinImageInfo* english = FindSkinImage(u"image_btn_check_black_blue1_png");
    ASSERT_NE(chinese, nullptr);
    ASSERT_NE(english, nullptr);
    // Chinese buttons are 101 x 47 and drawn unstretched; English ones are 170 x 47 and
    // stretch only between their 21-pixel ends.
    EXPECT_EQ(skins::StateSize(*chinese, LoadSkinImage(u"image_btn_check_black_blue_png", 1).size()), QSize(101, 47));
    const QSize en = skins::StateSize(*english, LoadSkinImage(u"image_btn_check_black_blue1_png", 1).size());
    EXPECT_EQ(en.height(), 47);
    // Two 21-pixel ends take 42 columns, so at least one more is needed as the part that
    // stretches.
    EXPECT_GT(en.width(), 42);
    // A frame wider than the button would have to be squeezed rather than stretched.
    EXPECT_LE(en.width(), 170);
}

TEST(SkinImages, HotkeySwitchDrawsWithinItsVisiblePart)
{
    // The 100-wide switch sits 80 pixels from its parent's right edge, so its last 20 are cut off.
    const SkinImageInfo* info = FindSkinImage(u"image_btn_chkswitch_png");
    const QImage image = LoadSkinImage(u"image_btn_chkswitch_png", 1);
    for (int s = 0; s < info->states; ++s) {
        SCOPED_TRACE(s);
        const QRect state = skins::StateRect(*info, image.size(), s);
        EXPECT_EQ(state.size(), QSize(100, 24));
        // State 1 starts at x = 100, so its columns 180 to 199 must be fully transparent.
        // Otherwise part of the drawing would be cut off.
        EXPECT_FALSE(AnyVisiblePixel(image, QRect(state.left() + 80, 0, 20, 24)));
    }
}

TEST(SkinImages, StateRectsSplitAlongTheStateAxis)
{
    const SkinImageInfo* h = FindSkinImage(u"image_hscrollbar_png");
    const SkinImageInfo* stop = FindSkinImage(u"image_btn_stop_png");
    // Three states share 24 rows, 8 each, so state 2 starts at row 16. Sizes alone are enough
    // here; no image is loaded.
    EXPECT_EQ(skins::StateRect(*h, QSize(64, 24), 2), QRect(0, 16, 64, 8));
    EXPECT_EQ(skins::StateRect(*stop, QSize(78, 26), 1), QRect(26, 0, 26, 26));
    // Valid states run from 0 to count - 1; an index past either end gives an empty rectangle
    // instead of a neighbour's pixels.
    EXPECT_TRUE(skins::StateRect(*stop, QSize(78, 26), 3).isEmpty());
    EXPECT_TRUE(skins::StateRect(*stop, QSize(78, 26), -1).isEmpty());
}

TEST(SkinImages, LogoAtEverySizeAndAsSvg)
{
    for (int size : skins::LogoSizes()) {
        SCOPED_TRACE(size);
        const QImage logo = skins::LoadLogoImage(size);
        ASSERT_EQ(logo.size(), QSize(size, size));
        EXPECT_EQ(qAlpha(logo.pixel(size / 2, size / 2)), 255);
        EXPECT_EQ(qAlpha(logo.pixel(0, 0)), 0);  // rounded corners
    }
    EXPECT_EQ(skins::LoadLogoImage(24).size(), QSize(24, 24));
    EXPECT_EQ(skins::LoadLogoImage(512).size(), QSize(512, 512));
    // A size of zero gives a null image.
    EXPECT_TRUE(skins::LoadLogoImage(0).isNull());

    // The SVG is opened directly by its resource path, so the resources are initialised first.
    skins::InitSkinResources();
    QFile svg(QStringLiteral(":/icon/ICON_LOGO.svg"));
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    EXPECT_TRUE(svg.readAll().contains("<svg"));
}

TEST(SkinImages, PixmapsAndIconForTheWindows)
{
    // Lets the test run without a display, but keeps a platform the caller has already chosen. It
    // has to happen before QGuiApplication is constructed, which is when the variable is read.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QGuiApplication keeps a reference to argc and uses argv for its whole life, so both are
    // declared before it and destroyed after it.
    int argc = 1;
    char arg0[] = "skin_images_test";
    char* argv[] = {arg0, nullptr};
    QGuiApplication app(argc, argv);

    const QPixmap close = skins::LoadSkinPixmap(u"image_btn_close0_png", 2);
    EXPECT_EQ(close.devicePixelRatio(), 2.0);
    // 180 x 60 stored pixels at ratio 2; with three states side by side, each button is 30 x 30 in
    // layout units.
    EXPECT_EQ(close.deviceIndependentSize(), QSizeF(90, 30));

    const QIcon icon = skins::LoadLogoIcon();
    EXPECT_EQ(icon.availableSizes(), (QList<QSize>{{16, 16}, {32, 32}, {48, 48}, {256, 256}}));
    EXPECT_EQ(icon.pixmap(QSize(32, 32)).size(), QSize(32, 32));
}

}  // namespace
