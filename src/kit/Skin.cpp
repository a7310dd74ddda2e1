/*
 * Turns skin elements in XML into named image skins that draw themselves, one state at a time,
 * into a target rectangle. A tag-to-creator factory supplies the objects, and the pool feeds them
 * their attributes, owns them and hands out raw pointers by name. Creators therefore have to be
 * registered before a pool load meets their tags. At paint time a state index selects a cell of
 * the image, and the cell is stretched in nine parts. The same drawing code, run into an offscreen
 * image, yields the opaque area used for hit testing, which is cached per size.
 */
#include "Skin.h"

#include <QPainter>

#include "platform/DiagLog.h"

namespace {

// Nine-part draw of `src` from `img` into `dst`; margins stay unstretched.
void DrawNine(QPainter& p, const QPixmap& img, const QRect& src, const QRect& dst, QMargins m) {
    // Without margins there are no fixed edges, so one stretched draw is enough.
    if (m.isNull()) {
        p.drawPixmap(dst, img, src);
        return;
    }
    const qreal dpr = img.devicePixelRatio();
    // Margins are in logical units, while source rectangles count image pixels. At a pixel ratio
    // of 2, a margin of 5 takes 10 source pixels but covers 5 units of the target.
    auto s = [dpr](int v) { return static_cast<int>(v * dpr); };
    // Shrink the margins when the target is smaller than both ends together.
    if (m.left() + m.right() > dst.width()) {
        // The ends share the width in proportion, and the right one takes the remainder, so the
        // two add up to it exactly. Margins 10 and 30 in a width of 20 become 5 and 15. The source
        // strips shrink with them, so the ends are cropped rather than squeezed.
        const int total = m.left() + m.right();
        m.setLeft(dst.width() * m.left() / std::max(1, total));
        m.setRight(dst.width() - m.left());
    }
    if (m.top() + m.bottom() > dst.height()) {
        const int total = m.top() + m.bottom();
        m.setTop(dst.height() * m.top() / std::max(1, total));
        m.setBottom(dst.height() - m.top());
    }
    // Four cut positions per axis bound three strips. QRect's right() and bottom() are the last
    // pixel inside, hence the + 1 for an exclusive end here and the - 1 when the cells are built
    // below.
    const int sx[4] = {src.left(), src.left() + s(m.left()), src.right() + 1 - s(m.right()), src.right() + 1};
    const int sy[4] = {src.top(), src.top() + s(m.top()), src.bottom() + 1 - s(m.bottom()), src.bottom() + 1};
    const int dx[4] = {dst.left(), dst.left() + m.left(), dst.right() + 1 - m.right(), dst.right() + 1};
    const int dy[4] = {dst.top(), dst.top() + m.top(), dst.bottom() + 1 - m.bottom(), dst.bottom() + 1};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const QRect d(QPoint(dx[c], dy[r]), QPoint(dx[c + 1] - 1, dy[r + 1] - 1));
            const QRect so(QPoint(sx[c], sy[r]), QPoint(sx[c + 1] - 1, sy[r + 1] - 1));
            // Strips can come out empty, such as the middle column when shrunken margins fill the
            // whole width, or negative when the source is narrower than its margins. Those cells
            // are skipped.
            if (d.width() > 0 && d.height() > 0 && so.width() > 0 && so.height() > 0) p.drawPixmap(d, img, so);
        }
}
}  // namespace

// Scans each row for runs of pixels whose alpha is not 0, so even faint pixels count as drawn.
// Alphas 0, 255, 1, 0 give the single run 1 to 2. Working in bands keeps the rectangle count low
// for shapes with straight sides.
QRegion RegionOfDrawnPixels(const QImage& img) {
    if (img.isNull()) return {};
    // The scan reads pixels as 32-bit QRgb values, so other formats are converted first.
    const QImage argb = img.format() == QImage::Format_ARGB32_Premultiplied
                            ? img
                            : img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Runs of drawn pixels per row; rows with the same runs make one band.
    std::vector<QRect> rects;
    // `band` holds the runs shared by the rows from bandTop down to the current one. An empty band
    // stands for blank rows and emits nothing, which also makes the first flush at y = 0 harmless.
    std::vector<std::pair<int, int>> band, row;
    int bandTop = 0;
    auto flush = [&](int bottom) {
        for (const auto& [a, b] : band) rects.emplace_back(QPoint(a, bandTop), QPoint(b, bottom));
    };
    for (int y = 0; y < argb.height(); ++y) {
        row.clear();
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width();) {
            if (qAlpha(line[x]) == 0) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < argb.width() && qAlpha(line[x]) != 0) ++x;
            row.emplace_back(start, x - 1);
        }
        if (row != band) {
            flush(y - 1);
            band = row;
            bandTop = y;
        }
    }
    // The last band has no differing row after it to trigger a flush.
    flush(argb.height() - 1);
    QRegion region;
    // setRects needs rectangles sorted top to bottom, then left to right, without overlap. The
    // scan order produces just that.
    if (!rects.empty()) region.setRects(rects.data(), static_cast<int>(rects.size()));
    return region;
}

// Gives the union of what all states draw at this size, so the hit area does not change between,
// say, normal and hover. Results are kept because rendering and scanning are costly.
QRegion ISkin::DrawnRegion(const QSize& size) const {
    if (size.isEmpty() || image_.isNull()) return {};
    for (const auto& [s, r] : drawnRegions_)
        if (s == size) return r;
    QRegion region;
    // The limit is 4194304 pixels: 2048 by 2048 is still rendered, anything larger counts as a
    // full rectangle. The product is taken in 64 bits so that large sizes cannot overflow.
    if (qint64(size.width()) * size.height() > (1 << 22)) {
        region = QRegion(QRect(QPoint(0, 0), size));  // too big to draw: taken as drawn
    } else {
        QImage img(size, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the image's pixels are read. States are
            // painted over one another at full alpha, so a pixel touched by one of them stays
            // non-transparent.
            QPainter p(&img);
            for (int s = 0; s < std::max(1, states_); ++s) Draw(p, img.rect(), s, 255);
        }
        region = RegionOfDrawnPixels(img);
    }
    // At most eight sizes are kept. The one added first goes first, however recently it was used.
    if (drawnRegions_.size() >= 8) drawnRegions_.erase(drawnRegions_.begin());
    drawnRegions_.emplace_back(size, region);
    return region;
}

bool ISkin::SetAttribute(const QString& name, const QString& value) {
    if (name == QLatin1String("name")) {
        name_ = value;
        return true;
    }
    // Source, state count and orientation all alter the drawn shape, so cached regions are dropped
    // here. The name does not, and returns before this.
    drawnRegions_.clear();
    if (name == QLatin1String("src")) {
        image_ = kitres::LoadImage(value);
        return true;
    }
    if (name == QLatin1String("states")) {
        auto v = kitattr::ParseInt(value);
        // Rejecting values below 1 protects the divisions by states_ in the cell calculations.
        if (!v || *v < 1) return false;
        states_ = *v;
        return true;
    }
    if (name == QLatin1String("vertical")) {
        vertical_ = value != QLatin1String("0");
        return true;
    }
    return false;
}

// Cell of one state in image pixels, with states side by side or, if vertical_, stacked. In an
// image 90 wide with 3 states, state 2 starts at x = 60 and is 30 wide. An index out of range
// falls back to state 0, and a remainder of the division is left unused at the end.
QRect ISkin::StateRect(int state) const {
    if (image_.isNull()) return {};
    if (state < 0 || state >= states_) state = 0;
    const int w = image_.width(), h = image_.height();
    if (vertical_) {
        const int sh = h / states_;
        return QRect(0, state * sh, w, sh);
    }
    const int sw = w / states_;
    return QRect(state * sw, 0, sw, h);
}

// Unlike StateRect, this answers in logical units: 180 pixels at a ratio of 2 with 3 states give a
// width of 30.
QSize ISkin::StateSize() const {
    if (image_.isNull()) return {0, 0};
    const QSize s = (image_.deviceIndependentSize()).toSize();
    return vertical_ ? QSize(s.width(), s.height() / states_) : QSize(s.width() / states_, s.height());
}

bool SkinImgList::SetAttribute(const QString& name, const QString& value) {
    // Shared parsing for the margin attributes: a malformed or negative number returns false and
    // leaves the margins as they were.
    auto side = [&](auto setter) {
        auto v = kitattr::ParseInt(value);
        if (!v || *v < 0) return false;
        setter(*v);
        return true;
    };
    if (name == QLatin1String("left")) return side([this](int v) { margins_.setLeft(v); });
    if (name == QLatin1String("top")) return side([this](int v) { margins_.setTop(v); });
    if (name == QLatin1String("right")) return side([this](int v) { margins_.setRight(v); });
    if (name == QLatin1String("bottom")) return side([this](int v) { margins_.setBottom(v); });
    if (name == QLatin1String("margin-x"))
        return side([this](int v) { margins_.setLeft(v); margins_.setRight(v); });
    if (name == QLatin1String("margin-y"))
        return side([this](int v) { margins_.setTop(v); margins_.setBottom(v); });
    if (name == QLatin1String("margin")) {
        auto m = kitattr::ParseMargins(value);
        if (!m) return false;
        margins_ = *m;
        return true;
    }
    // Accepted without effect, so loading prints no warning for them.
    if (name == QLatin1String("tile") || name == QLatin1String("filterLevel")) return true;
    return ISkin::SetAttribute(name, value);
}

void SkinImgList::Draw(QPainter& p, const QRect& rect, int state, int alpha) const {
    if (image_.isNull() || rect.isEmpty()) return;
    const QRect src = StateRect(state);
    const qreal old = p.opacity();
    // Alpha scales the opacity the painter already has: 0.5 with alpha 51 draws at 0.1. The old
    // value is restored afterwards.
    if (alpha < 255) p.setOpacity(old * alpha / 255.0);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    DrawNine(p, image_, src, rect, margins_);
    p.setOpacity(old);
}

bool SkinScrollbarBase::SetAttribute(const QString& name, const QString& value) {
    // Here "margin" is one number, applied to both ends of a bar's length, not four sides as in
    // the image list.
    if (name == QLatin1String("margin")) {
        auto v = kitattr::ParseInt(value);
        if (!v || *v < 0) return false;
        margin_ = *v;
        return true;
    }
    if (name == QLatin1String("hasGripper") || name == QLatin1String("hasInactive")) return true;
    return ISkin::SetAttribute(name, value);
}

// Drawn as an ordinary skin, a scrollbar skin shows its vertical thumb.
void SkinScrollbarBase::Draw(QPainter& p, const QRect& rect, int state, int alpha) const {
    DrawPart(p, rect, SbPart::Thumb, state, true, alpha);
}

void SkinScrollbarBase::DrawCell(QPainter& p, const QPixmap& img, const QRect& src, const QRect& dst,
                                 bool vertical, int alpha) const {
    if (img.isNull() || dst.isEmpty() || src.isEmpty()) return;
    const qreal old = p.opacity();
    if (alpha < 255) p.setOpacity(old * alpha / 255.0);
    // Only the ends along the bar's direction stay unstretched; across it the cell stretches
    // freely.
    const QMargins m = vertical ? QMargins(0, margin_, 0, margin_) : QMargins(margin_, 0, margin_, 0);
    DrawNine(p, img, src, dst, m);
    p.setOpacity(old);
}

void SkinVScrollbar::DrawPart(QPainter& p, const QRect& rect, SbPart part, int state, bool vertical,
                              int alpha) const {
    if (!vertical || image_.isNull()) return;  // vertical bars only
    if (state < 0 || state >= states_) state = 0;
    // States run across the image. The upper half holds the thumb, and any other part uses the
    // lower half.
    const int cw = image_.width() / states_, ch = image_.height() / 2;
    const QRect src(state * cw, part == SbPart::Thumb ? 0 : ch, cw, ch);
    DrawCell(p, image_, src, rect, true, alpha);
}

bool SkinNewScrollbar::SetAttribute(const QString& name, const QString& value) {
    if (name == QLatin1String("srcVert")) {
        vert_ = kitres::LoadImage(value);
        return true;
    }
    if (name == QLatin1String("srcHorz")) {
        horz_ = kitres::LoadImage(value);
        return true;
    }
    return SkinScrollbarBase::SetAttribute(name, value);
}

// Measured from the vertical image alone, so a skin with only "srcHorz" reports 0 by 0.
QSize SkinNewScrollbar::StateSize() const {
    if (vert_.isNull()) return {0, 0};
    return QSize(vert_.width() / states_, vert_.height() / 2);
}

void SkinNewScrollbar::DrawPart(QPainter& p, const QRect& rect, SbPart part, int state, bool vertical,
                                int alpha) const {
    if (state < 0 || state >= states_) state = 0;
    if (vertical) {
        if (vert_.isNull()) return;
        // With a 48 by 40 image and 4 states, state 2 of a part other than the thumb is the cell
        // at (24, 20), sized 12 by 20.
        const int cw = vert_.width() / states_, ch = vert_.height() / 2;
        DrawCell(p, vert_, QRect(state * cw, part == SbPart::Thumb ? 0 : ch, cw, ch), rect, true, alpha);
    } else {
        if (horz_.isNull()) return;
        // The horizontal image is laid out the other way round: parts side by side, states
        // stacked.
        const int cw = horz_.width() / 2, ch = horz_.height() / states_;
        DrawCell(p, horz_, QRect(part == SbPart::Thumb ? 0 : cw, state * ch, cw, ch), rect, false, alpha);
    }
}

SSkinFactory& SSkinFactory::Instance() {
    static SSkinFactory f;
    return f;
}
// Registering a tag again replaces its creator; skins already made are unaffected.
void SSkinFactory::Register(const QString& tag, Creator creator) { creators_[tag] = std::move(creator); }
void SSkinFactory::Unregister(const QString& tag) { creators_.erase(tag); }
bool SSkinFactory::Has(const QString& tag) const { return creators_.count(tag) != 0; }
void SSkinFactory::Clear() { creators_.clear(); }
// An unknown tag gives null, which the pool's Load reports and skips.
std::unique_ptr<ISkin> SSkinFactory::Create(const QString& tag) const {
    auto it = creators_.find(tag);
    return it == creators_.end() ? nullptr : it->second();
}

SSkinPool& SSkinPool::Instance() {
    static SSkinPool pool;
    return pool;
}

// Adds one skin per usable child element and returns how many were added, counting those that
// replace an earlier skin of the same name. A bad attribute only gives a warning, and the skin is
// still added with its other values.
int SSkinPool::Load(const QDomElement& root) {
    int added = 0;
    for (QDomElement e = root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        auto skin = SSkinFactory::Instance().Create(e.tagName());
        if (!skin) {
            DIAG_WARN("unknown skin kind <%s>; skipped", qUtf8Printable(e.tagName()));
            continue;
        }
        // "states" first so the source image is split right whatever the attribute order.
        const QDomNamedNodeMap attrs = e.attributes();
        if (e.hasAttribute(QStringLiteral("states")) &&
            !skin->SetAttribute(QStringLiteral("states"), e.attribute(QStringLiteral("states"))))
            DIAG_WARN("skin %s: bad states", qUtf8Printable(e.attribute(QStringLiteral("name"))));
        for (int i = 0; i < attrs.count(); ++i) {
            const QDomAttr a = attrs.item(i).toAttr();
            if (a.name() == QLatin1String("states")) continue;
            if (!skin->SetAttribute(a.name(), a.value()))
                DIAG_WARN("skin %s: bad attribute %s=\"%s\"", qUtf8Printable(e.attribute(QStringLiteral("name"))),
                          qUtf8Printable(a.name()), qUtf8Printable(a.value()));
        }
        // The name arrives through the attribute loop, so it can be checked only now. Without one,
        // Get would have no key to find the skin by.
        if (skin->Name().isEmpty()) {
            DIAG_WARN("skin <%s> without name; skipped", qUtf8Printable(e.tagName()));
            continue;
        }
        Add(std::move(skin));
        ++added;
    }
    return added;
}

// The pool keeps ownership. The pointer is valid until the skin is replaced under the same name or
// the pool is cleared.
const ISkin* SSkinPool::Get(const QString& name) const {
    auto it = skins_.find(name);
    return it == skins_.end() ? nullptr : it->second.get();
}

void SSkinPool::Add(std::unique_ptr<ISkin> skin) {
    const QString name = skin->Name();
    // An existing skin of this name is destroyed here, so callers must not go on using pointers to
    // it.
    skins_[name] = std::move(skin);
}

void SSkinPool::Clear() { skins_.clear(); }

void RegisterBuiltinSkinFactories() {
    auto& f = SSkinFactory::Instance();
    f.Register(QStringLiteral("imglist"), [] { return std::make_unique<SkinImgList>(); });
    f.Register(QStringLiteral("imgframe"), [] { return std::make_unique<SkinImgFrame>(); });
}

// Kept apart from the built-in kinds, so scrollbar tags are known to the factory only after this
// call as well.
void RegisterScrollbarSkinFactories() {
    auto& f = SSkinFactory::Instance();
    f.Register(QStringLiteral("vscrollbar"), [] { return std::make_unique<SkinVScrollbar>(); });
    f.Register(QStringLiteral("newScrollbar"), [] { return std::make_unique<SkinNewScrollbar>(); });
}
