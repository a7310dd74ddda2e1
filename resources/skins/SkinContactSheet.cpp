// Contact sheet of the skin images, for looking at the art:
//   korvane_skin_sheet <out.png>   writes <out.png> from the 1x renders and <out@2x.png> from the 2x ones.
// Top: mock main windows (standard model in Chinese, pro model in English) put together from
// the skins the way the layouts place them. Below: every image split into its states,
// labelled, on the background it is drawn over, with the nine-part margins marked.

#include "skins/SkinImages.h"

#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

using skins::SkinImageInfo;
using skins::SkinImageKind;

// Draws one PNG at scale 1 and another at scale 2, each through its own Write() call. Write()
// makes a Sheet, which loads and caches the images for that scale, and runs DrawCatalogue() twice:
// first without a painter to learn the height, then with one to paint. The output image can be
// allocated only between those two passes, so both must compute the same layout. The mock windows
// and icons have fixed places above the catalogue. Coordinates are logical throughout, and the
// device pixel ratio of the output image turns them into pixels.
constexpr int kSheetWidth = 1440;
const QColor kSheetBg(0x30, 0x33, 0x38);
const QColor kDarkTile(0x1b, 0x1e, 0x23);
const QColor kLightTile(0xec, 0xee, 0xf2);
const QColor kLabel(0xe0, 0xe2, 0xe6);
const QColor kGuide(255, 0, 200);

// Serves one scale for its whole life. The cache key is the name alone, so a Sheet shared between
// scales would hand out images of the wrong resolution.
class Sheet {
public:
    explicit Sheet(qreal dpr) : dpr_(dpr) {}

    // Returns a reference into the hash. Loading another name can move the entries, so finish with
    // one image before asking for the next. A null image is cached too, so a failed load is not
    // tried again.
    const QImage& Image(const char* name)
    {
        auto it = cache_.find(name);
        if (it == cache_.end())
            it = cache_.insert(name, skins::LoadSkinImage(QString::fromLatin1(name), dpr_));
        return *it;
    }

    // Draws one state of a skin into target, as the toolkit does: nine-part for frames,
    // scaled whole for lists.
    void DrawSkin(QPainter& p, const char* name, int state, const QRectF& target)
    {
        const SkinImageInfo* info = skins::FindSkinImage(QString::fromLatin1(name));
        const QImage& img = Image(name);
        // An unknown name or a missing rendering draws nothing, and the rest of the sheet is still
        // produced.
        if (info == nullptr || img.isNull())
            return;
        const QRect cell = skins::StateRect(*info, img.size(), state);
        // Scroll bar kinds would also fall into the whole-cell branch, thumb and rail together;
        // DrawVScroll() is the way to draw those.
        if (info->kind == SkinImageKind::Frame)
            DrawNinePart(p, img, cell, info->margins, target);
        else
            p.drawImage(target, img, cell);
    }

    // A vertical scroll bar (rail and thumb) in target.
    void DrawVScroll(QPainter& p, const char* name, const QRectF& target, qreal thumbTop, qreal thumbLen)
    {
        const SkinImageInfo* info = skins::FindSkinImage(QString::fromLatin1(name));
        const QImage& img = Image(name);
        const QRect cell = skins::StateRect(*info, img.size(), 0);
        // One column of the image holds the thumb in its upper half and the rail in its lower
        // half, so the cell is split in two before drawing.
        const int half = cell.height() / 2;
        // Zero side margins leave the outer columns of the nine-part grid empty, so the full width
        // stretches as one piece and just the top and bottom ends keep their size.
        const QMargins along(0, info->margins.top(), 0, info->margins.bottom());
        // The rail goes first because the thumb is painted over it. thumbTop counts from the top
        // of target: 20 with a length of 90 covers 20 to 110.
        DrawNinePart(p, img, QRect(cell.x(), cell.y() + half, cell.width(), half), along, target);
        DrawNinePart(p, img, QRect(cell.x(), cell.y(), cell.width(), half), along,
                     QRectF(target.x(), target.y() + thumbTop, target.width(), thumbLen));
    }

    // cell is in image pixels; margins and target are in logical pixels.
    void DrawNinePart(QPainter& p, const QImage& img, QRect cell, QMargins m, const QRectF& t) const
    {
        // Only the source cuts are multiplied by the image's ratio. A margin of 10 takes 20 pixels
        // from a 2x image but still fills 10 logical units in the target.
        const qreal s = img.devicePixelRatio();
        const qreal xs[4] = {0, m.left() * s, cell.width() - m.right() * s, qreal(cell.width())};
        const qreal ys[4] = {0, m.top() * s, cell.height() - m.bottom() * s, qreal(cell.height())};
        // The corners keep their margin size in the target, and the middle column and row take up
        // whatever is left.
        const qreal xt[4] = {t.left(), t.left() + m.left(), t.right() - m.right(), t.right()};
        const qreal yt[4] = {t.top(), t.top() + m.top(), t.bottom() - m.bottom(), t.bottom()};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                const QRectF src(cell.x() + xs[c], cell.y() + ys[r], xs[c + 1] - xs[c], ys[r + 1] - ys[r]);
                const QRectF dst(xt[c], yt[r], xt[c + 1] - xt[c], yt[r + 1] - yt[r]);
                // Zero margins give empty strips, so margins 21,0,21,0 draw three pieces instead
                // of nine. A target smaller than its two margins makes the middle negative, which
                // also counts as empty: 40 wide with 21 on both sides leaves -2.
                if (!src.isEmpty() && !dst.isEmpty())
                    p.drawImage(dst, img, src);
            }
        }
    }

    qreal dpr() const { return dpr_; }

private:
    qreal dpr_;
    QHash<QByteArray, QImage> cache_;
};

QFont UiFont(int px, bool bold = false)
{
    // Sizes are set in pixels, not points, so the text keeps its proportion to the layout whatever
    // the resolution of the image. If this family is not installed, Qt substitutes another.
    QFont f(QStringLiteral("WenQuanYi Micro Hei"));
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

void Checker(QPainter& p, const QRectF& r, QColor a, QColor b)
{
    p.save();
    // The squares in the last row and column can reach past r, so the clip trims them; the restore
    // below removes it again.
    p.setClipRect(r);
    const int step = 8;
    // Squares are counted from the corner of r, not of the sheet, so each tile starts with the
    // same colour. The first sum is 0 and gives b, the square to its right gives 1 and a.
    for (int y = int(r.top()); y < r.bottom(); y += step)
        for (int x = int(r.left()); x < r.right(); x += step)
            p.fillRect(QRectF(x, y, step, step), ((x - int(r.left())) / step + (y - int(r.top())) / step) % 2 ? a : b);
    p.restore();
}

// The main window: 427 x 446, shadow margins 5,3,5,7, caption 54, effect panel at 6,63 to -6,-2,
// tabs at 5,3 in it with the 45-pixel bar below.
void DrawMockWindow(Sheet& sheet, QPainter& p, QPointF origin, bool pro, bool english)
{
    p.save();
    // From here on positions are relative to the window's corner, which lets the same numbers
    // serve both mock windows.
    p.translate(origin);
    sheet.DrawSkin(p, "image_shadow_png", 0, QRectF(0, 0, 427, 446));
    // The window proper is what the shadow margins leave: 427 - 5 - 5 = 417 wide and 436 high.
    const QRectF main(5, 3, 417, 436);
    sheet.DrawSkin(p, pro ? (english ? "image_pro_bg1" : "image_pro_bg") : (english ? "image_bg1_png" : "image_bg_png"),
                   0, main);
    // State 1 is the hover frame: the pro window shows it on the close button, the standard one on
    // the menu button.
    sheet.DrawSkin(p, "image_btn_close0_png", pro ? 1 : 0, QRectF(main.right() - 8 - 30, main.top() + 12, 30, 30));
    sheet.DrawSkin(p, "image_btn_menu0_png", pro ? 0 : 1, QRectF(main.right() - 8 - 62, main.top() + 12, 30, 30));

    const QRectF mood(main.left() + 6, main.top() + 63, main.width() - 12, 436 - 63 - 2);
    // With the numbers above, mood is 405 x 371 at 11,66 and tabs is 400 x 323 at 16,69. The 45
    // taken off here is the height of the bar drawn later, so tabs ends at 392, exactly where the
    // bar begins.
    const QRectF tabs(mood.left() + 5, mood.top() + 3, mood.width() - 5, mood.height() - 3 - 45);
    const QStringList names = english
        ? QStringList{"Host", "MC", "Humor", "Human", "Living", "Custom"}
        : QStringList{QStringLiteral("主持专用"), QStringLiteral("喊麦专用"), QStringLiteral("搞笑类"),
                      QStringLiteral("人物类"), QStringLiteral("生活类"), QStringLiteral("自定义")};
    p.setFont(UiFont(12));
    const int selected = pro ? 2 : 0;
    for (int i = 0; i < 6; ++i) {
        const QRectF tab(tabs.left() + 10 + i * 64, tabs.top(), 64, 24);
        // Frame 2 of the tab skin is "selected" and frame 1 is "hover", so the tab to the right of
        // the selected one appears hovered.
        const int state = i == selected ? 2 : (i == selected + 1 ? 1 : 0);
        sheet.DrawSkin(p, "image_tab_skin_png", state, tab);
        if (i > 0)
            sheet.DrawSkin(p, "image_split_v_png", 0, QRectF(tab.left(), tab.top(), 1, 24));
        p.setPen(QColor(0xc0, 0xc0, 0xc0));
        p.drawText(tab, Qt::AlignCenter, names[i]);
    }

    // the pad
    const QRectF view(tabs.left() + (english ? 20 : 0), tabs.top() + 24 + 3,
                      tabs.width() - 1 - (english ? 20 : 0), tabs.height() - 27);
    // The clip matters for the English list: 14 effects in 2 columns make 7 rows, 339 high with
    // the hotkey line, while the view is 296 high. The last row shows just its top 4 units.
    p.save();
    p.setClipRect(view);
    const QStringList effects = english
        ? QStringList{"Applause", "Cheering", "Laughter", "Police siren", "Drum roll", "Wolf howl",
                      "Crow flying over", "Awkward silence", "Stage entrance", "Kiss", "Boo", "Gunshot",
                      "Wow", "Heartbeat"}
        : QStringList{QStringLiteral("鼓掌"), QStringLiteral("欢呼"), QStringLiteral("笑声"),
                      QStringLiteral("警笛"), QStringLiteral("掌声雷动"), QStringLiteral("开场"),
                      QStringLiteral("尴尬"), QStringLiteral("乌鸦飞过"), QStringLiteral("狼嚎"),
                      QStringLiteral("亲吻"), QStringLiteral("嘘声"), QStringLiteral("枪声"),
                      QStringLiteral("哇哦"), QStringLiteral("心跳"), QStringLiteral("登场音乐"),
                      QStringLiteral("鸡叫"), QStringLiteral("猫叫"), QStringLiteral("狗叫"),
                      QStringLiteral("雷声"), QStringLiteral("下雨"), QStringLiteral("敲门"),
                      QStringLiteral("闹钟"), QStringLiteral("电话"), QStringLiteral("胜利")};
    const int columns = english ? 2 : 5;
    const qreal bw = english ? 170 : 101;
    // The Chinese pitch of 74 is less than the button width of 101, so neighbours overlap by 27
    // and each button covers the right edge of the one before it. The English pitch of 190 leaves
    // a gap of 20.
    const qreal pitch = english ? 170 + 20 : 101 - 27;
    const char* skin = english ? "image_btn_check_black_blue1_png" : "image_btn_check_black_blue_png";
    const QMargins inset = english ? QMargins(15, 5, 10, 5) : QMargins(5, 5, 5, 5);
    qreal y = view.top();
    // Rows continue until the effects run out, and the inner loop also checks the index because
    // the last row may be partly filled: 24 effects in 5 columns end with a row of 4.
    for (int row = 0; row * columns < effects.size(); ++row) {
        const bool hotkeyRow = row == 1;
        for (int c = 0; c < columns && row * columns + c < effects.size(); ++c) {
            const int idx = row * columns + c;
            const QRectF b(view.left() + c * pitch, y, bw, 47);
            // Index 2 is drawn hovered and index 7 pushed, so all three button frames appear in
            // the pad.
            const int state = idx == 2 ? 1 : (idx == 7 ? 2 : 0);
            sheet.DrawSkin(p, skin, state, b);
            p.setPen(QColor(0xc0, 0xc0, 0xc0));
            p.setFont(UiFont(12));
            // Text is cut with an ellipsis to the width inside the inset, for example 101 - 5 - 5
            // = 91 for the Chinese buttons.
            const QRectF textRect = b.marginsRemoved(inset.toMarginsF());
            p.drawText(textRect, (english ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter,
                       p.fontMetrics().elidedText(effects[idx], Qt::ElideRight, int(textRect.width())));
            if (hotkeyRow) {
                p.setPen(QColor(0x90, 0x96, 0xa0));
                p.setFont(UiFont(11));
                p.drawText(QRectF(b.left(), b.bottom() - 6, b.width(), 16), Qt::AlignCenter,
                           QStringLiteral("Ctrl+%1").arg(c + 1));
            }
        }
        // The hotkey label starts 6 above the button's bottom and is 16 high, so that row advances
        // by 57 and the next one starts where the label ends.
        y += hotkeyRow ? 47 + 16 - 6 : 47;
    }
    // Drops the clip to the pad. The scroll bar is painted afterwards so that it lies over the
    // buttons at the right edge.
    p.restore();
    sheet.DrawVScroll(p, "image_vscrollbar_png", QRectF(view.right() - 8, view.top(), 8, view.height()), 20, 90);

    // the bar under the tabs
    const QRectF bar(mood.left(), mood.bottom() - 45, mood.width(), 45);
    p.save();
    // This clip cuts the hotkey switch: it is 100 wide but starts 80 from the right edge of the
    // bar, so its last 20 are hidden.
    p.setClipRect(bar);
    const QRectF progress(bar.left() + 15, bar.top(), bar.width() - 30, 3);
    sheet.DrawSkin(p, "image_split_png", 0, progress);
    // The filled part lies over the track and is a fraction of its 375 width: 150 in the standard
    // window, 262.5 in the pro one.
    sheet.DrawSkin(p, "image_progress_vertical_bg_png", 0,
                   QRectF(progress.left(), progress.top(), progress.width() * (pro ? 0.7 : 0.4), 3));
    sheet.DrawSkin(p, "image_btn_stop_png", pro ? 1 : 0, QRectF(bar.left() + 16, bar.top() + 7, 26, 26));
    // volume slider 250 x 14 at 48,13, value 60, opacity 200
    p.setOpacity(200.0 / 255.0);
    const QRectF slider(bar.left() + 48, bar.top() + 13, 250, 14);
    const int value = 60;
    // The thumb travels the slider width less its own 14, so value 60 gives 236 * 60 / 100 = 141
    // after integer division. The rail starts 7 in, half a thumb, which puts the end of the filled
    // part under the thumb's centre.
    const int thumbOffset = (250 - 14) * value / 100;
    const int railH = 6;
    const qreal railY = slider.top() + (14 - railH) / 2;
    const int state = pro ? 1 : 0;
    sheet.DrawSkin(p, "image_slider_bg_png", state, QRectF(slider.left() + 7, railY, 250 - 14, railH));
    sheet.DrawSkin(p, "image_slider_pos_png", state, QRectF(slider.left() + 7, railY, thumbOffset, railH));
    sheet.DrawSkin(p, "image_slider_thumb_png", state, QRectF(slider.left() + thumbOffset, slider.top(), 14, 14));
    // The opacity was for the slider alone; the switch and its text are drawn at full strength.
    p.setOpacity(1);
    const QRectF sw(bar.right() - 80, bar.top() + 9, 100, 24);
    // Frame 4 of the switch is "on" and frame 0 is "off". The pro window shows it off, with the
    // drop button drawn over the same rectangle.
    sheet.DrawSkin(p, "image_btn_chkswitch_png", pro ? 0 : 4, sw);
    if (pro)
        sheet.DrawSkin(p, "image_dropbtn_png", 0, sw);
    p.setPen(QColor(0x99, 0, 0));
    p.setFont(UiFont(12));
    p.drawText(sw, Qt::AlignCenter, english ? QStringLiteral("Hotkey") : QStringLiteral("热键"));
    // The two restores undo different things: first the clip to the bar, then the move to the
    // window's origin.
    p.restore();
    p.restore();
}

bool LightBackdrop(const SkinImageInfo& info)
{
    // The choice goes by name. "menu_" with its underscore matches the menu item and arrow but not
    // image_btn_menu0_png, and the check_white_blue button stays on dark despite "white" in its
    // name.
    const QByteArray n(info.name);
    return (n.contains("white") && !n.contains("check_white_blue")) || n.contains("menu_");
}

// Images with see-through parts that matter (shadow, window frames) go on a checkerboard.
bool Transparent(const SkinImageInfo& info)
{
    // The prefix test for image_pro_bg covers image_pro_bg1 as well, whereas the two standard
    // backgrounds are compared in full.
    const QByteArray n(info.name);
    return n.contains("shadow") || n == "image_bg_png" || n == "image_bg1_png" || n.startsWith("image_pro_bg") ||
           n.contains("bg_dlg") || n.contains("tip2_bg") || n.contains("round_white");
}

qreal ZoomFor(QSize state)
{
    // Takes the size of one state, not of the whole strip. The longer side decides: 16 is enlarged
    // to 64, 26 to 52, 60 to 200 stays as it is, and 201 is halved.
    const int longest = std::max(state.width(), state.height());
    if (longest > 200)
        return 0.5;
    if (longest >= 60)
        return 1;
    if (longest >= 24)
        return 2;
    return 4;
}

// Lays out (and, with a painter, draws) the per-image rows; returns the height used.
qreal DrawCatalogue(Sheet& sheet, QPainter* p, qreal top)
{
    const qreal margin = 16;
    qreal x = margin;
    qreal y = top;
    qreal rowH = 0;
    for (const SkinImageInfo& info : skins::SkinImageTable()) {
        const QImage& img = sheet.Image(info.name);
        // Image pixels are divided by the ratio so that a 2x image is laid out at its logical
        // size; the source rectangle further down uses the pixel size again.
        const QSize logical = (QSizeF(img.size()) / img.devicePixelRatio()).toSize();
        const QSize stateSize = skins::StateSize(info, logical);
        const qreal z = ZoomFor(stateSize);
        // A tile has 6 of padding on each side and is at least 64 wide so that the state label has
        // room. The 300 minimum for a block does the same for the caption: three states of 26 x 26
        // need 3 * 70 = 210 and get 300.
        const qreal tileW = std::max<qreal>(stateSize.width() * z + 12, 64);
        const qreal tileH = stateSize.height() * z + 12;
        const qreal blockW = std::max<qreal>(info.states * (tileW + 6), 300);
        // 34 above the tiles holds the two caption lines and 16 below holds the state labels.
        const qreal blockH = 34 + tileH + 16;
        // Wrapping happens before drawing, in the measuring pass too. Blocks of the minimum width
        // start at 16, 334, 652 and 970; a fifth at 1288 would end beyond 1424 and moves to the
        // next row.
        if (x + blockW > kSheetWidth - margin) {
            x = margin;
            y += rowH + 10;
            rowH = 0;
        }
        // Nothing inside this branch may change x, y or rowH, or the measured height would no
        // longer match what is painted.
        if (p) {
            p->setPen(kLabel);
            p->setFont(UiFont(12, true));
            p->drawText(QPointF(x, y + 12), QString::fromLatin1(info.name));
            // Indexed by the enum value, so the order has to follow SkinImageKind.
            static const char* kinds[] = {"imglist", "imgframe", "vscrollbar", "hscrollbar"};
            const QMargins m = info.margins;
            p->setFont(UiFont(10));
            p->drawText(QPointF(x, y + 26),
                        QStringLiteral("%1  %2x%3  states %4  margins %5,%6,%7,%8  zoom %9")
                            .arg(QLatin1StringView(kinds[int(info.kind)]))
                            .arg(logical.width()).arg(logical.height()).arg(info.states)
                            .arg(m.left()).arg(m.top()).arg(m.right()).arg(m.bottom()).arg(z));
            // A table entry with fewer names than states is harmless here, because value() gives
            // an empty string past the end.
            const QStringList stateNames = QString::fromLatin1(info.stateNames).split(',');
            for (int s = 0; s < info.states; ++s) {
                const QRectF tile(x + s * (tileW + 6), y + 34, tileW, tileH);
                if (Transparent(info))
                    Checker(*p, tile, LightBackdrop(info) ? QColor(0xd8, 0xdb, 0xe0) : QColor(0x28, 0x2b, 0x30),
                            LightBackdrop(info) ? kLightTile : kDarkTile);
                else
                    p->fillRect(tile, LightBackdrop(info) ? kLightTile : kDarkTile);
                const QRectF target(tile.left() + (tileW - stateSize.width() * z) / 2, tile.top() + 6,
                                    stateSize.width() * z, stateSize.height() * z);
                const QRect cell = skins::StateRect(info, img.size(), s);
                p->save();
                // Smoothing is on only when shrinking; enlarged images keep hard pixel edges, so
                // single pixels of the art can be inspected.
                p->setRenderHint(QPainter::SmoothPixmapTransform, z < 1);
                p->drawImage(target, img, cell);
                p->restore();
                // Lists can carry margins as well, as image_dropbtn_png does with 3,0,3,0, but
                // they are drawn whole, so guides appear for frames alone.
                if (!info.margins.isNull() && info.kind == SkinImageKind::Frame) {
                    QPen pen(kGuide);
                    pen.setCosmetic(true);
                    pen.setStyle(Qt::DotLine);
                    p->setPen(pen);
                    // Guides sit at the margin times the zoom: a margin of 10 at zoom 2 is 20 into
                    // the image. Zero margins get no line.
                    if (m.left())
                        p->drawLine(QPointF(target.left() + m.left() * z, tile.top()),
                                    QPointF(target.left() + m.left() * z, tile.bottom()));
                    if (m.right())
                        p->drawLine(QPointF(target.right() - m.right() * z, tile.top()),
                                    QPointF(target.right() - m.right() * z, tile.bottom()));
                    if (m.top())
                        p->drawLine(QPointF(tile.left(), target.top() + m.top() * z),
                                    QPointF(tile.right(), target.top() + m.top() * z));
                    if (m.bottom())
                        p->drawLine(QPointF(tile.left(), target.bottom() - m.bottom() * z),
                                    QPointF(tile.right(), target.bottom() - m.bottom() * z));
                }
                p->setPen(kLabel);
                p->setFont(UiFont(10));
                p->drawText(QRectF(tile.left(), tile.bottom() + 1, tileW + 6, 14), Qt::AlignLeft,
                            QStringLiteral("%1 %2").arg(s).arg(stateNames.value(s)));
            }
        }
        x += blockW + 18;
        rowH = std::max(rowH, blockH);
    }
    // y still points at the top of the last row, so its height is added before the start is taken
    // off.
    return y + rowH - top;
}

void DrawIcons(QPainter& p, QPointF origin)
{
    // dark row with every size, light row with the small ones
    qreal y = origin.y();
    // The sizes run along x within a row, and each row is as high as its tallest tile. The light
    // pass leaves out sizes above 48.
    for (bool light : {false, true}) {
        qreal x = origin.x();
        qreal rowH = 0;
        for (int size : skins::LogoSizes()) {
            if (light && size > 48)
                continue;
            // The icon keeps a ratio of 1, so on the 2x sheet a 48-pixel icon still covers 48
            // logical units and is enlarged to 96 pixels.
            const QImage icon = skins::LoadLogoImage(size);
            const QRectF tile(x, y, std::max(size, 48) + 16, size + 30);
            p.fillRect(tile, light ? kLightTile : kDarkTile);
            p.drawImage(QPointF(tile.left() + 8, tile.top() + 8), icon);
            p.setPen(light ? QColor(0x30, 0x30, 0x30) : kLabel);
            p.setFont(UiFont(10));
            p.drawText(QPointF(tile.left() + 8, tile.bottom() - 5), QStringLiteral("%1px").arg(size));
            x += tile.width() + 8;
            rowH = std::max(rowH, tile.height());
        }
        y += rowH + 8;
    }
}

bool Write(qreal dpr, const QString& path)
{
    Sheet sheet(dpr);
    const qreal windowsTop = 40;
    const qreal catalogueTop = windowsTop + 446 + 24;
    // Measuring also fills the sheet's cache, so the painting pass below reuses the loaded images.
    const qreal catalogueH = DrawCatalogue(sheet, nullptr, catalogueTop);
    const QSize logical(kSheetWidth, int(catalogueTop + catalogueH + 24));
    // The image is allocated in device pixels, 2880 wide at scale 2. The ratio has to be set
    // before the painter opens on it, as that is what makes logical coordinates work.
    QImage image((QSizeF(logical) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(kSheetBg);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(kLabel);
    p.setFont(UiFont(16, true));
    p.drawText(QPointF(16, 26), QStringLiteral("KORVANE RUVO skins at %1x: standard model (Chinese), pro model "
                                               "(English), icon")
                                    .arg(dpr));
    DrawMockWindow(sheet, p, QPointF(16, windowsTop), false, false);
    DrawMockWindow(sheet, p, QPointF(16 + 427 + 24, windowsTop), true, true);
    // The icons start at x = 918, right of both windows.
    DrawIcons(p, QPointF(16 + 2 * (427 + 24), windowsTop));
    DrawCatalogue(sheet, &p, catalogueTop);
    // Painting must be finished before the image is saved.
    p.end();
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform when the application object is constructed, so the default must be in
    // place before that. A value already set by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Checked after the application object exists, because Qt removes the options it recognises
    // from argc and argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <out.png>\n", argv[0]);
        return 2;
    }
    const QFileInfo out(QString::fromLocal8Bit(argv[1]));
    const QString path2x = out.path() + '/' + out.completeBaseName() + "@2x." + out.suffix();
    // The 2x sheet is attempted only if the 1x one was written; a failure of either returns 1.
    return Write(1, out.filePath()) && Write(2, path2x) ? 0 : 1;
}
