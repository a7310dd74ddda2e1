/*
 * Builds a top-level window from a layout resource and carries it from creation to destruction.
 * Create reads the XML, applies the attributes of its outer element to the window and then builds
 * the control tree under root_, which is null before Create and after DestroyWindow, so code that
 * uses the tree tests it first. Sent messages and close requests pass the message filters before
 * OnMessage, which turns them into the virtual hooks. Translucent windows also follow the
 * compositor's state, which decides whether they need a mask. The dialog adds a nested event loop
 * that DoModal runs and EndDialog quits.
 */
#include "HostWnd.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QKeyEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>

#include "CompositorWatch.h"
#include "MessageLoop.h"
#include "Translator.h"
#include "UiDef.h"
#include "platform/DiagLog.h"

namespace {

// Pixels at least this opaque stay part of a shaped window.
constexpr int kShapeAlpha = 128;

// Where `image` is at least kShapeAlpha opaque, as rows of rectangles.
QRegion OpaqueRegion(const QImage& image) {
    // Each row is cut into runs of opaque pixels. Alphas 0, 200, 200, 0, 255 in row y give two
    // rectangles: x 1 with width 2, and x 4 with width 1. The image must have 32-bit pixels, since
    // rows are read as QRgb.
    std::vector<QRect> rects;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        int x = 0;
        while (x < image.width()) {
            while (x < image.width() && qAlpha(line[x]) < kShapeAlpha) ++x;
            const int from = x;
            while (x < image.width() && qAlpha(line[x]) >= kShapeAlpha) ++x;
            // The run is empty when the transparent pixels reach the end of the row.
            if (x > from) rects.emplace_back(from, y, x - from, 1);
        }
    }
    // setRects needs rectangles sorted by y, then x, without overlap. The scan order yields just
    // that, so keep it if the loops change.
    QRegion region;
    region.setRects(rects.data(), static_cast<int>(rects.size()));
    return region;
}

}  // namespace

SHostWnd::SHostWnd(const QString& layoutName) : QWidget(nullptr), layoutName_(layoutName) {
    setFont(SUiDef::Instance().DefaultFont());
    SMessageLoop::RegisterHost(this);
}

SHostWnd::~SHostWnd() {
    // The subscribed callback captures this, so it must not outlive the window. Token 0 means
    // Create never subscribed.
    if (compositorToken_) CompositorWatch::Instance().Unsubscribe(compositorToken_);
    SMessageLoop::UnregisterHost(this);
    for (auto& [id, t] : timers_) t->stop();
}

// Returns false for an unknown name or a value that does not parse; Create then logs the attribute
// and carries on with the rest.
bool SHostWnd::ApplyRootAttribute(const QString& name, const QString& value) {
    if (name == QLatin1String("width") || name == QLatin1String("height")) {
        auto v = kitattr::ParseInt(value);
        if (!v || *v < -1) return false;
        const bool w = name == QLatin1String("width");
        // -1 only records that this side follows the content; Create does the fitting once the
        // tree exists. With width 400 and height -1, the width is set now and the height later.
        if (*v == -1) (w ? fitWidth_ : fitHeight_) = true;
        else if (w) resize(*v, height());
        else resize(width(), *v);
        return true;
    }
    if (name == QLatin1String("title")) {
        // The untranslated title is kept so that a language change can translate it again.
        titleRaw_ = kitattr::ResolveString(value);
        setWindowTitle(STranslatorMgr::Instance().Tr(titleRaw_, trCtx_));
        return true;
    }
    if (name == QLatin1String("margin")) {
        auto m = kitattr::ParseMargins(value);
        if (!m) return false;
        margin_ = *m;
        return true;
    }
    if (name == QLatin1String("translucent")) {
        translucent_ = value != QLatin1String("0");
        return true;
    }
    if (name == QLatin1String("minSize")) {
        auto v = kitattr::ParseInts(value, 2, 2);
        if (!v) return false;
        setMinimumSize((*v)[0], (*v)[1]);
        return true;
    }
    if (name == QLatin1String("toolWindow")) {
        if (value != QLatin1String("0")) setWindowFlag(Qt::Tool, true);
        return true;
    }
    if (name == QLatin1String("noActivate")) {
        if (value != QLatin1String("0")) {
            setAttribute(Qt::WA_ShowWithoutActivating);
            setWindowFlag(Qt::WindowDoesNotAcceptFocus, true);
        }
        return true;
    }
    if (name == QLatin1String("trCtx")) {
        trCtx_ = value;
        return true;
    }
    if (name == QLatin1String("bigIcon") || name == QLatin1String("smallIcon")) {
        // "ICON_LOGO:32": the icon resource; the window gets every size it comes in, so a
        // task bar, a switcher and a large-icon view each find a sharp one. Else an image of
        // that name.
        const QString imageName = value.section(QLatin1Char(':'), 0, 0);
        QIcon icon;
        // "ICON_LOGO:32" searches for ICON_LOGO_*.png; the number after the colon is not used to
        // pick a size.
        const QDir icons(QStringLiteral(":/icon"), QStringLiteral("%1_*.png").arg(imageName));
        for (const QString& file : icons.entryList(QDir::Files)) icon.addFile(icons.filePath(file));
        if (icon.availableSizes().isEmpty()) {
            const QPixmap pm = kitres::LoadImage(imageName);
            if (!pm.isNull()) icon = QIcon(pm);
        }
        if (!icon.isNull() && !icon.availableSizes().isEmpty()) setWindowIcon(icon);
        // A missing icon still counts as a known attribute, so the window simply keeps the icon it
        // had.
        return true;
    }
    // Accepted, no behaviour of their own here.
    static const QStringList known{QStringLiteral("name"), QStringLiteral("appWnd"),
                                   QStringLiteral("resizable"), QStringLiteral("wndType")};
    // Listing these names here keeps Create from logging them as bad attributes.
    return known.contains(name);
}

bool SHostWnd::Create(QWidget* owner) {
    // A second call keeps the existing tree and ignores the owner passed to it.
    if (root_) return true;
    const auto [type, name] = kitres::SplitResName(layoutName_, QStringLiteral("LAYOUT"));
    QDomDocument doc;
    if (!kitres::LoadXml(type, name, doc)) return false;
    const QDomElement soui = doc.documentElement();
    const QDomElement rootEl = soui.firstChildElement(QStringLiteral("root"));
    if (soui.tagName() != QLatin1String("SOUI") || rootEl.isNull()) {
        DIAG_WARN("layout %s has no SOUI/root element", qUtf8Printable(layoutName_));
        return false;
    }
    Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint;
    if (owner) flags |= Qt::Dialog;
    // This replaces the window flags as a whole, so it has to come before the attributes:
    // toolWindow and noActivate add their flags to these.
    setParent(owner, flags);
    // Read ahead of the loop because the title is translated as soon as it is met, and the
    // attribute map promises no order.
    trCtx_ = soui.attribute(QStringLiteral("trCtx"));
    const QDomNamedNodeMap attrs = soui.attributes();
    for (int i = 0; i < attrs.count(); ++i) {
        const QDomAttr a = attrs.item(i).toAttr();
        if (!ApplyRootAttribute(a.name(), a.value()))
            DIAG_WARN("%s: bad window attribute %s=\"%s\"; ignored", qUtf8Printable(layoutName_),
                      qUtf8Printable(a.name()), qUtf8Printable(a.value()));
    }
    if (translucent_) setAttribute(Qt::WA_TranslucentBackground);
    root_ = new SWindow(this);
    root_->SetTag(QStringLiteral("root"));
    root_->InitFromXml(rootEl);
    root_->setGeometry(rect());
    root_->show();
    root_->UpdateLayout();
    // Fitting needs the finished tree, since the size comes from the root's content.
    if (fitWidth_ || fitHeight_) FitToContent();
    if (translucent_) {
        CompositorWatch& watch = CompositorWatch::Instance();
        compositorToken_ = watch.Subscribe([this](bool active) { ApplyCompositing(active); });
        // The current state is applied here directly; the callback serves later changes.
        ApplyCompositing(watch.IsActive());
    }
    return true;
}

void SHostWnd::ApplyCompositing(bool composited) {
    // Stored before UpdateShape, which reads it to choose between no mask and a computed one.
    composited_ = composited;
    // The root's skin of a window with a margin is the shadow around its body.
    if (root_ && !margin_.isNull()) root_->ShowSkin(composited);
    UpdateShape();
}

void SHostWnd::UpdateShape() {
    // A composited or opaque window needs no mask, so one left from a time without a compositor is
    // removed.
    if (!root_ || !translucent_ || composited_) {
        if (!mask().isEmpty()) clearMask();
        return;
    }
    // Worked out when shown: rendering a hidden window delivers its pending resize first,
    // which would come back here.
    if (!isVisible() || inShapeUpdate_ || width() <= 0 || height() <= 0) return;
    // Layout and rendering can resize widgets and so lead back here; the flag makes such an inner
    // call return at once.
    inShapeUpdate_ = true;
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and areas no control paints must read as transparent in
    // the alpha test.
    image.fill(Qt::transparent);
    root_->UpdateLayout();
    root_->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const QRegion shape = OpaqueRegion(image);
    // A window that draws nothing keeps its whole shape rather than none (an empty mask is
    // no mask).
    if (shape.isEmpty()) clearMask();
    else setMask(shape);
    inShapeUpdate_ = false;
}

// UpdateShape does nothing while the window is hidden, so the mask is worked out here.
void SHostWnd::showEvent(QShowEvent*) { UpdateShape(); }

SWindow* SHostWnd::FindChildByName(const QString& name) const {
    if (!root_) return nullptr;
    if (root_->GetName() == name) return root_;
    return root_->FindChildByName(name);
}

uint64_t SHostWnd::HostId() const { return SMessageLoop::HostIdOf(const_cast<SHostWnd*>(this)); }

SWindow* SHostWnd::FindChildByID(int id) const { return root_ ? root_->FindChildByID(id) : nullptr; }

bool SHostWnd::OnEvent(KitEvent& evt) { return handler_ ? handler_(evt) : false; }

void SHostWnd::OnCommand(int, int) {}

bool SHostWnd::OnTimer(int) { return false; }

void SHostWnd::OnClose() { DestroyWindow(); }

bool SHostWnd::OnMessage(KitMessage& msg) {
    switch (msg.message) {
    case kMsgClose:
        OnClose();
        return true;
    case kMsgInitDialog:
        // DoModal sends this message on every run, yet OnInit must run once. The flag is set
        // before the call, so an init message sent from within OnInit does not start it again.
        if (!initDone_) {
            initDone_ = true;
            OnInit();
        }
        return true;
    case kMsgSetLanguage:
        // Texts are translated first and the window fitted last, because the new texts can change
        // the content's size.
        if (root_) root_->Retranslate();
        if (!titleRaw_.isEmpty()) setWindowTitle(STranslatorMgr::Instance().Tr(titleRaw_, trCtx_));
        FitToContent();
        return true;
    case kMsgCommand:
        // The low 16 bits carry the id and the next 16 the code: 0x00020001 gives id 1 and code 2.
        OnCommand(static_cast<int>(msg.wParam & 0xFFFF), static_cast<int>((msg.wParam >> 16) & 0xFFFF));
        return true;
    case kMsgTimer:
        return OnTimer(static_cast<int>(msg.wParam));
    default:
        return false;
    }
}

void SHostWnd::SetTimer(int id, int ms) {
    if (destroyed_) return;
    // The map entry starts as null and gets its QTimer on first use. Later calls reuse that timer,
    // and start on a running one restarts it with the new interval.
    QTimer*& t = timers_[id];
    if (!t) {
        t = new QTimer(this);
        QObject::connect(t, &QTimer::timeout, this, [this, id] {
            if (destroyed_) return;
            // Timer ticks go straight to OnMessage and do not pass the message filters.
            KitMessage msg{this, kMsgTimer, static_cast<uint64_t>(id), 0};
            OnMessage(msg);
        });
    }
    t->start(std::max(0, ms));
}

void SHostWnd::KillTimer(int id) {
    auto it = timers_.find(id);
    // The stopped timer stays in the map for reuse, which is why HasTimer asks whether it is
    // active.
    if (it != timers_.end()) it->second->stop();
}

bool SHostWnd::HasTimer(int id) const {
    auto it = timers_.find(id);
    return it != timers_.end() && it->second->isActive();
}

void SHostWnd::SendSetLanguage() { SendKitMessage(kMsgSetLanguage); }

bool SHostWnd::SendKitMessage(uint32_t message, uint64_t wParam, int64_t lParam) {
    KitMessage msg{this, message, wParam, lParam};
    // True means that a filter consumed the message, in which case OnMessage does not see it.
    if (SMessageLoop::Instance().PreTranslate(msg)) return true;
    return OnMessage(msg);
}

void SHostWnd::PostClose() { SMessageLoop::Instance().PostMessage(this, kMsgClose); }

void SHostWnd::AnimateHide(int ms) {
    if (!isVisible() || ms <= 0 || QGuiApplication::platformName() == QLatin1String("offscreen")) {
        hide();
        return;
    }
    // Collapse toward the centre.
    const QRect from = geometry();
    // A window of 200 by 100 at the origin shrinks to a single pixel at (99, 49), as QRect::center
    // rounds down.
    const QRect to(from.center(), QSize(1, 1));
    QPropertyAnimation anim(this, "geometry");
    anim.setDuration(ms);
    anim.setStartValue(from);
    anim.setEndValue(to);
    QEventLoop loop;
    QObject::connect(&anim, &QPropertyAnimation::finished, &loop, &QEventLoop::quit);
    anim.start();
    // Blocks until the animation ends, which also keeps the local anim and loop alive. User input
    // waits meanwhile, so a click cannot act on the shrinking window.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    hide();
    // Restored only after hiding, so the next show has the full size and the jump back is not
    // seen.
    setGeometry(from);
}

void SHostWnd::DestroyWindow() {
    if (destroyed_) return;
    // Set first, so that a nested call returns and timers can no longer start or deliver. The C++
    // object itself is not deleted here.
    destroyed_ = true;
    for (auto& [id, t] : timers_) t->stop();
    hide();
    if (root_) {
        root_->hide();
        // Deletion is deferred because the call may come from a control inside this very tree.
        // Clearing root_ at once makes lookups return null from now on.
        root_->deleteLater();
        root_ = nullptr;
    }
    if (onDestroyed_) {
        // Moved to a local so that it runs at most once and stays alive even if a new handler is
        // set during the call.
        auto handler = std::move(onDestroyed_);
        handler();
    }
}

void SHostWnd::SendInitDialog() { SendKitMessage(kMsgInitDialog); }

void SHostWnd::FitToContent() {
    // Only the sides marked with -1 change: a 400 by 300 window with just fitWidth_ and content of
    // 250 by 180 becomes 250 by 300.
    if (!root_ || (!fitWidth_ && !fitHeight_)) return;
    const QSize content = root_->ContentSize();
    resize(fitWidth_ ? content.width() : width(), fitHeight_ ? content.height() : height());
}

void SHostWnd::closeEvent(QCloseEvent* e) {
    // The window decides itself what a close request does.
    e->ignore();
    // A handler may run its own event loop, for instance to ask the user; a second close request
    // arriving then is dropped.
    if (inClose_ || destroyed_) return;
    inClose_ = true;
    KitMessage msg{this, kMsgClose, 0, 0};
    if (!SMessageLoop::Instance().PreTranslate(msg)) OnMessage(msg);
    inClose_ = false;
}

void SHostWnd::paintEvent(QPaintEvent*) {
    // A translucent window leaves its background unpainted so that the desktop shows through.
    if (translucent_) return;
    QPainter p(this);
    p.fillRect(rect(), palette().window());
}

void SHostWnd::resizeEvent(QResizeEvent*) {
    if (root_) root_->setGeometry(rect());
    // A mask made for the old size would cut off or miss parts of the new one.
    UpdateShape();
}


// ---- modal dialog --------------------------------------------------------------------------

SHostDialog::SHostDialog(const QString& layoutName) : SHostWnd(layoutName) {}

int SHostDialog::DoModal(QWidget* owner) {
    if (!owner) owner = QApplication::activeWindow();
    if (owner == this) owner = nullptr;
    // The owner's own window first, even while it is hidden: the dialog's window then names
    // it as the window it belongs to (WM_TRANSIENT_FOR) and the desktop keeps it above it.
    if (owner) owner->winId();
    // Creation comes before the owner is disabled, so a failure leaves the owner as it was.
    if (!IsCreated() && !Create(owner)) return -1;
    // A dialog that is run again may get another owner. setParent resets the window flags, so the
    // present ones are handed back.
    if (owner && parentWidget() != owner) setParent(owner, windowFlags() | Qt::Dialog);
    // The owner may be deleted while the nested loop runs; the guard is then null and nothing is
    // enabled.
    QPointer<QWidget> ownerGuard(owner);
    // An owner that was already disabled, say by another dialog, has to stay so afterwards.
    const bool ownerWasEnabled = owner && owner->isEnabled();
    if (owner) owner->setEnabled(false);
    // Keep the dialog itself usable while its owner is disabled.
    setEnabled(true);
    ended_ = false;
    code_ = 0;
    SendInitDialog();
    // OnInit may already have called EndDialog. The dialog is then never shown and its code is
    // returned directly.
    if (!ended_) {
        // An 800 by 600 owner at (100, 100) has its centre at (499, 399); a 300 by 200 dialog
        // subtracts (149, 99) and lands at (350, 300).
        if (owner) move(owner->geometry().center() - rect().center());
        show();
        raise();
        activateWindow();
        QEventLoop loop;
        loop_ = &loop;
        running_ = true;
        loop.exec(QEventLoop::DialogExec);
        running_ = false;
        // The loop lives on this stack frame, so the pointer must not remain once exec has
        // returned.
        loop_ = nullptr;
    }
    hide();
    if (ownerGuard && ownerWasEnabled) ownerGuard->setEnabled(true);
    return code_;
}

void SHostDialog::EndDialog(int code) {
    // Also works with no loop running, as from OnInit. If called again before DoModal returns, the
    // later code wins.
    code_ = code;
    ended_ = true;
    if (loop_) loop_->quit();
}

bool SHostDialog::OnEvent(KitEvent& evt) {
    // The handler set on the window comes first: by returning true for id 1 it can keep the dialog
    // open, for instance when input is not valid.
    if (SHostWnd::OnEvent(evt)) return true;
    if (evt.type != KitEventType::Command) return false;
    if (evt.id == kIdOk) {
        EndDialog(kIdOk);
        return true;
    }
    if (evt.id == kIdCancel || evt.name == QLatin1String("btn_close")) {
        EndDialog(kIdCancel);
        return true;
    }
    return false;
}

// Ends the run but does not destroy the window, so DoModal can be called again on the same object.
void SHostDialog::OnClose() { EndDialog(kIdCancel); }

SWindow* SHostDialog::DefaultButton() const {
    if (!Root()) return nullptr;
    // Not findChildren<SWindow*>: without Q_OBJECT it would answer every widget.
    for (QWidget* child : Root()->findChildren<QWidget*>())
        if (auto* w = dynamic_cast<SWindow*>(child); w && w->GetID() == kIdOk && w->IsClass(QStringLiteral("button")) && w->isVisibleTo(this) && w->isEnabled())
            return w;
    return nullptr;
}

void SHostDialog::keyPressEvent(QKeyEvent* e) {
    const int key = e->key();
    // The keypad modifier is not in this list, so Enter on the numeric keypad counts as plain.
    const bool plain = !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier));
    if (plain && key == Qt::Key_Escape) {
        e->accept();
        close();  // the same request as the window's close button
        return;
    }
    if (plain && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        e->accept();
        // Holding Enter presses the button once; the repeats are swallowed.
        if (e->isAutoRepeat()) return;
        if (SWindow* b = DefaultButton()) b->OnClick();
        return;
    }
    SHostWnd::keyPressEvent(e);
}
