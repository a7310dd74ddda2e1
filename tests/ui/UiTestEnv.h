#pragma once
// The offscreen application with the toolkit set up on the program's own factories.

#include <QImage>
#include <QString>

class QWidget;

namespace uitest {
// Sets the toolkit up again and installs the test skins below (the skin images are built
// elsewhere).
void SetUp(int language = 0);
// Sets the toolkit up with the program's real skin images only (no test skins).
void SetUpRealSkins(int language = 0);
// Relative luminance (0 black to 1 white) and the contrast ratio of two colours.
double Luminance(const QColor& c);
double Contrast(const QColor& a, const QColor& b);
// The contrast of the text in `area` of a rendered image: the background is the commonest
// colour there, the text the pixel whose luminance lies farthest from it.
double TextContrast(const QImage& img, const QRect& area);
// Each state of a test skin is one flat colour with a dark border: this colour per state.
QColor StateColor(int state);
// Replaces (or adds) a skin of `states` flat states of `stateSize` in the skin pool.
void InstallSkin(const QString& name, QSize stateSize, int states);
void Pump(int ms = 0);
// Renders a top-level window into an image (and, when `file` is set, into the build folder).
QImage Grab(QWidget* w, const QString& file = {});
}  // namespace uitest
