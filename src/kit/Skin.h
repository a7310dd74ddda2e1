#pragma once
// Skins: named drawing recipes over one image, each with a number of states.

#include <QMargins>
#include <QPixmap>
#include <QRect>
#include <QRegion>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "KitXml.h"

class QPainter;

// The pixels of an image that have some opacity, as a region.
QRegion RegionOfDrawnPixels(const QImage& img);

class ISkin {
public:
    virtual ~ISkin() = default;
    // Unknown attributes answer false.
    virtual bool SetAttribute(const QString& name, const QString& value);
    virtual void Draw(QPainter& p, const QRect& rect, int state, int alpha = 255) const = 0;
    // Size of one state of the image (0 x 0 when there is no image).
    virtual QSize StateSize() const;
    int States() const { return states_; }
    // Where any state of the skin draws when stretched to `size`: every pixel with some
    // opacity. Kept for the last few sizes asked for.
    QRegion DrawnRegion(const QSize& size) const;
    const QString& Name() const { return name_; }
    void SetName(const QString& name) { name_ = name; }

protected:
    QString name_;
    QPixmap image_;
    mutable std::vector<std::pair<QSize, QRegion>> drawnRegions_;
    int states_ = 1;
    bool vertical_ = false;  // states stacked top to bottom
    QRect StateRect(int state) const;
};

// "imglist": states side by side, each drawn stretched; optional unstretched ends.
class SkinImgList : public ISkin {
public:
    bool SetAttribute(const QString& name, const QString& value) override;
    void Draw(QPainter& p, const QRect& rect, int state, int alpha) const override;

protected:
    QMargins margins_;
};

// "imgframe": nine parts; the edge margins stay unstretched.
class SkinImgFrame : public SkinImgList {};

// Scroll bar skins: parts of a bar.
enum class SbPart { Thumb, Rail };
class SkinScrollbarBase : public ISkin {
public:
    void Draw(QPainter& p, const QRect& rect, int state, int alpha) const override;
    virtual void DrawPart(QPainter& p, const QRect& rect, SbPart part, int state, bool vertical,
                          int alpha = 255) const = 0;
    bool SetAttribute(const QString& name, const QString& value) override;

protected:
    int margin_ = 0;
    // Draws one cell of `img` (cols x 2 grid, or 2 x rows when horizontal) with unstretched ends.
    void DrawCell(QPainter& p, const QPixmap& img, const QRect& src, const QRect& dst, bool vertical,
                  int alpha) const;
};

// "vscrollbar": vertical bars only; one image, columns = states, thumb row over rail row.
class SkinVScrollbar : public SkinScrollbarBase {
public:
    void DrawPart(QPainter& p, const QRect& rect, SbPart part, int state, bool vertical,
                  int alpha) const override;
};

// "newScrollbar": "srcVert" as above and "srcHorz" with rows = states, thumb left of rail.
class SkinNewScrollbar : public SkinScrollbarBase {
public:
    bool SetAttribute(const QString& name, const QString& value) override;
    void DrawPart(QPainter& p, const QRect& rect, SbPart part, int state, bool vertical,
                  int alpha) const override;
    QSize StateSize() const override;

private:
    QPixmap vert_, horz_;
};

class SSkinFactory {
public:
    using Creator = std::function<std::unique_ptr<ISkin>()>;
    static SSkinFactory& Instance();
    void Register(const QString& tag, Creator creator);
    void Unregister(const QString& tag);
    std::unique_ptr<ISkin> Create(const QString& tag) const;
    bool Has(const QString& tag) const;
    void Clear();

private:
    std::map<QString, Creator> creators_;
};

// The named skins of "values:skin".
class SSkinPool {
public:
    static SSkinPool& Instance();
    // Builds every skin of the document's root; unknown kinds and bad attributes are skipped
    // with a diagnostic line. Returns the number of skins added.
    int Load(const QDomElement& root);
    const ISkin* Get(const QString& name) const;
    void Add(std::unique_ptr<ISkin> skin);
    void Clear();
    size_t Size() const { return skins_.size(); }

private:
    std::map<QString, std::unique_ptr<ISkin>> skins_;
};

// Registers "imglist" and "imgframe"; "vscrollbar" and "newScrollbar" separately, in the
// program's factory order.
void RegisterBuiltinSkinFactories();
void RegisterScrollbarSkinFactories();
