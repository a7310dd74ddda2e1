#pragma once
// The main window's host: the top-level window built from the main layout, its tray icon
// and its controller. Window housekeeping stays here; everything else goes to the
// controller.

#include <QString>

#include "SShellNotifyIcon.h"
#include "board/CUIEventHandler.h"
#include "kit/HostWnd.h"

struct BoardContext;

class CMainDlg : public SHostWnd {
public:
    static constexpr int kCloseAnimationMs = 200;

    CMainDlg(BoardContext& app, const QString& layoutName);
    ~CMainDlg() override;

    CUIEventHandler& Controller() { return controller_; }
    SShellNotifyIcon& TrayIcon() { return trayIcon_; }
    // Whether the tray icon could be added (the desktop has a notification area).
    bool HasTrayIcon() const { return trayIcon_.IsShown(); }

    // The close sequence: the controller's closing step, the collapse, destruction.
    void CloseSequence();
    // A left press on the tray icon: shows and raises a hidden or minimised window, hides a
    // visible one.
    void ToggleFromTray();
    // A right press: the tray menu at the pointer.
    void ShowTrayMenu();
    // A second start asked for the window: shown, raised and activated.
    void ShowAndActivate();

    void OnInit() override;
    bool OnEvent(KitEvent& evt) override;
    void OnCommand(int id, int code) override;
    bool OnTimer(int id) override;
    void OnClose() override;
    bool OnMessage(KitMessage& msg) override;

protected:
    // Files dropped from a file manager become custom effects.
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    BoardContext& app_;
    SShellNotifyIcon trayIcon_;
    CUIEventHandler controller_;
    bool closing_ = false;
};
