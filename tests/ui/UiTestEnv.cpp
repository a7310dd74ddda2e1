/*
 * Sets up the toolkit for the UI tests and turns windows into measurable images. The toolkit
 * starts with the real skins, and SetUp then covers a fixed list of them with flat coloured ones,
 * so a test can tell a control's state from a pixel's colour. Grab renders a window into an image,
 * and TextContrast finds background and text in a part of it by counting colours. The skin pool is
 * shared by the process, so each set-up affects the tests after it.
 */
#include "UiTestEnv.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <QPainter>
#include <cmath>
#include <map>

#include "kit/Skin.h"
#include "kit/Toolkit.h"
#include "support/OffscreenApp.h"
#include "ui/ProgramFactories.h"

namespace {
// Only the side effect of the initialiser matters: it runs before main() and registers the
// application with its set-up and shutdown steps.
const bool g_app = testsupport::AddOffscreenApp("ui_tests", [] { uitest::SetUp(0); }, [] { ShutdownToolkit(); });

// Draws the states side by side in one strip, as a real skin image would hold them. State 2 of a
// 14x14 skin fills x from 28 to 41.
class FlatSkin : public SkinImgList {
public:
    FlatSkin(const QString& name, QSize state, int states) {
        name_ = name;
        states_ = states;
        image_ = QPixmap(state.width() * states, state.height());
        image_.fill(Qt::transparent);
        QPainter p(&image_);
        for (int i = 0; i < states; ++i) {
            const QRect r(i * state.width(), 0, state.width(), state.height());
            p.fillRect(r, uitest::StateColor(i));
            p.setPen(QColor(40, 40, 40));
            p.drawRect(r.adjusted(0, 0, -1, -1));
        }
    }
};
}  // namespace

namespace uitest {
void SetUpRealSkins(int language) {
    KitSetup setup;
    setup.language = language;
    setup.registerFactories = RegisterProgramFactories;
    ASSERT_TRUE(InitToolkit(setup));
}

void SetUp(int language) {
    // The real skins come first; the flat ones then take the place of those with the same names.
    // In the other order they could be lost.
    SetUpRealSkins(language);
    InstallSkin("image_slider_bg_png", {20, 6}, 4);
    InstallSkin("image_slider_pos_png", {20, 6}, 4);
    InstallSkin("image_slider_thumb_png", {14, 14}, 4);
    InstallSkin("image_progress_bg_png", {20, 6}, 4);
    InstallSkin("image_progress_bar_png", {20, 6}, 4);
    InstallSkin("image_shadow_png", {20, 20}, 1);
    InstallSkin("image_bg_dlg_png", {20, 20}, 1);
    InstallSkin("image_btn_close_png", {20, 20}, 4);
    InstallSkin("image_edit_bk_png", {20, 20}, 4);
    InstallSkin("image_btn_check_white_blue_png", {89, 41}, 4);
    InstallSkin("image_tip2_bg_png", {60, 40}, 1);
}

double Luminance(const QColor& c) {
    // Undoes the sRGB curve, since luminance is a weighted sum of linear light, not of stored
    // channel values.
    auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

double Contrast(const QColor& a, const QColor& b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// An area of one colour gives 1, and an empty one 0, which is below any real ratio. Alpha is
// forced to opaque so equal colours count together; on a tie the lower colour value becomes the
// background.
double TextContrast(const QImage& img, const QRect& area) {
    const QRect r = area.intersected(img.rect());
    if (r.isEmpty()) return 0;
    std::map<QRgb, int> counts;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) ++counts[img.pixel(x, y) | 0xff000000u];
    QRgb back = 0;
    int most = -1;
    for (const auto& [rgb, n] : counts)
        if (n > most) most = n, back = rgb;
    const double lb = Luminance(QColor(back));
    QRgb text = back;
    for (const auto& [rgb, n] : counts)
        if (std::abs(Luminance(QColor(rgb)) - lb) > std::abs(Luminance(QColor(text)) - lb)) text = rgb;
    return Contrast(QColor(back), QColor(text));
}

QColor StateColor(int state) {
    static const QColor colours[] = {QColor(0x4a, 0x90, 0xd9), QColor(0xe8, 0xa3, 0x3d), QColor(0x5c, 0xb8, 0x5c),
                                     QColor(0x99, 0x99, 0x99), QColor(0xd9, 0x53, 0x4f), QColor(0x8e, 0x44, 0xad),
                                     QColor(0x16, 0xa0, 0x85), QColor(0xf1, 0xc4, 0x0f)};
    // Colours repeat after eight states, so state 9 looks like state 1.
    return colours[state % 8];
}

void InstallSkin(const QString& name, QSize stateSize, int states) {
    SSkinPool::Instance().Add(std::make_unique<FlatSkin>(name, stateSize, states));
}

void Pump(int ms) { testsupport::PumpEvents(ms); }

QImage Grab(QWidget* w, const QString& file) {
    QImage img(w->size(), QImage::Format_ARGB32_Premultiplied);
    // Pixels the widget leaves unpainted come out white instead of as uninitialised memory.
    img.fill(Qt::white);
    w->render(&img);
#ifdef UI_SHOT_DIR
    if (!file.isEmpty()) {
        QDir().mkpath(QStringLiteral(UI_SHOT_DIR));
        img.save(QStringLiteral(UI_SHOT_DIR) + QLatin1Char('/') + file);
    }
#endif
    return img;
}
}  // namespace uitest
