// The main window on the offscreen platform with the real layouts and skins: the effect pad's
// geometry, playing with the progress bar (through a private sound server), finding effects
// by typing, the context menus, the language switch, the tray toggles and the close sequence.

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStandardPaths>
#include <QMenu>
#include <QMimeData>
#include <QDropEvent>
#include <QUrl>
#include <QMessageBox>
#include <QTest>
#include <QCursor>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <set>

#include "HidDevice/CDevicePresence.h"
#include "HidDevice/Simulated/CSimulatedCard.h"
#include "HidDevice/Simulated/SimulatedCardSource.h"
#include "app/MoodApp.h"
#include "board/CMainDlg.h"
#include "board/CustomFileAdder.h"
#include "download/Mp3Fixtures.h"
#include "effects/EffectWaves.h"
#include "effects/MoodCatalogue.h"
#include "kit/MessageBox.h"
#include "kit/MessageLoop.h"
#include "kit/SHotKeyCtrl.h"
#include "kit/SProgress.h"
#include "kit/SRichEdit.h"
#include "kit/STabCtrl.h"
#include "kit/SScrollView.h"
#include "kit/STabPage.h"
#include "kit/Skin.h"
#include "kit/Toolkit.h"
#include "kit/Translator.h"
#include "platform/DiagLog.h"
#include "platform/HotKeyCode.h"
#include "platform/HotKeyService.h"
#include "platform/Tick.h"
#include "settings/KeyLoads.h"
#include "settings/LoudnessCache.h"
#include "support/OffscreenApp.h"
#include "support/PulseServer.h"
#include "support/TempDir.h"
#include "support/TestWaves.h"
#include "ui/CRuvoButton.h"
#include "ui/CTipWnd.h"
#include "ui/ProgramFactories.h"
#include "ui/SDlgInput.h"
#include "ui/SInputHotKeyDlg.h"
#include "ui/SendWindow.h"

namespace {

testsupport::PulseServer* g_pulse = nullptr;

// Started by the tests that play: most of them need no sound, and none may reach the
// machine's own server.
testsupport::PulseServer& Pulse() {
    if (!g_pulse) g_pulse = new testsupport::PulseServer;
    return *g_pulse;
}

const bool g_env = testsupport::AddOffscreenApp(
    "board_window_tests",
    [] {
        ::setenv("PULSE_SERVER", "unix:/nonexistent/korvane-test", 1);
        KitSetup setup;
        setup.registerFactories = RegisterProgramFactories;
        ASSERT_TRUE(InitToolkit(setup));
    },
    [] {
        delete g_pulse;
        ShutdownToolkit();
    });

void Pump(int ms = 0) { testsupport::PumpEvents(ms); }

// The step from one row of the pad to the next: a 47-pixel button and its hotkey caption.
constexpr int kRowPitch = 55;

QString Q(std::u16string_view s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

// What a registrar was asked, in order: +id for a registration, -id for its removal.
struct RecordingRegistrar : IHotKeyRegistrar {
    std::vector<int32_t> calls;
    bool RegisterHotKey(int32_t id, uint32_t, uint32_t) override { return calls.push_back(id), true; }
    bool UnregisterHotKey(int32_t id) override { return calls.push_back(-id), true; }
};

// A top-level popup or message box that shows up while `run` waits in its own loop.
struct Popup {
    std::vector<int> ids;
    std::vector<QString> texts;
    std::vector<int> checked;  // ids of the ticked items
    QPoint topLeft;
    std::vector<int> subIds;  // of the first sub-menu
    std::vector<QString> subTexts, subTips;
    bool subTextsFit = true;  // each drawn whole, not elided
    int contextIdMeanwhile = -1;
    bool seen = false;
};

Popup InspectMenu(const std::function<void()>& run, CUIEventHandler* controller = nullptr) {
    Popup found;
    // A timer of this frame: when no menu opens, it must not fire into a later test.
    QTimer look;
    look.setSingleShot(true);
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        found.seen = true;
        found.topLeft = menu->geometry().topLeft();
        for (QAction* a : menu->actions()) {
            found.ids.push_back(a->property("kitMenuId").toInt());
            found.texts.push_back(a->text());
            if (a->isChecked()) found.checked.push_back(a->property("kitMenuId").toInt());
            if (a->menu() && found.subIds.empty())
                for (QAction* s : a->menu()->actions()) {
                    found.subIds.push_back(s->property("kitMenuId").toInt());
                    found.subTexts.push_back(s->text());
                    found.subTips.push_back(s->toolTip());
                    // The text's room: the item less its icon column and arrow (25 + 20).
                    const int room = a->menu()->actionGeometry(s).width() - 45;
                    if (a->menu()->fontMetrics().horizontalAdvance(s->text()) > room) found.subTextsFit = false;
                }
        }
        if (controller) found.contextIdMeanwhile = controller->ContextId();
        menu->close();
    });
    look.start(50);
    run();
    return found;
}

void RightClick(QWidget* w) {
    const QPoint at(20, 20);
    QContextMenuEvent ev(QContextMenuEvent::Mouse, at, w->mapToGlobal(at));
    QApplication::sendEvent(w, &ev);
}

// The text and caption of the message box that `run` shows; the box is closed.
std::pair<QString, QString> InspectMessageBox(const std::function<void()>& run) {
    std::pair<QString, QString> seen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = dynamic_cast<SMessageBoxImpl*>(w);
            if (!box || !box->isVisible() || !box->IsModalRunning()) continue;
            if (SWindow* t = box->FindChildByName("msgtext")) seen.first = t->GetWindowText();
            if (SWindow* t = box->FindChildByName("msgtitle")) seen.second = t->GetWindowText();
            box->EndDialog(kIdOk);
            poll.stop();
        }
    });
    poll.start(10);
    run();
    return seen;
}

class BoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", data.Path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);  // the autostart entry
        app = std::make_unique<MoodApp>();
        app->settings.Load(app->dataFolder);
        app->player.SetModule(&::FindEffectWave);
        app->player.SetPlaybackReporter([this](std::u16string_view text, std::u16string_view) {
            reported.push_back(Q(text));
        });
    }
    void TearDown() override {
        dlg.reset();
        app->player.StopPlayback();
        InstallLanguage(0);
    }

    CMainDlg& Open(int language = 0) {
        app->language = language;
        InstallLanguage(language);
        dlg = std::make_unique<CMainDlg>(*app, MainLayoutName(language));
        EXPECT_TRUE(dlg->Create());
        dlg->SendInitDialog();
        dlg->show();
        Pump();
        return *dlg;
    }
    CUIEventHandler& Controller() { return dlg->Controller(); }
    CRuvoButton* Button(int id) const { return dlg->FindChildByID2<CRuvoButton>(id); }
    // The pad item (the box around the button) in its view's coordinates.
    QRect Item(int id) const {
        CRuvoButton* b = Button(id);
        return b ? b->parentWidget()->geometry() : QRect();
    }
    SWindow* Caption(int id) const {
        CRuvoButton* b = Button(id);
        if (!b) return nullptr;
        const auto kids = static_cast<SWindow*>(b->parentWidget())->ChildElements();
        return kids.size() > 1 ? kids[1] : nullptr;
    }
    std::vector<SWindow*> Items(int tab) const { return Controller().TabView(tab)->ChildElements(); }
    SProgress* Bar() const { return dlg->FindChildByName2<SProgress>("progress_mood_play"); }
    std::string SettingsText() const {
        const auto bytes = testsupport::ReadBytes(app->settings.SettingsPath());
        std::string ascii;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) ascii.push_back(static_cast<char>(bytes[i]));
        return ascii;
    }
    CUIEventHandler& Controller() const { return dlg->Controller(); }

    testsupport::TempDir data, config;
    std::unique_ptr<MoodApp> app;
    std::unique_ptr<CMainDlg> dlg;
    std::vector<QString> reported;
};

// ---- pad geometry --------------------------------------------------------------------------

TEST_F(BoardTest, ChineseGridOverlapsFiveColumnsAndEndsTheLongTabsWithASpacer) {
    Open(0);
    const MoodItemLayout& layout = Controller().ItemLayout();
    EXPECT_EQ(layout.columns, 5);
    EXPECT_EQ(layout.columnGap, -27);
    EXPECT_EQ(layout.buttonClass, "cls_moodbtn_chinese");
    EXPECT_EQ(layout.hotkeyButtonClass, "cls_moodbtn_hk_chinese");
    // Tab 1 has no hotkeys: its items are 47 high, each 27 pixels into its neighbour, and its
    // rows as far apart as rows with captions.
    for (int i = 0; i < 24; ++i) {
        const QRect r = Item(3800 + i);
        EXPECT_EQ(r.topLeft(), QPoint((i % 5) * 74, (i / 5) * kRowPitch)) << i;
        EXPECT_EQ(r.size(), QSize(101, 47)) << i;
    }
    // The spacer: full width, 20 high, right under the last row.
    for (int tab : {0, 1, 2, 3, 4}) {
        const auto items = Items(tab);
        const int count = MoodTabs()[static_cast<size_t>(tab)].entries;
        ASSERT_EQ(static_cast<int>(items.size()), count + (count >= 24 ? 1 : 0)) << "tab " << tab;
        if (count < 24) continue;
        const QRect spacer = items.back()->geometry();
        EXPECT_EQ(spacer.height(), 20);
        EXPECT_EQ(spacer.width(), Controller().TabView(tab)->ContainerWidget()->width());
        int lastRow = 0;
        for (size_t i = 0; i + 1 < items.size(); ++i) lastRow = std::max(lastRow, items[i]->geometry().top());
        EXPECT_EQ(spacer.top(), lastRow + kRowPitch) << "tab " << tab;
    }
    EXPECT_EQ(Item(4421).topLeft(), QPoint(74, 4 * kRowPitch));  // tab 3 has 22 effects
}

TEST_F(BoardTest, EnglishGridIsTwoColumnsTwentyApart) {
    Open(1);
    EXPECT_EQ(Controller().ItemLayout().columns, 2);
    EXPECT_EQ(Controller().MaxNameLength(), 21);
    // The worked example: 0,0 then 190 on the same top, then under the second item.
    EXPECT_EQ(Item(3800).topLeft(), QPoint(0, 0));
    EXPECT_EQ(Item(3801).topLeft(), QPoint(190, 0));
    EXPECT_EQ(Item(3802).topLeft(), QPoint(0, kRowPitch));
    EXPECT_EQ(Item(3823).topLeft(), QPoint(190, 11 * kRowPitch));
    EXPECT_EQ(Item(3800).size(), QSize(170, 47));
    EXPECT_EQ(Button(3800)->GetWindowText(), Q(MoodCatalogue()[24].englishText));
}

const char16_t* LookupEnglish(int32_t id) {
    const int row = BuiltInRowOfMoodId(id);
    return row < 0 ? u"" : MoodCatalogue()[static_cast<size_t>(row)].englishText;
}

// The bands of rows that hold the button's text (light pixels inside its text box), top
// to bottom: one band per line of text drawn.
int TextLines(CRuvoButton* button, const QMargins& inset) {
    const QImage shot = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal dpr = shot.devicePixelRatio();
    const QRect box = QRect(QPoint(0, 0), button->size()).marginsRemoved(inset);
    int bands = 0;
    bool inBand = false;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        bool lit = false;
        for (int x = box.left() + 6; x <= box.right() && !lit; ++x)
            lit = QColor(shot.pixel(static_cast<int>(x * dpr), static_cast<int>(y * dpr))).lightness() > 140;
        if (lit && !inBand) ++bands;
        inBand = lit;
    }
    return bands;
}

// Every English name shows whole on its button: on a second line where one is not enough,
// never cut at the width of one line. The English effect buttons are 170 wide with an
// inset of 15 and 10.
TEST_F(BoardTest, EnglishNamesShowWholeOnTheirButtons) {
    // The longest name the user can give an effect in English, in wide letters.
    const std::u16string wide(21, u'W');
    MoodRecord mine;
    mine.kind = kMoodCustom;
    ASSERT_TRUE(mine.SetName(wide));
    const auto file = data.Path() / "wide.mp3";  // there: a missing file's name is greyed
    testsupport::WriteBytes(file, {'I', 'D', '3'});
    ASSERT_TRUE(mine.SetSource(file.u16string()));
    app->settings.AddCustomEffect(mine);
    Open(1);
    const QMargins inset(15, 5, 10, 5);

    // Every name, and the longest one as it is drawn on its own tab.
    int longest = 0;
    for (int t = 0; t < kCustomTab; ++t) {
        const MoodTab& tab = MoodTabs()[static_cast<size_t>(t)];
        for (int k = 0; k < tab.entries; ++k) {
            const MoodCatalogueRow& row = MoodCatalogue()[static_cast<size_t>(tab.firstRow + k)];
            CRuvoButton* b = Button(row.moodId);
            ASSERT_NE(b, nullptr) << row.moodId;
            const QString name = Q(row.englishText);
            ASSERT_EQ(b->GetWindowText(), name);
            const CRuvoButton::FittedName fitted = b->Fitted();
            EXPECT_TRUE(fitted.whole) << row.moodId;
            EXPECT_EQ(fitted.lines.join(QLatin1Char(' ')), name) << row.moodId;
            const QFontMetrics fm(fitted.font);
            for (const QString& line : fitted.lines) EXPECT_LE(fm.horizontalAdvance(line), 170 - 25) << row.moodId;
            if (name.size() > Q(LookupEnglish(longest)).size()) longest = row.moodId;
        }
    }
    auto* tabs = dlg->FindChildByName2<STabCtrl>("moodwndtab");
    tabs->SetCurSel((longest - kMoodIdFirst) / 200);
    Pump();
    CRuvoButton* b = Button(longest);
    const int lines = TextLines(b, inset);
    EXPECT_EQ(lines, b->Fitted().lines.size());
    EXPECT_TRUE(b->toolTip().isEmpty()) << "shown whole, no tooltip needed";

    // Twenty-one wide letters do not fit one line: they take two, all of them shown.
    tabs->SetCurSel(kCustomTab);
    Pump();
    CRuvoButton* own = Button(kCustomMoodIdBase);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(TextLines(own, inset), 2);
    const CRuvoButton::FittedName fitted = own->Fitted();
    EXPECT_TRUE(fitted.whole);
    EXPECT_EQ(fitted.lines.join(QString()), Q(wide));
}

// A fresh install gives 3600-3607 the hotkeys Num 1 to Num 8: their captions sit under the
// buttons in the pad's text colour, never covered by the next row; rows with captions and
// rows without are equally far apart, in both languages.
TEST_F(BoardTest, HotkeyCaptionsAreReadableAndNeverCovered) {
    for (int language : {0, 1}) {
        Open(language);
        SWindow* caption = Caption(3605);
        ASSERT_NE(caption, nullptr);
        EXPECT_EQ(caption->GetWindowText(), "Num 6");
        EXPECT_EQ(caption->TextColor(), QColor(0xc0, 0xc0, 0xc0));
        EXPECT_EQ(caption->toolTip(), "Num 6");
        EXPECT_EQ(Caption(3608), nullptr);
        const int captioned = Item(3600).height();
        EXPECT_EQ(captioned, kRowPitch);
        // Every row of the tab starts one pitch below the row before, captions or not.
        std::set<int> rowTops;
        for (int id = 3600; id < 3624; ++id) rowTops.insert(Item(id).top());
        int expected = 0;
        for (int top : rowTops) {
            EXPECT_EQ(top, expected) << "language " << language;
            expected += kRowPitch;
        }
        for (int id : {3605, 3606, 3607}) {
            const QRect cap = Caption(id)->geometry().translated(Item(id).topLeft());
            const int nextRow = *rowTops.upper_bound(Item(id).top());
            EXPECT_LE(cap.bottom(), nextRow - 1) << id;
        }

        // Deleting the hotkey and rebuilding drops the caption and moves no row.
        app->settings.SetHotKey(3605, 0);
        Controller().FillTab(0);
        EXPECT_EQ(Caption(3605), nullptr);
        EXPECT_EQ(Item(3605).height(), 47);
        for (int id = 3600; id < 3624; ++id) EXPECT_TRUE(rowTops.count(Item(id).top())) << id;
        app->settings.SetHotKey(3605, 0x66);
    }
}

// A long combination is cut to the width its button shows, so it never runs under the
// neighbouring captions (the Chinese pad's cells overlap), and shows whole in the tooltip.
TEST_F(BoardTest, LongHotkeyCaptionsAreElidedWithTheWholeKeyAsTooltip) {
    for (int language : {0, 1}) {
        app->settings.SetHotKey(3600, MakeHotKeyCode(kModCtrl | kModShift | kModAlt, 0x7B));
        app->settings.SetHotKey(3601, MakeHotKeyCode(kModCtrl | kModShift | kModAlt | kModWin, 0x7B));
        Open(language);
        const int pitch = Item(3601).left() - Item(3600).left();  // one column to the next
        for (int id : {3600, 3601, 3602}) {
            SCOPED_TRACE(id);
            SWindow* caption = Caption(id);
            ASSERT_NE(caption, nullptr);
            const QString full = Q(app->settings.HotKeyText(id));
            EXPECT_EQ(caption->toolTip(), full);
            const QRect cap = caption->geometry().translated(Item(id).topLeft());
            EXPECT_LE(cap.width(), std::min(pitch, Button(id)->width()));
            EXPECT_LE(std::abs(cap.center().x() - Item(id).center().x()), 1) << "centred under its button";
            // Cut with an ellipsis where it does not fit, whole where it does.
            const auto shown = caption->fontMetrics().elidedText(full, Qt::ElideRight, cap.width());
            if (caption->fontMetrics().horizontalAdvance(full) > cap.width()) EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
            else EXPECT_EQ(shown, full);
        }
        // The Chinese cells overlap: there the long keys must be cut.
        if (language == 0) {
            EXPECT_LT(pitch, Button(3600)->width());
            EXPECT_GT(Caption(3600)->fontMetrics().horizontalAdvance("Ctrl+Shift+Alt+F12"), Caption(3600)->width());
        }
        dlg.reset();
    }
    EXPECT_EQ(Q(app->settings.HotKeyText(3601)), "Ctrl+Shift+Alt+Super+F12");
}

TEST_F(BoardTest, CustomTabEndsWithThePlusButtonAndEveryNameShowsAsTyped) {
    Open(0);
    // Empty: only "+" at the grid's first place, with the hotkey button class's size.
    ASSERT_EQ(Items(5).size(), 1u);
    EXPECT_EQ(Item(10000), QRect(0, 0, 101, 47));
    EXPECT_EQ(Button(10000)->GetWindowText(), "+");

    auto add = [&](const std::u16string& name) {
        MoodRecord r;
        r.kind = kMoodCustom;
        ASSERT_TRUE(r.SetName(name));
        ASSERT_TRUE(r.SetSource(u"/music/" + name + u".mp3"));
        app->settings.AddCustomEffect(r);
    };
    for (const char16_t* name : {u"a<b", u"Tom & Jerry", u"say \"hi\"", u"x>y'z%1"}) add(name);
    Controller().FillTab(5);
    EXPECT_EQ(Button(6000)->GetWindowText(), "a<b");
    EXPECT_EQ(Button(6001)->GetWindowText(), "Tom & Jerry");
    EXPECT_EQ(Button(6002)->GetWindowText(), "say \"hi\"");
    EXPECT_EQ(Button(6003)->GetWindowText(), "x>y'z%1");

    while (app->settings.CustomEffects().size() < 23) add(u"e" + std::u16string(1, u'a' + app->settings.CustomEffects().size()));
    Controller().FillTab(5);
    EXPECT_EQ(Items(5).size(), 24u) << "23 effects and the + button, no spacer";
    EXPECT_EQ(Item(10000).topLeft(), QPoint(3 * 74, 4 * kRowPitch));
    add(u"last");
    Controller().FillTab(5);
    const auto items = Items(5);
    ASSERT_EQ(items.size(), 26u) << "24 effects, the + button and the spacer";
    EXPECT_EQ(Item(6023).topLeft(), QPoint(3 * 74, 4 * kRowPitch));
    EXPECT_EQ(Item(10000).topLeft(), QPoint(4 * 74, 4 * kRowPitch));
    EXPECT_EQ(items.back()->geometry().top(), 5 * kRowPitch);
    EXPECT_EQ(items.back()->geometry().height(), 20);
}

// A custom effect named like a built-in one keeps the user's words in either language.
TEST_F(BoardTest, CustomNamesAreNeverTranslated) {
    Open(1);
    const std::u16string builtIn(LookupMood(3600, {}).Name());
    ASSERT_NE(Q(LookupEnglish(3600)), Q(builtIn));
    MoodRecord r;
    r.kind = kMoodCustom;
    ASSERT_TRUE(r.SetName(builtIn));
    ASSERT_TRUE(r.SetSource(u"/music/mine.mp3"));
    app->settings.AddCustomEffect(r);
    Controller().FillTab(5);
    EXPECT_EQ(Button(6000)->GetWindowText(), Q(builtIn));
    EXPECT_EQ(Button(3600)->GetWindowText(), Q(LookupEnglish(3600)));
    Controller().SwitchLanguage(CUIEventHandler::kCmdChinese);
    Controller().SwitchLanguage(CUIEventHandler::kCmdEnglish);
    EXPECT_EQ(Button(6000)->GetWindowText(), Q(builtIn));
}

TEST(MoodItemLayoutTest, FieldRules) {
    struct Case {
        const char* value;
        std::array<int, 5> numbers;
        const char* buttonClass;
    };
    const Case cases[] = {
        {"0@5@5@-27@0@cls_moodbtn_chinese@cls_btn_add@cls_moodbtn_hk_chinese@cls_mood_hk_txt_chinese",
         {0, 5, 5, -27, 0}, "cls_moodbtn_chinese"},
        {"0@5@2@20@0@cls_moodbtn_english@cls_btn_add@cls_moodbtn_hk_english@cls_mood_hk_txt_english",
         {0, 5, 2, 20, 0}, "cls_moodbtn_english"},
        {"0@@5@5@-27@0", {0, 5, 5, -27, 0}, ""},    // a doubled separator is one
        {"@1@2@3@4@5@", {1, 2, 3, 4, 5}, ""},       // separators at both ends
        {"1@2@3@4", {3, 3, 3, 3, 3}, ""},           // fewer than five: defaults
        {"", {3, 3, 3, 3, 3}, ""},
        {"+7x@-3@ 4@abc@-@a@b@c", {7, -3, 4, 0, 0}, ""},  // eight fields: numbers only
        {"1@2@3@4@5@k@l@m@n@extra", {1, 2, 3, 4, 5}, "k"},
        {"99999999999@-99999999999@0@0@0", {2147483647, -2147483647 - 1, 0, 0, 0}, ""},
    };
    for (const Case& c : cases) {
        const MoodItemLayout l = ParseMoodItemLayout(QString::fromUtf8(c.value));
        EXPECT_EQ((std::array<int, 5>{l.firstColumnX, l.field2, l.columns, l.columnGap, l.rowGap}), c.numbers)
            << c.value;
        EXPECT_EQ(l.buttonClass, QString::fromUtf8(c.buttonClass)) << c.value;
    }
    EXPECT_EQ(ParseMoodItemLayout("1@2@3@4@5@" + QString(80, 'c') + "@b@c@d").buttonClass.size(), 63);
    EXPECT_EQ(ReadMoodItemLayoutAttribute("LAYOUT:XML_MAINWND_ENGLISH"),
              "0@5@2@20@0@cls_moodbtn_english@cls_btn_add@cls_moodbtn_hk_english@cls_mood_hk_txt_english");
    EXPECT_EQ(ReadMoodItemLayoutAttribute("LAYOUT:XML_NO_SUCH"), "");
}

// ---- playing and the progress bar ---------------------------------------------------------

TEST_F(BoardTest, PlayMarksTheButtonAndTheBarEndsFullThenEmpty) {
    ASSERT_TRUE(Pulse().Running());
    Open(0);
    CUIEventHandler& c = Controller();
    EffectPlayer& s = app->player;
    uint32_t now = 0;
    c.SetTickSource([&] { return now; });

    ASSERT_TRUE(c.PlayMood(3600));
    EXPECT_EQ(c.Highlighted(), Button(3600));
    EXPECT_EQ(Button(3600)->Marked(), 1);
    EXPECT_TRUE(dlg->HasTimer(CUIEventHandler::kProgressTimer));
    EXPECT_EQ(c.Current().Source(), u"zcr_ccyx");
    const uint32_t length = s.playLengthMs;
    now = s.playStartTick + 900;
    EXPECT_TRUE(c.OnTimer(CUIEventHandler::kProgressTimer));
    int lo = -1, hi = -1;
    Bar()->GetRange(&lo, &hi);
    EXPECT_EQ(hi, static_cast<int>(length));
    EXPECT_EQ(Bar()->GetValue(), 900);

    // A second effect moves the mark and restarts the bar.
    ASSERT_TRUE(c.PlayMood(3601));
    EXPECT_EQ(Button(3600)->Marked(), 0);
    EXPECT_EQ(Button(3601)->Marked(), 1);
    now = s.playStartTick + 10;
    c.OnTimer(CUIEventHandler::kProgressTimer);
    EXPECT_EQ(Bar()->GetValue(), 10);

    // Stop: full at the next tick, empty and unmarked at the one after.
    dlg->FindChildByID(CUIEventHandler::kIdStop)->FireCommand();
    EXPECT_EQ(s.playLengthMs, 0u);
    c.OnTimer(CUIEventHandler::kProgressTimer);
    Bar()->GetRange(&lo, &hi);
    EXPECT_EQ(Bar()->GetValue(), hi);
    EXPECT_EQ(Button(3601)->Marked(), 1);
    EXPECT_TRUE(dlg->HasTimer(CUIEventHandler::kProgressTimer));
    c.OnTimer(CUIEventHandler::kProgressTimer);
    EXPECT_EQ(Bar()->GetValue(), 0);
    EXPECT_EQ(Button(3601)->Marked(), 0);
    EXPECT_FALSE(dlg->HasTimer(CUIEventHandler::kProgressTimer));
    // Stop again with nothing playing: nothing changes.
    dlg->FindChildByID(CUIEventHandler::kIdStop)->FireCommand();
    EXPECT_EQ(Bar()->GetValue(), 0);
    EXPECT_FALSE(dlg->HasTimer(CUIEventHandler::kProgressTimer));

    // An effect that ends by itself: full for one tick, with the clock cleared.
    ASSERT_TRUE(c.PlayMood(3602));
    now = s.playStartTick + s.playLengthMs;
    c.OnTimer(CUIEventHandler::kProgressTimer);
    Bar()->GetRange(&lo, &hi);
    EXPECT_EQ(Bar()->GetValue(), hi);
    EXPECT_EQ(s.playLengthMs, 0u);
    c.OnTimer(CUIEventHandler::kProgressTimer);
    EXPECT_EQ(Bar()->GetValue(), 0);
    EXPECT_EQ(c.Highlighted(), Button(3602)) << "the pointer stays, the mark goes";
    EXPECT_EQ(Button(3602)->Marked(), 0);
    EXPECT_TRUE(reported.empty());
}

TEST_F(BoardTest, AFailedPlayIsReportedAndMarkedWithoutProgress) {
    MoodRecord lost;
    lost.kind = kMoodCustom;
    lost.SetName(u"gone");
    lost.SetSource((data.Path() / "gone.mp3").u16string());
    app->settings.AddCustomEffect(lost);
    Open(0);
    EXPECT_FALSE(Controller().PlayMood(6000));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], "播放的文件已经丢失");
    EXPECT_EQ(Button(6000)->Marked(), 1);
    EXPECT_EQ(Controller().Current().Name(), u"gone");
    EXPECT_FALSE(dlg->HasTimer(CUIEventHandler::kProgressTimer));
}

TEST_F(BoardTest, ANewWindowResumesTheBarOfARunningEffect) {
    EffectPlayer& s = app->player;
    s.playLengthMs = 5000;
    s.playStartTick = platform::TickCount() - 2000;
    Open(0);
    int lo = -1, hi = -1;
    Bar()->GetRange(&lo, &hi);
    EXPECT_EQ(hi, 5000);
    EXPECT_GE(Bar()->GetValue(), 2000);
    EXPECT_LT(Bar()->GetValue(), 2500);
    EXPECT_TRUE(dlg->HasTimer(CUIEventHandler::kProgressTimer));
    dlg.reset();

    // Ended meanwhile: the bar starts empty and the clock is cleared.
    s.playLengthMs = 1000;
    s.playStartTick = platform::TickCount() - 2000;
    Open(1);
    EXPECT_EQ(Bar()->GetValue(), 0);
    EXPECT_EQ(s.playLengthMs, 0u);
    EXPECT_FALSE(dlg->HasTimer(CUIEventHandler::kProgressTimer));
}

// Hotkey messages and Space go through the controller's message filter.
TEST_F(BoardTest, HotkeyMessagesPlayAndSpaceStopsInTheMainWindow) {
    ASSERT_TRUE(Pulse().Running());
    app->settings.SetHotKeysEnabled(1);
    Open(0);
    SMessageLoop::Instance().PostMessage(dlg.get(), kMsgHotKey, 4405);
    SMessageLoop::Instance().PostMessage(dlg.get(), kMsgHotKey, 7000);  // outside the effect ids
    Pump(20);
    EXPECT_EQ(Controller().Highlighted(), Button(4405)) << "an effect on a tab that is not showing";
    EXPECT_NE(app->player.playLengthMs, 0u);
    EXPECT_TRUE(dlg->SendKitMessage(kMsgKeyDown, 0x20));
    EXPECT_EQ(app->player.playLengthMs, 0u);

    // Space and Esc are the window's own keys: they stop with the hotkeys off too, and from
    // the keyboard whatever control has the focus.
    app->settings.SetHotKeysEnabled(0);
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Escape}) {
        SMessageLoop::Instance().PostMessage(dlg.get(), kMsgHotKey, 3601);
        Pump(20);
        ASSERT_NE(app->player.playLengthMs, 0u);
        dlg->FindChildByName("slider_mood_volume")->setFocus();
        QTest::keyClick(dlg->windowHandle(), key);
        EXPECT_EQ(app->player.playLengthMs, 0u) << key;
        EXPECT_TRUE(dlg->isVisible());
    }
}

// ---- controls --------------------------------------------------------------------------

TEST_F(BoardTest, VolumeSliderAndHotkeySwitchWriteTheSettings) {
    RecordingRegistrar registrar;
    app->settings.SetHotKeyRegistrar(&registrar);
    Open(0);
    auto* slider = dlg->FindChildByName2<SProgress>("slider_mood_volume");
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->GetValue(), 76);
    for (int i = 0; i < 3; ++i) QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(app->settings.Volume(), 79);
    EXPECT_NE(SettingsText().find("Volume=79"), std::string::npos);

    // A fresh install has hotkeys on: the switch shows it and the window registered them.
    SWindow* hotkeys = dlg->FindChildByID(CUIEventHandler::kIdHotKeySwitch);
    ASSERT_NE(hotkeys, nullptr);
    const std::vector<int32_t> all{3600, 3601, 3602, 3603, 3604, 3605, 3606, 3607};
    EXPECT_TRUE(hotkeys->IsChecked());
    EXPECT_EQ(registrar.calls, all);
    registrar.calls.clear();
    QTest::mouseClick(hotkeys, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(hotkeys->IsChecked());
    EXPECT_EQ(app->settings.HotKeysEnabled(), 0);
    EXPECT_NE(SettingsText().find("EnableHotKey=0"), std::string::npos);
    EXPECT_EQ(registrar.calls.size(), 8u);
    registrar.calls.clear();
    QTest::mouseClick(hotkeys, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(app->settings.HotKeysEnabled(), 1);
    EXPECT_NE(SettingsText().find("EnableHotKey=1"), std::string::npos);
    EXPECT_EQ(registrar.calls, all);

    // Closing takes the registrations away.
    registrar.calls.clear();
    dlg->CloseSequence();
    EXPECT_EQ(registrar.calls.size(), 8u);
    EXPECT_EQ(registrar.calls.front(), -3600);
    app->settings.SetHotKeyRegistrar(nullptr);
}

// Pixels of the keyboard focus mark's accent colour in a widget as drawn.
int AccentPixels(QWidget* w) {
    const QImage shot = w->grab().toImage();
    int n = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (std::abs(c.red() - 0x3d) < 24 && std::abs(c.green() - 0x8b) < 24 && std::abs(c.blue() - 0xfd) < 24) ++n;
        }
    return n;
}

// Tab walks from the tabs through the showing page's pad to the controls, marking where it
// is; the keys then work there. A rebuilt page keeps its place in the walk.
TEST_F(BoardTest, TabWalksTabsPadAndControlsWithAVisibleFocus) {
    Open(0);
    dlg->activateWindow();
    Pump();
    auto* tabs = dlg->FindChildByName2<STabCtrl>("moodwndtab");
    ASSERT_NE(tabs, nullptr);
    auto press = [&](Qt::Key key, Qt::KeyboardModifiers mods = {}) {
        QTest::keyClick(dlg->windowHandle(), key, mods);
        Pump();
    };
    std::vector<QWidget*> expected{tabs};
    for (int id = 3600; id < 3624; ++id) expected.push_back(Button(id));
    for (int id : {CUIEventHandler::kIdStop, CUIEventHandler::kIdVolume, CUIEventHandler::kIdHotKeySwitch})
        expected.push_back(dlg->FindChildByID(id));
    for (int round = 0; round < 2; ++round) {
        tabs->setFocus(Qt::TabFocusReason);
        std::vector<QWidget*> walked{QApplication::focusWidget()};
        for (size_t i = 1; i < expected.size(); ++i) {
            press(Qt::Key_Tab);
            walked.push_back(QApplication::focusWidget());
        }
        EXPECT_EQ(walked, expected) << "round " << round;
        Controller().FillTab(0);  // as after a hotkey change
        expected.assign(1, tabs);
        for (int id = 3600; id < 3624; ++id) expected.push_back(Button(id));
        for (int id : {CUIEventHandler::kIdStop, CUIEventHandler::kIdVolume, CUIEventHandler::kIdHotKeySwitch})
            expected.push_back(dlg->FindChildByID(id));
    }

    // The mark shows where Tab put the focus, and only there.
    CRuvoButton* first = Button(3600);
    const int plain = AccentPixels(first);
    tabs->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), first);
    EXPECT_TRUE(first->HasKeyboardFocus());
    EXPECT_GT(AccentPixels(first), plain + 40);
    first->clearFocus();
    first->setFocus(Qt::MouseFocusReason);
    EXPECT_TRUE(first->hasFocus());
    EXPECT_FALSE(first->HasKeyboardFocus());
    EXPECT_LE(AccentPixels(first), plain);

    // Enter plays the focused effect; Left and Right on the tabs change the page.
    first->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    EXPECT_EQ(Controller().Highlighted(), first);
    tabs->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(tabs->HasKeyboardFocus());
    press(Qt::Key_Right);
    EXPECT_EQ(tabs->GetCurSel(), 1);
    press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), Button(3800)) << "the showing page's pad";
    tabs->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Left);
    EXPECT_EQ(tabs->GetCurSel(), 0);

    // The slider: Home is the minimum and End the maximum; the switch takes Enter (Space
    // stops the effect in this window).
    SWindow* slider = dlg->FindChildByID(CUIEventHandler::kIdVolume);
    slider->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Home);
    EXPECT_EQ(app->settings.Volume(), 0);
    press(Qt::Key_End);
    EXPECT_EQ(app->settings.Volume(), 100);
    SWindow* hotkeys = dlg->FindChildByID(CUIEventHandler::kIdHotKeySwitch);
    const bool on = hotkeys->IsChecked();
    hotkeys->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    EXPECT_NE(hotkeys->IsChecked(), on);
}

// A button tabbed onto below the visible part of its page is scrolled into view.
TEST_F(BoardTest, TabbingScrollsThePadToTheFocus) {
    Open(1);  // two columns: the first page is taller than its view
    dlg->activateWindow();
    Pump();
    auto* view = dynamic_cast<SScrollView*>(Controller().TabView(0));
    ASSERT_NE(view, nullptr);
    ASSERT_GT(view->ContentHeight(), view->height());
    EXPECT_EQ(view->ScrollPos(), 0);
    Button(3622)->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(view->ScrollPos(), 0) << "a click scrolls nothing";
    Button(3600)->setFocus(Qt::TabFocusReason);
    for (int id = 3601; id <= 3623; ++id) {
        QTest::keyClick(dlg->windowHandle(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), Button(id));
        const QRect r(Button(id)->mapTo(view, QPoint(0, 0)), Button(id)->size());
        EXPECT_GE(r.top(), 0) << id;
        EXPECT_LE(r.bottom(), view->height() - 1) << id;
    }
    EXPECT_GT(view->ScrollPos(), 0);
}

// ---- find by typing -------------------------------------------------------------------------

// What the user types, key by key, to whatever has the focus (the window's filters see it as
// they see a real key).
void Type(const QString& text) {
    for (const QChar c : text) {
        const int key = c.unicode() < 0x80 ? QChar(c).toUpper().unicode() : 0;
        QKeyEvent press(QEvent::KeyPress, c == QLatin1Char(' ') ? int(Qt::Key_Space) : key, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, press.key(), Qt::NoModifier, QString(c));
        QWidget* to = QApplication::focusWidget();
        ASSERT_NE(to, nullptr);
        QApplication::sendEvent(to, &press);
        QApplication::sendEvent(to, &release);
    }
}

class SearchTest : public BoardTest {
protected:
    CMainDlg& OpenWithCustom(int language = 0) {
        for (const char16_t* name : {u"Boss Intro", u"老板来了", u"HAHA欢呼"}) {
            MoodRecord r;
            r.kind = kMoodCustom;
            r.SetName(name);
            r.SetSource((data.Path() / "x.mp3").u16string());
            app->settings.AddCustomEffect(r);
        }
        Open(language);
        dlg->activateWindow();
        Pump();
        Button(3600)->setFocus(Qt::TabFocusReason);
        return *dlg;
    }
    void Press(Qt::Key key) {
        QTest::keyClick(dlg->windowHandle(), key);
        Pump();
    }
    // The effects on the results pad, in their order, once every batch has been built.
    std::vector<int32_t> Shown() const {
        CUIEventHandler& c = Controller();
        for (int i = 0; i < 200 && c.SearchItemsBuilt() < static_cast<int>(c.SearchResults().size()); ++i) Pump(5);
        std::vector<int32_t> ids;
        if (!c.SearchView() || !c.SearchView()->isVisible()) return ids;
        for (SWindow* item : c.SearchView()->ChildElements()) {
            const auto kids = item->ChildElements();
            if (!kids.empty())
                if (auto* b = dynamic_cast<CRuvoButton*>(kids[0])) ids.push_back(b->GetID());
        }
        return ids;
    }
    STabCtrl* Tabs() const { return dlg->FindChildByName2<STabCtrl>("moodwndtab"); }
};

// The first character opens the field over the tabs with it; the pad shows the matches of all
// six tabs in tab order; Esc brings the tabs back.
TEST_F(SearchTest, TypedTextShowsTheMatchesOfAllTabs) {
    OpenWithCustom();
    struct Case {
        const char16_t* typed;
        std::vector<int32_t> shown;
    };
    const std::vector<Case> cases{
        {u"欢呼", {3604, 3605, 6002}},  // Chinese name, the custom tab last
        {u"applause", {3605, 3618}},    // English name
        {u"hhzs", {3605}},              // pinyin initials
        {u"zzqs", {4427}},              // on a tab that is not showing
        {u"boss", {6000}},              // a custom name, any case
        {u"lbll", {6001}},              // a custom name's initials
        {u"qqqqq", {}},                 // nothing: the field stays open and says so
    };
    for (const Case& c : cases) {
        Type(Q(c.typed));
        Pump();
        ASSERT_TRUE(Controller().SearchOpen()) << Q(c.typed).toStdString();
        EXPECT_EQ(Controller().SearchField()->GetText(), Q(c.typed)) << "the first character is kept";
        EXPECT_EQ(Shown(), c.shown) << Q(c.typed).toStdString();
        SWindow* none = Controller().SearchView()->FindChildByName(QLatin1String(CUIEventHandler::kSearchNoneName));
        EXPECT_EQ(none != nullptr && none->isVisible(), c.shown.empty()) << Q(c.typed).toStdString();
        if (none) {
            EXPECT_EQ(none->GetWindowText(), QStringLiteral("没有匹配的音效"));
        }
        EXPECT_FALSE(Tabs()->isVisible());
        EXPECT_EQ(QApplication::focusWidget(), Controller().SearchField()->LineEdit());
        const QPointer<SWindow> results = Controller().SearchView();
        Press(Qt::Key_Escape);
        EXPECT_FALSE(Controller().SearchOpen()) << Q(c.typed).toStdString();
        for (int i = 0; i < 400 && results; ++i) Pump(5);
        EXPECT_TRUE(results.isNull()) << "the results are torn down, batch by batch";
        EXPECT_TRUE(Tabs()->isVisible());
        EXPECT_EQ(QApplication::focusWidget(), Button(3600)) << "the focus goes back where it was";
        EXPECT_EQ(Controller().SearchView(), nullptr) << "no second button of an effect stays";
        // Not findChildren<CRuvoButton*>: without Q_OBJECT it answers every widget.
        const auto widgets = dlg->findChildren<QWidget*>();
        for (const int32_t id : c.shown)
            EXPECT_EQ(std::count_if(widgets.begin(), widgets.end(),
                                    [id](QWidget* w) {
                                        auto* b = dynamic_cast<CRuvoButton*>(w);
                                        return b && b->GetID() == id;
                                    }),
                      1)
                << id;
    }
}

// The field sits on the tab row, in the dark field style of the name dialog (a picture of it
// goes with the other screenshots).
TEST_F(SearchTest, TheFieldSitsOverTheTabRow) {
    OpenWithCustom();
    Type(QStringLiteral("hh"));
    Pump();
    QDir().mkpath(QStringLiteral(BOARD_SHOT_DIR));
    EXPECT_TRUE(dlg->grab().save(QStringLiteral(BOARD_SHOT_DIR "/main_cn_search.png")));
    SRichEdit* field = Controller().SearchField();
    ASSERT_NE(field, nullptr);
    const QRect tabs(Tabs()->mapTo(dlg.get(), QPoint(0, 0)), QSize(Tabs()->width(), 24));
    const QRect at(field->mapTo(dlg.get(), QPoint(0, 0)), field->size());
    EXPECT_TRUE(at.intersects(tabs)) << "over the tab row";
    EXPECT_LE(at.bottom(), Controller().SearchView()->mapTo(dlg.get(), QPoint(0, 0)).y()) << "above the results";
    EXPECT_EQ(field->LineEdit()->palette().color(QPalette::Text), QColor(0xe6, 0xe8, 0xeb));
}

// Enter plays the first match, or the one the arrows selected; the arrows walk the grid.
TEST_F(SearchTest, EnterPlaysTheSelectedMatchAndArrowsMoveTheSelection) {
    OpenWithCustom();
    Type(QStringLiteral("声"));  // many matches, over several rows
    Pump();
    const std::vector<int32_t> found = Controller().SearchResults();
    ASSERT_GT(found.size(), 12u);
    EXPECT_EQ(Controller().SearchSelection(), 0);
    Press(Qt::Key_Return);
    EXPECT_EQ(Controller().Current(), LookupMood(found[0], {})) << "the first match was asked to play";
    EXPECT_EQ(Controller().Highlighted(), Controller().SearchView()->FindChildByID2<CRuvoButton>(found[0]));
    EXPECT_TRUE(Controller().SearchOpen()) << "the search stays for the next one";

    const int columns = 5;  // the Chinese grid
    struct Step {
        Qt::Key key;
        int selected;
    };
    for (const Step& s : std::vector<Step>{{Qt::Key_Right, 1}, {Qt::Key_Down, 1 + columns}, {Qt::Key_Down, 1 + 2 * columns},
                                           {Qt::Key_Left, 2 * columns}, {Qt::Key_Up, columns}, {Qt::Key_Up, 0},
                                           {Qt::Key_Up, 0}, {Qt::Key_Left, 0}}) {
        Press(s.key);
        EXPECT_EQ(Controller().SearchSelection(), s.selected) << s.key;
    }
    Press(Qt::Key_Down);
    Press(Qt::Key_Right);
    Press(Qt::Key_Return);
    EXPECT_EQ(Controller().Current(), LookupMood(found[static_cast<size_t>(columns + 1)], {}));
    EXPECT_EQ(Controller().SearchField()->GetText(), QStringLiteral("声")) << "arrows edit nothing";
    auto* frame = Controller().SearchView()->findChild<QWidget*>("mood_search_selection");
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(frame->geometry(),
              Controller().SearchView()->FindChildByID2<CRuvoButton>(found[static_cast<size_t>(columns + 1)])->geometry());

    // The last match, at the end of the list: past it the selection stays.
    for (size_t i = 0; i < found.size(); ++i) Press(Qt::Key_Right);
    EXPECT_EQ(Controller().SearchSelection(), static_cast<int>(found.size()) - 1);
    // A click on a result plays it, as on the tabs.
    Controller().SearchView()->FindChildByID2<CRuvoButton>(found[2])->FireCommand();
    EXPECT_EQ(Controller().Current(), LookupMood(found[2], {}));
}

// Closing by emptying the field, or by Esc, leaves the tabs as they were: the same page,
// scrolled as far as it was, in English as in Chinese.
TEST_F(SearchTest, EmptyingTheFieldOrEscReturnsToTheSameTabAndScroll) {
    OpenWithCustom(1);
    Tabs()->SetCurSel(4);
    Pump();
    auto* view = dynamic_cast<SScrollView*>(Controller().TabView(4));
    ASSERT_NE(view, nullptr);
    view->SetScrollPos(120);
    Button(4410)->setFocus(Qt::MouseFocusReason);
    const int scrolled = view->ScrollPos();
    ASSERT_GT(scrolled, 0);

    Type(QStringLiteral("gunfire"));
    Pump();
    EXPECT_EQ(Shown(), (std::vector<int32_t>{4400, 4427}));
    auto* shown = Controller().SearchView()->FindChildByID2<CRuvoButton>(4427);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->GetWindowText(), "Battlefield gunfire") << "in the board's language";
    for (int i = 0; i < 7; ++i) Press(Qt::Key_Backspace);
    EXPECT_FALSE(Controller().SearchOpen());
    EXPECT_EQ(Tabs()->GetCurSel(), 4);
    EXPECT_EQ(view->ScrollPos(), scrolled);
    EXPECT_EQ(QApplication::focusWidget(), Button(4410));

    Type(QStringLiteral("战争"));
    Pump();
    EXPECT_EQ(Shown(), (std::vector<int32_t>{4427})) << "Chinese names in the English board too";
    Press(Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), Controller().SearchField()->LineEdit());
    Press(Qt::Key_Escape);
    EXPECT_FALSE(Controller().SearchOpen()) << "Esc closes the search from outside the field too";
    EXPECT_EQ(Tabs()->GetCurSel(), 4);
    EXPECT_EQ(view->ScrollPos(), scrolled);
}

// Space stops wherever the focus is while no search is open, and Esc too; in the field a
// space is text. Keys with Ctrl, function keys and the keypad's keys (the usual hotkeys)
// open nothing.
TEST_F(SearchTest, SpaceStillStopsOutsideTheSearchAndTypesInsideIt) {
    ASSERT_TRUE(Pulse().Running());
    OpenWithCustom();
    // The bar's clock stands still: the effect never ends by itself while the test runs.
    Controller().SetTickSource([this] { return app->player.playStartTick; });
    auto play = [&] {
        // A sound server just started may still be coming up under load: asked again until
        // it plays.
        for (int i = 0; i < 300 && app->player.playLengthMs == 0; ++i) Pump(Controller().PlayMood(3601) ? 20 : 100);
        ASSERT_NE(app->player.playLengthMs, 0u);
    };
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Escape}) {
        play();
        Press(key);
        EXPECT_EQ(app->player.playLengthMs, 0u) << key;
        EXPECT_FALSE(Controller().SearchOpen()) << key;
    }
    QTest::keyClick(dlg->windowHandle(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(dlg->windowHandle(), Qt::Key_F5);
    QTest::keyClick(dlg->windowHandle(), Qt::Key_1, Qt::KeypadModifier);
    Pump();
    EXPECT_FALSE(Controller().SearchOpen());

    play();
    Type(QStringLiteral("boss in"));
    Pump();
    EXPECT_EQ(Controller().SearchField()->GetText(), "boss in");
    EXPECT_EQ(Shown(), (std::vector<int32_t>{6000}));
    EXPECT_NE(app->player.playLengthMs, 0u) << "the space was text";
    Press(Qt::Key_Escape);
    EXPECT_FALSE(Controller().SearchOpen());
    EXPECT_NE(app->player.playLengthMs, 0u) << "Esc closed the search only";
    Press(Qt::Key_Space);
    EXPECT_EQ(app->player.playLengthMs, 0u);
}

// Through an input method: the window takes composed text while no search is open, and the
// composition moves to the field whole, its first character included.
TEST_F(SearchTest, InputMethodTextOpensTheSearchWithItsFirstCharacter) {
    OpenWithCustom();
    QInputMethodQueryEvent query(Qt::ImEnabled);
    QApplication::sendEvent(Button(3600), &query);
    EXPECT_TRUE(query.value(Qt::ImEnabled).toBool());

    QInputMethodEvent preedit(QStringLiteral("qi"), {});
    QApplication::sendEvent(Button(3600), &preedit);
    ASSERT_TRUE(Controller().SearchOpen());
    QLineEdit* edit = Controller().SearchField()->LineEdit();
    EXPECT_EQ(QApplication::focusWidget(), edit);
    EXPECT_EQ(edit->text(), "") << "still composing";
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("汽车"));
    QApplication::sendEvent(edit, &commit);
    Pump();
    EXPECT_EQ(edit->text(), "汽车");
    EXPECT_EQ(Shown(), (std::vector<int32_t>{3818, 4417, 4418, 4419}));
    Press(Qt::Key_Escape);

    // A commit without a composition before it (a character picked from a list).
    QInputMethodEvent direct;
    direct.setCommitString(QStringLiteral("欢呼"));
    QApplication::sendEvent(Button(3600), &direct);
    Pump();
    EXPECT_EQ(Controller().SearchField()->GetText(), "欢呼");
    EXPECT_EQ(Shown(), (std::vector<int32_t>{3604, 3605, 6002}));
}

// ---- menus ------------------------------------------------------------------------------

// Each tab opens at its top with its first row whole, in both languages, also after Tab
// walked through another one.
TEST_F(BoardTest, EveryTabOpensAtItsTopWithItsFirstRowWhole) {
    for (int language : {0, 1}) {
        Open(language);
        auto* tabs = dlg->FindChildByName2<STabCtrl>("moodwndtab");
        for (int tab = 0; tab < static_cast<int>(kMoodTabCount); ++tab) {
            tabs->SetCurSel(tab);
            Pump();
            auto* view = dynamic_cast<SScrollView*>(Controller().TabView(tab));
            ASSERT_NE(view, nullptr);
            EXPECT_EQ(view->ScrollPos(), 0) << language << " " << tab;
            const auto items = Items(tab);
            ASSERT_FALSE(items.empty());
            EXPECT_GE(items.front()->mapTo(view, QPoint(0, 0)).y(), 0) << language << " " << tab;
        }
        dlg.reset();
    }
}

// The menu takes the pointer away: once it closes elsewhere the button shows no hover.
TEST_F(BoardTest, ARightClickedButtonKeepsNoOutlineWhenThePointerLeftWithTheMenu) {
    Open(0);
    CRuvoButton* b = Button(3600);
    b->ModifyState(kStateHover, 0);
    ASSERT_EQ(b->FrameIndex(), 1);
    QCursor::setPos(5000, 5000);
    ASSERT_TRUE(InspectMenu([&] { RightClick(b); }).seen);
    EXPECT_EQ(b->FrameIndex(), 0);
}

// The key items name what each key was last loaded with (keyloads.ini in the data folder),
// in the board's language, with the time; a load that stopped midway says so.
TEST_F(BoardTest, KeyItemsNameTheirLastLoad) {
    std::tm at{};
    at.tm_year = 2024 - 1900;
    at.tm_mon = 4;
    at.tm_mday = 12;
    at.tm_hour = 14;
    at.tm_min = 3;
    at.tm_sec = 7;
    at.tm_isdst = -1;
    const std::time_t when = std::mktime(&at);
    ASSERT_TRUE(KeyLoads::Remember(app->dataFolder, 1, {u"3609", u"坑曲", {}, true}, when));
    ASSERT_TRUE(KeyLoads::Remember(app->dataFolder, 3, {u"6000", u"my&effect", {}, false}, when));
    // A custom effect the user named like a built-in one keeps the user's words.
    ASSERT_TRUE(KeyLoads::Remember(app->dataFolder, 2, {u"6001", u"坑曲", {}, true}, when));
    for (int language : {0, 1}) {
        Open(language);
        app->deviceModel = ModelStandard;
        const Popup menu = InspectMenu([&] { RightClick(Button(3610)); });
        ASSERT_TRUE(menu.seen);
        const QString pitQu = STranslatorMgr::Instance().Tr(QStringLiteral("坑曲"));
        const std::vector<QString> expected =
            language == 0 ? std::vector<QString>{"按键A：坑曲（05-12 14:03）", "按键B：坑曲（05-12 14:03）",
                                                 "按键C：my&effect（不完整，05-12 14:03）"}
                          : std::vector<QString>{"Button A: " + pitQu + " (05-12 14:03)", "Button B: 坑曲 (05-12 14:03)",
                                                 "Button C: my&effect (incomplete, 05-12 14:03)"};
        EXPECT_EQ(menu.subTexts, expected) << language;
        EXPECT_TRUE(menu.subTextsFit) << language;
        ASSERT_EQ(menu.subTips.size(), 3u);
        EXPECT_TRUE(menu.subTips[0].contains("2024-05-12 14:03:07")) << menu.subTips[0].toStdString();
        dlg.reset();
    }
}

TEST_F(BoardTest, ContextMenusFollowModelHotkeyAndKind) {
    MoodRecord custom;
    custom.kind = kMoodCustom;
    custom.SetName(u"mine");
    const auto file = data.Path() / "mine.mp3";
    testsupport::WriteBytes(file, {'I', 'D', '3'});
    custom.SetSource(file.u16string());
    app->settings.AddCustomEffect(custom);
    app->settings.AddCustomEffect(custom);
    app->settings.SetHotKey(6001, 0x20075);  // Ctrl+F6
    Open(0);
    auto rightClick = [&](int id) {
        return InspectMenu([&] { RightClick(Button(id)); }, &Controller());
    };
    struct Case {
        int32_t model;
        int id;
        std::vector<int> top;
        std::vector<int> keys;
    };
    const std::vector<Case> cases = {
        {ModelPro, 3610, {5243, 5222}, {100, 101}},
        {ModelStandard, 3610, {5243, 5222}, {100, 101, 102}},
        {ModelPro, 3600, {5243, 5222, 5223}, {100, 101}},
        {ModelStandard, 6000, {5243, 5222, 5230, 5231}, {100, 101, 102}},
        {ModelPro, 6001, {5243, 5222, 5223, 5230, 5231}, {100, 101}},
    };
    for (const Case& c : cases) {
        app->deviceModel = c.model;
        const Popup menu = rightClick(c.id);
        ASSERT_TRUE(menu.seen) << c.id;
        EXPECT_EQ(menu.ids, c.top) << c.id;
        EXPECT_EQ(menu.subIds, c.keys) << c.id;
        EXPECT_EQ(menu.contextIdMeanwhile, c.id);
        EXPECT_EQ(Controller().ContextId(), 0);
        EXPECT_EQ(Controller().DeviceContextId(), c.id);
    }
    const Popup custom5 = rightClick(6001);
    EXPECT_EQ(custom5.subTexts, (std::vector<QString>{"按键A", "按键B"})) << "nothing loaded yet";
    EXPECT_EQ(custom5.texts, (std::vector<QString>{"载入设备", "修改热键", "删除热键", "重命名", "删除文件"}));
    // The "+" button has no menu.
    const Popup plus = rightClick(10000);
    EXPECT_FALSE(plus.seen);
}

// One simulated card, reachable by the test while the builder owns it.
class OneCard : public IDeviceSource {
public:
    int32_t EnumDevices(CHidBase::PathArray* paths, uint16_t vendorId, uint16_t productId) override {
        if (!present || vendorId != KnownDevices[0].vendorId || productId != KnownDevices[0].productId) return 0;
        if (paths) (*paths)[0] = "/dev/hidraw4";
        return 1;
    }
    std::unique_ptr<ICommunicateDevice> CreateDevice(const std::string&) override {
        auto card = std::make_unique<CSimulatedCard>(CSimulatedCard::Options{});
        last = card.get();
        return card;
    }
    CSimulatedCard* last = nullptr;
    bool present = true;
};

TEST_F(BoardTest, LoadingIntoTheCardChecksThenRunsTheDownloadWindow) {
    Open(0);
    auto [text, caption] = InspectMessageBox([&] { Controller().OnCommand(101, 0); });
    EXPECT_EQ(text, "未连接设备");
    EXPECT_EQ(caption, "提示");

    // With a card: the chosen effect goes into the chosen key through the download window
    // (here the card is pulled out early, which the window reports).
    auto source = std::make_unique<OneCard>();
    OneCard* cards = source.get();
    app->deviceBuilder = std::make_unique<CHidDeviceBuilder>(std::move(source));
    ASSERT_TRUE(app->deviceBuilder->Init(&app->parameterController));
    app->device = app->deviceBuilder->Manager();
    app->deviceModel = ModelStandard;
    CDevicePresence presence(*app->deviceBuilder, {});
    ASSERT_TRUE(presence.DiscoverAtStartup());
    ASSERT_NE(cards->last, nullptr);
    cards->last->UnplugAfterWrites(20);
    InspectMenu([&] { RightClick(Button(3601)); });
    bool windowSeen = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (dynamic_cast<SendWindow*>(w) && w->isVisible()) windowSeen = true;
    });
    watch.start(5);
    std::tie(text, caption) = InspectMessageBox([&] { Controller().OnCommand(102, 0); });
    watch.stop();
    EXPECT_TRUE(windowSeen);
    EXPECT_EQ(text, "下载特效失败");
    EXPECT_GT(cards->last->Writes(), 0);
    presence.Shutdown();
    app->device = nullptr;
    app->deviceBuilder.reset();
}

// ---- language, model, screenshots ----------------------------------------------------------

// Choosing a language re-translates the window, remembers the choice for the next start and
// rebuilds the window in that language's layout (grid, name limit); the current language
// changes nothing.
TEST_F(BoardTest, ChoosingALanguageRemembersItAndRebuildsTheWindow) {
    Open(0);
    auto* tabs = dlg->FindChildByName2<STabCtrl>("moodwndtab");
    ASSERT_NE(tabs, nullptr);
    SWindow* hotkeys = dlg->FindChildByID(CUIEventHandler::kIdHotKeySwitch);
    EXPECT_EQ(tabs->Pages()[0]->Title(), "主持专用");
    EXPECT_EQ(Button(3600)->GetWindowText(), "出场音效");
    EXPECT_EQ(hotkeys->GetWindowText(), "热键");
    bool destroyed = false;
    dlg->SetDestroyHandler([&] { destroyed = true; });

    Controller().OnCommand(CUIEventHandler::kCmdChinese, 0);
    Pump(20);
    EXPECT_FALSE(destroyed) << "already Chinese";
    EXPECT_EQ(app->restartRequested, 0);

    Controller().OnCommand(CUIEventHandler::kCmdEnglish, 0);
    EXPECT_EQ(app->language, 1);
    EXPECT_EQ(tabs->Pages()[0]->Title(), "Host");
    EXPECT_EQ(tabs->Pages()[5]->Title(), "Custom");
    EXPECT_EQ(Button(3600)->GetWindowText(), "Entrance sting");
    EXPECT_EQ(hotkeys->GetWindowText(), "Hotkey");
    EXPECT_EQ(app->restartRequested, 1);
    EXPECT_NE(SettingsText().find("Language=1"), std::string::npos) << SettingsText();
    Pump(20);
    EXPECT_TRUE(destroyed) << "closed for the restart";
    MoodSettings next;
    next.Load(app->dataFolder);
    EXPECT_EQ(next.Language(), 1) << "the next start is in English";

    // The new window, as the restart builds it: the English grid and name limit.
    app->restartRequested = 0;
    Open(app->language);
    EXPECT_EQ(Controller().ItemLayout().columns, 2);
    EXPECT_EQ(Controller().MaxNameLength(), 21);
    Controller().OnCommand(CUIEventHandler::kCmdChinese, 7);  // not a menu command
    EXPECT_EQ(app->language, 1);
    Controller().OnCommand(CUIEventHandler::kCmdChinese, 0);
    EXPECT_EQ(app->language, 0);
    EXPECT_EQ(Button(3600)->GetWindowText(), "出场音效");
    EXPECT_NE(SettingsText().find("Language=0"), std::string::npos);
}

// The menu button left of the close button, in the caption's skin, opens the settings menu
// under itself with the current choices ticked.
TEST_F(BoardTest, TheMenuButtonOpensTheSettingsMenu) {
    Open(0);
    SWindow* button = dlg->FindChildByName("btn_menu");
    ASSERT_NE(button, nullptr);
    SWindow* close = dlg->FindChildByName("btn_close");
    EXPECT_EQ(button->GetID(), CUIEventHandler::kIdSettingsMenu);
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(button->Skin(), SSkinPool::Instance().Get("image_btn_menu0_png"));
    EXPECT_EQ(button->Skin()->StateSize(), close->Skin()->StateSize()) << "drawn, and as large as the close button";
    EXPECT_EQ(button->geometry().top(), close->geometry().top());
    EXPECT_LT(button->geometry().right(), close->geometry().left());
    EXPECT_EQ(button->toolTip(), "设置");

    const Popup menu = InspectMenu([&] {
        button->FireCommand();
        Pump(200);
    });
    ASSERT_TRUE(menu.seen);
    EXPECT_EQ(menu.ids, (std::vector<int>{54, 55, 0, 56, 64, 57}));
    EXPECT_EQ(menu.texts, (std::vector<QString>{"中文简体", "English", "", "总在最前", "匹配我的音效的响度", "开机启动"}));
    EXPECT_EQ(menu.checked, (std::vector<int>{54, 64}));
    EXPECT_EQ(menu.topLeft, button->mapToGlobal(QPoint(0, button->height())));

    // Ticks follow what was chosen; loudness matching is kept beside the settings file.
    app->loudness.Start(app->dataFolder);
    Controller().OnCommand(CUIEventHandler::kCmdTopMost, 0);
    Controller().OnCommand(CUIEventHandler::kCmdAutostart, 0);
    Controller().OnCommand(CUIEventHandler::kCmdMatchLoudness, 0);
    const Popup again = InspectMenu([&] {
        button->FireCommand();
        Pump(200);
    });
    EXPECT_EQ(again.checked, (std::vector<int>{54, 56, 57}));
    EXPECT_FALSE(loudnesschoice::Load(app->dataFolder));
    EXPECT_EQ(SettingsText().find("oudness"), std::string::npos);
}

// Pumps events until `done` or 20 s (a busy sound server answers late, but answers).
bool PumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) Pump(20);
    return done();
}

// The sound items follow the settings items while the routing runs: the outputs with the
// card's first, the virtual microphone and what it carries, ticked as chosen; a choice
// reaches the sound server and the "sound-routing" file at once.
TEST_F(BoardTest, TheSettingsMenuChoosesTheOutputAndTheVirtualMicrophone) {
    testsupport::PulseServer& server = Pulse();
    ASSERT_TRUE(server.Running());
    ASSERT_EQ(server.Pactl("load-module module-null-sink sink_name=menu_out2 rate=48000 channels=2 "
                           "sink_properties=device.description=Second >/dev/null"), 0);
    app->soundRouting = std::make_unique<SoundRouting>(app->player);
    ASSERT_TRUE(app->soundRouting->Start(SoundChoices{}));
    SoundRouting& routing = *app->soundRouting;
    ASSERT_TRUE(PumpUntil([&] { return routing.Outputs().size() == 2; }));
    Open(0);
    SWindow* button = dlg->FindChildByName("btn_menu");
    const auto show = [&] {
        return InspectMenu([&] {
            button->FireCommand();
            Pump(200);
        });
    };
    Popup menu = show();
    ASSERT_TRUE(menu.seen);
    EXPECT_EQ(menu.ids, (std::vector<int>{54, 55, 0, 56, 64, 57, 0, 58, 59, 60, 61, 62}));
    EXPECT_EQ(std::vector<QString>(menu.texts.begin() + 7, menu.texts.end()),
              (std::vector<QString>{"音效输出", "虚拟麦克风", "混入我的麦克风", "自己也听到音效", "设为默认麦克风"}));
    EXPECT_EQ(menu.checked, (std::vector<int>{54, 64, 61}));
    EXPECT_EQ(menu.subIds, (std::vector<int>{600, 601, 602}));
    ASSERT_EQ(menu.subTexts.size(), 3u);
    EXPECT_EQ(menu.subTexts[0], "系统默认");
    EXPECT_EQ(menu.subTexts[2], "Second");

    // The second output, chosen by its place in the menu.
    Controller().OnCommand(CUIEventHandler::kCmdOutputDefault + 2, 0);
    EXPECT_EQ(routing.Choices().output, "menu_out2");
    EXPECT_TRUE(PumpUntil([&] { return routing.CurrentStatus().output == "menu_out2"; }));
    // The virtual microphone: made on the server, without touching its defaults.
    const std::string defaultSource = server.PactlOutput("get-default-source");
    Controller().OnCommand(CUIEventHandler::kCmdVirtualMic, 0);
    Controller().OnCommand(CUIEventHandler::kCmdHearMyself, 0);
    EXPECT_TRUE(PumpUntil([&] { return routing.CurrentStatus().mic == SoundRouting::MicState::Up; }));
    EXPECT_NE(server.PactlOutput("list sources short").find(SoundRouting::kMicSource), std::string::npos);
    // A server may pick a new real source as its default by itself: put back at once.
    EXPECT_TRUE(PumpUntil([&] { return server.PactlOutput("get-default-source") == defaultSource; }));
    menu = show();
    EXPECT_EQ(menu.checked, (std::vector<int>{54, 64, 59}));
    EXPECT_EQ(menu.subIds, (std::vector<int>{600, 601, 602}));
    const SoundChoices saved = SoundChoices::Load(app->dataFolder);
    EXPECT_EQ(saved.output, "menu_out2");
    EXPECT_TRUE(saved.virtualMic);
    EXPECT_FALSE(saved.hearMyself);
    EXPECT_FALSE(saved.useAsDefaultMic);

    // Off again: nothing of ours stays on the server; the default output is chosen back.
    Controller().OnCommand(CUIEventHandler::kCmdVirtualMic, 0);
    Controller().OnCommand(CUIEventHandler::kCmdOutputDefault, 0);
    EXPECT_TRUE(PumpUntil([&] { return server.PactlOutput("list modules short").find("korvane.ruvo") == std::string::npos; }));
    EXPECT_EQ(SoundChoices::Load(app->dataFolder).output, "");
    EXPECT_FALSE(SoundChoices::Load(app->dataFolder).virtualMic);

    // The same items in English.
    dlg.reset();
    Open(1);
    button = dlg->FindChildByName("btn_menu");
    menu = show();
    EXPECT_EQ(std::vector<QString>(menu.texts.begin() + 7, menu.texts.end()),
              (std::vector<QString>{"Effects output", "Virtual microphone", "Mix in my microphone", "Hear effects myself",
                                    "Use as the default microphone"}));
    EXPECT_EQ(menu.subTexts[0], "System default");
    // The tray menu holds the same items after the settings.
    const Popup tray = InspectMenu([&] {
        dlg->SendKitMessage(kMsgTrayNotify, kTrayIconId, kTrayRButtonDown);
        Pump(200);
    });
    EXPECT_EQ(tray.ids, (std::vector<int>{7, 0, 54, 55, 0, 56, 64, 57, 0, 58, 59, 60, 61, 62, 0, 10}));
    dlg.reset();
    app->soundRouting.reset();
    const std::string module = server.PactlOutput("list modules short | awk '/sink_name=menu_out2/ {print $1}'");
    EXPECT_EQ(server.Pactl("unload-module " + module), 0);
}

// Opens the popup `open` shows, then the sub-menu under item `parent`, and picks its item
// `command` with the keyboard, as a user does; false when there was no such item.
bool ChooseInSubMenu(const std::function<void()>& open, int parent, int command) {
    bool found = false;
    QTimer look;  // of this frame, as in InspectMenu
    look.setSingleShot(true);
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction* a : menu->actions()) {
            if (a->property("kitMenuId").toInt() != parent || !a->menu()) continue;
            menu->setActiveAction(a);
            QTest::keyClick(menu, Qt::Key_Right);
            QMenu* sub = a->menu();
            for (QAction* s : sub->actions())
                if (s->property("kitMenuId").toInt() == command && sub->isVisible()) {
                    found = true;
                    sub->setActiveAction(s);
                    QTest::keyClick(sub, Qt::Key_Return);
                    return;
                }
        }
        menu->close();
    });
    look.start(50);
    open();
    return found;
}

// "Mix in my microphone", picked from the settings menu and from the tray menu: none, a
// microphone by name, and the default input; the routing's loopback follows each.
TEST_F(BoardTest, TheMixInMyMicrophoneItemsChooseWhatTheVirtualMicrophoneCarries) {
    testsupport::PulseServer& server = Pulse();
    ASSERT_TRUE(server.Running());
    // Two inputs that are not monitors: the default one and a headset.
    const auto load = [&](const std::string& args) {
        return server.PactlOutput("load-module " + args);
    };
    const std::vector<std::string> modules = {
        load("module-null-sink sink_name=mix_in1 rate=48000 channels=1"),
        load("module-remap-source source_name=mix_default master=mix_in1.monitor "
             "source_properties=device.description=Built-in"),
        load("module-null-sink sink_name=mix_in2 rate=48000 channels=1"),
        load("module-remap-source source_name=mix_headset master=mix_in2.monitor "
             "source_properties=device.description=Headset"),
    };
    const std::string defaultSource = server.PactlOutput("get-default-source");
    ASSERT_TRUE(PumpUntil([&] { return server.Pactl("set-default-source mix_default >/dev/null 2>&1") == 0; }));
    app->soundRouting = std::make_unique<SoundRouting>(app->player);
    SoundChoices choices;
    choices.virtualMic = true;
    choices.mixMicrophone = false;
    ASSERT_TRUE(app->soundRouting->Start(choices));
    SoundRouting& routing = *app->soundRouting;
    ASSERT_TRUE(PumpUntil([&] { return routing.CurrentStatus().mic == SoundRouting::MicState::Up && routing.Microphones().size() >= 2; }));
    const auto headset = [&] {
        const auto mics = routing.Microphones();
        for (size_t i = 0; i < mics.size(); ++i)
            if (mics[i].name == "mix_headset") return CUIEventHandler::kCmdMixDefault + 1 + static_cast<int>(i);
        return -1;
    };
    Open(1);
    SWindow* button = dlg->FindChildByName("btn_menu");
    const std::function<void()> openers[] = {
        [&] {
            button->FireCommand();
            Pump(200);
        },
        [&] {
            dlg->SendKitMessage(kMsgTrayNotify, kTrayIconId, kTrayRButtonDown);
            Pump(200);
        },
    };
    for (size_t from = 0; from < std::size(openers); ++from) {
        SCOPED_TRACE(from == 0 ? "the settings menu" : "the tray menu");
        const auto& open = openers[from];
        ASSERT_TRUE(ChooseInSubMenu(open, CUIEventHandler::kCmdMixMenu, headset()));
        EXPECT_TRUE(PumpUntil([&] { return routing.CurrentStatus().microphone == "mix_headset"; }))
            << routing.CurrentStatus().microphone;
        EXPECT_EQ(SoundChoices::Load(app->dataFolder).microphone, "mix_headset");
        ASSERT_TRUE(ChooseInSubMenu(open, CUIEventHandler::kCmdMixMenu, CUIEventHandler::kCmdMixNone));
        EXPECT_TRUE(PumpUntil([&] { return routing.CurrentStatus().microphone.empty(); }));
        EXPECT_TRUE(PumpUntil([&] { return server.PactlOutput("list modules short").find("module-loopback") == std::string::npos; }));
        EXPECT_FALSE(SoundChoices::Load(app->dataFolder).mixMicrophone);
        ASSERT_TRUE(ChooseInSubMenu(open, CUIEventHandler::kCmdMixMenu, CUIEventHandler::kCmdMixDefault));
        EXPECT_TRUE(PumpUntil([&] { return routing.CurrentStatus().microphone == "mix_default"; }))
            << routing.CurrentStatus().microphone;
        EXPECT_TRUE(SoundChoices::Load(app->dataFolder).mixMicrophone);
        EXPECT_EQ(SoundChoices::Load(app->dataFolder).microphone, "");
    }
    dlg.reset();
    app->soundRouting.reset();
    server.Pactl("set-default-source " + defaultSource + " >/dev/null 2>&1");
    for (auto it = modules.rbegin(); it != modules.rend(); ++it) EXPECT_EQ(server.Pactl("unload-module " + *it), 0);
}

// The virtual microphone is described in the board's language, also after a switch.
TEST_F(BoardTest, ALanguageSwitchDescribesTheVirtualMicrophoneAnew) {
    ASSERT_TRUE(Pulse().Running());
    app->soundRouting = std::make_unique<SoundRouting>(app->player);
    app->soundRouting->SetMicDescription(SoundRouting::MicDescriptionIn(1));
    SoundChoices choices;
    choices.virtualMic = true;
    choices.mixMicrophone = false;
    ASSERT_TRUE(app->soundRouting->Start(choices));
    const auto description = [] {
        for (const auto& row : testsupport::ListSources())
            if (row.name == SoundRouting::kMicSource) return row.description;
        return std::string();
    };
    ASSERT_TRUE(PumpUntil([&] { return description() == "KORVANE RUVO microphone"; })) << description();
    Open(1);
    Controller().SwitchLanguage(CUIEventHandler::kCmdChinese);
    EXPECT_TRUE(PumpUntil([&] { return description() == "KORVANE RUVO 麦克风"; })) << description();
    EXPECT_TRUE(PumpUntil([&] { return app->soundRouting->CurrentStatus().mic == SoundRouting::MicState::Up; }));
    dlg.reset();
    app->soundRouting.reset();
}

// A server that refuses modules: the user is told why, once, in the board's language.
TEST_F(BoardTest, ARefusedVirtualMicrophoneIsToldOnce) {
    for (const int language : {0, 1}) {
        testsupport::PulseServer refusing(testsupport::ServerKind::PulseAudio, true);
        ASSERT_TRUE(refusing.Running());
        app->soundRouting = std::make_unique<SoundRouting>(app->player);
        SoundChoices choices;
        choices.virtualMic = true;
        ASSERT_TRUE(app->soundRouting->Start(choices));
        ASSERT_TRUE(PumpUntil([&] { return app->soundRouting->CurrentStatus().mic == SoundRouting::MicState::Failed; }));
        Open(language);
        const auto [text, caption] = InspectMessageBox([&] { Controller().ShowRoutingFailure(); });
        EXPECT_TRUE(text.startsWith(language == 0 ? "无法创建虚拟麦克风，音效仍从输出播放：\n"
                                                  : "The virtual microphone could not be made; effects still play to the "
                                                    "output:\n"))
            << text.toStdString();
        EXPECT_TRUE(text.contains("module-null-sink")) << text.toStdString();
        // Not again for the same failure.
        bool shown = false;
        QTimer::singleShot(100, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (dynamic_cast<SMessageBoxImpl*>(w) && w->isVisible()) shown = true;
        });
        Controller().ShowRoutingFailure();
        Pump(200);
        EXPECT_FALSE(shown);
        dlg.reset();
        app->soundRouting.reset();
    }
}

// Always on top: the "TopMost" value the settings file keeps, applied to the window without
// re-creating it, kept by the start-up pulse, and taken by the next window.
TEST_F(BoardTest, AlwaysOnTopIsStoredAndApplied) {
    Open(0);
    const WId native = dlg->winId();
    EXPECT_FALSE(dlg->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    Controller().OnCommand(CUIEventHandler::kCmdTopMost, 0);
    EXPECT_EQ(app->settings.TopMost(), 1);
    EXPECT_NE(SettingsText().find("TopMost=1"), std::string::npos) << SettingsText();
    EXPECT_TRUE(dlg->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(dlg->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(dlg->isVisible()) << "not re-created, not hidden";
    EXPECT_EQ(dlg->winId(), native);
    Controller().OnTimer(CUIEventHandler::kRaiseTimer);
    EXPECT_TRUE(dlg->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    dlg->hide();
    dlg->show();
    EXPECT_TRUE(dlg->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint)) << "through hide and show";

    dlg.reset();
    MoodSettings next;
    next.Load(app->dataFolder);
    EXPECT_EQ(next.TopMost(), 1);
    Open(0);
    EXPECT_TRUE(dlg->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint)) << "a new window starts on top";
    Controller().OnCommand(CUIEventHandler::kCmdTopMost, 0);
    EXPECT_EQ(app->settings.TopMost(), 0);
    EXPECT_FALSE(dlg->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_NE(SettingsText().find("TopMost=0"), std::string::npos);
}

// Start at login: an autostart entry that starts the program in the tray, ticked while it
// is there; only the entry this program wrote is ever removed.
TEST_F(BoardTest, StartAtLoginWritesAndRemovesOnlyItsOwnEntry) {
    app->programCommand = "/opt/korvane ruvo/bin/korvane-ruvo";
    Open(0);
    const auto entry = config.Path() / "autostart" / "korvane-ruvo.desktop";
    EXPECT_FALSE(Controller().AutostartEnabled());
    Controller().OnCommand(CUIEventHandler::kCmdAutostart, 0);
    ASSERT_TRUE(std::filesystem::exists(entry));
    const auto bytes = testsupport::ReadBytes(entry);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("\nExec=\"/opt/korvane ruvo/bin/korvane-ruvo\" -hide\n"), std::string::npos) << text;
    EXPECT_TRUE(Controller().AutostartEnabled());
    Controller().OnCommand(CUIEventHandler::kCmdAutostart, 0);
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_FALSE(Controller().AutostartEnabled());

    // The user's own entry: ticked, never removed, and the user is told where it is.
    const std::string theirs = "[Desktop Entry]\nType=Application\nExec=korvane-ruvo\n";
    testsupport::WriteBytes(entry, std::vector<unsigned char>(theirs.begin(), theirs.end()));
    EXPECT_TRUE(Controller().AutostartEnabled());
    const auto [message, caption] =
        InspectMessageBox([&] { Controller().OnCommand(CUIEventHandler::kCmdAutostart, 0); });
    EXPECT_EQ(message, "开机启动项不是本程序写的，没有改动它：\n" + QString::fromStdString(entry.string()));
    EXPECT_EQ(caption, "提示");
    const auto after = testsupport::ReadBytes(entry);
    EXPECT_EQ(std::string(after.begin(), after.end()), theirs);
}

TEST_F(BoardTest, BackgroundFollowsTheCardModel) {
    app->deviceModel = ModelStandard;
    Open(0);
    SWindow* main = dlg->FindChildByName("main_wnd");
    EXPECT_EQ(main->Skin(), SSkinPool::Instance().Get("image_bg_bg_png"));
    app->deviceModel = ModelPro;
    Controller().ApplyDeviceModel();
    EXPECT_EQ(main->Skin(), SSkinPool::Instance().Get("image_pro_bg"));
}

// Mean brightness of the title's badge area as drawn.
double BadgeBrightness(CMainDlg& dlg) {
    SWindow* main = dlg.FindChildByName("main_wnd");
    const QImage shot = main->grab().toImage();
    const QRect area = CUIEventHandler::kBadgeArea;
    double sum = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) sum += qGray(shot.pixel(x, y));
    return sum / (area.width() * area.height());
}

// With no card the badge and key marks of the last model are dimmed and say so; a card
// coming and going changes it at once, whatever the model.
TEST_F(BoardTest, TitleBadgeShowsWhetherACardIsConnected) {
    Open(0);
    SWindow* shade = dlg->FindChildByName(CUIEventHandler::kCardStateName);
    ASSERT_NE(shade, nullptr);
    EXPECT_TRUE(shade->isVisible());
    EXPECT_EQ(shade->toolTip(), "未连接设备");
    EXPECT_EQ(shade->mapTo(dlg->FindChildByName("main_wnd"), QPoint(0, 0)), CUIEventHandler::kBadgeArea.topLeft());
    EXPECT_EQ(shade->size(), CUIEventHandler::kBadgeArea.size());
    const double dimmed = BadgeBrightness(*dlg);
    // Presses there still move the window: they reach the caption beneath.
    struct PressSpy : QObject {
        int presses = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::MouseButtonPress) ++presses;
            return false;
        }
    } spy;
    shade->ParentElement()->installEventFilter(&spy);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), shade->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(shade, &press);
    EXPECT_EQ(spy.presses, 1);
    EXPECT_TRUE(shade->ParentElement()->IsClass("caption"));
    shade->ParentElement()->removeEventFilter(&spy);

    Controller().SwitchLanguage(CUIEventHandler::kCmdEnglish);  // the texts only, no new window
    EXPECT_EQ(shade->toolTip(), "No device connected");
    Controller().SwitchLanguage(CUIEventHandler::kCmdChinese);

    // A standard card arrives: the badge shows bright, without the tooltip.
    auto source = std::make_unique<OneCard>();
    OneCard* cards = source.get();
    app->deviceBuilder = std::make_unique<CHidDeviceBuilder>(std::move(source));
    ASSERT_TRUE(app->deviceBuilder->Init(&app->parameterController));
    app->device = app->deviceBuilder->Manager();
    DevicePresenceHooks hooks;
    hooks.setIdentity = [&](const KnownDevice& row) { app->deviceModel = row.model; };
    hooks.applyModel = [&](int32_t) { Controller().ApplyDeviceModel(); };
    hooks.wait = [](std::chrono::milliseconds, std::function<void()> then) { then(); };
    CDevicePresence presence(*app->deviceBuilder, hooks);
    presence.OnDeviceArrived("/dev/hidraw4", KnownDevices[0].vendorId, KnownDevices[0].productId);
    ASSERT_TRUE(app->device->IsOpen());
    Pump();
    EXPECT_FALSE(shade->isVisible());
    EXPECT_TRUE(shade->toolTip().isEmpty());
    EXPECT_GT(BadgeBrightness(*dlg), dimmed + 5);

    // Pulled out with no other card: dimmed again, over the standard card's three keys.
    cards->present = false;
    presence.OnDeviceRemoved("/dev/hidraw4");
    EXPECT_FALSE(app->device->IsOpen());
    Pump();
    EXPECT_TRUE(shade->isVisible());
    EXPECT_EQ(shade->toolTip(), "未连接设备");
    EXPECT_EQ(app->deviceModel, ModelStandard);
    EXPECT_LT(shade->width(), CUIEventHandler::kBadgeArea.width());
    presence.Shutdown();
    dlg.reset();
    app->device = nullptr;
    app->deviceBuilder.reset();
}

// Both languages on both models, for a reviewer's eye (build/board-shots/).
TEST_F(BoardTest, Screenshots) {
    const QString dir = QStringLiteral(BOARD_SHOT_DIR);
    QDir().mkpath(dir);
    for (int language : {0, 1})
        for (int32_t model : {ModelStandard, ModelPro}) {
            app->deviceModel = model;
            Open(language);
            if (model == ModelStandard) {
                app->player.playLengthMs = 4000;
                app->player.playStartTick = platform::TickCount() - 1500;
                Controller().OnTimer(CUIEventHandler::kProgressTimer);
                Button(3602)->SetMarked(1);
            }
            Pump();
            const QImage shot = dlg->grab().toImage();
            const QString name = QStringLiteral("%1/main_%2_%3.png")
                                     .arg(dir, language ? "en" : "cn", model == ModelStandard ? "standard" : "pro");
            EXPECT_TRUE(shot.save(name));
            app->player.playLengthMs = 0;
            dlg.reset();
        }
}

// ---- tray and closing ------------------------------------------------------------------

TEST_F(BoardTest, TrayPressesToggleAndTheTrayMenuShowsOrCloses) {
    Open(0);
    auto press = [&](int64_t mouse) { dlg->SendKitMessage(kMsgTrayNotify, kTrayIconId, mouse); };
    press(kTrayLButtonDown);
    EXPECT_FALSE(dlg->isVisible());
    press(kTrayLButtonDblClk);  // the second press of a double click
    EXPECT_FALSE(dlg->isVisible());
    press(kTrayLButtonDown);
    EXPECT_TRUE(dlg->isVisible());
    dlg->showMinimized();
    press(kTrayLButtonDown);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_FALSE(dlg->isMinimized());

    dlg->hide();
    Controller().OnCommand(CUIEventHandler::kCmdShowWindow, 0);
    EXPECT_TRUE(dlg->isVisible());
    const Popup tray = InspectMenu([&] {
        press(kTrayRButtonDown);
        Pump(200);
    });
    // The settings menu's items sit between "显示窗口" and "退出", ticked as in the title bar.
    EXPECT_EQ(tray.ids, (std::vector<int>{7, 0, 54, 55, 0, 56, 64, 57, 0, 10}));
    EXPECT_EQ(tray.texts, (std::vector<QString>{"显示窗口", "", "中文简体", "English", "", "总在最前", "匹配我的音效的响度",
                                                "开机启动", "", "退出"}));
    EXPECT_EQ(tray.checked, (std::vector<int>{54, 64}));

    bool destroyed = false;
    dlg->SetDestroyHandler([&] { destroyed = true; });
    Controller().OnCommand(CUIEventHandler::kCmdExit, 0);
    Pump(20);
    EXPECT_TRUE(destroyed);
}

TEST_F(BoardTest, ClosingReleasesTheInstanceUnlessARestartFollows) {
    testsupport::TempDir runtime;
    auto claim = [&] {
        app->instanceMutex = std::make_unique<platform::SingleInstance>("board-test", runtime.Path());
        ASSERT_TRUE(app->instanceMutex->Claim());
    };
    claim();
    Open(0);
    bool destroyed = false;
    dlg->SetDestroyHandler([&] { destroyed = true; });
    Controller().OnCommand(CUIEventHandler::kCmdRestart1, 0);
    EXPECT_EQ(app->restartRequested, 1);
    Pump(20);
    EXPECT_TRUE(destroyed);
    ASSERT_TRUE(app->instanceMutex);
    EXPECT_TRUE(app->instanceMutex->IsHeld()) << "the next window belongs to the same instance";

    app->restartRequested = 0;
    Open(0);
    destroyed = false;
    dlg->SetDestroyHandler([&] { destroyed = true; });
    dlg->FindChildByName("btn_close")->FireCommand();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(app->instanceMutex, nullptr);
    EXPECT_EQ(app->mainDialog, dlg.get()) << "cleared by the run loop, after destruction";
    // The filter left with the window: a hotkey message no longer plays.
    SMessageLoop::Instance().PostMessage(nullptr, kMsgHotKey, 3600);
    Pump(20);
    EXPECT_EQ(app->player.playLengthMs, 0u);
}

// ---- hotkey and custom-effect flows ----------------------------------------------------------

// The desktop's side of the hotkeys as the window's registrar sees it.
struct FakeHotKeyService : platform::IHotKeyService {
    std::set<int32_t> held;
    std::vector<int32_t> calls;  // +id registered, -id released
    std::set<uint32_t> heldElsewhere;  // codes another program grabbed first
    platform::HotKeyRefusal refusal = platform::HotKeyRefusal::None;
    bool RegisterHotKey(int32_t id, uint32_t modifiers, uint32_t virtualKey) override {
        calls.push_back(id);
        if (heldElsewhere.count(MakeHotKeyCode(modifiers, virtualKey))) {
            refusal = platform::HotKeyRefusal::HeldElsewhere;
            return false;
        }
        held.insert(id);
        return true;
    }
    platform::HotKeyRefusal LastRefusal() const override { return refusal; }
    bool UnregisterHotKey(int32_t id) override {
        calls.push_back(-id);
        return held.erase(id) == 1;
    }
    void SetPressSink(PressSink) override {}
};

// Picks `command` from the context menu of the effect `moodId`, as a user does; false when
// the menu had no such item.
bool Choose(QWidget* button, int command) {
    bool found = false;
    QTimer look;  // of this frame, as in InspectMenu
    look.setSingleShot(true);
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction* a : menu->actions())
            if (a->property("kitMenuId").toInt() == command) {
                found = true;
                menu->setActiveAction(a);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        menu->close();
    });
    look.start(50);
    RightClick(button);
    return found;
}

class FlowTest : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        auto service = std::make_unique<FakeHotKeyService>();
        keys = service.get();
        app->hotKeyService = std::move(service);
    }
    void TearDown() override {
        CTipWnd::HideTip();
        BoardTest::TearDown();
    }
    // The window with dialogs that answer what the test says.
    CMainDlg& OpenStubbed(int language = 0) {
        Open(language);
        CUIEventHandler::Dialogs d;
        d.hotKey = [this](QWidget*, uint32_t code) {
            hotKeyShown.push_back(code);
            heldMeanwhile = keys->held;
            return hotKeyAnswer;
        };
        d.name = [this](QWidget*, const QString& initial, int maxLength) {
            nameShown.emplace_back(initial, maxLength);
            return nameAnswer;
        };
        d.mp3File = [this](QWidget*, const QString& folder) {
            ++filesAsked;
            foldersOffered.push_back(folder);
            return fileAnswer;
        };
        Controller().SetDialogs(d);
        return *dlg;
    }
    // A short sound the player decodes (a WAVE by content, whatever the name says).
    static std::vector<unsigned char> Playable() {
        const auto wave = testsupport::MakeWave(std::vector<float>(800, 0.25f), 8000, 1, 16);
        return {wave.begin(), wave.end()};
    }
    std::filesystem::path Mp3(const std::string& name) {
        const auto path = data.Path() / name;
        testsupport::WriteBytes(path, Playable());
        return path;
    }
    // A custom effect with an MP3 file the player can play (2 s, made by lame once per build).
    void AddCustom(const std::u16string& name, bool playable = false) {
        const std::string file = QString::fromStdU16String(name).toStdString() + ".mp3";
        const auto path = playable ? dltest::MakeMp3(data.Path(), file, 2) : Mp3(file);
        ASSERT_FALSE(path.empty()) << "lame could not make " << file;
        MoodRecord r;
        r.kind = kMoodCustom;
        r.SetName(name);
        r.SetSource(path.u16string());
        ASSERT_TRUE(app->settings.AddCustomEffect(r));
    }
    std::vector<std::u16string> CustomNames() const {
        std::vector<std::u16string> names;
        for (const MoodRecord& r : app->settings.CustomEffects()) names.emplace_back(r.Name());
        return names;
    }
    QString HotKeyCaption(int id) const {
        SWindow* c = Caption(id);
        return c ? c->GetWindowText() : QString();
    }
    int TipMs() const {
        CTipWnd* tip = CTipWnd::Current();
        if (!tip) return -1;
        for (QTimer* t : tip->findChildren<QTimer*>())
            if (t->isActive()) return t->interval();
        return 0;
    }
    QString TipText() const {
        CTipWnd* tip = CTipWnd::Current();
        SWindow* t = tip ? tip->FindChildByName("txt_tip") : nullptr;
        return t ? t->GetWindowText() : QString();
    }

    FakeHotKeyService* keys = nullptr;
    std::optional<uint32_t> hotKeyAnswer;
    std::vector<uint32_t> hotKeyShown;
    std::set<int32_t> heldMeanwhile{-1};
    std::optional<QString> nameAnswer;
    std::vector<std::pair<QString, int>> nameShown;
    QString fileAnswer;
    int filesAsked = 0;
    std::vector<QString> foldersOffered;
};

// The dialog opens with every key released and the effect's code; afterwards the table is
// registered again, whatever the answer.
TEST_F(FlowTest, EditHotKeyReleasesTheKeysAroundTheDialogAndShowsTheNewKey) {
    OpenStubbed();
    const std::set<int32_t> defaults{3600, 3601, 3602, 3603, 3604, 3605, 3606, 3607};
    EXPECT_EQ(keys->held, defaults) << "the window registered through the application's service";

    // Cancelled: nothing changes.
    ASSERT_TRUE(Choose(Button(3610), CUIEventHandler::kCmdEditHotKey));
    EXPECT_EQ(hotKeyShown, std::vector<uint32_t>{0});
    EXPECT_TRUE(heldMeanwhile.empty());
    EXPECT_EQ(keys->held, defaults);
    EXPECT_EQ(app->settings.GetHotKey(3610), 0u);

    // Ctrl+Shift+F5: set, saved, registered, and shown under the button.
    hotKeyAnswer = 0x60074;
    ASSERT_TRUE(Choose(Button(3610), CUIEventHandler::kCmdEditHotKey));
    EXPECT_TRUE(heldMeanwhile.empty());
    EXPECT_EQ(app->settings.GetHotKey(3610), 0x60074u);
    EXPECT_EQ(HotKeyCaption(3610), "Ctrl+Shift+F5");
    EXPECT_TRUE(keys->held.count(3610));
    EXPECT_NE(SettingsText().find("HotKey]\r\ncount=9"), std::string::npos) << SettingsText();

    // Its own key again: no tip, no change.
    ASSERT_TRUE(Choose(Button(3610), CUIEventHandler::kCmdEditHotKey));
    EXPECT_EQ(hotKeyShown.back(), 0x60074u) << "the dialog starts at the current key";
    EXPECT_EQ(CTipWnd::Current(), nullptr);
    EXPECT_EQ(app->settings.GetHotKey(3610), 0x60074u);

    // 0 (the field emptied): the hotkey goes, and with it the caption.
    hotKeyAnswer = 0;
    ASSERT_TRUE(Choose(Button(3610), CUIEventHandler::kCmdEditHotKey));
    EXPECT_EQ(app->settings.GetHotKey(3610), 0u);
    EXPECT_EQ(Caption(3610), nullptr);
    EXPECT_EQ(keys->held, defaults);

    // With the switch off nothing is registered or released.
    app->settings.SetHotKeysEnabled(0);
    keys->calls.clear();
    hotKeyAnswer = 0x41;
    Controller().EditHotKey(3611);
    EXPECT_TRUE(keys->calls.empty());
    EXPECT_EQ(app->settings.GetHotKey(3611), 0x41u);
    // Ids outside the effects open nothing.
    Controller().EditHotKey(7000);
    Controller().EditHotKey(3599);
    EXPECT_EQ(hotKeyShown.size(), 5u);
}

TEST_F(FlowTest, AKeyAnotherEffectHoldsIsRefusedWithATipAtTheButton) {
    OpenStubbed();
    hotKeyAnswer = 0x62;  // Num 2, effect 3601's
    ASSERT_TRUE(Choose(Button(3600), CUIEventHandler::kCmdEditHotKey));
    EXPECT_EQ(app->settings.GetHotKey(3600), 0x61u);
    EXPECT_EQ(app->settings.GetHotKey(3601), 0x62u);
    EXPECT_EQ(HotKeyCaption(3600), "Num 1");
    EXPECT_EQ(TipText(), "热键已经被特效“大气开场”占用，设置热键失败！");
    EXPECT_EQ(TipMs(), CUIEventHandler::kHotKeyConflictTipMs);
    CRuvoButton* b = Button(3600);
    const QPoint topCentre = b->mapToGlobal(QPoint(0, 0)) + QPoint(b->width() / 2, 0);
    EXPECT_LE((CTipWnd::Current()->Anchor() - topCentre).manhattanLength(), 1);
    EXPECT_EQ(keys->held.size(), 8u) << "registered again after the refusal";
    CTipWnd::HideTip();

    // In English the tip is English.
    dlg.reset();
    OpenStubbed(1);
    ASSERT_TRUE(Choose(Button(3602), CUIEventHandler::kCmdEditHotKey));
    EXPECT_EQ(TipText(), "The hotkey is already taken by the effect \"" + Q(MoodCatalogue()[1].englishText) +
                             "\". Setting the hotkey has failed!");
}

// A key another program holds, or a typing key an old file kept, does nothing: its caption
// is marked and says why, naming the key; setting such a key says so at once.
TEST_F(FlowTest, KeysThatDoNothingAreMarkedAndNamed) {
    keys->heldElsewhere = {0x62, 0x74};  // Num 2, F5
    app->settings.SetHotKey(3611, 0x41);  // "A", as an old file may hold it
    OpenStubbed();
    auto problem = [&](int id) {
        SWindow* c = Caption(id);
        return c ? c->property(CUIEventHandler::kCaptionProblemProperty).toInt() : -1;
    };
    const QColor normal = Caption(3600)->TextColor();
    EXPECT_EQ(problem(3600), static_cast<int>(HotKeyProblem::None));
    EXPECT_FALSE(Caption(3600)->font().strikeOut());
    EXPECT_EQ(problem(3601), static_cast<int>(HotKeyProblem::HeldElsewhere));
    EXPECT_EQ(Caption(3601)->toolTip(), "热键“Num 2”已被其他程序占用，按下它不会播放此特效！");
    EXPECT_NE(Caption(3601)->TextColor(), normal);
    EXPECT_TRUE(Caption(3601)->font().strikeOut());
    EXPECT_EQ(problem(3611), static_cast<int>(HotKeyProblem::TypingKey));
    EXPECT_EQ(Caption(3611)->toolTip(), "热键“A”不带Ctrl、Alt或Super键，会妨碍打字，因此没有启用。");
    EXPECT_FALSE(keys->held.count(3611)) << "a typing key is never grabbed";
    EXPECT_EQ(std::count(keys->calls.begin(), keys->calls.end(), 3611), 0);

    // Setting a held key: taken, marked, and the tip names the key.
    hotKeyAnswer = 0x74;
    ASSERT_TRUE(Choose(Button(3610), CUIEventHandler::kCmdEditHotKey));
    EXPECT_EQ(app->settings.GetHotKey(3610), 0x74u);
    EXPECT_EQ(problem(3610), static_cast<int>(HotKeyProblem::HeldElsewhere));
    EXPECT_EQ(TipText(), "热键“F5”已被其他程序占用，按下它不会播放此特效！");
    CTipWnd::HideTip();

    // Switched off nothing is registered, so nothing is marked; on again, marked again.
    SWindow* hotkeys = dlg->FindChildByID(CUIEventHandler::kIdHotKeySwitch);
    QTest::mouseClick(hotkeys, Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_EQ(app->settings.HotKeysEnabled(), 0);
    for (int id : {3601, 3610, 3611}) EXPECT_EQ(problem(id), static_cast<int>(HotKeyProblem::None)) << id;
    EXPECT_EQ(Caption(3601)->TextColor(), normal);
    QTest::mouseClick(hotkeys, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(problem(3601), static_cast<int>(HotKeyProblem::HeldElsewhere));
    EXPECT_EQ(problem(3611), static_cast<int>(HotKeyProblem::TypingKey));

    // In English the captions say it in English.
    dlg.reset();
    OpenStubbed(1);
    EXPECT_EQ(Caption(3601)->toolTip(), "The hotkey \"Num 2\" is taken by another program: pressing it does not play this effect!");
}

TEST_F(FlowTest, DeleteHotKeyStaysDeletedAfterARestart) {
    OpenStubbed();
    ASSERT_TRUE(Choose(Button(3602), CUIEventHandler::kCmdDeleteHotKey));
    EXPECT_EQ(app->settings.GetHotKey(3602), 0u);
    EXPECT_EQ(Caption(3602), nullptr);
    EXPECT_FALSE(keys->held.count(3602));
    EXPECT_EQ(keys->held.size(), 7u);
    EXPECT_NE(SettingsText().find("HotKey]\r\ncount=7"), std::string::npos) << SettingsText();
    // The menu of an effect without a hotkey has no delete item.
    EXPECT_FALSE(Choose(Button(3602), CUIEventHandler::kCmdDeleteHotKey));

    dlg.reset();
    MoodSettings reread;
    reread.Load(app->dataFolder);
    EXPECT_EQ(reread.GetHotKey(3602), 0u);
    EXPECT_EQ(reread.HotKeys().size(), 7u);
}

// Closing the window hands the registrations back and takes the window's registrar away; the
// next window registers through its own.
TEST_F(FlowTest, EachWindowRegistersThroughItsOwnRegistrar) {
    OpenStubbed();
    IHotKeyRegistrar* first = app->settings.HotKeyRegistrar();
    ASSERT_NE(first, nullptr);
    dlg->CloseSequence();
    EXPECT_TRUE(keys->held.empty());
    EXPECT_EQ(app->settings.HotKeyRegistrar(), nullptr);
    dlg.reset();
    OpenStubbed();
    EXPECT_NE(app->settings.HotKeyRegistrar(), nullptr);
    EXPECT_EQ(keys->held.size(), 8u);
    dlg.reset();  // torn down without its close sequence: the registrar still goes
    EXPECT_EQ(app->settings.HotKeyRegistrar(), nullptr);
}

// A closed window registers nothing again when its dialog returns late.
TEST_F(FlowTest, AWindowClosedWhileItsHotKeyDialogIsOpenRegistersNothing) {
    OpenStubbed();
    Controller().SetDialogs({[this](QWidget*, uint32_t) -> std::optional<uint32_t> {
                                 dlg->CloseSequence();
                                 return 0x41;
                             },
                             {}, {}});
    Controller().EditHotKey(3620);
    EXPECT_TRUE(keys->held.empty());
    EXPECT_EQ(app->settings.GetHotKey(3620), 0u);
}

TEST_F(FlowTest, AddOffersTheFileNameAndAppendsBeforeThePlusButton) {
    OpenStubbed();
    auto* tabs = dlg->FindChildByName2<STabCtrl>("moodwndtab");
    tabs->SetCurSel(kCustomTab);
    struct Case {
        const char* file;
        const char* offered;
    };
    // As much of the name as the dialog takes: never more than the limit, never half a
    // character.
    const Case cases[] = {{"Applause.MP3", "Appla"}, {"a.b.mp3", "a.b"}, {"noext", "noext"}, {".mp3", ""}};
    for (const Case& c : cases) {
        fileAnswer = QString::fromStdString(Mp3(c.file).string());
        nameAnswer = QStringLiteral("n%1").arg(nameShown.size());
        Button(kAddMoodButtonId)->FireCommand();
        ASSERT_FALSE(nameShown.empty());
        EXPECT_EQ(nameShown.back(), std::make_pair(QString(c.offered), 5)) << c.file;
    }
    ASSERT_EQ(app->settings.CustomEffects().size(), 4u);
    EXPECT_EQ(app->settings.CustomEffects()[0].Source(), (data.Path() / "Applause.MP3").u16string());
    EXPECT_EQ(Button(6003)->GetWindowText(), "n3");
    EXPECT_EQ(Item(10000).topLeft(), QPoint(4 * 74, 0)) << "the + moved on";
    EXPECT_EQ(tabs->GetCurSel(), kCustomTab);
    EXPECT_NE(SettingsText().find("DIY]\r\ncount=4"), std::string::npos);
    // Longer names are cut where the dialog would refuse them (cancelled here).
    nameAnswer.reset();
    const Case longer[] = {{"beep440.mp3", "beep4"}, {"ab c d.mp3", "ab c"}, {"abcd\xF0\x9F\x94\x94x.mp3", "abcd"}};
    for (const Case& c : longer) {
        fileAnswer = QString::fromStdString(Mp3(c.file).string());
        Controller().AddMoodFile();
        EXPECT_EQ(nameShown.back(), std::make_pair(QString::fromUtf8(c.offered), 5)) << c.file;
    }

    // The same path in other letter case: refused before any name is asked.
    fileAnswer = QString::fromStdString(Mp3("APPLAUSE.mp3").string());
    const size_t asked = nameShown.size();
    auto [text, caption] = InspectMessageBox([&] { Controller().AddMoodFile(); });
    EXPECT_EQ(text, "自定义特效已经存在");
    EXPECT_EQ(caption, "提示");
    EXPECT_EQ(nameShown.size(), asked);

    // Cancelled file dialog or name dialog: nothing added.
    fileAnswer.clear();
    Controller().AddMoodFile();
    fileAnswer = QString::fromStdString(Mp3("later.mp3").string());
    nameAnswer.reset();
    Controller().AddMoodFile();
    EXPECT_EQ(app->settings.CustomEffects().size(), 4u);

    // English windows take names of up to 21 characters.
    dlg.reset();
    OpenStubbed(1);
    nameAnswer = QStringLiteral("A longer English name");
    Controller().AddMoodFile();
    EXPECT_EQ(nameShown.back(), std::make_pair(QStringLiteral("later"), 21));
    EXPECT_EQ(CustomNames().back(), u"A longer English name");
}

// An effect added through the board is measured in the background and from then on plays
// (and loads) with its match: a 1 kHz tone at -23 LUFS is turned up 7 dB.
TEST_F(FlowTest, AnAddedEffectIsMeasuredInTheBackground) {
    app->loudness.Start(app->dataFolder);
    OpenStubbed();
    const auto path = data.Path() / "tone.wav";
    const auto wave = testsupport::MakeWave(testsupport::ToneSignal(48000, 1000, 48000, 0.1f), 48000, 1, 16);
    testsupport::WriteBytes(path, {wave.begin(), wave.end()});
    fileAnswer = QString::fromStdString(path.string());
    nameAnswer = QStringLiteral("tone");
    Controller().AddMoodFile();
    ASSERT_EQ(app->settings.CustomEffects().size(), 1u);
    ASSERT_TRUE(app->loudness.WaitUntilIdle(std::chrono::seconds(60)));
    const LoudnessCache cache = LoudnessCache::Load(app->dataFolder);
    const LoudnessEntry* entry = cache.Find(path.string());
    ASSERT_TRUE(entry);
    EXPECT_NEAR(entry->integratedLufs, -23.0, 0.3);
    EXPECT_NEAR(20 * std::log10(app->loudness.GainFor(path.string())), 7.0, 0.3);
    EXPECT_EQ(SettingsText().find("LUFS"), std::string::npos);
}

// The file dialog opens where the last file was chosen, also in the next window; a folder gone
// since gives way to the music folder, else the home folder. The settings file is not touched.
TEST_F(FlowTest, FileDialogStartsInTheLastFolderUsed) {
    OpenStubbed();
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    const QString fallback = !music.isEmpty() && QFileInfo(music).isDir() ? music : QDir::homePath();
    const std::string settingsBefore = SettingsText();
    fileAnswer.clear();
    Controller().AddMoodFile();
    ASSERT_EQ(foldersOffered.size(), 1u);
    EXPECT_EQ(foldersOffered.back(), fallback);

    std::filesystem::create_directories(data.Path() / "sounds");
    const QString sounds = QString::fromStdString((data.Path() / "sounds").string());
    fileAnswer = QString::fromStdString(Mp3("sounds/Clap.mp3").string());
    nameAnswer.reset();  // the name dialog cancelled: the folder counts all the same
    Controller().AddMoodFile();
    fileAnswer.clear();
    Controller().AddMoodFile();
    EXPECT_EQ(foldersOffered.back(), sounds);
    EXPECT_EQ(SettingsText(), settingsBefore);

    dlg.reset();
    OpenStubbed();
    Controller().AddMoodFile();
    EXPECT_EQ(foldersOffered.back(), sounds) << "remembered for the next window";

    std::filesystem::remove_all(data.Path() / "sounds");
    Controller().AddMoodFile();
    EXPECT_EQ(foldersOffered.back(), fallback);
}

// Paths the settings file cannot keep are refused whole, with the reason; nothing is cut.
TEST_F(FlowTest, AddRefusesPathsTheSettingsCannotKeep) {
    OpenStubbed();
    const auto deep = data.Path() / std::string(200, 'd');
    std::filesystem::create_directories(deep);
    const auto justFits = deep / (std::string(259 - deep.string().size() - 1 - 4, 'f') + ".mp3");
    const auto tooLong = deep / (std::string(260 - deep.string().size() - 1 - 4, 'f') + ".mp3");
    testsupport::WriteBytes(justFits, Playable());
    testsupport::WriteBytes(tooLong, Playable());
    ASSERT_EQ(justFits.string().size(), 259u);

    struct Case {
        std::string path;
        const char* message;  // nullptr: added
    };
    const Case cases[] = {
        {tooLong.string(), "文件路径太长，不能超过259个字符！"},
        {Mp3("two\nlines.mp3").string(), "该文件名无法使用，请给文件改名后再添加！"},
        {Mp3("cr\r.mp3").string(), "该文件名无法使用，请给文件改名后再添加！"},
        {(data.Path() / "gone.mp3").string(), "该文件名无法使用，请给文件改名后再添加！"},
        {justFits.string(), nullptr},
    };
    nameAnswer = QStringLiteral("x");
    for (const Case& c : cases) {
        fileAnswer = QString::fromStdString(c.path);
        const size_t before = app->settings.CustomEffects().size();
        auto [text, caption] = InspectMessageBox([&] { Controller().AddMoodFile(); });
        EXPECT_EQ(text, c.message ? QString::fromUtf8(c.message) : QString()) << c.path;
        EXPECT_EQ(app->settings.CustomEffects().size(), before + (c.message ? 0 : 1)) << c.path;
    }
    EXPECT_EQ(nameShown.size(), 1u) << "the name is asked only for a path that can be kept";

    // A file the player cannot decode (a text named .flac, a damaged MP3) is refused, named.
    for (const char* name : {"notes.flac", "broken.mp3"}) {
        const auto bad = data.Path() / name;
        testsupport::WriteBytes(bad, std::vector<unsigned char>(4000, 'x'));
        fileAnswer = QString::fromStdString(bad.string());
        const size_t before = app->settings.CustomEffects().size();
        const auto [text, caption] = InspectMessageBox([&] { Controller().AddMoodFile(); });
        EXPECT_TRUE(text.startsWith(QStringLiteral("无法添加“%1”：它不是能播放的声音文件（").arg(name))) << text.toStdString();
        EXPECT_EQ(app->settings.CustomEffects().size(), before);
    }
    EXPECT_EQ(nameShown.size(), 1u);

    // In English the reasons are English.
    dlg.reset();
    OpenStubbed(1);
    fileAnswer = QString::fromStdString(tooLong.string());
    auto [text, caption] = InspectMessageBox([&] { Controller().AddMoodFile(); });
    EXPECT_EQ(text, "The file path is too long: it can have at most 259 characters!");
    EXPECT_EQ(caption, "Prompt");
}

// Files dropped from a file manager: each added under its file's name with no dialog, and the
// custom tab brought forward; what is not a local file or is refused is told in one box. The
// drop itself returns at once: the files are read afterwards, off the UI thread.
TEST_F(FlowTest, DroppedFilesAreAddedAndRefusalsToldTogether) {
    // Enough effects before for the tab to end in a spacer: the new items go after them.
    for (int i = 0; i < 30; ++i) AddCustom(u"e" + QString::number(i).toStdU16String());
    OpenStubbed();
    auto* tabs = dlg->FindChildByName2<STabCtrl>("moodwndtab");
    tabs->SetCurSel(0);
    std::filesystem::create_directories(data.Path() / "folder.wav");
    testsupport::WriteBytes(data.Path() / "notes.mp3", std::vector<unsigned char>(4000, 'x'));
    const auto url = [](const std::filesystem::path& p) { return QUrl::fromLocalFile(QString::fromStdString(p.string())); };

    QMimeData text;
    text.setText(QStringLiteral("just words"));
    QDragEnterEvent words(QPoint(100, 100), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dlg.get(), &words);
    EXPECT_FALSE(words.isAccepted()) << "only files are taken";

    const QPointer<CRuvoButton> first = Button(6000);
    QMimeData files;
    files.setUrls({url(Mp3("Applause.wav")), url(data.Path() / "notes.mp3"), url(data.Path() / "folder.wav"),
                   QUrl(QStringLiteral("https://example.com/x.mp3")), url(Mp3("Bell.wav")), url(Mp3("APPLAUSE.wav"))});
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dlg.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dlg.get(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(app->settings.CustomEffects().size(), 30u) << "nothing is read while the drop is delivered";

    const auto [shown, caption] = InspectMessageBox([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (CustomFileAdder::Of(*app).Pending() > 0 && std::chrono::steady_clock::now() < end) Pump(10);
        Pump(200);
    });
    QStringList lines = shown.split(QLatin1Char('\n'));
    ASSERT_FALSE(lines.isEmpty()) << shown.toStdString();
    EXPECT_EQ(lines.takeFirst(), "以下文件没有添加：");
    lines.sort();
    ASSERT_EQ(lines.size(), 4) << shown.toStdString();
    EXPECT_EQ(lines[0], "APPLAUSE.wav：自定义特效已经存在");
    EXPECT_EQ(lines[1], "folder.wav：这不是一个文件，不能添加！");
    EXPECT_EQ(lines[2], "https://example.com/x.mp3：不是本地文件");
    EXPECT_TRUE(lines[3].startsWith("notes.mp3：不是能播放的声音文件（")) << lines[3].toStdString();
    EXPECT_EQ(caption, "提示");

    const std::vector<std::u16string> names = CustomNames();
    ASSERT_EQ(names.size(), 32u);
    EXPECT_EQ(names[30], u"Appla");
    EXPECT_EQ(names[31], u"Bell");
    EXPECT_TRUE(nameShown.empty()) << "a drop asks no name";
    EXPECT_EQ(tabs->GetCurSel(), kCustomTab);
    ASSERT_TRUE(Button(6031));
    EXPECT_EQ(Button(6030)->GetWindowText(), "Appla");
    EXPECT_EQ(Button(6031)->GetWindowText(), "Bell");
    EXPECT_NE(SettingsText().find("DIY]\r\ncount=32"), std::string::npos);
    EXPECT_TRUE(first && Button(6000) == first.data()) << "the items before are not built again";
    // Added items sit where a rebuild of the tab puts them, the + after them.
    const QRect last = Item(6031), plus = Item(kAddMoodButtonId);
    EXPECT_GT(plus.top() * 1000 + plus.left(), last.top() * 1000 + last.left());
    Controller().FillTab(kCustomTab);
    Pump();
    EXPECT_EQ(Item(6031), last);
    EXPECT_EQ(Item(kAddMoodButtonId), plus);

    // In English the box is English, and names take up to 21 characters.
    dlg.reset();
    app->language = 1;
    OpenStubbed(1);
    QMimeData more;
    more.setUrls({url(Mp3("A longer name than five.wav")), url(data.Path() / "folder.wav")});
    // As a file manager does it: the drop goes where the drag was entered.
    QDragEnterEvent over(QPoint(100, 100), Qt::CopyAction, &more, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dlg.get(), &over);
    QDropEvent again(QPointF(100, 100), Qt::CopyAction, &more, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dlg.get(), &again);
    const auto [english, title] = InspectMessageBox([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (CustomFileAdder::Of(*app).Pending() > 0 && std::chrono::steady_clock::now() < end) Pump(10);
        Pump(200);
    });
    EXPECT_EQ(english, "These files were not added:\nfolder.wav: This is not a file and cannot be added!")
        << english.toStdString();
    EXPECT_EQ(CustomNames().back(), u"A longer name than fi");
}

TEST_F(FlowTest, RenameKeepsIdPlaceAndHotKey) {
    for (const char16_t* n : {u"one", u"two", u"three"}) AddCustom(n);
    app->settings.SetHotKey(6001, 0x20041);  // Ctrl+A
    OpenStubbed();
    nameAnswer = QStringLiteral("  neu ");
    ASSERT_TRUE(Choose(Button(6001), CUIEventHandler::kCmdRename));
    EXPECT_EQ(nameShown.back(), std::make_pair(QStringLiteral("two"), 5));
    EXPECT_EQ(CustomNames(), (std::vector<std::u16string>{u"one", u"neu", u"three"}));
    EXPECT_EQ(Button(6001)->GetWindowText(), "neu");
    EXPECT_EQ(HotKeyCaption(6001), "Ctrl+A");
    EXPECT_EQ(app->settings.GetHotKey(6001), 0x20041u);

    // Cancelled: unchanged. Built-in effects have no rename.
    nameAnswer.reset();
    ASSERT_TRUE(Choose(Button(6001), CUIEventHandler::kCmdRename));
    EXPECT_EQ(CustomNames()[1], u"neu");
    EXPECT_FALSE(Choose(Button(3600), CUIEventHandler::kCmdRename));

    MoodSettings reread;
    reread.Load(app->dataFolder);
    EXPECT_EQ(reread.CustomEffects()[1].Name(), u"neu");
}

TEST_F(FlowTest, DeleteRenumbersAndStopsOnlyTheEffectThatIsPlaying) {
    ASSERT_TRUE(Pulse().Running());
    if (!dltest::HaveLame()) GTEST_SKIP() << "lame not installed";
    for (const char16_t* n : {u"one", u"two", u"three"}) AddCustom(n, true);
    app->settings.SetHotKey(6002, 0x42);  // B
    OpenStubbed();
    EffectPlayer& s = app->player;

    // Another effect plays on while the first is deleted; its mark goes with the rebuild.
    ASSERT_TRUE(Controller().PlayMood(6001));
    ASSERT_TRUE(Choose(Button(6000), CUIEventHandler::kCmdDeleteFile));
    EXPECT_EQ(CustomNames(), (std::vector<std::u16string>{u"two", u"three"}));
    EXPECT_EQ(Button(6000)->GetWindowText(), "two");
    EXPECT_EQ(Button(6001)->GetWindowText(), "three");
    EXPECT_EQ(Button(6002), nullptr);
    EXPECT_EQ(HotKeyCaption(6001), "B") << "the hotkey moved with its effect";
    EXPECT_NE(s.playLengthMs, 0u);
    EXPECT_EQ(Controller().Highlighted(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(data.Path() / "one.mp3")) << "the file stays on disk";

    // The playing one stops at once.
    ASSERT_TRUE(Choose(Button(6000), CUIEventHandler::kCmdDeleteFile));
    EXPECT_EQ(s.playLengthMs, 0u);
    EXPECT_EQ(Controller().Current().Name(), u"");
    EXPECT_EQ(CustomNames(), (std::vector<std::u16string>{u"three"}));
    EXPECT_TRUE(reported.empty());
}

// A custom effect whose file went away stays on its tab, greyed, with its hotkey and a tip
// that names the file, and can be pointed at another file (not one another effect has).
TEST_F(FlowTest, AMissingFileShowsGreyedAndCanBeChosenAgain) {
    AddCustom(u"kept");
    AddCustom(u"gone");
    app->settings.SetHotKey(6001, 0x71);  // F2
    std::filesystem::remove(data.Path() / "gone.mp3");
    app->settings.Load(app->dataFolder);  // a later start
    OpenStubbed();
    ASSERT_NE(Button(6001), nullptr) << "the effect stays on its tab";
    EXPECT_FALSE(Button(6000)->property(CUIEventHandler::kFileMissingProperty).toBool());
    EXPECT_TRUE(Button(6001)->property(CUIEventHandler::kFileMissingProperty).toBool());
    EXPECT_EQ(Button(6001)->TextColor(), QColor(CUIEventHandler::kMissingFileColour));
    EXPECT_EQ(Button(6001)->toolTip(), "文件丢失：" + QString::fromStdString((data.Path() / "gone.mp3").string()));
    EXPECT_EQ(HotKeyCaption(6001), "F2");

    const Popup menu = InspectMenu([&] { RightClick(Button(6001)); }, &Controller());
    EXPECT_EQ(menu.texts, (std::vector<QString>{"载入设备", "修改热键", "删除热键", "重命名", "删除文件", "重新指定文件…"}));
    const Popup present = InspectMenu([&] { RightClick(Button(6000)); }, &Controller());
    EXPECT_EQ(present.texts, (std::vector<QString>{"载入设备", "设置热键", "重命名", "删除文件"}));

    // Another effect's file is refused; a new one is taken, kept by the next start.
    fileAnswer = QString::fromStdString((data.Path() / "KEPT.mp3").string());
    Mp3("KEPT.mp3");
    const auto box = InspectMessageBox([&] { Choose(Button(6001), CUIEventHandler::kCmdRepointFile); });
    EXPECT_EQ(box.first, "自定义特效已经存在");
    fileAnswer = QString::fromStdString(Mp3("found.mp3").string());
    ASSERT_TRUE(Choose(Button(6001), CUIEventHandler::kCmdRepointFile));
    EXPECT_FALSE(Button(6001)->property(CUIEventHandler::kFileMissingProperty).toBool());
    EXPECT_EQ(Button(6001)->GetWindowText(), "gone");
    EXPECT_EQ(HotKeyCaption(6001), "F2");
    MoodSettings reread;
    reread.Load(app->dataFolder);
    ASSERT_EQ(reread.CustomEffects().size(), 2u);
    EXPECT_EQ(reread.CustomEffects()[1].Source(), fileAnswer.toStdU16String());
}

// The real dialogs behind the flows: the hotkey dialog, the file dialog and the name dialog.
TEST_F(FlowTest, RealDialogsCarryTheFlows) {
    Open(0);
    // Hotkey dialog: Ctrl+F7 typed into the field, then OK.
    QTimer typist;
    QObject::connect(&typist, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* hk = dynamic_cast<SInputHotKeyDlg*>(w); hk && hk->IsModalRunning()) {
                EXPECT_TRUE(keys->held.empty());
                QTest::keyClick(hk->Field(), Qt::Key_F7, Qt::ControlModifier);
                hk->FindChildByName("btnOK")->FireCommand();
                typist.stop();
            }
    });
    typist.start(20);
    Controller().EditHotKey(3615);
    EXPECT_EQ(app->settings.GetHotKey(3615), 0x20076u);
    EXPECT_EQ(HotKeyCaption(3615), "Ctrl+F7");

    // File dialog, then the name dialog offering the file's name; the board waits for both,
    // and a second "+" meanwhile opens nothing.
    const auto file = Mp3("Applause.MP3");
    QString title, nameOffered, lookIn, startFolder, limit;
    QStringList filters;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    QSize fileDialogSize;
    QPoint nameCentre;
    bool boardEnabled = false, askedAgain = false;
    int fileDialogs = 0;
    QTimer poll;
    int ticks = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const bool late = ++ticks > 500;  // 10 s: give up rather than hang
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // The dialog's own "file not found" box, should one come: closed, and the file
            // typed again.
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) box->reject();
            if (auto* fd = qobject_cast<QFileDialog*>(w); fd && fd->isVisible()) {
                title = fd->windowTitle();
                filters = fd->nameFilters();
                mode = fd->fileMode();
                startFolder = fd->directory().absolutePath();
                fileDialogSize = fd->size();
                if (auto* label = fd->findChild<QLabel*>("lookInLabel")) lookIn = label->text();
                boardEnabled = boardEnabled || dlg->isEnabled();
                if (!askedAgain) {
                    askedAgain = true;
                    Controller().AddMoodFile();
                }
                fileDialogs = 0;
                for (QWidget* o : QApplication::topLevelWidgets())
                    if (qobject_cast<QFileDialog*>(o) && o->isVisible()) ++fileDialogs;
                // Typed as a user would: the dialog ignores selectFile() while its field has the focus.
                if (auto* field = fd->findChild<QLineEdit*>("fileNameEdit"))
                    field->setText(QString::fromStdString(file.string()));
                QMetaObject::invokeMethod(fd, late ? "reject" : "accept", Qt::QueuedConnection);
            }
            if (auto* in = dynamic_cast<SDlgInput*>(w); in && in->IsModalRunning()) {
                nameOffered = in->Edit()->GetText();
                nameCentre = in->geometry().center();
                boardEnabled = boardEnabled || dlg->isEnabled();
                if (SWindow* l = in->FindChildByName("txt_limit")) limit = l->GetWindowText();
                in->Edit()->SetText("Applause");
                in->OnOk();  // longer than 5: refused with the tip
                in->Edit()->SetText("Clap");
                in->OnOk();
                poll.stop();
            }
        }
    });
    poll.start(20);
    const QString expectedStart = Controller().Mp3StartFolder();
    Controller().AddMoodFile();
    EXPECT_EQ(title, "请选择一个mp3文件");
    EXPECT_EQ(filters, (QStringList{"音频文件(*.mp3 *.wav *.flac *.ogg *.oga *.opus)", "mp3文件(*.mp3)"}));
    EXPECT_EQ(mode, QFileDialog::ExistingFile);
    EXPECT_EQ(nameOffered, "Appla") << "as much of the name as the dialog takes";
    EXPECT_EQ(limit, "最多5个字符");
    EXPECT_LE((nameCentre - dlg->geometry().center()).manhattanLength(), 2) << "centred on the board";
    EXPECT_FALSE(boardEnabled) << "the board takes clicks while its dialogs are open";
    EXPECT_EQ(fileDialogs, 1);
    EXPECT_TRUE(dlg->isEnabled());
    EXPECT_EQ(startFolder, expectedStart);
    EXPECT_GE(fileDialogSize.width(), 760);
    EXPECT_EQ(lookIn, "查找范围：") << "Qt's own texts in Chinese";
    ASSERT_EQ(app->settings.CustomEffects().size(), 1u);
    EXPECT_EQ(app->settings.CustomEffects()[0].Name(), u"Clap");
    EXPECT_EQ(app->settings.CustomEffects()[0].Source(), file.u16string());
}

}  // namespace
