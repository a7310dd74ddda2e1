// Renders every shipped window to a PNG in the build folder for review.

#include <QDir>
#include <QImage>
#include <gtest/gtest.h>

#include "../kit/KitTestEnv.h"
#include "board/LayoutPreview.h"
#include "kit/ObjectFactory.h"
#include "kit/SImageButton.h"
#include "kit/SSliderBar.h"
#include "kit/Skin.h"

namespace {

// Runs the layout previewer in this process, once per Shot, and judges it by its exit code and the
// PNG it leaves on disk. A Shot supplies the layout, language and file name that become
// command-line arguments, plus the pixel size to expect. A separate test covers arguments the
// previewer must reject.
struct Shot {
    const char* layout;
    const char* lang;
    const char* file;
    QSize size;  // empty: fits its content
};

class PreviewTest : public ::testing::TestWithParam<Shot> {};

TEST_P(PreviewTest, RendersThePng) {
    const Shot& s = GetParam();
    QDir().mkpath(KIT_PREVIEW_DIR);
    const QString file = QStringLiteral(KIT_PREVIEW_DIR) + "/" + s.file;
    // An image left by an earlier run would hide a previewer that writes nothing, so it is removed
    // first.
    QFile::remove(file);
    const int rc = RunLayoutPreview({"--preview", s.layout, "--lang", s.lang, "--screenshot", file}, [] {
        // Both tags map to kit classes here, so these pictures don't exercise CRuvoButton.
        SObjectFactory::Instance().Register<SSliderBar>("zelslider", "sliderbar");
        SObjectFactory::Instance().Register<SImageButton>("ruvobutton", "imgbtn");
        RegisterScrollbarSkinFactories();
    });
    EXPECT_EQ(rc, 0);
    QImage img(file);
    ASSERT_FALSE(img.isNull()) << file.toStdString();
    // A Shot given {} holds Qt's default size of -1 by -1, which counts as empty, so msgbox.png
    // and tooltip.png skip this check.
    if (!s.size.isEmpty()) {
        EXPECT_EQ(img.size(), s.size);
    }
    kittest::SetUp(0);
}

// Test names come from the file name up to its first dot, mainwnd_cn.png giving mainwnd_cn, so
// these must stay unique.
INSTANTIATE_TEST_SUITE_P(
    Windows, PreviewTest,
    ::testing::Values(Shot{"LAYOUT:XML_MAINWND_CHINSES", "cn", "mainwnd_cn.png", {427, 446}},
                      Shot{"LAYOUT:XML_MAINWND_ENGLISH", "en", "mainwnd_en.png", {427, 446}},
                      Shot{"LAYOUT:XML_INPUTDLG", "cn", "inputdlg.png", {340, 145}},
                      Shot{"LAYOUT:XML_HOTKEYDLG", "en", "hotkeydlg_en.png", {340, 146}},
                      Shot{"LAYOUT:XML_MSGBOX", "cn", "msgbox.png", {}},
                      Shot{"LAYOUT:XML_TOOLTIP", "cn", "tooltip.png", {}},
                      Shot{"LAYOUT:XML_SENDDATA", "cn", "senddata.png", {352, 152}}),
    [](const ::testing::TestParamInfo<Shot>& p) { return QString(p.param.file).section('.', 0, 0).toStdString(); });

TEST(PreviewArgs, UnknownLayoutFails) {
    EXPECT_NE(RunLayoutPreview({"--preview", "LAYOUT:XML_NOPE", "--screenshot", "/tmp/none.png"}), 0);
    EXPECT_EQ(RunLayoutPreview({"--preview"}), 2);
    kittest::SetUp(0);
}

}  // namespace
