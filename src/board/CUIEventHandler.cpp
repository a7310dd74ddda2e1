#include "CUIEventHandler.h"

#include <QCursor>

#include "board/CRuvoButton.h"
#include "board/EffectWaves.h"
#include "board/MoodCatalogue.h"
#include "kit/Controls.h"
#include "kit/HostWnd.h"
#include "kit/Menu.h"
#include "kit/MessageBox.h"
#include "kit/MessageLoop.h"
#include "kit/Toolkit.h"
#include "platform/DiagLog.h"
#include "platform/Tick.h"
#include "shell/AppDownloadTarget.h"
#include "shell/MoodApp.h"
#include "ui/CMainDlg.h"
#include "ui/CTipWnd.h"
#include "ui/WindowStacking.h"

namespace {

constexpr char kSrc[] = "board\\UIEventHandler";
constexpr uint32_t kVkSpace = 0x20;

// The main window a tray command acts on, while it still exists.
SHostWnd* LiveMainDialog(const MoodApp& app) {
    SHostWnd* host = app.mainDialog;
    host = SMessageLoop::LiveHost(host);
    return host && !host->IsDestroyed() ? host : nullptr;
}

}  // namespace

CUIEventHandler::CUIEventHandler(MoodApp& app, const QString& layoutName)
    : app_(app), layoutName_(layoutName), maxNameLength_(app.language != 0 ? 21 : 5), tick_(&platform::TickCount) {}

CUIEventHandler::~CUIEventHandler() {
    // A window torn down without its close sequence (tests, a failed start) leaves no filter.
    if (filterInstalled_) SMessageLoop::Instance().RemoveMessageFilter(this);
}

void CUIEventHandler::OnInit(SHostWnd* host) {
    host_ = host;
    mainWnd_ = host->FindChildByName(QStringLiteral("main_wnd"));
    ApplyDeviceModel();

    MoodSettings& s = app_.settings;
    moodWnd_ = host->FindChildByName(QStringLiteral("moodwnd"));
    if (moodWnd_) {
        tabCtrl_ = moodWnd_->FindChildByName2<STabCtrl>(QStringLiteral("moodwndtab"));
        LoadItemLayout();
        progress_ = moodWnd_->FindChildByName2<SProgress>(QStringLiteral("progress_mood_play"));
        // An effect started under an earlier main window is still being followed.
        if (progress_ && s.playLengthMs != 0) {
            const uint32_t elapsed = tick_() - s.playStartTick;
            if (elapsed < s.playLengthMs) {
                progress_->SetRange(0, static_cast<int>(s.playLengthMs));
                progress_->SetValue(static_cast<int>(elapsed));
                host_->SetTimer(kProgressTimer, kProgressPeriodMs);
            } else {
                progress_->SetValue(0);
                s.playLengthMs = 0;
                s.playStartTick = 0;
            }
        }
        // The stored state, without a change event.
        if (SWindow* check = host->FindChildByName(QStringLiteral("chk_enable_hotkey"))) {
            if (s.HotKeysEnabled()) check->ModifyState(kStateChecked, 0);
            else check->ModifyState(0, kStateChecked);
        }
        SMessageLoop::Instance().AddMessageFilter(this);
        filterInstalled_ = true;
        if (s.HotKeysEnabled()) s.RegisterAllHotKeys();
    }
    if (auto* slider = host->FindChildByName2<SProgress>(QStringLiteral("slider_mood_volume")))
        slider->SetValue(s.Volume());
}

bool CUIEventHandler::IsInsideWindow(const SWindow* sender) const {
    if (!host_ || !sender || !host_->Root()) return false;
    return sender == host_->Root() || host_->Root()->isAncestorOf(sender);
}

bool CUIEventHandler::OnEvent(KitEvent& evt) {
    if (!IsInsideWindow(evt.sender)) return false;
    MoodSettings& s = app_.settings;
    switch (evt.type) {
    case KitEventType::Command:
        if (IsMoodId(evt.id)) {
            PlayMood(evt.id);
            return true;
        }
        if (evt.id == kAddMoodButtonId) {
            AddMoodFile();
            return true;
        }
        if (evt.id == kIdStop) {
            StopPlayback();
            return true;
        }
        if (evt.id == kIdLanguageMenu) {
            SMenu menu;
            if (menu.LoadMenu(QStringLiteral("smenu:menu_main"))) menu.TrackPopupMenu(QCursor::pos(), host_, 100);
            return true;
        }
        return false;
    case KitEventType::StateChanged: {
        if (evt.id != kIdHotKeySwitch && evt.id != kIdRemoteSwitch) return false;
        if (((evt.oldState ^ evt.newState) & kStateChecked) == 0) return true;
        const bool on = (evt.newState & kStateChecked) != 0;
        if (evt.id == kIdHotKeySwitch) s.SetHotKeysEnabled(on ? 1 : 0);
        else app_.parameterController.SendRemoteSwitch(on);  // the card's answer changes nothing here
        return true;
    }
    case KitEventType::SliderPos:
        if (evt.id != kIdVolume) return false;
        s.SetVolume(evt.value);
        return true;
    default:
        return false;
    }
}

void CUIEventHandler::OnCommand(int id, int code) {
    if (code != 0) return;
    switch (id) {
    case kCmdShowWindow:
        if (SHostWnd* main = LiveMainDialog(app_)) winstack::ShowNormal(main, false);
        return;
    case kCmdExit:
        if (SHostWnd* main = LiveMainDialog(app_)) main->PostClose();
        return;
    case kCmdRestart1:
    case kCmdRestart2:
        app_.restartRequested = 1;
        if (host_) host_->PostClose();
        return;
    case kCmdChinese:
    case kCmdEnglish:
        SwitchLanguage(id);
        return;
    case kCmdEditHotKey:
        EditHotKey(contextId_);
        return;
    case kCmdDeleteHotKey:
        DeleteHotKey(contextId_);
        return;
    case kCmdRename:
        RenameMood();
        return;
    case kCmdDeleteFile:
        DeleteMood();
        return;
    default:
        if (id >= kCmdKeyA && id <= kCmdKeyC) LoadIntoDevice(id - kCmdKeyA + 1);
        return;
    }
}

bool CUIEventHandler::OnTimer(int id) {
    if (id == kRaiseTimer) {
        if (host_) {
            host_->KillTimer(kRaiseTimer);
            winstack::SetKeepAbove(host_, false);
        }
        return true;
    }
    if (id != kProgressTimer || !progress_) return false;
    MoodSettings& s = app_.settings;
    int minValue = 0, maxValue = 0;
    progress_->GetRange(&minValue, &maxValue);
    if (s.playLengthMs != 0) {
        const uint32_t elapsed = tick_() - s.playStartTick;
        if (elapsed < s.playLengthMs) {
            progress_->SetRange(0, static_cast<int>(s.playLengthMs));
            progress_->SetValue(static_cast<int>(elapsed));
            return true;
        }
        if (progress_->GetValue() != maxValue) {
            progress_->SetValue(maxValue);
            s.playLengthMs = 0;
            s.playStartTick = 0;
            return true;
        }
    } else if (progress_->GetValue() != maxValue) {
        progress_->SetValue(maxValue);
        return true;
    }
    // Full for one tick; now empty, stopped and unmarked.
    progress_->SetValue(0);
    if (host_) host_->KillTimer(kProgressTimer);
    if (highlighted_) highlighted_->SetMarked(0);
    return true;
}

void CUIEventHandler::OnClosing() {
    MoodSettings& s = app_.settings;
    if (moodWnd_ && filterInstalled_) {
        SMessageLoop::Instance().RemoveMessageFilter(this);
        filterInstalled_ = false;
        if (s.HotKeysEnabled()) s.UnregisterAllHotKeys();
    }
    if (host_ && host_ == LiveMainDialog(app_)) CTipWnd::HideTip();
    // A restart keeps the instance: the next window belongs to this same process.
    if (app_.instanceMutex && app_.instanceMutex->IsHeld() && !app_.restartRequested) {
        app_.instanceMutex->Release();
        app_.instanceMutex.reset();
    }
}

bool CUIEventHandler::PreTranslateMessage(KitMessage& msg) {
    if (msg.message == kMsgHotKey) {
        const uint32_t id = static_cast<uint32_t>(msg.wParam & 0xFFFF);
        if (!IsMoodId(id)) return false;
        PlayMood(static_cast<int32_t>(id));
        return true;
    }
    // Space stops playback in the main window; in a dialog it stays the dialog's key.
    if (msg.message == kMsgKeyDown && msg.wParam == kVkSpace && app_.settings.HotKeysEnabled() && host_ &&
        msg.window == host_) {
        app_.settings.StopPlayback();
        return true;
    }
    return false;
}

void CUIEventHandler::ApplyDeviceModel() {
    if (!mainWnd_) return;
    mainWnd_->ApplyAttribute(QStringLiteral("skin"), app_.deviceModel == ModelStandard ? QStringLiteral("image_bg_bg_png")
                                                                                       : QStringLiteral("image_pro_bg"));
}

void CUIEventHandler::ShowTipAtMood(int32_t id, const QString& text, int ms) {
    if (text.isEmpty()) return;
    QPoint anchor = QCursor::pos();
    if (host_) {
        if (SWindow* control = host_->FindChildByID(id)) {
            const QPoint topLeft = control->mapTo(host_, QPoint(0, 0));
            const int left = topLeft.x(), right = topLeft.x() + control->width();
            anchor = host_->mapToGlobal(QPoint((left + right) / 2, topLeft.y()));
        }
    }
    CTipWnd::ShowTip(anchor.x(), anchor.y(), text, ms);
}

void CUIEventHandler::Unmark() {
    if (!highlighted_) return;
    highlighted_->SetMarked(0);
    highlighted_ = nullptr;
}

bool CUIEventHandler::PlayMood(int32_t id) {
    if (highlighted_) highlighted_->SetMarked(0);
    MoodSettings& s = app_.settings;
    const MoodRecord record = LookupMood(id, s.CustomEffects());
    const bool started = s.PlayEffect(record);
    if (started && host_) host_->SetTimer(kProgressTimer, kProgressPeriodMs);
    current_ = record;
    highlighted_ = host_ ? host_->FindChildByID2<CRuvoButton>(id) : nullptr;
    if (highlighted_) highlighted_->SetMarked(1);
    return started;
}

void CUIEventHandler::StopPlayback() { app_.settings.StopPlayback(); }

QPoint CUIEventHandler::ToScreen(const QPoint& clientPoint) const {
    return host_ ? host_->mapToGlobal(clientPoint) : clientPoint;
}

void CUIEventHandler::ShowMoodMenu(int32_t id, const QPoint& clientPoint) {
    contextId_ = deviceContextId_ = id;
    const QPoint screen = ToScreen(clientPoint);
    if (IsMoodId(id)) {
        MoodSettings& s = app_.settings;
        const MoodRecord record = LookupMood(id, s.CustomEffects());
        const bool standard = app_.deviceModel == ModelStandard;
        const bool custom = record.kind == kMoodCustom;
        SMenu menu;
        bool loaded = false;
        if (s.GetHotKey(id) != 0) {
            loaded = menu.LoadMenu(standard ? QStringLiteral("smenu:menu_mood_hotkey2")
                                            : QStringLiteral("smenu:menu_mood_hotkey2_pro"));
            if (loaded && custom) {
                menu.InsertItem(3, kCmdRename, QStringLiteral("重命名"));
                menu.InsertItem(4, kCmdDeleteFile, QStringLiteral("删除文件"));
            }
        } else {
            loaded = menu.LoadMenu(standard ? QStringLiteral("smenu:menu_mood_hotkey")
                                            : QStringLiteral("smenu:menu_mood_hotkey_pro"));
            if (loaded && custom) {
                menu.InsertItem(2, kCmdRename, QStringLiteral("重命名"));
                menu.InsertItem(3, kCmdDeleteFile, QStringLiteral("删除文件"));
            }
        }
        // The chosen command reaches OnCommand before this returns, while contextId is set.
        if (loaded) menu.TrackPopupMenu(screen, host_, 100);
    }
    contextId_ = 0;
}

void CUIEventHandler::LoadIntoDevice(int key) {
    // "未连接设备" and "未找到声音资源" are told there, before any window.
    ::LoadIntoDevice(AppDownloadTarget(app_), LookupMood(deviceContextId_, app_.settings.CustomEffects()), key, host_);
}

void CUIEventHandler::SwitchLanguage(int commandId) {
    app_.language = commandId - kCmdChinese;
    if (!InstallLanguage(app_.language)) {
        DIAG_WARN(kSrc, "no translator for language %d", app_.language);
        return;
    }
    if (host_) host_->SendSetLanguage();
}

void CUIEventHandler::EditHotKey(int32_t id) {
    DIAG_INFO(kSrc, "set hotkey of %d: the hotkey dialog is not part of this build", id);
}

void CUIEventHandler::DeleteHotKey(int32_t id) {
    DIAG_INFO(kSrc, "delete hotkey of %d: not part of this build", id);
}

void CUIEventHandler::AddMoodFile() { DIAG_INFO(kSrc, "add custom effect: not part of this build"); }

void CUIEventHandler::RenameMood() { DIAG_INFO(kSrc, "rename %d: not part of this build", contextId_); }

void CUIEventHandler::DeleteMood() { DIAG_INFO(kSrc, "delete %d: not part of this build", contextId_); }
