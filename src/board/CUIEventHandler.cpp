/*
 * Carries out what the user does in the main window and its menus: playing, stopping, adding,
 * renaming and deleting effects, editing hot keys and changing settings. Kit events come in
 * through OnEvent, menu commands through OnCommand and timer ticks through OnTimer, which hand
 * over to methods that change the settings, player or sound routing and then refresh what is
 * shown. OnInit must run first, as it finds the child windows and installs the message filter.
 * filterInstalled_ doubles as the sign that the window still lives, so flows that ask for a key,
 * file or name test it afterwards. contextId_ carries the effect a popup menu was opened for to
 * the chosen command.
 */
#include "CUIEventHandler.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <QSaveFile>
#include <QStandardPaths>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "board/AppDownloadTarget.h"
#include "board/BoardContext.h"
#include "board/CMainDlg.h"
#include "board/CustomFileAdder.h"
#include "audio/ZelSource.h"
#include "effects/EffectWaves.h"
#include "HidDevice/DeviceManager/ICommDeviceMgmt.h"
#include "effects/MoodCatalogue.h"
#include "kit/HostWnd.h"
#include "kit/Menu.h"
#include "kit/MessageBox.h"
#include "kit/MessageLoop.h"
#include "kit/Toolkit.h"
#include "kit/Translator.h"
#include "platform/AutostartEntry.h"
#include "platform/DiagLog.h"
#include "platform/TextUtil.h"
#include "platform/Tick.h"
#include "settings/KeyLoads.h"
#include "ui/CRuvoButton.h"
#include "ui/CTipWnd.h"
#include "ui/SDlgInput.h"
#include "ui/SInputHotKeyDlg.h"
#include "ui/WindowStacking.h"

namespace {

// A failed play stays this long unless the next effect starts first.
constexpr int kFailureTipMs = 5000;
// Marks the bubble that shows a failed play.
constexpr char kFailureTip[] = "korvane-play-failure";

// The main window a tray command acts on, while it still exists.
SHostWnd* LiveMainDialog(const BoardContext& app) {
    // The stored pointer may outlast its window, so LiveHost is asked about it first and
    // IsDestroyed is called on nothing but what LiveHost gave back.
    SHostWnd* host = app.mainDialog;
    host = SMessageLoop::LiveHost(host);
    return host && !host->IsDestroyed() ? host : nullptr;
}

// The length is passed along because a string view need not end in a null character; without it Qt
// would search for one past the end.
QString ToQString(std::u16string_view s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

std::u16string ToU16(const QString& s) { return s.toStdU16String(); }

// The Chinese text itself is what the translator is given to look up, so a changed literal here
// needs the same change in the translations.
QString Tr(const char* chinese) { return STranslatorMgr::Instance().Tr(QString::fromUtf8(chinese)); }

// Built afresh for each call, so that AutostartEnabled and SetAutostart look at one and the same
// entry and nothing about it is cached here.
platform::AutostartEntry BoardAutostart() {
    return platform::AutostartEntry(CUIEventHandler::kAutostartName, "KORVANE RUVO");
}

// The folder of the last MP3 file chosen, kept beside the settings file.
constexpr char kLastFolderFile[] = "lastmp3folder.txt";

// Empty when the settings have no path. Callers take that as nothing to keep: RememberFolder
// returns, and Mp3StartFolder goes on to the music folder.
QString LastFolderFile(const MoodSettings& settings) {
    if (settings.SettingsPath().empty()) return {};
    return QString::fromStdString((settings.SettingsPath().parent_path() / kLastFolderFile).string());
}

void RememberFolder(const MoodSettings& settings, const QString& file) {
    const QString where = LastFolderFile(settings);
    if (where.isEmpty()) return;
    // QSaveFile writes beside the target and replaces it on commit, so a write that fails half way
    // leaves the folder remembered earlier as it was.
    QSaveFile out(where);
    // Runs open, write and commit in that order and stops at the first that fails. A failure is
    // logged and no more, since the file the user picked can be added all the same.
    if (!out.open(QIODevice::WriteOnly) || out.write(QFileInfo(file).absolutePath().toUtf8()) < 0 || !out.commit())
        DIAG_WARN("the last MP3 folder cannot be kept in %s", qUtf8Printable(where));
}

// Keeps a window disabled while a flow runs its dialogs, whatever kind of dialog they are
// (the desktop's own file chooser blocks nothing in this process).
class DisabledWhile {
public:
    // Remembers whether the window was enabled at all. A second guard on a window that is already
    // disabled records false, so its end does not enable the window under the first guard.
    explicit DisabledWhile(QWidget* w) : w_(w), was_(w && w->isEnabled()) {
        if (w_) w_->setEnabled(false);
    }
    ~DisabledWhile() {
        if (w_ && was_) w_->setEnabled(true);
    }
    // A copy would enable the window at its own end, while the first guard is still in charge.
    DisabledWhile(const DisabledWhile&) = delete;
    DisabledWhile& operator=(const DisabledWhile&) = delete;

private:
    // Turns null when the window is deleted during the flow, and the destructor then has nothing
    // to enable.
    QPointer<QWidget> w_;
    bool was_;
};

}  // namespace

// The flows reach their dialogs through these functions, so others can stand in for them. Giving
// up is told by the return value: nullopt from the hot key and name dialogs, an empty string from
// the file dialog.
CUIEventHandler::Dialogs CUIEventHandler::RealDialogs() {
    Dialogs d;
    d.hotKey = [](QWidget* owner, uint32_t code) -> std::optional<uint32_t> {
        SInputHotKeyDlg dlg(code);
        if (dlg.DoModal(owner) != kIdOk) return std::nullopt;
        return dlg.Code();
    };
    d.name = [](QWidget* owner, const QString& initialText, int maxLength) -> std::optional<QString> {
        SDlgInput dlg(initialText, maxLength);
        if (dlg.DoModal(owner) != kIdOk) return std::nullopt;
        return dlg.Text();
    };
    d.mp3File = [](QWidget* owner, const QString& folder) {
        // The desktop's own dialog where it offers one (Qt asks the portal's file chooser when
        // the platform theme says so); it never changes the current folder.
        QFileDialog dlg(owner, Tr("请选择一个mp3文件"), folder);
        dlg.setObjectName(QStringLiteral("mp3FileDialog"));
        dlg.setEnabled(true);  // its owner is disabled meanwhile
        dlg.setFileMode(QFileDialog::ExistingFile);
        dlg.setAcceptMode(QFileDialog::AcceptOpen);
        // Every kind the player decodes first, then MP3 alone as it always was.
        dlg.setNameFilters({Tr("音频文件") + QStringLiteral("(*.mp3 *.wav *.flac *.ogg *.oga *.opus)"),
                            QStringLiteral("mp3文件(*.mp3)")});
        // Qt's own dialog opens too small for its columns.
        dlg.resize(dlg.sizeHint().expandedTo(QSize(760, 460)));
        // Cancelling and accepting with nothing selected both come out as an empty string, which
        // ChooseCustomFile takes as the end of the flow.
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return QString();
        return dlg.selectedFiles().constFirst();
    };
    return d;
}

// The name limit is fixed here for the life of the handler: 5 for language 0, 21 for the others. A
// language switched later does not change it, which is one reason why ChooseLanguage asks for a
// new window. The clock is kept in tick_ so that another can take its place.
CUIEventHandler::CUIEventHandler(BoardContext& app, const QString& layoutName)
    : app_(app),
      layoutName_(layoutName),
      maxNameLength_(app.language != 0 ? 21 : 5),
      tick_(&platform::TickCount),
      dialogs_(RealDialogs()) {}

CUIEventHandler::~CUIEventHandler() {
    // A window torn down without its close sequence (tests, a failed start) leaves no filter
    // and no registrar behind.
    if (filterInstalled_) SMessageLoop::Instance().RemoveMessageFilter(this);
    // Does nothing when OnClosing has already removed it, as registrar_ is null by then.
    RemoveRegistrar();
}

// Both callbacks capture this, and the settings get a bare pointer while registrar_ keeps the
// ownership. The registrar must therefore be gone before the handler is, which RemoveRegistrar
// sees to from OnClosing and from the destructor. Without a hot key service none is installed.
void CUIEventHandler::InstallRegistrar() {
    if (!app_.hotKeyService) return;
    registrar_ = std::make_unique<CHotKeyRegistrar>(
        *app_.hotKeyService, host_, [this](int32_t id) { return ShortcutNameOf(id); },
        [this](platform::HotKeyChange change) { OnHotKeyChange(change); });
    app_.settings.SetHotKeyRegistrar(registrar_.get());
}

void CUIEventHandler::RemoveRegistrar() {
    if (!registrar_) return;
    // A newer window may have put its own in already.
    if (app_.settings.HotKeyRegistrar() == registrar_.get()) app_.settings.SetHotKeyRegistrar(nullptr);
    // Comes after the settings have let go of the pointer, or they would be left holding one to a
    // deleted object.
    registrar_.reset();
}

// Called once the window's elements exist. Without a moodwnd child neither the filter nor the
// search keys nor the registrar is installed, and flows that test filterInstalled_ then end after
// their first dialog. The volume slider is set in either case.
void CUIEventHandler::OnInit(SHostWnd* host) {
    host_ = host;
    mainWnd_ = host->FindChildByName(QStringLiteral("main_wnd"));
    ApplyDeviceModel();
    ApplyTopMost();

    MoodSettings& s = app_.settings;
    EffectPlayer& p = app_.player;
    moodWnd_ = host->FindChildByName(QStringLiteral("moodwnd"));
    // The stop button is an image without focus by default; Tab reaches it here.
    if (SWindow* stop = host->FindChildByID(kIdStop)) {
        // Tab focus alone: a click on the button does not take the focus away from where it was.
        stop->setFocusPolicy(Qt::TabFocus);
        stop->Subscribe(KitEventType::ContextMenu, [this](KitEvent& evt) {
            ShowStopMenu(evt.point);
            return true;
        });
    }
    if (moodWnd_) {
        tabCtrl_ = moodWnd_->FindChildByName2<STabCtrl>(QStringLiteral("moodwndtab"));
        LoadItemLayout();
        progress_ = moodWnd_->FindChildByName2<SProgress>(QStringLiteral("progress_mood_play"));
        // An effect started under an earlier main window is still being followed.
        if (progress_ && p.playLengthMs != 0) {
            // An unsigned 32-bit difference stays right when the tick counter wraps: a start at
            // 0xFFFFFF00 and a tick at 0x00000100 give 0x200, that is 512 ms.
            const uint32_t elapsed = tick_() - p.playStartTick;
            if (elapsed < p.playLengthMs) {
                progress_->SetRange(0, static_cast<int>(p.playLengthMs));
                progress_->SetValue(static_cast<int>(elapsed));
                // The earlier window's timer does not serve this one, so following the effect
                // needs a timer on the new host.
                host_->SetTimer(kProgressTimer, kProgressPeriodMs);
            } else {
                // The effect ran out before this window was there. Start and length are both
                // cleared, so that a later tick does not take the old play for a running one.
                progress_->SetValue(0);
                p.playLengthMs = 0;
                p.playStartTick = 0;
            }
        }
        // The stored state, without a change event.
        if (SWindow* check = host->FindChildByName(QStringLiteral("chk_enable_hotkey"))) {
            // The first argument holds the bits to set, the second the bits to clear. A change
            // event would come back to OnEvent and write the setting that has just been read.
            if (s.HotKeysEnabled()) check->ModifyState(kStateChecked, 0);
            else check->ModifyState(0, kStateChecked);
        }
        SMessageLoop::Instance().AddMessageFilter(this);
        filterInstalled_ = true;
        InstallSearchKeys();
        // The order matters: the settings need a registrar before they can register keys, and the
        // captions come last because CaptionText asks the service which trigger a key has got.
        InstallRegistrar();
        if (s.HotKeysEnabled()) s.RegisterAllHotKeys();
        RefreshHotKeyCaptions();
    }
    if (auto* slider = host->FindChildByName2<SProgress>(QStringLiteral("slider_mood_volume")))
        slider->SetValue(s.Volume());
}

// The root is compared on its own because Qt's isAncestorOf is false for a widget and itself. A
// missing host, sender or root counts as outside.
bool CUIEventHandler::IsInsideWindow(const SWindow* sender) const {
    if (!host_ || !sender || !host_->Root()) return false;
    return sender == host_->Root() || host_->Root()->isAncestorOf(sender);
}

// Returns true for what it dealt with and false for the rest. Events from outside this window are
// turned away first, since another window may use the same ids.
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
        if (evt.id == kIdSettingsMenu) {
            ShowSettingsMenu();
            return true;
        }
        return false;
    case KitEventType::StateChanged: {
        if (evt.id != kIdHotKeySwitch && evt.id != kIdRemoteSwitch) return false;
        // The XOR leaves the bits that differ between the two states. A change that does not touch
        // the tick counts as handled but must not write the setting or send anything to the card.
        if (((evt.oldState ^ evt.newState) & kStateChecked) == 0) return true;
        const bool on = (evt.newState & kStateChecked) != 0;
        if (evt.id == kIdHotKeySwitch) {
            s.SetHotKeysEnabled(on ? 1 : 0);
            RefreshHotKeyCaptions();
        } else {
            app_.parameterController.SendRemoteSwitch(on);  // the card's answer changes nothing here
        }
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

// Takes commands from the tray as well as from the popup menus. Showing and exiting go to the
// application's current main window, looked up anew, while the others act on this handler's own
// window and settings.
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
        // Set before the close is posted, because OnClosing reads it to decide whether the
        // instance is released.
        app_.restartRequested = 1;
        if (host_) host_->PostClose();
        return;
    case kCmdChinese:
    case kCmdEnglish:
        // The distance from kCmdChinese is 0 for Chinese, and ChooseLanguage turns whatever else
        // comes out into 1.
        ChooseLanguage(id - kCmdChinese);
        return;
    case kCmdTopMost:
        SetTopMost(app_.settings.TopMost() == 0);
        return;
    case kCmdAutostart:
        SetAutostart(!AutostartEnabled());
        return;
    case kCmdMatchLoudness:
        app_.loudness.SetEnabled(!app_.loudness.Enabled());
        return;
    case kCmdDesktopShortcuts:
        if (app_.hotKeyService) app_.hotKeyService->Configure();
        return;
    case kCmdVirtualMic:
    case kCmdHearMyself:
    case kCmdDefaultMic:
        ChooseSound(id);
        return;
    case kCmdEditHotKey:
        // contextId_ holds an effect or the stop key while its menu is up. The commands for
        // renaming, deleting and repointing read it themselves.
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
    case kCmdRepointFile:
        RepointMood();
        return;
    default:
        // Keys count from 1: kCmdKeyA gives 1 and kCmdKeyA + 2 gives 3. The output and microphone
        // entries are ranges too, as their number depends on the devices found when the menu was
        // built.
        if (id >= kCmdKeyA && id <= kCmdKeyC) LoadIntoDevice(id - kCmdKeyA + 1);
        if ((id >= kCmdOutputDefault && id <= kCmdOutputLast) || (id >= kCmdMixNone && id <= kCmdMixLast)) ChooseSound(id);
        return;
    }
}

// The progress bar ends in two steps. With a length of 1000 ms and the bar at 990, a tick at 1010
// fills it to 1000 and clears the length. The next tick finds it full, empties it, kills the timer
// and takes the mark off the button. Ending in one step would skip the full bar.
bool CUIEventHandler::OnTimer(int id) {
    if (id == kRaiseTimer) {
        if (host_) {
            // Killed at its first tick, so the raise pulse happens once and does not repeat.
            host_->KillTimer(kRaiseTimer);
            // Always on top keeps the window where the pulse put it.
            if (app_.settings.TopMost() == 0) winstack::SetKeepAbove(host_, false);
        }
        return true;
    }
    if (id != kProgressTimer || !progress_) return false;
    EffectPlayer& p = app_.player;
    int minValue = 0, maxValue = 0;
    progress_->GetRange(&minValue, &maxValue);
    if (p.playLengthMs != 0) {
        const uint32_t elapsed = tick_() - p.playStartTick;
        if (elapsed < p.playLengthMs) {
            progress_->SetRange(0, static_cast<int>(p.playLengthMs));
            progress_->SetValue(static_cast<int>(elapsed));
            return true;
        }
        if (progress_->GetValue() != maxValue) {
            progress_->SetValue(maxValue);
            p.playLengthMs = 0;
            p.playStartTick = 0;
            return true;
        }
    } else if (progress_->GetValue() != maxValue) {
        // The length was cleared while the bar stood part way. It is still filled for one tick, so
        // that the next one takes the same ending as after a full play.
        progress_->SetValue(maxValue);
        return true;
    }
    // Full for one tick; now empty, stopped and unmarked.
    progress_->SetValue(0);
    if (host_) host_->KillTimer(kProgressTimer);
    if (highlighted_) highlighted_->SetMarked(0);
    return true;
}

// Undoes what OnInit installed. It may run for a window that has no mood part, hence the test of
// both moodWnd_ and filterInstalled_.
void CUIEventHandler::OnClosing() {
    MoodSettings& s = app_.settings;
    if (moodWnd_ && filterInstalled_) {
        SMessageLoop::Instance().RemoveMessageFilter(this);
        // From here on, a flow still waiting in a dialog sees that the window is gone and changes
        // nothing more when the dialog returns.
        filterInstalled_ = false;
        searchKeys_.reset();
        // The keys are given back while the settings still have their registrar; after
        // RemoveRegistrar they would have nothing to give them back through.
        if (s.HotKeysEnabled()) s.UnregisterAllHotKeys();
        RemoveRegistrar();
    }
    // Tested because a newer main window may be up already, and the bubble on screen may be one of
    // its own.
    if (host_ && host_ == LiveMainDialog(app_)) CTipWnd::HideTip();
    // A restart keeps the instance: the next window belongs to this same process.
    if (app_.instanceMutex && app_.instanceMutex->IsHeld() && !app_.restartRequested) {
        // Released before the pointer is reset, and only when it is held. After this another start
        // of the program can become the running instance.
        app_.instanceMutex->Release();
        app_.instanceMutex.reset();
    }
}

bool CUIEventHandler::PreTranslateMessage(KitMessage& msg) {
    // Keys typed into the search field are the field's (a space in a name); the field's own
    // filter has taken Esc, Enter and the arrows already.
    if (msg.message == kMsgKeyDown && SearchOpen() && QApplication::focusWidget() == searchField_->LineEdit())
        return false;
    return FilterMainWindowMessage(msg, *this);
}

bool CUIEventHandler::HotKeysEnabled() const { return app_.settings.HotKeysEnabled() != 0; }

// Runs at the start and again after a language switch, where the skin stays the same but
// ShowCardState has to fetch its hint in the new language.
void CUIEventHandler::ApplyDeviceModel() {
    if (!mainWnd_) return;
    const bool standard = app_.deviceModel == ModelStandard;
    mainWnd_->ApplyAttribute(QStringLiteral("skin"), standard ? QStringLiteral("image_bg_bg_png")
                                                              : QStringLiteral("image_pro_bg"));
    ShowCardState();
}

// Finds the shade by its name and creates it hidden when there is none yet, so repeated calls
// share one. It is created without a size because that depends on the card's model, and
// ShowCardState sets it on each call.
SWindow* CUIEventHandler::CardStateShade() {
    if (!mainWnd_) return nullptr;
    if (SWindow* shade = mainWnd_->FindChildByName(QLatin1String(kCardStateName))) return shade;
    SWindow* caption = nullptr;
    // The last caption among the children is taken. With none at all the shade goes straight into
    // the main area.
    for (SWindow* child : mainWnd_->ChildElements())
        if (child->IsClass(QStringLiteral("caption"))) caption = child;
    // Presses fall through to the caption beneath, which moves the window.
    return (caption ? caption : mainWnd_.data())
        ->CreateChildren(QStringLiteral("<window name=\"%1\" pos=\"%2,%3\" colorBkgnd=\"#121418b8\" show=\"0\"/>")
                             .arg(QLatin1String(kCardStateName))
                             .arg(kBadgeArea.left())
                             .arg(kBadgeArea.top()));
}

void CUIEventHandler::ShowCardState() {
    // The title's model badge and key marks stand for a connected card; with none they are
    // dimmed and say so, whatever model was seen last.
    const bool connected = app_.device && app_.device->IsOpen();
    // Null when there is no main area to put it in, in which case no card state is shown.
    SWindow* shade = CardStateShade();
    if (!shade) return;
    const bool standard = app_.deviceModel == ModelStandard;
    // The standard card's three keys end where the pro card's badge and two keys end, less a key.
    shade->ApplyAttribute(QStringLiteral("size"), QStringLiteral("%1,%2")
                                                      .arg(standard ? kBadgeArea.width() - 22 : kBadgeArea.width())
                                                      .arg(kBadgeArea.height()));
    // The size was set as an attribute, so the parent has to lay out its children again for it to
    // take effect.
    if (SWindow* parent = shade->ParentElement()) parent->UpdateLayout();
    // Emptied for a connected card. The same text becomes the accessible name below, so a screen
    // reader can tell the state as well as the pointer's hint does.
    shade->setToolTip(connected ? QString()
                                : STranslatorMgr::Instance().Tr(QStringLiteral("未连接设备"), QStringLiteral("hints")));
    shade->setAccessibleName(shade->toolTip());
    shade->setVisible(!connected);
}

// Points the bubble at the middle of the control's upper edge: a control from x = 40 to x = 100
// gives 70. If the window has no control with this id, or there is no window, the bubble goes to
// the pointer instead.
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

// Forgets the button as well as clearing its mark. Callers use it before they refill the custom
// tab, after which the button may stand for another effect.
void CUIEventHandler::Unmark() {
    if (!highlighted_) return;
    highlighted_->SetMarked(0);
    highlighted_ = nullptr;
}

// The return value tells whether the player took the request. What became of it arrives in the
// callback, which starts the progress timer and then passes the outcome on to done.
bool CUIEventHandler::PlayMood(int32_t id, PlayDone done) {
    if (highlighted_) highlighted_->SetMarked(0);
    MoodSettings& s = app_.settings;
    const MoodRecord record = LookupMood(id, s.CustomEffects());
    // Set for every play and before it is requested, so that ShowPlayFailure knows the effect even
    // if the failure is reported from within the call.
    failedId_ = id;
    // The callback holds the window through a QPointer and does not capture this, because the
    // outcome may come after the window and its handler are gone.
    const bool started = app_.player.PlayEffect(
        record, [host = QPointer<SHostWnd>(host_), done = std::move(done)](const PlayOutcome& outcome) {
            if (outcome.kind == PlayOutcome::Started) {
                if (host) host->SetTimer(kProgressTimer, kProgressPeriodMs);
                // The last failure no longer holds.
                if (CTipWnd::Current() && CTipWnd::Current()->property(kFailureTip).toBool()) CTipWnd::HideTip();
            }
            if (done) done(outcome);
        });
    // Kept so that DeleteMood can tell whether the effect being deleted is the one last started.
    current_ = record;
    // While searching, the result's button (the tab's own is hidden).
    highlighted_ = SearchOpen() && searchView_ ? searchView_->FindChildByID2<CRuvoButton>(id) : nullptr;
    // Falls back to the button in the window itself when no search is open or the search shows no
    // such effect. It stays null when neither has one, and the effect plays without a mark.
    if (!highlighted_ && host_) highlighted_ = host_->FindChildByID2<CRuvoButton>(id);
    if (highlighted_) highlighted_->SetMarked(1);
    return started;
}

// Tells the player and nothing else. The bar and the button's mark are left as they are and end in
// OnTimer.
void CUIEventHandler::StopPlayback() { app_.player.StopPlayback(); }

// Shows the player's message for the effect last requested, which it takes from failedId_.
// PlayMood must therefore have set that id before this is called.
void CUIEventHandler::ShowPlayFailure(const QString& message) {
    // In the board's language, and for one of the user's own effects, with the file it names.
    QString text = STranslatorMgr::Instance().Tr(message);
    const MoodRecord record = LookupMood(failedId_, app_.settings.CustomEffects());
    if (record.kind != kMoodBuiltIn && !record.Source().empty()) text += QLatin1Char('\n') + ToQString(record.Source());
    // A hidden or minimised window has no button on screen to point at, so the bubble goes to the
    // pointer then.
    const bool shown = host_ && host_->isVisible() && !host_->isMinimized();
    if (shown) {
        ShowTipAtMood(failedId_, text, kFailureTipMs);
    } else {
        const QPoint at = QCursor::pos();
        CTipWnd::ShowTip(at.x(), at.y(), text, kFailureTipMs);
    }
    // Marked after it is shown, because the bubble exists only then. PlayMood's callback looks for
    // this mark and so leaves other bubbles, such as one about a hot key conflict, in place when
    // an effect starts.
    if (CTipWnd* tip = CTipWnd::Current()) tip->setProperty(kFailureTip, true);
}

QPoint CUIEventHandler::ToScreen(const QPoint& clientPoint) const {
    return host_ ? host_->mapToGlobal(clientPoint) : clientPoint;
}

// Builds the menu for one effect. The template depends on the card's model and on whether the
// effect has a hot key, and the user's own effects get further items for their file and name.
void CUIEventHandler::ShowMoodMenu(int32_t id, const QPoint& clientPoint) {
    // Two copies with different lives: contextId_ is cleared when this method ends, while
    // deviceContextId_ stays set and is the one LoadIntoDevice reads.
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
                // Positions are one higher here than for an effect without a hot key: 3 and 4
                // against 2 and 3, and 5 against 4 for the repoint item further down. A change to
                // the templates' items has to be followed in these numbers.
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
        if (loaded && custom && CustomFileMissing(record))
            menu.InsertItem(s.GetHotKey(id) != 0 ? 5 : 4, kCmdRepointFile, QStringLiteral("重新指定文件…"));
        // The standard card has three keys and the other model two; the count must fit the key
        // items in the loaded template.
        if (loaded) ShowKeyLoads(menu, standard ? 3 : 2);
        // The chosen command reaches OnCommand before this returns, while contextId is set.
        if (loaded) menu.TrackPopupMenu(screen, host_, 100);
    }
    // The menu is closed and its command done, so no later command may still find this effect.
    contextId_ = 0;
}

void CUIEventHandler::LoadIntoDevice(int key) {
    // "未连接设备" and "未找到声音资源" are told there, before any window.
    const DownloadTarget target = AppDownloadTarget(app_);
    const int32_t id = deviceContextId_;
    const MoodRecord record = LookupMood(id, app_.settings.CustomEffects());
    // The leading :: picks the free function. The bare name would find this method, which takes a
    // key and nothing else.
    const DownloadOutcome outcome = ::LoadIntoDevice(target, record, key, host_);
    // The outcome is handed over whether the load succeeded or not. ShowKeyLoads reads such
    // records back and has a wording of its own for an incomplete one.
    RememberKeyLoad(target, key, text::FromInt(id), std::u16string(record.Name()), outcome);
}

// Replaces the plain text of a key's menu item with what was last loaded there and when. A key
// without a record keeps the template's text, and the menu is widened just when there is something
// to show.
void CUIEventHandler::ShowKeyLoads(SMenu& menu, int keys) const {
    // Room for a name and the time; the menus keep their usual width otherwise.
    constexpr int kKeyMenuWidth = 320;
    const std::filesystem::path folder = AppDownloadTarget(app_).dataFolder;
    for (int key = 1; key <= keys; ++key) {
        const auto load = KeyLoads::Read(folder, key);
        if (!load) continue;
        menu.SetMaxWidth(kKeyMenuWidth);
        // Key 1 gives A, 2 gives B and 3 gives C.
        const QString keyName = STranslatorMgr::Instance().Tr(QStringLiteral("按键") + QChar(u'A' + key - 1));
        // A built-in effect's name follows the language; a custom one (or a file loaded from
        // the command line) is the user's.
        bool isNumber = false;
        // The stored effect need not be a number. When it is not, or lies outside the built-in
        // range, the name is shown as stored and not translated.
        const int effect = ToQString(load->effect).toInt(&isNumber);
        const bool builtIn = isNumber && effect >= kMoodIdFirst && effect < kCustomMoodIdBase;
        const QString name = builtIn ? STranslatorMgr::Instance().Tr(ToQString(load->name)) : ToQString(load->name);
        // "YYYY-MM-DD hh:mm:ss": the month, day and minute say enough.
        const QString when = ToQString(load->time).mid(5, 11);
        const QString format = load->complete ? Tr("%1：%2（%3）") : Tr("%1：%2（不完整，%3）");
        // The three values go into one arg call, which fills them in a single pass, so a name that
        // contains "%3" is not filled in again. The second text is the same with the time in full.
        menu.SetItemText(kCmdKeyA + key - 1, format.arg(keyName, name, when), format.arg(keyName, name, ToQString(load->time)));
    }
}

// Relabels the running window. The translator must be in place before the window is told, since
// its texts are looked up anew at that point; with no translator the texts stay as they are.
void CUIEventHandler::SwitchLanguage(int commandId) {
    app_.language = commandId - kCmdChinese;
    if (!InstallLanguage(app_.language)) {
        DIAG_WARN("no translator for language %d", app_.language);
        return;
    }
    if (host_) host_->SendSetLanguage();
    // Texts set in code, not kept raw by their elements.
    RefreshHotKeyCaptions();
    ApplyDeviceModel();
    if (app_.soundRouting) app_.soundRouting->SetMicDescription(SoundRouting::MicDescriptionIn(app_.language));
}

// Fills an empty menu, while InsertSettingsMenu puts the same items into one that already has
// others. Both add the sound items before TickSettings, which then places and widens around them.
bool CUIEventHandler::LoadSettingsMenu(SMenu& menu) const {
    if (!menu.LoadMenu(QStringLiteral("smenu:menu_main"))) return false;
    AddSoundItems(menu, kCmdAutostart);
    TickSettings(menu);
    return true;
}

namespace {
constexpr char kDesktopShortcutsText[] = "桌面快捷键设置…";
}  // namespace

bool CUIEventHandler::InsertSettingsMenu(SMenu& menu, int pos) const {
    if (!menu.InsertMenu(pos, QStringLiteral("smenu:menu_main"))) return false;
    AddSoundItems(menu, kCmdAutostart);
    TickSettings(menu);
    return true;
}

// Puts the sound items right after the item afterId, or at the end when the menu has no such item,
// and ticks them to match the current choices.
void CUIEventHandler::AddSoundItems(SMenu& menu, int afterId) const {
    // These lists tie the menu's ids to device names and are read again by ChooseSound. They keep
    // the names as the menu showed them, so a device that comes or goes while the menu is open
    // does not shift the choice to its neighbour.
    menuOutputs_.clear();
    menuMicrophones_.clear();
    if (!app_.soundRouting) return;
    int at = menu.ItemCount();
    for (int i = 0; i < menu.ItemCount(); ++i)
        if (menu.ItemId(i) == afterId) at = i + 1;
    if (!menu.InsertMenu(at, QStringLiteral("smenu:menu_sound"))) return;
    // Room for the longer texts and the devices' own names.
    constexpr int kSoundMenuWidth = 300;
    menu.SetMaxWidth(kSoundMenuWidth);
    const SoundRouting& routing = *app_.soundRouting;
    const SoundChoices choices = routing.Choices();
    // The card's own output comes first, under the card's name.
    for (const SoundDevice& d : routing.Outputs()) {
        // Taken before the name is pushed, so the first device gets kCmdOutputDefault + 1 and sits
        // at index 0. ChooseSound reverses exactly this sum.
        const int id = kCmdOutputDefault + 1 + static_cast<int>(menuOutputs_.size());
        // The ids set aside for outputs are used up. Further devices are left out, as their ids
        // would run into other commands.
        if (id > kCmdOutputLast) break;
        menuOutputs_.push_back(d.name);
        menu.AppendSubItem(kCmdOutputMenu, id, QString::fromStdString(d.description), true);
        menu.CheckItem(id, d.name == choices.output);
    }
    // A chosen output that is not there now: effects play to the default meanwhile.
    const bool chosenListed =
        std::find(menuOutputs_.begin(), menuOutputs_.end(), choices.output) != menuOutputs_.end();
    // The default is ticked for an empty choice and for one that is not in the list, including one
    // cut off by the id limit.
    menu.CheckItem(kCmdOutputDefault, choices.output.empty() || !chosenListed);
    for (const SoundDevice& d : routing.Microphones()) {
        const int id = kCmdMixDefault + 1 + static_cast<int>(menuMicrophones_.size());
        if (id > kCmdMixLast) break;
        menuMicrophones_.push_back(d.name);
        menu.AppendSubItem(kCmdMixMenu, id, QString::fromStdString(d.description), true);
        // With mixing switched off no microphone is ticked, even though the choice may still name
        // one.
        menu.CheckItem(id, choices.mixMicrophone && d.name == choices.microphone);
    }
    const bool micListed =
        std::find(menuMicrophones_.begin(), menuMicrophones_.end(), choices.microphone) != menuMicrophones_.end();
    menu.CheckItem(kCmdMixNone, !choices.mixMicrophone);
    menu.CheckItem(kCmdMixDefault, choices.mixMicrophone && (choices.microphone.empty() || !micListed));
    menu.CheckItem(kCmdVirtualMic, choices.virtualMic);
    menu.CheckItem(kCmdHearMyself, choices.hearMyself);
    menu.CheckItem(kCmdDefaultMic, choices.useAsDefaultMic);
    // What the microphone carries only matters while there is one.
    for (const int id : {kCmdMixMenu, kCmdHearMyself, kCmdDefaultMic}) menu.EnableItem(id, choices.virtualMic);
}

// Turns a menu id into one change of the routing. The first three commands switch the present
// value over; the others pick a device out of the lists that AddSoundItems filled.
void CUIEventHandler::ChooseSound(int id) {
    if (!app_.soundRouting) return;
    SoundRouting& routing = *app_.soundRouting;
    const SoundChoices choices = routing.Choices();
    const auto listed = [](const std::vector<std::string>& names, int index) -> std::optional<std::string> {
        // An id may point beyond the list, which is cleared and rebuilt with each menu. Such a
        // choice changes nothing, and nothing is saved.
        if (index < 0 || index >= static_cast<int>(names.size())) return std::nullopt;
        return names[static_cast<size_t>(index)];
    };
    if (id == kCmdVirtualMic) {
        routingFailureShown_ = false;  // asking again is trying again
        routing.SetVirtualMic(!choices.virtualMic);
    } else if (id == kCmdHearMyself) {
        routing.SetHearMyself(!choices.hearMyself);
    } else if (id == kCmdDefaultMic) {
        routing.SetUseAsDefaultMic(!choices.useAsDefaultMic);
    } else if (id == kCmdOutputDefault) {
        routing.SetOutput({});
    } else if (id > kCmdOutputDefault && id <= kCmdOutputLast) {
        // The reverse of the sum in AddSoundItems: kCmdOutputDefault + 2 gives index 1, the second
        // device listed.
        const auto name = listed(menuOutputs_, id - kCmdOutputDefault - 1);
        if (!name) return;
        routing.SetOutput(*name);
    } else if (id == kCmdMixNone) {
        routing.SetMixMicrophone(false);
    } else if (id == kCmdMixDefault) {
        routing.SetMixMicrophone(true);
    } else if (id > kCmdMixDefault && id <= kCmdMixLast) {
        const auto name = listed(menuMicrophones_, id - kCmdMixDefault - 1);
        if (!name) return;
        routing.SetMixMicrophone(true, *name);
    } else {
        return;
    }
    // Asks for the choices again, because the copy taken at the top still holds the values from
    // before the change. Without a data folder the choice lasts for this run alone.
    if (const auto folder = AppDownloadTarget(app_).dataFolder; !folder.empty()) routing.Choices().Save(folder);
}

// Tells a failed virtual microphone once. A state other than Failed arms the message again, and so
// does switching the microphone in the menu.
void CUIEventHandler::ShowRoutingFailure() {
    if (!app_.soundRouting) return;
    const SoundRouting::Status status = app_.soundRouting->CurrentStatus();
    if (status.mic != SoundRouting::MicState::Failed) {
        routingFailureShown_ = false;
        return;
    }
    if (routingFailureShown_) return;
    // Set before the box opens: the box runs its own loop, and a call arriving from there would
    // otherwise open a second one.
    routingFailureShown_ = true;
    SMessageBox(host_, Tr("无法创建虚拟麦克风，音效仍从输出播放：") + QLatin1Char('\n') + QString::fromStdString(status.error),
                QStringLiteral("提示"));
}

void CUIEventHandler::TickSettings(SMenu& menu) const {
    // A setting added to the menu gets its tick here.
    menu.CheckItem(kCmdChinese, app_.language == 0);
    menu.CheckItem(kCmdEnglish, app_.language != 0);
    menu.CheckItem(kCmdTopMost, app_.settings.TopMost() != 0);
    menu.CheckItem(kCmdMatchLoudness, app_.loudness.Enabled());
    // Room for its English text.
    constexpr int kSettingsMenuWidth = 260;
    // AddSoundItems may have set 300 already. The larger value is kept, so this does not narrow
    // the menu to 260 again.
    menu.SetMaxWidth(std::max(menu.MaxWidth(), kSettingsMenuWidth));
    menu.CheckItem(kCmdAutostart, AutostartEnabled());
    // Only where the desktop can show its settings for this session's shortcuts: under
    // start at login.
    if (app_.hotKeyService && app_.hotKeyService->CanConfigure()) {
        int pos = menu.ItemCount();
        for (int i = 0; i < menu.ItemCount(); ++i)
            if (menu.ItemId(i) == kCmdAutostart) pos = i + 1;
        // The sound items were placed after autostart earlier on, so this one lands between
        // autostart and them.
        menu.InsertItem(pos, kCmdDesktopShortcuts, QString::fromUtf8(kDesktopShortcutsText));
    }
}

void CUIEventHandler::ShowSettingsMenu() {
    SMenu menu;
    if (!LoadSettingsMenu(menu)) return;
    // The pointer is the fallback; with the button found, the menu opens at its lower left corner.
    QPoint at = QCursor::pos();
    if (SWindow* button = host_ ? host_->FindChildByID(kIdSettingsMenu) : nullptr)
        at = button->mapToGlobal(QPoint(0, button->height()));
    menu.TrackPopupMenu(at, host_, 100);
}

void CUIEventHandler::ChooseLanguage(int language) {
    language = language != 0 ? 1 : 0;
    // Stored before the comparison below, so the choice is kept even when the window already shows
    // that language and nothing else has to happen.
    app_.settings.SetLanguage(language);
    if (language == (app_.language != 0 ? 1 : 0)) return;
    SwitchLanguage(kCmdChinese + language);
    // The layout, the pad's grid and the name limit belong to the language a window is built
    // in: a new window takes them.
    app_.restartRequested = 1;
    if (host_) host_->PostClose();
}

void CUIEventHandler::SetTopMost(bool on) {
    app_.settings.SetTopMost(on ? 1 : 0);
    ApplyTopMost();
}

void CUIEventHandler::ApplyTopMost() {
    if (host_) winstack::SetStaysOnTop(host_, app_.settings.TopMost() != 0);
}

bool CUIEventHandler::AutostartEnabled() const { return BoardAutostart().IsEnabled(); }

void CUIEventHandler::SetAutostart(bool on) {
    const platform::AutostartEntry entry = BoardAutostart();
    std::string why;
    // The command given by the application comes first; the path of the running binary is used
    // when there is none.
    const std::filesystem::path program =
        app_.programCommand.empty() ? std::filesystem::path(QCoreApplication::applicationFilePath().toStdString())
                                    : app_.programCommand;
    const platform::AutostartEntry::Result result =
        on ? entry.Enable(program, {kAutostartArgument}, why) : entry.Disable(why);
    // Both failures below are logged with their reason, while the box names the entry's file so
    // that the user can look at it.
    if (result == platform::AutostartEntry::Result::Done) return;
    DIAG_WARN("start at login: %s", why.c_str());
    const QString text = result == platform::AutostartEntry::Result::NotOurs ? Tr("开机启动项不是本程序写的，没有改动它：")
                                                                             : Tr("无法更改开机启动项：");
    SMessageBox(host_, text + QLatin1Char('\n') + QString::fromStdString(entry.Path().string()), QStringLiteral("提示"));
}

int CUIEventHandler::ShowingTab() const { return tabCtrl_ ? tabCtrl_->GetCurSel() : -1; }

// Keys are released, the dialog runs, and the keys are registered again on every way out but one:
// if the window closed meanwhile, OnClosing has already given them back. A refused or cancelled
// choice leaves the old key as it was.
void CUIEventHandler::EditHotKey(int32_t id) {
    if (!IsMoodId(id) && id != kStopHotKeyId) return;
    MoodSettings& s = app_.settings;
    // While the dialog is open its keys must reach the dialog, not the desktop's grabs.
    if (s.HotKeysEnabled()) s.UnregisterAllHotKeys();
    const std::optional<uint32_t> code = dialogs_.hotKey(host_, s.GetHotKey(id));
    // The window closed meanwhile (the tray's exit, a quit signal): its registrations are gone
    // and stay gone.
    if (!filterInstalled_) return;
    bool changed = false;
    if (code) {
        // The id is passed along so that its own key does not count as a conflict when the user
        // picks the same one again.
        if (s.IsHotKeyUsed(*code, id)) {
            ShowTipAtMood(id, ConflictText(*code, id), kHotKeyConflictTipMs);
        } else {
            // Compared before SetHotKey, after which both sides would be equal. It keeps the
            // warning at the end to keys that are new.
            changed = s.GetHotKey(id) != *code;
            s.SetHotKey(id, *code);
            FillTab(ShowingTab());
        }
    }
    if (s.HotKeysEnabled()) s.RegisterAllHotKeys();
    RefreshHotKeyCaptions();
    // The new key came back refused: the caption is marked, and the user told at once.
    if (changed && s.HotKeyProblemOf(id) == HotKeyProblem::HeldElsewhere)
        ShowTipAtMood(id, HeldElsewhereText(ToQString(s.HotKeyText(id))), kHotKeyConflictTipMs);
}

// Names who holds the key already. The stop key is asked about first, as its name is a fixed text
// and not that of an effect; the general sentence at the end serves when no holder is found.
QString CUIEventHandler::ConflictText(uint32_t code, int32_t id) const {
    const MoodSettings& s = app_.settings;
    if (id != kStopHotKeyId && s.GetHotKey(kStopHotKeyId) == code)
        return STranslatorMgr::Instance()
            .Tr(QStringLiteral("热键已经被特效“%1”占用，设置热键失败！"), QStringLiteral("hints"))
            .arg(Tr("停止"));
    for (const auto& [other, held] : s.HotKeys()) {
        if (other == id || held != code) continue;
        const MoodRecord holder = LookupMood(other, s.CustomEffects());
        const QString name = STranslatorMgr::Instance().Tr(ToQString(holder.Name()));
        return STranslatorMgr::Instance()
            .Tr(QStringLiteral("热键已经被特效“%1”占用，设置热键失败！"), QStringLiteral("hints"))
            .arg(name);
    }
    return Tr("热键已经被其他特效占用，设置热键失败！");
}

// A code of 0 stands for no key. The keys are released before the change and registered after it,
// so that the registrations match the settings again.
void CUIEventHandler::DeleteHotKey(int32_t id) {
    if (!IsMoodId(id) && id != kStopHotKeyId) return;
    MoodSettings& s = app_.settings;
    const bool registered = s.HotKeysEnabled() != 0;
    if (registered) s.UnregisterAllHotKeys();
    s.SetHotKey(id, 0);  // nothing at all when the id has none
    if (registered) s.RegisterAllHotKeys();
    FillTab(ShowingTab());
    RefreshHotKeyCaptions();
}

// Tries the folder of the last choice, then the music folder, then home. The first two must still
// exist, so a removed folder or drive leads on to the next.
QString CUIEventHandler::Mp3StartFolder() const {
    if (const QString file = LastFolderFile(app_.settings); !file.isEmpty()) {
        QFile in(file);
        if (in.open(QIODevice::ReadOnly)) {
            // The read is capped at 64 KiB, so an oversized file is not loaded whole, and trimming
            // takes off a line break at the end.
            const QString last = QString::fromUtf8(in.read(64 * 1024)).trimmed();
            if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
        }
    }
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (!music.isEmpty() && QFileInfo(music).isDir()) return music;
    return QDir::homePath();
}

void CUIEventHandler::AddMoodFile() {
    // One flow at a time: the board waits for its dialogs, whichever kind they are.
    if (addingFile_ || !host_) return;
    addingFile_ = true;
    // Clears the flag on each of the returns below; if one left it set, no further file could be
    // added through this window.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{addingFile_};
    DisabledWhile modal(host_);
    // Noted before the dialogs run, so that the tab refilled at the end is the one the user
    // started from.
    const int tab = ShowingTab();
    const std::optional<std::u16string> source = ChooseCustomFile(-1);
    if (!source) return;
    MoodRecord record;
    record.kind = kMoodCustom;
    record.SetSource(*source);
    const QString path = ToQString(*source);
    const std::optional<QString> name =
        dialogs_.name(host_, ToQString(MoodSettings::NameForFile(*source, maxNameLength_)), maxNameLength_);
    if (!name || !filterInstalled_) return;
    // Fails when the name is longer than the record can hold. The effect is then dropped rather
    // than stored with a shortened name.
    if (!record.SetName(ToU16(*name))) {
        DIAG_ERROR("a name of %lld units does not fit an effect record", static_cast<long long>(name->size()));
        return;
    }
    if (!app_.settings.AddCustomEffect(record)) return;
    FillTab(tab);
}

// Asks for a file and returns its path once it has passed the checks: first the path, then the
// file on disk, then whether it decodes, so the costly one comes last. AddMoodFile passes -1 as
// except, RepointMood the index of the effect being changed.
std::optional<std::u16string> CUIEventHandler::ChooseCustomFile(int32_t except) {
    const QString path = dialogs_.mp3File(host_, Mp3StartFolder());
    if (path.isEmpty() || !filterInstalled_) return std::nullopt;
    // Done before the checks, so the next dialog opens in this folder even if the file is refused.
    RememberFolder(app_.settings, path);
    const std::u16string source = ToU16(path);
    CustomFileRefusal refusal = app_.settings.CheckNewCustomPath(source, except);
    if (refusal == CustomFileRefusal::None) refusal = MoodSettings::CheckCustomFileOnDisk(source);
    if (refusal != CustomFileRefusal::None) {
        SMessageBox(host_, RefusalText(refusal), QStringLiteral("提示"));
        return std::nullopt;
    }
    // Only a file the player can decode is taken. It is read off this thread (a large file,
    // a slow disk); the board stays disabled meanwhile and keeps drawing.
    auto probe = std::async(std::launch::async, [file = std::filesystem::path(text::ToUtf8(source))] {
        return zel::WhyNotPlayable(file);
    });
    // A file that is judged at once needs no event loop at all.
    if (probe.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        QEventLoop wait;
        QTimer poll;
        // Looks every 10 ms and leaves the loop when the result is there, so the get below does
        // not block. Capturing by reference holds because the loop ends before these locals do.
        QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
            if (probe.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) wait.quit();
        });
        poll.start(10);
        wait.exec();
    }
    const std::optional<std::string> why = probe.get();
    // The window may have closed while the loop ran. It is tested after get, when the task has
    // finished and its result has been fetched.
    if (!filterInstalled_) return std::nullopt;
    if (why) {
        SMessageBox(host_, Tr("无法添加“%1”：它不是能播放的声音文件（%2）。").arg(QFileInfo(path).fileName(), QString::fromStdString(*why)),
                    QStringLiteral("提示"));
        return std::nullopt;
    }
    return source;
}

QString CUIEventHandler::RefusalText(CustomFileRefusal refusal) {
    // There is no default label, so compilers that check enum switches point out a refusal added
    // later without a text.
    switch (refusal) {
    case CustomFileRefusal::None: break;
    // The settings file keeps at most 259 units of path: never cut, refused whole.
    case CustomFileRefusal::PathTooLong: return Tr("文件路径太长，不能超过259个字符！");
    // A line break would split the settings file's line; a name that does not survive the
    // conversion to text would name another file.
    case CustomFileRefusal::Unusable:
    case CustomFileRefusal::Missing: return Tr("该文件名无法使用，请给文件改名后再添加！");
    case CustomFileRefusal::Duplicate: return Tr("自定义特效已经存在");
    case CustomFileRefusal::Full: return Tr("自定义特效已满，不能超过1000个！");
    case CustomFileRefusal::NotAFile: return Tr("这不是一个文件，不能添加！");
    }
    return {};
}

// Asks for urls of whatever kind; DropFiles refuses the ones that are not local and says so.
bool CUIEventHandler::OffersUrls(const QMimeData& data) { return data.hasUrls(); }

// Hands each local file to the adder and gathers the refusals in one report. The answers may come
// after this method has returned, so no box is shown until the count of files waiting is back to
// zero.
void CUIEventHandler::DropFiles(const QMimeData& data) {
    if (!host_ || !filterInstalled_) return;
    // What was refused, one line each, told together once every file has been answered.
    struct Report {
        QStringList lines;
        int waiting = 0;
        bool anyAdded = false;
    };
    // Shared among the callbacks, since they may outlive this call and its local variables.
    auto report = std::make_shared<Report>();
    QPointer<QWidget> host = host_;
    const auto tell = [host, report] {
        if (report->waiting > 0 || report->lines.isEmpty() || !host) return;
        // A box that still fits on the screen: the first lines, and how many more.
        constexpr qsizetype kMostLines = 20;
        QStringList lines = report->lines.mid(0, kMostLines);
        // With 25 refused files the box shows 20 lines and then "… (+5)".
        if (report->lines.size() > kMostLines) lines << QStringLiteral("… (+%1)").arg(report->lines.size() - kMostLines);
        const QString text = Tr("以下文件没有添加：") + QLatin1Char('\n') + lines.join(QLatin1Char('\n'));
        // Posted: a drop is never answered from inside a box's own loop.
        QTimer::singleShot(0, host, [host, text] {
            if (host) SMessageBox(host, text, QStringLiteral("提示"));
        });
    };
    const QString line = app_.language != 0 ? QStringLiteral("%1: %2") : QStringLiteral("%1：%2");
    const QList<QUrl> urls = data.urls();
    CustomFileAdder& adder = CustomFileAdder::Of(app_);
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) {
            report->lines << line.arg(url.toDisplayString(), Tr("不是本地文件"));
            continue;
        }
        const QString path = url.toLocalFile();
        // Counted before the file is handed over, so its answer finds it in the count even if it
        // comes from within Add.
        ++report->waiting;
        adder.Add(ToU16(path), [this, host, report, tell, path, line](const CustomFileOutcome& outcome) {
            --report->waiting;
            if (outcome.Added()) {
                // The first one added brings the custom tab forward, while the window lives.
                if (!report->anyAdded && host && tabCtrl_ && !SearchOpen()) tabCtrl_->SetCurSel(kCustomTab);
                // Set after the first success, so later ones do not pull the user back to the
                // custom tab if they have moved on.
                report->anyAdded = true;
            } else {
                const QString why = outcome.refusal != CustomFileRefusal::None
                                        ? RefusalText(outcome.refusal)
                                        : Tr("不是能播放的声音文件（%1）").arg(QString::fromStdString(outcome.unplayable));
                report->lines << line.arg(QFileInfo(path).fileName(), why);
            }
            tell();
        });
    }
    // Covers a drop in which no file went to the adder, such as one of web links alone: no
    // callback would come to tell what was refused.
    tell();
}

// Gathers many additions into one refill. The first sets the flag and posts the work, and further
// ones before it runs find the flag set and return.
void CUIEventHandler::CustomEffectsAdded() {
    if (!host_ || customRefillPosted_) return;
    customRefillPosted_ = true;
    // With the host as context, Qt drops the call if the window is deleted before it runs.
    QTimer::singleShot(0, host_, [this] {
        // Cleared before the list is read, so an effect added later posts a refill of its own.
        customRefillPosted_ = false;
        if (!filterInstalled_) return;
        AppendCustomItems();
    });
}

// Gives a custom effect another file and keeps its place in the list. It shares addingFile_ with
// AddMoodFile, so the two cannot run at the same time.
void CUIEventHandler::RepointMood() {
    const int32_t id = contextId_;
    if (id < kCustomMoodIdBase || id > kMoodIdLast || addingFile_ || !host_) return;
    // Custom ids count on from kCustomMoodIdBase: that id plus 4 is the effect at index 4.
    const int32_t index = id - kCustomMoodIdBase;
    if (static_cast<size_t>(index) >= app_.settings.CustomEffects().size()) return;
    addingFile_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{addingFile_};
    DisabledWhile modal(host_);
    const std::optional<std::u16string> source = ChooseCustomFile(index);
    // The size is tested a second time because the list may have become shorter while the dialogs
    // were open.
    if (!source || static_cast<size_t>(index) >= app_.settings.CustomEffects().size()) return;
    if (!app_.settings.SetCustomEffectSource(index, *source)) return;
    Unmark();
    FillTab(kCustomTab);
}

void CUIEventHandler::RenameMood() {
    const int32_t id = contextId_;
    if (id < kCustomMoodIdBase || id > kMoodIdLast) return;
    const MoodRecord record = LookupMood(id, app_.settings.CustomEffects());
    const std::optional<QString> name = dialogs_.name(host_, ToQString(record.Name()), maxNameLength_);
    if (!name || !filterInstalled_) return;
    // The dialog trims more than this already; spaces are what the rename itself takes off.
    QString text = *name;
    while (text.startsWith(QLatin1Char(' '))) text.remove(0, 1);
    while (text.endsWith(QLatin1Char(' '))) text.chop(1);
    app_.settings.RenameCustomEffect(id - kCustomMoodIdBase, ToU16(text));
    Unmark();
    FillTab(kCustomTab);
}

void CUIEventHandler::DeleteMood() {
    const int32_t id = contextId_;
    if (id < kCustomMoodIdBase || id > kMoodIdLast) return;
    if (static_cast<size_t>(id - kCustomMoodIdBase) >= app_.settings.CustomEffects().size()) return;
    // Read before the removal; afterwards the id no longer stands for this effect.
    const MoodRecord record = LookupMood(id, app_.settings.CustomEffects());
    // The effect last started is going away: it stops now.
    if (record.Name() == current_.Name() && record.Source() == current_.Source()) {
        app_.player.StopPlayback();
        // Emptied, so that deleting an effect with the same name and file later does not match a
        // play that was already stopped.
        current_ = MoodRecord();
    }
    app_.settings.RemoveCustomEffect(id - kCustomMoodIdBase);
    Unmark();
    FillTab(kCustomTab);
}

// Gives the registrar an identifier and a label. The identifier is "stop" or the id in decimal
// digits and does not change with the language, while the label is text for the user.
platform::ShortcutName CUIEventHandler::ShortcutNameOf(int32_t id) const {
    if (id == kStopHotKeyId) return {"stop", Tr("停止").toStdString()};
    const MoodRecord record = LookupMood(id, app_.settings.CustomEffects());
    // A custom effect's name is the user's own, in no language.
    const QString name = ToQString(record.Name());
    return {std::to_string(id),
            (record.kind == kMoodBuiltIn ? STranslatorMgr::Instance().Tr(name) : name).toStdString()};
}

// The service's own text comes first, because the keys really bound may differ from those in the
// settings. The stored key is shown when hot keys are off or the service has no text for this id.
QString CUIEventHandler::CaptionText(int32_t id) const {
    if (app_.hotKeyService && app_.settings.HotKeysEnabled())
        if (const std::string trigger = app_.hotKeyService->TriggerText(id); !trigger.empty())
            return QString::fromStdString(trigger);
    return ToQString(app_.settings.HotKeyText(id));
}

// A change of the triggers alone needs no more than new captions. Other changes register the keys
// again first, as the captions are to show the new outcome.
void CUIEventHandler::OnHotKeyChange(platform::HotKeyChange change) {
    MoodSettings& s = app_.settings;
    if (change != platform::HotKeyChange::Triggers && s.HotKeysEnabled() && filterInstalled_) {
        // The keys moved between the portal and the X11 grabs: registered again, so that
        // what the grabs refuse is marked.
        s.UnregisterAllHotKeys();
        s.RegisterAllHotKeys();
    }
    RefreshHotKeyCaptions();
    if (change == platform::HotKeyChange::PortalFailed && host_) {
        // Separates the two messages: the X11 grabs may have taken over, or no way is left to
        // catch the keys.
        const bool grabs = app_.hotKeyService && app_.hotKeyService->Way() == platform::HotKeyWay::X11;
        ShowTipAtMood(kIdHotKeySwitch,
                      grabs ? Tr("桌面的快捷键服务出错，热键改用X11按键抓取，在部分桌面上可能无效。")
                            : Tr("桌面的快捷键服务出错，全局热键暂时不可用。"),
                      kFailureTipMs);
    }
}

// Offers to set a key when there is none, and to change or delete it when there is one. The items
// use the same command ids as the effects' menus, so OnCommand needs no case of its own for them.
void CUIEventHandler::ShowStopMenu(const QPoint& clientPoint) {
    const bool has = app_.settings.GetHotKey(kStopHotKeyId) != 0;
    const QString items = has ? QStringLiteral("<item id=\"%1\">修改热键</item><item id=\"%2\">删除热键</item>")
                                    .arg(kCmdEditHotKey)
                                    .arg(kCmdDeleteHotKey)
                              : QStringLiteral("<item id=\"%1\">设置热键</item>").arg(kCmdEditHotKey);
    SMenu menu;
    // The effects' menus' look.
    const bool loaded = menu.LoadMenuXml(
        QStringLiteral("<menu trCtx=\"dlg_main\" itemHeight=\"26\" minWidth=\"100\" maxWidth=\"180\" "
                       "margin=\"5,5,5,5\" skin=\"image_bg_round_white_png\" itemSkin=\"skin_menu_item_png\" "
                       "colorText=\"#000000\" colorTextHover=\"#ffffff\" colorTextPush=\"#ffffff\">%1</menu>")
            .arg(items));
    // The stop key's id stands where an effect's would, and EditHotKey and DeleteHotKey both
    // accept it. It must be set while the menu is up and cleared afterwards, as in ShowMoodMenu.
    contextId_ = kStopHotKeyId;
    if (loaded) menu.TrackPopupMenu(ToScreen(clientPoint), host_, 100);
    contextId_ = 0;
}
