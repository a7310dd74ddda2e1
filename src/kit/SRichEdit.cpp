/*
 * Wraps a QLineEdit: this element paints the background and the frame, and the child on top edits
 * the text on a transparent ground. Text, length limit, font and colours are handed to the child,
 * which also receives the focus. An event filter on the child repaints the frame when focus
 * changes. The context menu returns the chosen id, and ShowEditMenu carries it out on the child.
 */
#include "SRichEdit.h"

#include <memory>

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>

#include "ControlAttrs.h"
#include "Menu.h"
#include "platform/DiagLog.h"

SRichEdit::SRichEdit() : edit_(new QLineEdit(this)) {
    translate_ = false;  // user text
    edit_->setFrame(false);
    edit_->setAttribute(Qt::WA_TranslucentBackground);
    edit_->setStyleSheet(QStringLiteral("QLineEdit{background:transparent;border:none;}"));
    edit_->setFont(font());
    // Focus given to this element lands on the line edit.
    setFocusProxy(edit_);
    edit_->installEventFilter(this);  // the frame shows where the keyboard is
    // Makes the line edit emit the signal connected below instead of opening its own menu.
    edit_->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(edit_, &QLineEdit::customContextMenuRequested, this,
                     [this](const QPoint& pt) { ShowEditMenu(edit_->mapToGlobal(pt)); });
}

void SRichEdit::ShowEditMenu(const QPoint& screenPos) {
    enum { kCut = 1, kCopy = 2, kPaste = 3, kDelete = 4, kSelectAll = 5 };
    SMenu menu;
    if (!menu.LoadMenu(QStringLiteral("smenu:xml_editmenu"))) {
        DIAG_WARN("no edit menu; using the plain one");
        // The caller owns the menu Qt returns, hence the unique_ptr. Its actions are already wired
        // to the line edit, so no id needs handling afterwards.
        std::unique_ptr<QMenu> plain(edit_->createStandardContextMenu());
        plain->exec(screenPos);
        return;
    }
    const bool writable = !edit_->isReadOnly();
    const bool selected = edit_->hasSelectedText();
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    // Cut and delete change the text, so they need a writable field as well as a selection; copy
    // needs just the selection.
    menu.EnableItem(kCut, writable && selected);
    menu.EnableItem(kCopy, selected);
    menu.EnableItem(kPaste, writable && clip && clip->hasText());
    menu.EnableItem(kDelete, writable && selected);
    menu.EnableItem(kSelectAll, !edit_->text().isEmpty());
    // No owner: the ids must not reach the window as commands (1 is OK there).
    QPointer<QLineEdit> edit(edit_);
    const int id = menu.TrackPopupMenu(screenPos, nullptr);
    // The field can be destroyed while the menu is open. The QPointer is then null, and from here
    // on the code uses this local pointer and no member.
    if (!edit) return;
    switch (id) {
    case kCut: edit->cut(); break;
    case kCopy: edit->copy(); break;
    case kPaste: edit->paste(); break;
    case kDelete:
        // Without a selection del() would remove the character after the cursor, so the selection
        // is checked again after the menu closes.
        if (edit->hasSelectedText()) edit->del();
        break;
    case kSelectAll: edit->selectAll(); break;
    default: break;
    }
}

AttrResult SRichEdit::OnAttribute(const QString& name, const QString& value) {
    // Accepted without effect, so markup that carries it is not reported as bad.
    if (name == QLatin1String("multiLines")) return AttrResult::Ok;  // one line only
    if (name == QLatin1String("maxBuf")) {
        int n = 0;
        auto r = IntAttr(value, n);
        // A value that does not parse leaves the present limit alone.
        if (r == AttrResult::Ok) SetMaxLength(n);
        return r;
    }
    if (name == QLatin1String("text")) {
        SetText(value);
        return AttrResult::Ok;
    }
    if (name == QLatin1String("colorSelBkgnd") || name == QLatin1String("colorSelText")) {
        auto c = kitattr::ParseColor(value);
        if (!c) return AttrResult::Bad;
        SetEditColor(name == QLatin1String("colorSelBkgnd") ? QPalette::Highlight : QPalette::HighlightedText, *c);
        return AttrResult::Ok;
    }
    // The base goes first because the lines below copy the font and the text colour from this
    // element to the line edit, and they must read the new values.
    const AttrResult r = SWindow::OnAttribute(name, value);
    if (name == QLatin1String("font")) edit_->setFont(font());
    // The caret is drawn in the text colour.
    if (name == QLatin1String("colorText") && colorText_) SetEditColor(QPalette::Text, *colorText_);
    return r;
}

void SRichEdit::SetEditColor(QPalette::ColorRole role, const QColor& color) {
    QPalette pal = edit_->palette();
    // The inactive group is set too, so the colours stay when the window loses activation. The
    // disabled group keeps its own.
    for (auto group : {QPalette::Active, QPalette::Inactive}) pal.setColor(group, role, color);
    edit_->setPalette(pal);
}

void SRichEdit::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (colorBkgnd_) p.fillRect(rect(), *colorBkgnd_);
    int state = 0;
    // Disabled wins over focus, and focus over hover. The focus is asked of the line edit, where
    // the keyboard input goes.
    if (!isEnabled()) state = 3;
    else if (edit_->hasFocus()) state = 2;
    else if (state_ & kStateHover) state = 1;
    DrawSkin(p, skin_, rect(), state);
}

bool SRichEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) update();
    return SWindow::eventFilter(watched, event);
}

void SRichEdit::resizeEvent(QResizeEvent* e) {
    // The line edit stays inside the inset, which leaves the frame around it visible.
    edit_->setGeometry(rect().marginsRemoved(inset_));
    SWindow::resizeEvent(e);
}

QString SRichEdit::GetText() const { return edit_->text(); }
void SRichEdit::SetText(const QString& text) {
    // A longer initial text is kept whole; the limit stops further typing only.
    const int limit = edit_->maxLength();
    if (text.size() > limit) edit_->setMaxLength(static_cast<int>(text.size()));
    edit_->setText(text);
    if (text.size() > limit) edit_->setMaxLength(limit);
}
// Any negative count, not just -1, gives 32767, which is QLineEdit's own default.
void SRichEdit::SetMaxLength(int chars) { edit_->setMaxLength(chars < 0 ? 32767 : chars); }
void SRichEdit::SelectAll() { edit_->selectAll(); }
void SRichEdit::FocusEdit() { edit_->setFocus(Qt::OtherFocusReason); }
