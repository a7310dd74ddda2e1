/*
 * Looks up interface images by name, works out where each state lies in them, and loads them and
 * the logo from Qt resources. The table kImages decides which names exist: LoadSkinImage() gives a
 * null image for a name outside it. Names pass through StripType() first, so both spellings reach
 * the same entry. The loaders register the resources before they touch a path.
 */
#include "SkinImages.h"

#include <QFile>
#include <QImageReader>

#include <array>
#include <mutex>

// Q_INIT_RESOURCE must be used outside any namespace.
static void InitKorvaneSkinResources()
{
    // When the resources are linked from a static library, this reference keeps the linker from
    // dropping them.
    Q_INIT_RESOURCE(korvane_skins);
}

namespace skins {

namespace {

using K = SkinImageKind;

// The position of a name is its state number, so hover is 1 and pushed is 2.
constexpr const char* kButton3 = "normal,hover,pushed";
constexpr const char* kButton4 = "normal,hover,pushed,disabled";

// The count is part of the type: an extra entry does not compile unless it is raised, and a
// removed one leaves a zeroed entry with a null name at the end. Frames with empty margins stretch
// as a single piece.
const std::array<SkinImageInfo, 51> kImages = {{
    {"image_btn_common_png", K::Frame, 4, {4, 4, 4, 4}, kButton4},
    {"image_btn_stop_png", K::List, 3, {}, kButton3},
    {"image_btn_close0_png", K::List, 3, {}, kButton3},
    {"image_btn_minimize0_png", K::List, 3, {}, kButton3},
    {"image_btn_menu0_png", K::List, 3, {}, kButton3},
    {"image_dropbtn_png", K::List, 3, {3, 0, 3, 0}, kButton3},
    {"image_tab_skin_png", K::Frame, 4, {10, 9, 10, 9}, "normal,hover,selected,disabled"},
    {"image_btn_check_black_blue_png", K::Frame, 3, {1, 1, 1, 1}, kButton3},
    {"image_btn_check_black_blue1_png", K::Frame, 3, {21, 0, 21, 0}, kButton3},
    {"image_progress_vertical_bg_png", K::List, 1, {}, "normal"},
    {"image_progress_vertical_bar_png", K::List, 1, {}, "normal"},
    {"image_shadow_png", K::Frame, 1, {5, 3, 5, 7}, "normal"},
    {"image_vscrollbar_png", K::VScrollBar, 3, {4, 4, 4, 4}, kButton3},
    {"image_hscrollbar_png", K::HScrollBar, 3, {4, 4, 4, 4}, kButton3},
    {"image_vscrollbar_white_png", K::VScrollBar, 3, {4, 4, 4, 4}, kButton3},
    {"image_hscrollbar_white_png", K::HScrollBar, 3, {4, 4, 4, 4}, kButton3},
    {"image_progress_bg_png", K::Frame, 4, {2, 2, 2, 2}, kButton4},
    {"image_progress_bar_png", K::Frame, 4, {2, 2, 2, 2}, kButton4},
    {"image_slider_thumb_png", K::List, 4, {}, kButton4},
    {"image_progress3_bg_png", K::Frame, 4, {2, 1, 2, 1}, kButton4},
    {"image_progress3_bar_png", K::Frame, 4, {2, 1, 2, 1}, kButton4},
    {"image_progress3_thumb_png", K::List, 4, {}, kButton4},
    {"image_progress_bg2_png", K::Frame, 1, {3, 3, 3, 3}, "normal"},
    {"image_progress_bar2_png", K::Frame, 1, {3, 3, 3, 3}, "normal"},
    {"image_slider_white_bg_png", K::Frame, 4, {2, 2, 2, 2}, kButton4},
    {"image_slider_white_bar_png", K::Frame, 4, {2, 2, 2, 2}, kButton4},
    {"image_slider_white_thumb_png", K::List, 4, {}, kButton4},
    {"image_progress1_bg_png", K::Frame, 1, {4, 4, 4, 4}, "normal"},
    {"image_progress1_bar_png", K::Frame, 1, {4, 4, 4, 4}, "normal"},
    {"image_bg_dlg_png", K::Frame, 1, {8, 36, 8, 8}, "normal"},
    {"image_btn_minimize_png", K::List, 3, {}, kButton3},
    {"image_edit_bk_png", K::Frame, 3, {4, 4, 4, 4}, "normal,hover,focused"},
    {"image_btn_mute_png", K::List, 3, {}, kButton3},
    {"image_btn_stop0_png", K::List, 3, {}, kButton3},
    {"image_tip_bg_png", K::Frame, 1, {4, 4, 4, 4}, "normal"},
    {"image_bg_round_white_png", K::Frame, 1, {5, 5, 5, 5}, "normal"},
    {"image_btn_close_png", K::List, 3, {}, kButton3},
    {"image_btn_check_white_blue_png", K::Frame, 3, {6, 6, 6, 6}, kButton3},
    {"image_tip2_bg_png", K::Frame, 1, {30, 7, 9, 17}, "normal"},
    {"image_btn_chkswitch_png", K::List, 8, {},
     "off,off hover,off pushed,off disabled,on,on hover,on pushed,on disabled"},
    {"image_split_png", K::Frame, 1, {1, 1, 1, 1}, "normal"},
    {"btn_check_black_blue2_png", K::Frame, 3, {5, 5, 5, 5}, kButton3},
    {"image_bg_png", K::Frame, 1, {}, "normal"},
    {"image_bg1_png", K::Frame, 1, {}, "normal"},
    {"image_pro_bg", K::Frame, 1, {}, "normal"},
    {"image_pro_bg1", K::Frame, 1, {}, "normal"},
    {"image_slider_bg_png", K::Frame, 4, {2, 2, 2, 2}, kButton4},
    {"image_slider_pos_png", K::Frame, 4, {2, 2, 2, 2}, kButton4},
    {"image_split_v_png", K::List, 1, {}, "normal"},
    {"image_menu_item_png", K::Frame, 2, {25, 2, 0, 2}, "normal,hover"},
    {"image_menu_arrow_png", K::List, 2, {}, "normal,hover"},
}};

// Must stay in ascending order: LoadLogoImage() takes the first size that is large enough and
// treats the last as the largest.
constexpr std::array<int, 4> kLogoSizes = {16, 32, 48, 256};

QStringView StripType(QStringView name)
{
    // The prefix matches in any case, but the name after it is compared case-sensitively in
    // FindSkinImage(). The result is a view into the caller's string.
    if (name.startsWith(u"IMG:", Qt::CaseInsensitive))
        return name.mid(4);
    return name;
}

bool StatesInRows(SkinImageKind kind)
{
    // Vertical scroll bars have one column per state, so they are divided across the width like
    // lists and frames.
    return kind == SkinImageKind::HScrollBar;
}

}  // namespace

std::span<const SkinImageInfo> SkinImageTable()
{
    return kImages;
}

const SkinImageInfo* FindSkinImage(QStringView name)
{
    const QStringView bare = StripType(name);
    for (const SkinImageInfo& info : kImages) {
        // The returned pointer refers to the static table, so callers may keep it and must not
        // free it.
        if (bare == QLatin1StringView(info.name))
            return &info;
    }
    return nullptr;
}

QSize StateSize(const SkinImageInfo& info, QSize imageSize)
{
    // Guards the divisions below against zero. They round down, so a strip 100 wide with 3 states
    // gives cells of 33 and leaves the last pixel column unused.
    if (info.states <= 0)
        return {};
    if (StatesInRows(info.kind))
        return {imageSize.width(), imageSize.height() / info.states};
    return {imageSize.width() / info.states, imageSize.height()};
}

QRect StateRect(const SkinImageInfo& info, QSize imageSize, int state)
{
    if (state < 0 || state >= info.states)
        return {};
    // imageSize may be in logical units or pixels, and the result is in the same unit. State 2 of
    // 3 in a 90 x 30 strip is 30 x 30 at 60,0.
    const QSize cell = StateSize(info, imageSize);
    if (StatesInRows(info.kind))
        return {QPoint(0, state * cell.height()), cell};
    return {QPoint(state * cell.width(), 0), cell};
}

void InitSkinResources()
{
    // Threads that arrive during the first call wait until registration has finished.
    static std::once_flag once;
    std::call_once(once, [] { InitKorvaneSkinResources(); });
}

QString SkinResourcePath(QStringView name, qreal dpr)
{
    const QString bare = StripType(name).toString();
    // Any ratio above 1 selects the 2x file, so 1.25 does too.
    return dpr > 1.0 ? QStringLiteral(":/skins/%1@2x.png").arg(bare)
                     : QStringLiteral(":/skins/%1.png").arg(bare);
}

QImage LoadSkinImage(QStringView name, qreal dpr)
{
    if (FindSkinImage(name) == nullptr)
        return {};
    InitSkinResources();
    QImage image(SkinResourcePath(name, dpr));
    // The ratio describes the file, not the screen: for dpr 1.25 it is still 2, so a 60-pixel
    // image measures 30 logical units.
    if (!image.isNull())
        image.setDevicePixelRatio(dpr > 1.0 ? 2.0 : 1.0);
    return image;
}

QPixmap LoadSkinPixmap(QStringView name, qreal dpr)
{
    return QPixmap::fromImage(LoadSkinImage(name, dpr));
}

std::span<const int> LogoSizes()
{
    return kLogoSizes;
}

QImage LoadLogoImage(int size)
{
    if (size <= 0)
        return {};
    InitSkinResources();
    for (int s : kLogoSizes) {
        // The first size not below the request is used: 24 loads the 32 file and scales it down.
        // An exact match, or a null image from a failed load, is returned unchanged.
        if (s >= size) {
            QImage image(QStringLiteral(":/icon/ICON_LOGO_%1.png").arg(s));
            if (s == size || image.isNull())
                return image;
            return image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
    }
    // Reached for requests above 256, which enlarge the biggest file.
    QImage largest(QStringLiteral(":/icon/ICON_LOGO_%1.png").arg(kLogoSizes.back()));
    return largest.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QIcon LoadLogoIcon()
{
    InitSkinResources();
    QIcon icon;
    // The files are added with their sizes, so QIcon can choose the closest one for each use.
    for (int s : kLogoSizes)
        icon.addFile(QStringLiteral(":/icon/ICON_LOGO_%1.png").arg(s), QSize(s, s));
    return icon;
}

}  // namespace skins
