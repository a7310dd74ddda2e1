#pragma once
// The toolkit element: a QWidget that takes its look from attributes and skins, lays out its
// children by their "pos"/"size" attributes and raises named events.

#include <QColor>
#include <QDomElement>
#include <QFont>
#include <QMargins>
#include <QRegion>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "KitEvent.h"
#include "KitXml.h"

class ISkin;
class SHostWnd;

// One coordinate of "pos".
struct PosItem {
    enum Kind { Near, Far, PrevNear, PrevFar, Size } kind = Near;
    int value = 0;
};

enum class AttrResult { Ok, Unknown, Bad };

class SWindow : public QWidget {
public:
    explicit SWindow(QWidget* parent = nullptr);
    ~SWindow() override;

    // Identity.
    int GetID() const { return id_; }
    void SetID(int id) { id_ = id; }
    const QString& GetName() const { return name_; }
    void SetName(const QString& name);
    void SetTag(const QString& tag) { tag_ = tag; }
    // True for the element's own tag and every tag up its base chain.
    bool IsClass(const QString& cls) const;

    // Tree search through the whole subtree (not this element itself).
    SWindow* FindChildByName(const QString& name) const;
    SWindow* FindChildByID(int id) const;
    template <class T> T* FindChildByName2(const QString& name) const {
        return dynamic_cast<T*>(FindChildByName(name));
    }
    template <class T> T* FindChildByID2(int id) const { return dynamic_cast<T*>(FindChildByID(id)); }
    // Direct child elements in order.
    std::vector<SWindow*> ChildElements() const;
    SWindow* ParentElement() const;
    SHostWnd* Host() const;

    // Where child elements live (a scroll view's canvas, for instance).
    virtual QWidget* ContainerWidget() { return this; }

    // Creates the children described by `markup` ("<window .../>..." fragments) as last
    // children; returns the first created, or none when the markup does not parse.
    SWindow* CreateChildren(const QString& markup);
    // Creates the element's children from XML; unknown tags are skipped with a diagnostic.
    virtual void CreateChildrenFromXml(const QDomElement& parent);
    void DestroyAllChildren();
    // Applies defaults, style class and the element's own attributes and its text.
    void InitFromXml(const QDomElement& e);

    // Attributes. Unknown names and bad values give a diagnostic line and change nothing.
    bool ApplyAttribute(const QString& name, const QString& value);
    void ApplyAttributes(const AttrList& attrs);
    void ApplyStyleClass(const QString& cls);
    QString GetAttribute(const QString& name) const;  // only attributes kept raw (user ones)

    // Layout.
    const std::vector<PosItem>& Pos() const { return pos_; }
    // Lays out the children now (deferred requests are merged into one pass).
    void UpdateLayout();
    void RequestLayout();
    // The size the element wants when "size" asks for its content.
    virtual QSize ContentSize();
    QSize DesiredSize(int parentWidth, int parentHeight);

    // Text, through the installed translator.
    void SetWindowText(const QString& raw);
    QString GetWindowText(bool raw = false) const;
    void SetToolTipText(const QString& raw);
    QString ToolTipText() const { return tipRaw_; }
    void SetTranslate(bool on) { translate_ = on; }
    virtual void Retranslate();

    // Looks.
    const ISkin* Skin() const { return skin_; }
    // Whether the skin is drawn (a host's shadow is left out where nothing composites it).
    void ShowSkin(bool on);
    bool IsSkinShown() const { return skinShown_; }
    void SetTextColor(const QColor& c) { colorText_ = c; update(); }
    QColor TextColor() const;
    uint32_t State() const { return state_; }
    void ModifyState(uint32_t add, uint32_t remove);
    bool IsChecked() const { return (state_ & kStateChecked) != 0; }
    void SetCheck(bool checked);

    // Events: handlers subscribed per element; unhandled events go up to the host.
    using Handler = std::function<bool(KitEvent&)>;
    int Subscribe(KitEventType type, Handler handler);
    void Unsubscribe(int token);
    bool FireEvent(KitEvent& evt);
    bool FireCommand();
    // Whether a command (click) from this element counts as the check's click.
    virtual void OnClick();

    // Hit testing by what is drawn. An element hit by its pixels takes presses and hover only
    // where it draws (any frame of its skin, its background colour, its text) or where one of
    // its children is hit; elsewhere they reach whatever lies beneath it. The rule spreads:
    // an element that draws nothing itself and holds such a child follows it too, and so do
    // the elements that take no clicks (captions) inside one that follows it, unless their
    // markup says hitByPixels="0".
    void SetHitByPixels(bool on);
    // Brings the hit region up to date now; changes otherwise apply once the loop runs.
    void UpdateHitShape();

    // Translation context of the host layout.
    QString TrContext() const;

    // Whether the element has the focus and it came from the keyboard (Tab, Shift+Tab): only
    // then do the pad and the tabs draw where the focus is, as desktops show it to keyboard
    // users and not after every click.
    bool HasKeyboardFocus() const { return hasFocus() && keyboardFocus_; }

protected:
    virtual AttrResult OnAttribute(const QString& name, const QString& value);
    virtual void LayoutChildren(const QRect& client);
    QRect ClientRect() const;  // rect minus padding, in ContainerWidget coordinates
    void DrawSkin(QPainter& p, const ISkin* skin, const QRect& rect, int state) const;
    void DrawText(QPainter& p, const QString& text, QRect rect, int mode) const;
    // How DrawText draws `text` in `rect`: Qt's text flags and the text shown (elided).
    std::pair<int, QString> TextLayout(const QString& text, const QRect& rect, int mode, const QFont& font) const;
    int SkinStateIndex() const;  // 0 normal, 1 hover, 2 pushed, 3 disabled

    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    // The keyboard focus mark: a frame in the accent colour just inside `r`.
    static void DrawFocusFrame(QPainter& p, const QRect& r);
    void changeEvent(QEvent* e) override;
    bool event(QEvent* e) override;

    // Where the element draws, for hit testing by pixels: every frame of its skin, its
    // background colour and its text, in its own coordinates. Elements that draw elsewhere
    // than the default painting does override it.
    virtual QRegion DrawnRegion() const;
    // Something that changes the drawn shape changed (size, skin, text...).
    void HitShapeChanged();

    int id_ = 0;
    QString name_;
    QString tag_ = QStringLiteral("window");
    std::vector<PosItem> pos_;
    std::optional<int> width_, height_;  // -1 content, -2 fill parent
    bool vbox_ = false;
    int gravity_ = 0;  // 0 left, 1 centre, 2 right (vbox)
    int extendTop_ = 0, extendBottom_ = 0;
    QMargins padding_, inset_, margin_;
    int textMode_ = 0x24;  // DT_* flags
    bool dotted_ = false;
    bool multiLines_ = false;
    int maxWidth_ = -1;
    const ISkin* skin_ = nullptr;
    const ISkin* focusSkin_ = nullptr;
    bool skinShown_ = true;
    int alpha_ = 255;
    std::optional<QColor> colorText_, colorTextHover_, colorTextPush_, colorTextDisable_, colorBkgnd_;
    QString textRaw_, tipRaw_, display_;
    bool visibleAttr_ = true;
    bool translate_ = true;
    uint32_t state_ = 0;
    bool clickable_ = false;
    bool layoutPending_ = false;
    bool inLayout_ = false;
    AttrList userAttrs_;

private:
    void InvalidateHitShape();
    void TellParentHitChanged();
    bool DrawsNothing() const;

    enum class HitMode { Auto, Pixels, Rect };
    HitMode hitMode_ = HitMode::Auto;
    bool pixelSelf_ = false;    // by its own choice, or as a container of such elements
    bool pixelActive_ = false;  // following the rule now
    bool hitDirty_ = false;
    bool keyboardFocus_ = false;
    QRegion hitRegion_;

    struct Sub {
        int token;
        KitEventType type;
        Handler handler;
    };
    std::vector<Sub> subs_;
    int nextToken_ = 1;
};

// Parses a "pos" value; nullopt when it is malformed.
std::optional<std::vector<PosItem>> ParsePos(const QString& value);
