#pragma once
// The main window's notification-area (tray) icon: Qt's system tray icon, which speaks
// StatusNotifierItem where the desktop offers it and XEmbed otherwise. Its mouse input goes
// to the owner as the tray callback message (kMsgTrayNotify) with a mouse message in lParam.

#include <QObject>
#include <QString>
#include <memory>

class QIcon;
class QSystemTrayIcon;
class SHostWnd;

inline constexpr uint32_t kMsgTrayNotify = 0x084D;  // WM_USER + 1101
inline constexpr uint32_t kTrayIconId = 100;
// Mouse messages carried in lParam.
inline constexpr int64_t kTrayLButtonDown = 0x0201;
inline constexpr int64_t kTrayLButtonDblClk = 0x0203;
inline constexpr int64_t kTrayRButtonDown = 0x0204;
inline constexpr int64_t kTrayMButtonDown = 0x0207;

class SShellNotifyIcon : public QObject {
public:
    SShellNotifyIcon();
    ~SShellNotifyIcon() override;

    // Adds the icon for `owner`; false when the desktop has no notification area.
    bool Create(SHostWnd* owner, const QIcon& icon, const QString& tip);
    void Delete();
    bool IsShown() const;
    QSystemTrayIcon* Native() const { return icon_.get(); }

private:
    std::unique_ptr<QSystemTrayIcon> icon_;
};
