// Translators: every effect name exactly as the catalogue writes it, the interface texts, the
// context fallback, and re-translating a live window.

#include <gtest/gtest.h>

#include "KitTestEnv.h"
#include "effects/MoodCatalogue.h"
#include "kit/STabCtrl.h"
#include "kit/STabPage.h"
#include "kit/Toolkit.h"
#include "kit/Translator.h"

namespace {

class LanguageTest : public ::testing::Test {
protected:
    // The translators live in one process-wide manager, so a language installed or removed by one
    // test would leak into the next. Setting the toolkit up in Chinese again gives each test the
    // same start.
    void TearDown() override { kittest::SetUp(0); }
};

TEST_F(LanguageTest, StartsInChinese) {
    EXPECT_EQ(STranslatorMgr::Instance().Language(), "cn");
    // Fatal, because the next line goes through the pointer.
    ASSERT_NE(STranslatorMgr::Instance().Current(), nullptr);
    EXPECT_EQ(STranslatorMgr::Instance().Current()->Guid(), "{0DAEDE3C-6B94-4a81-9A55-C304FDD69D98}");
    EXPECT_EQ(MainLayoutName(0), "LAYOUT:XML_MAINWND_CHINSES");
    EXPECT_EQ(TipLayoutName(), "LAYOUT:XML_TOOLTIP");
}

TEST_F(LanguageTest, EnglishEffectNamesExactlyAsTheCatalogue) {
    ASSERT_TRUE(InstallLanguage(1));
    const auto& tr = STranslatorMgr::Instance();
    EXPECT_EQ(tr.Current()->Guid(), "{650E87A4-F0B2-4AFE-9942-10C8F6A7F299}");
    for (const auto& row : MoodCatalogue()) {
        const QString zh = QString::fromUtf16(row.displayName);
        ASSERT_NE(row.englishText, nullptr) << row.moodId;
        // Both sides come from the same catalogue row, so a name changed in the table but not in
        // the translation file, or the other way round, fails here with its mood id.
        EXPECT_EQ(tr.Tr(zh, "dlg_main"), QString::fromUtf16(row.englishText)) << row.moodId;
    }
    // "确定" is written twice; the 205 messages hold 204 sources.
    EXPECT_EQ(tr.Current()->MessageCount(QString()), 204u);
}

TEST_F(LanguageTest, InterfaceTextsBothWays) {
    // The rows mix Chinese and English sources for both languages, since texts in either may be
    // looked up. A source without a translation comes back unchanged, as the last row shows.
    struct Case {
        int language;
        const char* source;
        // An empty context stands for the unnamed one. The lookup is one-way: "close" in
        // "mainWindow" has its own text, but asked for without a context it is not found there and
        // stays "close".
        const char* context;
        const char* shown;
    } cases[] = {
        {1, "Close", "", "Close"},
        {1, "Simplified Chinese", "dlg_main", "中文简体"},
        {1, "English", "dlg_main", "English"},
        {1, "载入设备", "dlg_main", "Save to device"},
        {1, "按键C", "dlg_main", "Button C"},
        {1, "停止", "", "Stop"},
        {1, "输入的字符个数大于21！", "", "The number of characters entered is greater than 21 !"},
        {1, "最多21个字符", "", "At most 21 characters"},
        {0, "At most 5 characters", "", "最多5个字符"},
        {1, "确定", "messagebox", "OK"},
        {1, "设置", "", "Settings"},
        {1, "总在最前", "dlg_main", "Always on top"},
        {1, "开机启动", "dlg_main", "Start at login"},
        {0, "Always on top", "dlg_main", "总在最前"},
        {1, "文件路径太长，不能超过259个字符！", "", "The file path is too long: it can have at most 259 characters!"},
        {1, "该文件名无法使用，请给文件改名后再添加！", "", "This file name cannot be used. Please rename the file and add it again!"},
        {0, "The file path is too long: it can have at most 259 characters!", "", "文件路径太长，不能超过259个字符！"},
        {0, "Close", "", "关闭"},
        {0, "Simplified Chinese", "dlg_main", "中文简体"},
        {0, "English", "dlg_main", "English"},
        {0, "Hotkey", "", "热键"},
        {0, "Data is being transmitted. Please wait", "", "数据传输中，请稍候"},
        {0, "ok", "messagebox", "确定"},
        {0, "retry", "messagebox", "重试"},
        {0, "close", "mainWindow", "关闭窗口"},
        {0, "close", "", "close"},  // named contexts are not searched for the unnamed one
        {0, "载入设备", "", "载入设备"},
    };
    for (const auto& c : cases) {
        // Installed anew for each row, because the table changes language from row to row.
        ASSERT_TRUE(InstallLanguage(c.language));
        EXPECT_EQ(STranslatorMgr::Instance().Tr(c.source, c.context), QString(c.shown)) << c.source;
    }
}

TEST_F(LanguageTest, SetLanguageRetranslatesALiveWindow) {
    SHostWnd host("LAYOUT:XML_MAINWND_CHINSES");
    ASSERT_TRUE(host.Create());
    auto* tab = host.FindChildByName2<STabCtrl>("moodwndtab");
    ASSERT_NE(tab, nullptr);
    SWindow* check = host.FindChildByName("chk_enable_hotkey");
    SWindow* stop = host.FindChildByName("btn_mood_stop");
    SWindow* close = host.FindChildByName("btn_close");
    // The window was built while Chinese was active, so these are the texts the switch has to
    // replace.
    EXPECT_EQ(tab->Pages()[0]->Title(), "主持专用");
    EXPECT_EQ(check->GetWindowText(), "热键");
    EXPECT_EQ(stop->toolTip(), "停止");
    EXPECT_EQ(close->toolTip(), "关闭");

    ASSERT_TRUE(InstallLanguage(1));
    // Installing a language changes what Tr returns; this call makes the existing window take its
    // titles, captions and tooltips from it.
    host.SendSetLanguage();
    // In page order, which is the order of the tabs on screen.
    const char* english[] = {"Host", "MC", "Humor", "Human", "Living", "Custom"};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(tab->Pages()[i]->Title(), english[i]);
    EXPECT_EQ(check->GetWindowText(), "Hotkey");
    EXPECT_EQ(check->GetWindowText(true), "Hotkey");
    EXPECT_EQ(stop->toolTip(), "Stop");
    EXPECT_EQ(close->toolTip(), "Close");

    // The way back matters as much: a window that had kept nothing but its English texts could get
    // stuck in them.
    ASSERT_TRUE(InstallLanguage(0));
    host.SendSetLanguage();
    EXPECT_EQ(tab->Pages()[5]->Title(), "自定义");
    EXPECT_EQ(check->GetWindowText(), "热键");
}

TEST_F(LanguageTest, MissingTranslatorLeavesTextsAsTheyStand) {
    // No translator exists for this name, and the failure is reported by the return value.
    EXPECT_FALSE(LoadAndInstallTranslator("fr"));
    // Leaves the manager without a translator, so Tr has to hand back its source. TearDown puts
    // Chinese back for the tests that follow.
    STranslatorMgr::Instance().UninstallAll();
    EXPECT_EQ(STranslatorMgr::Instance().Tr("Hotkey"), "Hotkey");
    EXPECT_EQ(STranslatorMgr::Instance().Tr("停止"), "停止");
}

}  // namespace
