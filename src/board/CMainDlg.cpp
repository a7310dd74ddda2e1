/*
 * Splits window, tray and drop events between housekeeping done here and the controller, which
 * gets the commands, timers and events not handled here. OnInit creates the tray icon and
 * publishes the window in the shared context before starting the controller; the destructor
 * withdraws both. The close button and OnClose share one close sequence, whose closing_ flag, once
 * set, stays set and turns later tray and activation requests into no-ops.
 */
#include "CMainDlg.h"

#include <QCursor>
#include <QDropEvent>
#include <QMimeData>
#include <QIcon>
#include <QMetaObject>

#include "board/BoardContext.h"
#include "kit/Menu.h"
#include "kit/Translator.h"
#include "skins/SkinImages.h"
#include "ui/WindowStacking.h"

CMainDlg::CMainDlg(BoardContext& app, const QString& layoutName)
    : SHostWnd(layoutName), app_(app), controller_(app, layoutName) {}

CMainDlg::~CMainDlg() {
    trayIcon_.Delete();
    // A newer main window may already have stored itself here, so the pointer is cleared only
    // while it still names this one.
    if (app_.mainDialog == this) app_.mainDialog = nullptr;
}

void CMainDlg::OnInit() {
    // The tip is the window title as it stands in the layout, not translated.
    const QString tip = titleRaw_.isEmpty() ? windowTitle() : titleRaw_;
    trayIcon_.Create(this, skins::LoadLogoIcon(), tip);
    app_.mainDialog = this;
    setAcceptDrops(true);
    controller_.OnInit(this);
}

void CMainDlg::dragEnterEvent(QDragEnterEvent* e) {
    if (e->mimeData() && CUIEventHandler::OffersUrls(*e->mimeData())) e->acceptProposedAction();
}

void CMainDlg::dragMoveEvent(QDragMoveEvent* e) {
    if (e->mimeData() && CUIEventHandler::OffersUrls(*e->mimeData())) e->acceptProposedAction();
}

void CMainDlg::dropEvent(QDropEvent* e) {
    if (!e->mimeData() || !CUIEventHandler::OffersUrls(*e->mimeData())) return;
    e->acceptProposedAction();
    // Checked and told later: the file manager is not kept waiting for the drop's end.
    controller_.DropFiles(*e->mimeData());
}

bool CMainDlg::OnEvent(KitEvent& evt) {
    if (evt.type == KitEventType::Command) {
        if (evt.name == QLatin1String("btn_close")) {
            CloseSequence();
            return true;
        }
        if (evt.name == QLatin1String("btn_min")) {
            showMinimized();
            return true;
        }
        if (evt.name == QLatin1String("btn_max")) {
            showMaximized();
            return true;
        }
        if (evt.name == QLatin1String("btn_restore")) {
            showNormal();
            return true;
        }
    }
    return controller_.OnEvent(evt);
}

void CMainDlg::OnCommand(int id, int code) { controller_.OnCommand(id, code); }

bool CMainDlg::OnTimer(int id) { return controller_.OnTimer(id); }

void CMainDlg::OnClose() { CloseSequence(); }

bool CMainDlg::OnMessage(KitMessage& msg) {
    if (msg.message == kMsgTrayNotify) {
        if (msg.lParam == kTrayLButtonDown) {
            ToggleFromTray();
        } else if (msg.lParam == kTrayRButtonDown) {
            // After the press has been handled: the menu runs a loop of its own.
            QMetaObject::invokeMethod(this, [this] { ShowTrayMenu(); }, Qt::QueuedConnection);
        }
        return true;  // releases, moves and double clicks do nothing
    }
    return SHostWnd::OnMessage(msg);
}

void CMainDlg::CloseSequence() {
    // The flag is set before the controller's closing step and the animation, so a close request
    // arriving during either returns here instead of running the sequence twice.
    if (closing_ || IsDestroyed()) return;
    closing_ = true;
    controller_.OnClosing();
    AnimateHide(kCloseAnimationMs);
    DestroyWindow();
}

void CMainDlg::ToggleFromTray() {
    if (closing_ || IsDestroyed()) return;
    // Qt still counts a minimised window as visible, so it is tested separately; otherwise a press
    // would hide it instead of restoring it.
    if (isMinimized() || !isVisible()) winstack::ShowNormal(this, true);
    else hide();
}

void CMainDlg::ShowTrayMenu() {
    // The call from OnMessage is queued, so closing may have begun between the press and this
    // point.
    if (closing_ || IsDestroyed()) return;
    SMenu menu;
    if (!menu.LoadMenu(QStringLiteral("smenu:menu_tray"))) return;
    // The settings menu's items, between "显示窗口" and "退出".
    controller_.InsertSettingsMenu(menu, 1);
    if (isVisible()) activateWindow();
    menu.TrackPopupMenu(QCursor::pos(), this, 100);
}

// Unlike ToggleFromTray, this does not hide a window that is already visible.
void CMainDlg::ShowAndActivate() {
    if (closing_ || IsDestroyed()) return;
    winstack::ShowNormal(this, true);
}
