#pragma once

// The interface images ("IMG" resources) and the program icon, rendered from the SVG
// sources in this folder at build time and compiled in as Qt resources:
//   :/skins/<name>.png, :/skins/<name>@2x.png, :/icon/ICON_LOGO_<size>.png, :/icon/ICON_LOGO.svg

#include <QIcon>
#include <QImage>
#include <QMargins>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringView>

#include <span>

namespace skins {

enum class SkinImageKind {
    List,        // states side by side, each drawn whole (scaled if the target differs)
    Frame,       // states side by side, each a nine-part frame: margins stay, the middle stretches
    VScrollBar,  // one column per state; the upper row holds the thumb, the lower row the rail
    HScrollBar,  // one row per state; the left column holds the thumb, the right column the rail
};

struct SkinImageInfo {
    const char* name;        // resource name, without the "IMG:" type
    SkinImageKind kind;
    int states;              // frames in the image
    QMargins margins;        // nine-part margins (left, top, right, bottom) in 1x pixels
    const char* stateNames;  // comma-separated, in frame order
};

// All images, in resource order.
std::span<const SkinImageInfo> SkinImageTable();

// The entry for a name ("image_btn_stop_png" or "IMG:image_btn_stop_png"), or nullptr.
const SkinImageInfo* FindSkinImage(QStringView name);

// Size of one state (for scroll bars: of one thumb-plus-rail cell) within an image of imageSize.
QSize StateSize(const SkinImageInfo& info, QSize imageSize);
// Rectangle of state `state` within an image of imageSize; empty when out of range.
QRect StateRect(const SkinImageInfo& info, QSize imageSize, int state);

// Resource path of the rendering for a device pixel ratio (2x above 1, else 1x).
QString SkinResourcePath(QStringView name, qreal dpr);

// The image for `name` (with or without "IMG:"), rendered for dpr: the 2x file carries
// devicePixelRatio 2, so its logical size equals the 1x size. Null for an unknown name.
QImage LoadSkinImage(QStringView name, qreal dpr);
// As LoadSkinImage; needs a QGuiApplication.
QPixmap LoadSkinPixmap(QStringView name, qreal dpr);

// The logo at one of LogoSizes() in pixels; other sizes are scaled from the next larger one.
std::span<const int> LogoSizes();
QImage LoadLogoImage(int size);
// All logo sizes in one icon; needs a QGuiApplication.
QIcon LoadLogoIcon();

// Registers the compiled-in resources. Called by every loader above; call it directly
// before reading the resource paths through QFile or the toolkit's own loaders.
void InitSkinResources();

}  // namespace skins
