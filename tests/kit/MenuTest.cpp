// Pop-up menus from menu XML and the message box.

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "KitTestEnv.h"
#include "kit/Menu.h"
#include "kit/MessageBox.h"
#include "kit/SRichEdit.h"
#include "kit/STabCtrl.h"
#include "kit/STabPage.h"
#include "kit/Toolkit.h"
#include "platform/DiagLog.h"

namespace {

// Drives pop-up menus and message boxes through a live event loop and checks their items, texts,
// check marks and answers. TrackPopupMenu and SMessageBox do not return until the user chooses, so
// the tests queue a single-shot timer first, and its lambda presses the key or button while the
// call waits. CommandHost keeps the ids a menu sends to its owner, to be compared with the value
// the call returns. The installed language is shared by the tests: those that switch to language 1
// put 0 back at the end, and it has to be installed before the menu or box that should use it is
// loaded.
class CommandHost : public SHostWnd {
public:
    using SHostWnd::SHostWnd;
    std::vector<int> commands;
    // Commands with a non-zero code are ignored, so the list holds just the plain ones in order of
    // arrival.
    void OnCommand(int id, int code) override {
        if (code == 0) commands.push_back(id);
    }
};

TEST(MenuTest, ShippedMenusLoad) {
    struct Case {
        const char* name;
        // Top-level ids in display order, with -1 for a separator. Items inside a submenu are not
        // counted: menu_mood_hotkey has two ids here although its first item opens three more.
        std::vector<int> ids;
    } cases[] = {
        {"smenu:menu_main", {54, 55, -1, 56, 64, 57}},
        {"SMENU:menu_tray", {7, 10}},
        {"smenu:menu_sound", {58, 59, 60, 61, 62}},
        {"smenu:menu_mood_hotkey", {5243, 5222}},
        {"smenu:menu_mood_hotkey_pro", {5243, 5222}},
        {"smenu:menu_mood_hotkey2", {5243, 5222, 5223}},
        {"smenu:menu_mood_hotkey2_pro", {5243, 5222, 5223}},
        {"smenu:menu_mood_add", {10000}},
        {"smenu:menu_mood_diy", {5222, 5230, 5231}},
        {"smenu:menu_mood_fav", {5222}},
        {"smenu:xml_editmenu", {1, 2, 3, 4, -1, 5}},
    };
    // The second row spells the prefix in capitals, so this also shows that its case does not
    // matter.
    for (const auto& c : cases) {
        SMenu menu;
        ASSERT_TRUE(menu.LoadMenu(c.name)) << c.name;
        std::vector<int> ids;
        for (int i = 0; i < menu.ItemCount(); ++i) ids.push_back(menu.ItemId(i));
        EXPECT_EQ(ids, c.ids) << c.name;
        EXPECT_EQ(menu.ItemHeight(), 26);
        EXPECT_EQ(menu.MinWidth(), 100);
        EXPECT_EQ(menu.MaxWidth(), 180);
    }
    SMenu std3, pro;
    ASSERT_TRUE(std3.LoadMenu("smenu:menu_mood_hotkey"));
    ASSERT_TRUE(pro.LoadMenu("smenu:menu_mood_hotkey_pro"));
    // Both menus have the same top-level ids, so the loop above cannot tell them apart; the
    // submenu under the first item can, with three entries against two.
    EXPECT_EQ(std3.Native()->actions()[0]->menu()->actions().size(), 3);
    EXPECT_EQ(pro.Native()->actions()[0]->menu()->actions().size(), 2);
}

TEST(MenuTest, InsertAtPositionsAndTranslate) {
    ASSERT_TRUE(InstallLanguage(1));
    SMenu menu;
    ASSERT_TRUE(menu.LoadMenu("smenu:menu_mood_hotkey2"));
    // The menu holds three items at 0 to 2, so position 3 is its end, and 4 is the end again after
    // this insertion. The Chinese text is the key for translation: with language 1 it is shown as
    // "Rename".
    menu.InsertItem(3, 5230, "重命名");
    menu.InsertItem(4, 5231, "删除文件");
    std::vector<int> ids;
    for (int i = 0; i < menu.ItemCount(); ++i) ids.push_back(menu.ItemId(i));
    EXPECT_EQ(ids, (std::vector<int>{5243, 5222, 5223, 5230, 5231}));
    EXPECT_EQ(menu.ItemText(0), "Save to device");
    EXPECT_EQ(menu.ItemText(1), "Modify hotkey");
    EXPECT_EQ(menu.ItemText(3), "Rename");
    EXPECT_EQ(menu.Native()->actions()[0]->menu()->actions()[1]->text(), "Button B");
    SMenu lang;
    ASSERT_TRUE(lang.LoadMenu("smenu:menu_main"));
    // The names of the languages stay in their own script, whichever language is installed.
    EXPECT_EQ(lang.ItemText(0), "中文简体");
    EXPECT_EQ(lang.ItemText(1), "English");
    ASSERT_TRUE(InstallLanguage(0));
    SMenu cn;
    ASSERT_TRUE(cn.LoadMenu("smenu:menu_mood_hotkey"));
    EXPECT_EQ(cn.ItemText(1), "设置热键");
    // Item geometry: 26 high, 100 to 180 wide.
    cn.Native()->ensurePolished();
    const QSize hint = cn.Native()->sizeHint();
    EXPECT_GE(hint.width(), 100);
    // The hint covers the whole menu and not one item, hence 10 pixels more than the item maximum.
    EXPECT_LE(hint.width(), 180 + 10);
    EXPECT_EQ(cn.Native()->actionGeometry(cn.Native()->actions()[1]).height(), 26);
}

// Items marked check="1" tick and untick; one menu's items go into another between
// separators, in that menu's look and translation context.
TEST(MenuTest, CheckItemsAndMenusInsertedIntoOthers) {
    ASSERT_TRUE(InstallLanguage(1));
    SMenu tray;
    ASSERT_TRUE(tray.LoadMenu("smenu:menu_tray"));
    ASSERT_TRUE(tray.InsertMenu(1, "smenu:menu_main"));
    std::vector<int> ids;
    for (int i = 0; i < tray.ItemCount(); ++i) ids.push_back(tray.ItemId(i));
    // The tray menu's 7 and 10 are split at position 1: 7, a separator, the six entries of
    // menu_main, a separator, 10. The -1 between 55 and 56 is menu_main's own.
    EXPECT_EQ(ids, (std::vector<int>{7, -1, 54, 55, -1, 56, 64, 57, -1, 10}));
    EXPECT_EQ(tray.ItemText(0), "Show");
    EXPECT_EQ(tray.ItemText(2), "中文简体");
    EXPECT_EQ(tray.ItemText(5), "Always on top");
    EXPECT_EQ(tray.ItemText(6), "Match the loudness of my effects");
    EXPECT_EQ(tray.ItemText(7), "Start at login");
    EXPECT_FALSE(tray.InsertMenu(0, "smenu:no_such_menu"));

    for (QAction* a : tray.Native()->actions()) {
        const int id = a->property("kitMenuId").toInt();
        // Separators are covered as well: their id lies outside 54 to 57 and is not 64, so they
        // must not be checkable.
        EXPECT_EQ(a->isCheckable(), (id >= 54 && id <= 57) || id == 64) << id;
        EXPECT_FALSE(a->isChecked()) << id;
    }
    EXPECT_TRUE(tray.CheckItem(55, true));
    EXPECT_TRUE(tray.IsItemChecked(55));
    // Ticking 55 leaves 54 alone; the items do not act as an exclusive group.
    EXPECT_FALSE(tray.IsItemChecked(54));
    EXPECT_TRUE(tray.CheckItem(55, false));
    EXPECT_FALSE(tray.IsItemChecked(55));
    // An id that is not in the menu makes the call return false.
    EXPECT_FALSE(tray.CheckItem(99, true));

    // At the end: one separator before, none after.
    SMenu end;
    ASSERT_TRUE(end.LoadMenu("smenu:menu_tray"));
    ASSERT_TRUE(end.InsertMenu(-1, "smenu:menu_main"));
    // Position -1 appends: two tray items, one separator and six inserted entries make 9, so the
    // separator is at 2 and 57 comes last at 8.
    EXPECT_EQ(end.ItemCount(), 9);
    EXPECT_EQ(end.ItemId(2), -1);
    EXPECT_EQ(end.ItemId(8), 57);
    ASSERT_TRUE(InstallLanguage(0));
}

TEST(MenuTest, ChosenIdReachesTheOwnerBeforeTrackReturns) {
    CommandHost host("LAYOUT:XML_MAINWND_CHINSES");
    ASSERT_TRUE(host.Create());
    host.show();
    SMenu menu;
    ASSERT_TRUE(menu.LoadMenu("smenu:menu_tray"));
    // Has to be queued before TrackPopupMenu, because nothing after that call runs until the menu
    // has closed.
    QTimer::singleShot(30, [&] {
        QMenu* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(popup, nullptr);
        popup->setActiveAction(popup->actions()[1]);
        QTest::keyClick(popup, Qt::Key_Return);
    });
    EXPECT_EQ(menu.TrackPopupMenu(QPoint(100, 100), &host), 10);
    // No events are pumped between the two checks, so the command must have arrived before the
    // call returned.
    EXPECT_EQ(host.commands, std::vector<int>{10});
    // Dismissed: nothing is chosen.
    QTimer::singleShot(30, [] {
        if (auto* popup = QApplication::activePopupWidget()) popup->close();
    });
    EXPECT_EQ(menu.TrackPopupMenu(QPoint(100, 100), &host), 0);
    // Still the one command from the first menu: dismissing sends the owner nothing.
    EXPECT_EQ(host.commands.size(), 1u);
}

TEST(MenuTest, EditFieldsUseTheShippedEditMenu) {
    for (int language : {0, 1}) {
        ASSERT_TRUE(InstallLanguage(language));
        SHostDialog dlg("LAYOUT:XML_INPUTDLG");
        ASSERT_TRUE(dlg.Create());
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        QLineEdit* edit = dlg.FindChildByName2<SRichEdit>("txt_input")->LineEdit();
        edit->setText("hello world");
        edit->setFocus();
        // Paste has to start out disabled. Without this, the second round would find "hello " left
        // on the clipboard by the first.
        QApplication::clipboard()->clear();
        // Right-clicks the field, checks the menu and picks item `pos` (or dismisses it).
        auto pick = [&](int pos, std::vector<bool> enabled) {
            // Set once the popup has been found. Without it, a right click that opened no menu
            // would skip the checks inside the lambda unnoticed.
            bool seen = false;
            QTimer::singleShot(0, [&] {
                auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                ASSERT_NE(popup, nullptr);
                seen = true;
                const QList<QAction*> acts = popup->actions();
                ASSERT_EQ(acts.size(), 6);
                EXPECT_NE(popup->style(), QApplication::style()) << "drawn with the menu skins";
                const QStringList texts = language ? QStringList{"Cut", "Copy", "Paste", "Delete", "", "Select All"}
                                                   : QStringList{"剪切", "复制", "粘贴", "删除", "", "全选"};
                for (int i = 0; i < 6; ++i) EXPECT_EQ(acts[i]->text(), texts[i]) << i;
                std::vector<bool> now;
                // Index 4 is the separator and is left out, so the five flags match the columns
                // named above the first pick.
                for (int i : {0, 1, 2, 3, 5}) now.push_back(acts[i]->isEnabled());
                EXPECT_EQ(now, enabled) << "before item " << pos;
                if (pos < 0) {
                    popup->close();
                    return;
                }
                popup->setActiveAction(acts[pos]);
                QTest::keyClick(popup, Qt::Key_Return);
            });
            // The click goes to the dialog's native window, as real input would, so the point in
            // the field must be mapped to dialog coordinates.
            const QPoint at = edit->mapTo(&dlg, QPoint(5, 5));
            QTest::mouseClick(dlg.windowHandle(), Qt::RightButton, {}, at);
            EXPECT_TRUE(seen);
        };
        //           cut    copy   paste  delete select all
        pick(5, {false, false, false, false, true});
        EXPECT_EQ(edit->selectedText(), "hello world");
        // Start 6, length 5 selects "world". Paste stays disabled in the next pick because nothing
        // has been copied yet.
        edit->setSelection(6, 5);
        pick(1, {true, true, false, true, true});
        EXPECT_EQ(QApplication::clipboard()->text(), "world");
        EXPECT_EQ(edit->text(), "hello world");
        // Six characters, so the space goes along with "hello" and "world" is left.
        edit->setSelection(0, 6);
        pick(0, {true, true, true, true, true});
        EXPECT_EQ(edit->text(), "world");
        EXPECT_EQ(QApplication::clipboard()->text(), "hello ");
        // Moves the cursor to the end without selecting, which disables cut, copy and delete and
        // makes the paste append.
        edit->end(false);
        pick(2, {false, false, true, false, true});
        EXPECT_EQ(edit->text(), "worldhello ");
        edit->setSelection(0, 5);
        pick(3, {true, true, true, true, true});
        EXPECT_EQ(edit->text(), "hello ");
        // A field that cannot be changed offers copying only.
        edit->setReadOnly(true);
        // The clipboard still holds text here, so it is the read-only state that disables Paste.
        edit->selectAll();
        pick(-1, {false, true, false, false, true});
        dlg.DestroyWindow();
    }
    ASSERT_TRUE(InstallLanguage(0));
}

TEST(MenuTest, BadMenuXmlIsRefused) {
    // Must exist before the menus are loaded, to catch what they log.
    diag::Capture capture;
    SMenu menu;
    EXPECT_FALSE(menu.LoadMenuXml("<menu><item id=\"1\">a</menu>"));
    EXPECT_FALSE(menu.LoadMenuXml("<notamenu/>"));
    EXPECT_FALSE(menu.LoadMenu("smenu:no_such_menu"));
    EXPECT_TRUE(menu.LoadMenuXml("<menu><item id=\"x\">bad id</item><blink/><item id=\"3\">ok</item></menu>"));
    // A bad id or an unknown element does not fail the load: the first item is kept, <blink/> adds
    // nothing, and item 3 lands at index 1.
    EXPECT_EQ(menu.ItemCount(), 2);
    EXPECT_EQ(menu.ItemId(1), 3);
    EXPECT_TRUE(capture.Contains("bad id"));
    EXPECT_TRUE(capture.Contains("unknown menu element <blink>"));
}

// Queues a click on the named button, then calls `run`, which blocks in the message box until that
// click ends it, and passes on its answer.
int PressAfter(int ms, const char* button, std::function<int()> run) {
    QTimer::singleShot(ms, [button] {
        auto* box = dynamic_cast<SHostWnd*>(QApplication::activeWindow());
        // When the active window is not a kit window, any visible message box is taken instead.
        if (!box) {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* h = dynamic_cast<SMessageBoxImpl*>(w); h && h->isVisible()) box = h;
        }
        // Button names repeat on the pages of the box, so the button must also be visible. The
        // search stops after the click, since that may close the box whose children are being
        // walked.
        if (box)
            for (QWidget* child : box->Root()->findChildren<QWidget*>())
                if (auto* b = dynamic_cast<SWindow*>(child); b && b->GetName() == button && b->isVisible()) {
                    QTest::mouseClick(b, Qt::LeftButton);
                    return;
                }
    });
    return run();
}

TEST(MenuTest, MessageBoxReturnsThePressedButton) {
    EXPECT_EQ(PressAfter(30, "button1st", [] { return SMessageBox(nullptr, "未连接设备", "提示"); }), kIdOk);
    EXPECT_EQ(PressAfter(30, "button2nd", [] { return SMessageBox(nullptr, "?", "提示", kMbOkCancel); }), kIdCancel);
    EXPECT_EQ(PressAfter(30, "button3rd", [] { return SMessageBox(nullptr, "?", "提示", kMbYesNoCancel); }), kIdCancel);
    // The same button2nd that means Cancel in an OK/Cancel box means No here; the type decides the
    // answer.
    EXPECT_EQ(PressAfter(30, "button2nd", [] { return SMessageBox(nullptr, "?", "提示", kMbYesNo); }), kIdNo);
    // Closing a box that has only OK answers OK; one with Cancel answers Cancel.
    QTimer::singleShot(30, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && dynamic_cast<SMessageBoxImpl*>(w)) w->close();
    });
    EXPECT_EQ(SMessageBox(nullptr, "x", "提示"), kIdOk);
    QTimer::singleShot(30, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = dynamic_cast<SMessageBoxImpl*>(w); b && b->isVisible()) b->FindChildByID(2)->FireCommand();
    });
    EXPECT_EQ(SMessageBox(nullptr, "x", "提示", kMbOkCancel), kIdCancel);
}

TEST(MenuTest, MessageBoxAnswersTheKeyboard) {
    struct Case {
        unsigned type;
        // Pressed in this order. For kMbYesNo, Tab moves from Yes to No and Space then presses No.
        std::vector<Qt::Key> keys;
        int code;
    } cases[] = {
        {kMbOk, {Qt::Key_Return}, kIdOk},
        {kMbOk, {Qt::Key_Space}, kIdOk},
        {kMbOk, {Qt::Key_Escape}, kIdOk},
        {kMbOkCancel, {Qt::Key_Escape}, kIdCancel},
        {kMbOkCancel, {Qt::Key_Enter}, kIdOk},
        {kMbYesNo, {Qt::Key_Return}, kIdYes},
        {kMbYesNo, {Qt::Key_Tab, Qt::Key_Space}, kIdNo},
        {kMbYesNoCancel, {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Return}, kIdCancel},
    };
    for (const Case& c : cases) {
        // Capturing `c` by reference works because SMessageBox below blocks within the same loop
        // pass.
        QTimer::singleShot(0, [&c] {
            SMessageBoxImpl* box = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* b = dynamic_cast<SMessageBoxImpl*>(w); b && b->isVisible()) box = b;
            ASSERT_NE(box, nullptr);
            // Keys are sent to the window, so it must be active before they can reach the focused
            // button.
            EXPECT_TRUE(QTest::qWaitForWindowActive(box));
            for (Qt::Key k : c.keys) QTest::keyClick(box->windowHandle(), k);
            // Still open: end it so the test fails instead of hanging.
            QTimer::singleShot(3000, box, [box] {
                if (box->IsModalRunning()) box->EndDialog(-99);
            });
        });
        EXPECT_EQ(SMessageBox(nullptr, "?", "提示", c.type), c.code) << c.type << " " << c.keys.back();
    }
}

TEST(MenuTest, MessageBoxTextsAndWrapping) {
    ASSERT_TRUE(InstallLanguage(1));
    SMessageBoxImpl box;
    const QString longText =
        "由于声卡容量限制，加载到声卡里的音频文件只保留了前15秒钟的内容！由于声卡容量限制，加载到声卡里的音频文件只保留了前15秒钟的内容！";
    // Prepare fills and lays out the box without running it, so it can be examined here with no
    // timer.
    ASSERT_TRUE(box.Prepare(longText, "提示", kMbOk));
    EXPECT_EQ(box.FindChildByName("msgtitle")->GetWindowText(), "Prompt");
    SWindow* text = box.FindChildByName("msgtext");
    EXPECT_LE(text->ContentSize().width(), 320);
    // Taller than one line of the font while at most 320 wide: the text has wrapped. The box grows
    // in height for it and keeps its width of 350.
    EXPECT_GT(text->ContentSize().height(), QFontMetrics(text->font()).height());
    EXPECT_GT(box.height(), 150);
    EXPECT_EQ(box.width(), 350);
    auto* sw = box.FindChildByName2<STabCtrl>("btnSwitch");
    ASSERT_NE(sw, nullptr);
    EXPECT_EQ(sw->GetCurSel(), 0);
    SWindow* ok = sw->Pages()[0]->FindChildByName("button1st");
    EXPECT_EQ(ok->GetWindowText(), "OK");
    EXPECT_EQ(ok->size(), QSize(89, 41));
    // The box is never shown, so isVisible would be false for every child; isVisibleTo tells
    // whether the icon would appear along with the box.
    EXPECT_FALSE(box.FindChildByName("msgicon")->isVisibleTo(&box));
    ASSERT_TRUE(InstallLanguage(0));
    SMessageBoxImpl cn;
    ASSERT_TRUE(cn.Prepare("x", "提示", kMbRetryCancel));
    // Each page has a button1st of its own: the OK box uses page 0, Retry/Cancel takes its texts
    // from page 1.
    EXPECT_EQ(cn.FindChildByName2<STabCtrl>("btnSwitch")->Pages()[1]->FindChildByName("button1st")->GetWindowText(), "重试");
}

}  // namespace
