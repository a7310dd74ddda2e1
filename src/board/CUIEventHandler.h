#pragma once
// The main window's logic: the effect pad, playing and stopping with the progress bar, the
// volume slider, the hotkey switch, the effects' context menus, loading into the card, the
// settings menu (language, always on top, start at login) and the card model's background.
// Lives exactly as long as its host window.

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MoodItemLayout.h"
#include "MoodSearch.h"
#include "audio/EffectPlayer.h"
#include "board/CHotKeyRegistrar.h"
#include "board/HotKeyFilter.h"
#include "effects/MoodRecord.h"
#include "kit/KitEvent.h"
#include "kit/SProgress.h"
#include "kit/SRichEdit.h"
#include "kit/STabCtrl.h"
#include "settings/MoodSettings.h"
#include "ui/CRuvoButton.h"

class QEvent;
class QKeyEvent;
class QMimeData;
class QObject;
class QWidget;
class SHostWnd;
class SMenu;
struct BoardContext;

class CUIEventHandler : public IMessageFilter, public IHotKeyFilterHost {
public:
    // Window timers.
    static constexpr int kProgressTimer = 1004;
    static constexpr int kProgressPeriodMs = 300;
    static constexpr int kRaiseTimer = 1011;
    static constexpr int kRaiseDelayMs = 500;

    // Control and command ids.
    static constexpr int kIdStop = 7101;
    static constexpr int kIdHotKeySwitch = 7102;
    static constexpr int kIdRemoteSwitch = 5103;
    static constexpr int kIdVolume = 3325;
    static constexpr int kIdSettingsMenu = 53;  // the title bar's menu button
    static constexpr int kCmdShowWindow = 7;
    static constexpr int kCmdExit = 10;
    static constexpr int kCmdRestart1 = 51;
    static constexpr int kCmdRestart2 = 52;
    static constexpr int kCmdChinese = 54;
    static constexpr int kCmdEnglish = 55;
    static constexpr int kCmdTopMost = 56;
    static constexpr int kCmdAutostart = 57;
    // Where effects play and the virtual microphone (shown while the sound routing runs).
    static constexpr int kCmdOutputMenu = 58;
    static constexpr int kCmdVirtualMic = 59;
    static constexpr int kCmdMixMenu = 60;
    static constexpr int kCmdHearMyself = 61;
    static constexpr int kCmdDefaultMic = 62;
    static constexpr int kCmdOutputDefault = 600;  // then each output, in the menu's order
    static constexpr int kCmdOutputLast = 699;
    static constexpr int kCmdMixNone = 700;
    static constexpr int kCmdMixDefault = 701;  // then each microphone, in the menu's order
    static constexpr int kCmdMixLast = 799;
    // The desktop's own settings for the board's shortcuts (the portal's, version 2).
    static constexpr int kCmdDesktopShortcuts = 63;
    // Custom effects played as loud as the built-in ones (on by default).
    static constexpr int kCmdMatchLoudness = 64;
    // The autostart entry's name, and what it starts the program with.
    static constexpr char kAutostartName[] = "korvane-ruvo";
    static constexpr char kAutostartArgument[] = "-hide";
    static constexpr int kCmdKeyA = 100;
    static constexpr int kCmdKeyC = 102;
    static constexpr int kCmdEditHotKey = 5222;
    static constexpr int kCmdDeleteHotKey = 5223;
    static constexpr int kCmdRename = 5230;
    static constexpr int kCmdDeleteFile = 5231;
    static constexpr int kCmdRepointFile = 5232;
    static constexpr int kHotKeyConflictTipMs = 3000;
    // A caption whose key does nothing (held by another program, or a typing key).
    static constexpr QRgb kProblemCaptionColour = 0xffe8a23a;
    // The caption's HotKeyProblem, for tests and accessibility tools.
    static constexpr char kCaptionProblemProperty[] = "hotKeyProblem";
    // A custom effect's button while its file is missing: this grey, and this property set.
    static constexpr QRgb kMissingFileColour = 0xff7a7a7a;
    static constexpr char kFileMissingProperty[] = "fileMissing";
    // Longest MP3 path a custom effect can keep (its record holds 260 units with the NUL).
    static constexpr int kMaxCustomPathUnits = 259;

    // The dialogs the flows open, each modal over and centred on `owner` (the main window);
    // tests put their own answers in.
    struct Dialogs {
        // The hotkey dialog started at `code`: the code confirmed with OK (0: no key), or none.
        std::function<std::optional<uint32_t>(QWidget* owner, uint32_t code)> hotKey;
        // The name dialog: the trimmed text confirmed with OK, or none.
        std::function<std::optional<QString>(QWidget* owner, const QString& initialText, int maxLength)> name;
        // The open-file dialog for one existing MP3 file, opening in `folder`: its full path,
        // empty when cancelled.
        std::function<QString(QWidget* owner, const QString& folder)> mp3File;
    };
    static Dialogs RealDialogs();

    CUIEventHandler(BoardContext& app, const QString& layoutName);
    ~CUIEventHandler() override;
    CUIEventHandler(const CUIEventHandler&) = delete;
    CUIEventHandler& operator=(const CUIEventHandler&) = delete;

    // Called by the host, on the UI thread.
    void OnInit(SHostWnd* host);
    bool OnEvent(KitEvent& evt);
    void OnCommand(int id, int code);
    bool OnTimer(int id);
    void OnClosing();
    // The main window's rules for hotkey messages and Space (FilterMainWindowMessage).
    bool PreTranslateMessage(KitMessage& msg) override;

    // The background for the card model, and the title's badge dimmed while no card is open.
    void ApplyDeviceModel();
    // Where the background draws the model badge and key marks (main window's caption).
    static constexpr QRect kBadgeArea{194, 18, 84, 18};
    static constexpr char kCardStateName[] = "card_state";
    void ShowTipAtMood(int32_t id, const QString& text, int ms);
    // Plays the effect, marks its button and follows it on the progress bar once it has
    // started. True when the effect started, or was asked for when the player answers later
    // (then `done` tells).
    bool PlayMood(int32_t id) override { return PlayMood(id, {}); }
    bool PlayMood(int32_t id, PlayDone done);
    // A failed play, shown without stopping the board: a bubble over the effect's button
    // (or at the pointer while the board is hidden), gone when the next effect starts.
    void ShowPlayFailure(const QString& message);
    void StopPlayback() override;
    bool HotKeysEnabled() const override;
    const SHostWnd* MainWindow() const override { return host_; }

    // The effect pad.
    void LoadItemLayout();
    void FillTab(int tab);
    void BuildItems(SWindow* view, const std::vector<MoodRecord>& records, int32_t firstId, int count, int32_t addId);
    // Shows on every caption whether its key works now (after the keys were registered).
    void RefreshHotKeyCaptions();
    // "热键“F5”已被其他程序占用…", through the translator.
    static QString HeldElsewhereText(const QString& key);
    // What keeps the key of `id` (shown as `key`) from working, the desktop's word included.
    HotKeyProblem ProblemOf(int32_t id, const QString& key) const;
    // What an effect's caption (or the stop key) shows: the key the desktop reports while
    // the portal binds the keys, else the stored one.
    QString CaptionText(int32_t id) const;
    // How the desktop lists a shortcut: "stop", or the effect's id, and its name in the
    // board's language.
    platform::ShortcutName ShortcutNameOf(int32_t id) const;
    // The portal reported keys, failed or came back.
    void OnHotKeyChange(platform::HotKeyChange change);
    // The stop button's menu: its hotkey set, changed or deleted as an effect's.
    void ShowStopMenu(const QPoint& clientPoint);

    void ShowMoodMenu(int32_t id, const QPoint& clientPoint);
    void LoadIntoDevice(int key);
    // The key items of an effect's menu name what each key was last loaded with.
    void ShowKeyLoads(SMenu& menu, int keys) const;
    void SwitchLanguage(int commandId);

    // The settings menu ("smenu:menu_main"), its items ticked as things stand: alone, or
    // inside another menu (the tray's) before position `pos`. The one place that builds it.
    bool LoadSettingsMenu(SMenu& menu) const;
    bool InsertSettingsMenu(SMenu& menu, int pos) const;
    // The menu button's menu, under the button.
    void ShowSettingsMenu();
    // Remembers the language and, when it changes, re-translates and rebuilds the window in
    // that language's layout.
    void ChooseLanguage(int language);
    // Always on top: stored, and applied to the window at once.
    void SetTopMost(bool on);
    void ApplyTopMost();
    // Start at login: the desktop's autostart entry starting the program in the tray. One
    // written by anyone else is left as it is, and the user is told.
    void SetAutostart(bool on);
    bool AutostartEnabled() const;
    // The sound choices from the menus: applied through the board's routing and saved.
    void ChooseSound(int id);
    // Once per failure: the virtual microphone could not be made (the routing's status).
    void ShowRoutingFailure();

    // Flows of the hotkey dialog and the custom effects (context menu and "+" button).
    void EditHotKey(int32_t id);
    void DeleteHotKey(int32_t id);
    void AddMoodFile();
    // The file dialog and the checks a new custom effect's file passes; none when cancelled
    // or refused (the refusal shown). `except`: the entry being pointed elsewhere.
    std::optional<std::u16string> ChooseCustomFile(int32_t except);
    // What the user is told for a refused file.
    static QString RefusalText(CustomFileRefusal refusal);
    // Files dropped from a file manager: whether the data holds any URLs at all, to accept the drag.
    static bool OffersUrls(const QMimeData& data);
    // Each file is added named after itself, no dialog; the custom tab shows them. What is
    // not a local file or is refused is told in one message box once all have been checked.
    void DropFiles(const QMimeData& data);
    // Effects were added to the list from outside the "+" flow: the custom tab follows, once
    // for a burst of them.
    void CustomEffectsAdded();
    // Effects added at the end of the list get their items; the ones before stay as built.
    void AppendCustomItems();
    // A custom effect whose file is missing gets another one.
    void RepointMood();
    // A custom effect whose file is not there now (a stat, no read).
    static bool CustomFileMissing(const MoodRecord& record);
    // Where the file dialog opens: the folder of the last file chosen, else the user's music
    // folder, else the home folder.
    QString Mp3StartFolder() const;
    void RenameMood();
    void DeleteMood();

    // Find by typing: a character typed anywhere in the window opens the search field over
    // the tabs with it, and the pad shows the matches of all six tabs until the field is
    // emptied or Esc closes it; the tabs come back as they were.
    static constexpr char kSearchFieldName[] = "mood_search";
    static constexpr char kSearchViewName[] = "mood_search_view";
    static constexpr char kSearchNoneName[] = "mood_search_none";  // the words shown for no match
    // Items built at once per key press; the rest follow in batches between events.
    static constexpr int kSearchBatch = 40;
    bool SearchOpen() const;
    void OpenSearch(const QString& text);
    void CloseSearch();
    const std::vector<int32_t>& SearchResults() const { return searchIds_; }
    // Index into SearchResults(), -1 when there is none.
    int SearchSelection() const { return searchSelection_; }
    SRichEdit* SearchField() const;
    SWindow* SearchView() const;
    // Result items built so far (all of them once the batches have run).
    int SearchItemsBuilt() const { return searchGrid_.built; }

    // State, for the host and for tests.
    SHostWnd* Host() const { return host_; }
    const MoodItemLayout& ItemLayout() const { return itemLayout_; }
    int32_t ContextId() const { return contextId_; }
    int32_t DeviceContextId() const { return deviceContextId_; }
    const MoodRecord& Current() const { return current_; }
    CRuvoButton* Highlighted() const { return highlighted_.data(); }
    int MaxNameLength() const { return maxNameLength_; }
    SWindow* TabView(int tab) const;
    // The clock the progress bar follows; tests drive their own.
    void SetTickSource(std::function<uint32_t()> tick) { tick_ = std::move(tick); }
    void SetDialogs(Dialogs dialogs) { dialogs_ = std::move(dialogs); }

private:
    // Where the next pad item goes, kept between the batches of a search.
    struct GridState {
        int rowPitch = 0;
        int built = 0;
        int rowTop = 0;
        int rowLowest = 0;  // lowest bottom of the row being filled
    };
    SWindow* AddItem(SWindow* view, GridState& grid, const MoodRecord& record, int32_t id);
    // The spacer under the items, when there is one.
    SWindow* EndItems(SWindow* view, const GridState& grid, int count);
    // The custom tab's "+" and end, after its `count` effects.
    void EndCustomItems(SWindow* view, GridState state, int count, int32_t addId);


    void InstallSearchKeys();
    bool OnSearchEvent(QObject* watched, QEvent* event);
    bool OnSearchFieldKey(const QKeyEvent& key);
    void CreateSearchControls();
    // Results go on a fresh view each time: the old one leaves whole, not item by item.
    void NewSearchView();
    void DropSearchView();
    void UpdateSearch();
    void BuildSearchItems(int upTo);
    void ContinueSearchItems();
    void SelectSearchResult(int index);
    void PlaySearchSelection();

    void TickSettings(SMenu& menu) const;
    // The sound items after `afterId` with the outputs and microphones as they are now.
    void AddSoundItems(SMenu& menu, int afterId) const;
    bool IsInsideWindow(const SWindow* sender) const;
    void Unmark();
    QPoint ToScreen(const QPoint& clientPoint) const;
    int ShowingTab() const;
    // Registrations are this window's from OnInit until OnClosing.
    void InstallRegistrar();
    void RemoveRegistrar();
    int CaptionedItemHeight(SWindow* view) const;
    void UpdateTabOrder();
    SWindow* CardStateShade();
    void ShowCardState();
    // The conflict tip: names the effect that holds `code`.
    QString ConflictText(uint32_t code, int32_t id) const;
    void DecorateCaption(SWindow* caption, const SWindow* button, int32_t id) const;
    // The stop key in the stop button's tip.
    void DecorateStopButton() const;

    BoardContext& app_;
    SHostWnd* host_ = nullptr;
    int32_t contextId_ = 0;
    QString layoutName_;
    MoodItemLayout itemLayout_;
    int32_t deviceContextId_ = 0;
    MoodRecord current_;
    int32_t failedId_ = 0;  // the effect a failure bubble points at
    // The outputs and microphones as the last menu listed them: a choice names one of these.
    mutable std::vector<std::string> menuOutputs_, menuMicrophones_;
    bool routingFailureShown_ = false;
    int maxNameLength_ = 5;
    QPointer<SWindow> moodWnd_;
    QPointer<SProgress> progress_;
    QPointer<CRuvoButton> highlighted_;
    QPointer<STabCtrl> tabCtrl_;
    QPointer<SWindow> mainWnd_;
    bool filterInstalled_ = false;
    bool addingFile_ = false;  // the "+" flow is open: a second one waits for it
    std::function<uint32_t()> tick_;
    Dialogs dialogs_;
    std::unique_ptr<CHotKeyRegistrar> registrar_;

    std::unique_ptr<QObject> searchKeys_;  // the application's key and input-method filter
    QPointer<SRichEdit> searchField_;
    QPointer<SWindow> searchView_;
    QRect searchPad_;  // where the results show, in the effect window
    int searchRowPitch_ = 0;
    QPointer<QWidget> searchFrame_;  // the selected result's frame
    QPointer<QWidget> focusBeforeSearch_;
    std::unique_ptr<MoodSearchIndex> searchIndex_;
    std::vector<int32_t> searchIds_;
    std::vector<MoodRecord> searchRecords_;
    int searchSelection_ = -1;
    GridState searchGrid_;
    uint64_t searchGeneration_ = 0;  // a newer search drops the batches of the one before
    bool searchOpen_ = false;
    bool closingSearch_ = false;
    bool customRefillPosted_ = false;
    // The custom tab as last built: where its next item goes, its effects, its "+" and spacer.
    GridState customGrid_;
    int customItems_ = -1;
    QPointer<SWindow> customPlus_, customSpacer_;
};
