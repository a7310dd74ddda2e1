// The rest of the control family: registration, progress painting, check/radio buttons,
// the combo box and the meter group.

#include <QTest>
#include <climits>
#include <gtest/gtest.h>
#include <memory>

#include "UiTestEnv.h"
#include "kit/HostWnd.h"
#include "kit/ObjectFactory.h"
#include "kit/Skin.h"
#include "kit/Toolkit.h"
#include "kit/Translator.h"
#include "ui/ZelCheckButton.h"
#include "ui/ZelComboBox.h"
#include "ui/ZelProgress.h"
#include "ui/ZelRadioButton.h"
#include "ui/ZelSlider.h"
#include "ui/ZelVuGroup.h"

namespace {

// The order matters: the children have to exist before the layout pass can place them. The caller
// owns the returned window and must hold it for as long as it uses pointers to controls found
// inside it.
std::unique_ptr<SWindow> Build(const QString& markup, QSize size = {300, 200}) {
    auto top = std::make_unique<SWindow>();
    top->resize(size);
    top->CreateChildren(markup);
    top->UpdateLayout();
    top->show();
    return top;
}

// Grabs the widget anew on each call, so the colour belongs to its present state. A test that
// reads several points of one state keeps a single grab instead.
QColor Pixel(QWidget* w, QPoint at) { return uitest::Grab(w).pixelColor(at); }

}  // namespace

TEST(ControlsTest, ProgramTagsAreRegisteredInOrderWithTheirBases) {
    const std::vector<QString> program = {"zelprogress", "zelvumeter", "zelvugroup", "zelslider",
                                          "zelcombobox", "zelcheckbtn", "zelradiobtn", "ruvobutton"};
    const auto& order = SObjectFactory::Instance().Order();
    // Other tags may stand before or after these eight; what is checked is that the eight follow
    // each other in this order.
    auto first = std::find(order.begin(), order.end(), program[0]);
    ASSERT_NE(first, order.end());
    // Must stay an ASSERT ahead of the range copy below: with fewer than eight entries from
    // `first` on, `first + 8` would lie past the end of the container, which is undefined.
    ASSERT_GE(order.end() - first, static_cast<long>(program.size()));
    EXPECT_EQ(std::vector<QString>(first, first + static_cast<long>(program.size())), program);
    EXPECT_TRUE(SSkinFactory::Instance().Has("vscrollbar"));
    EXPECT_TRUE(SSkinFactory::Instance().Has("newScrollbar"));

    auto top = Build("<zelslider name=\"s\"/><zelvumeter name=\"m\"/><zelcheckbtn name=\"c\"/>");
    SWindow* s = top->FindChildByName("s");
    ASSERT_NE(dynamic_cast<ZelSlider*>(s), nullptr);
    // IsClass answers for the bases as well as for the control's own tag. The slider descends from
    // the sliderbar and the plain progress, so the next check expects it to deny being a
    // zelprogress.
    for (const char* cls : {"zelslider", "sliderbar", "progress", "window"}) EXPECT_TRUE(s->IsClass(cls)) << cls;
    EXPECT_FALSE(s->IsClass("zelprogress"));
    // The object defaults of "zelslider": size 130 x 10, class cls_slider1.
    EXPECT_EQ(s->size(), QSize(130, 10));
    EXPECT_TRUE(top->FindChildByName("m")->IsClass("zelprogress"));
    EXPECT_TRUE(top->FindChildByName("c")->IsClass("check"));
}

TEST(ControlsTest, ZelProgressFillsFromTheLeftOrBottomWithoutText) {
    auto top = Build(
        "<zelprogress name=\"h\" pos=\"0,0\" size=\"100,10\" bkgndSkin=\"image_progress_bg_png\" "
        "posSkin=\"image_progress_bar_png\" min=\"0\" max=\"100\" value=\"30\" showPercent=\"1\"/>"
        "<zelprogress name=\"v\" pos=\"150,0\" size=\"10,100\" vertical=\"1\" bkgndSkin=\"image_slider_bg_png\" "
        "posSkin=\"image_slider_pos_png\" value=\"25\"/>");
    // "v" names no range in its markup, so reading its value 25 as a quarter rests on the default
    // minimum and maximum.
    auto* h = top->FindChildByName2<ZelProgress>("h");
    const QImage img = uitest::Grab(h);
    // Both skins draw state 0 in the same colour; the filled part shows as its own border.
    const QColor bar = uitest::StateColor(0);
    EXPECT_EQ(img.pixelColor(10, 5), bar);
    // 30 of 100 on a control 100 pixels wide fills columns 0 to 29, so the dark border falls on
    // column 29. Columns 10 and 60 have the same fill colour although one is bar and the other
    // rail; only the border tells where the bar ends.
    EXPECT_EQ(img.pixelColor(29, 5), QColor(40, 40, 40));  // the bar's right edge at 30 %
    EXPECT_EQ(img.pixelColor(60, 5), bar);
    h->SetValue(0);
    // With nothing filled the dark column has to go, which proves that it belonged to the bar and
    // not to the rail.
    EXPECT_NE(uitest::Grab(h).pixelColor(29, 5), QColor(40, 40, 40));
    auto* v = top->FindChildByName2<ZelProgress>("v");
    // A quarter of 100 pixels is 25 rows, and filling from the bottom they are rows 75 to 99. A
    // bar growing from the top would have its edge near row 24 instead.
    EXPECT_EQ(Pixel(v, QPoint(5, 75)), QColor(40, 40, 40));  // top edge of the lowest quarter
}

// A range may be the whole of int: the filled part is still the value's share of it.
TEST(ControlsTest, ProgressOverTheWholeIntRangeFillsItsShare) {
    // The range spans 4294967295 steps, more than an int holds, so a share computed with int
    // subtraction would overflow. Value 0 lies 2147483648 above the minimum: half the range, 50
    // columns, last one 49. 1073741824 gives three quarters, column 74, and -1073741824 one
    // quarter, column 24.
    struct Case {
        const char* tag;
        const char* value;
        int edge;  // the filled part's last column, -1 for none or all
    } cases[] = {
        {"progress", "0", 49},
        {"zelprogress", "0", 49},
        {"progress", "1073741824", 74},
        {"zelprogress", "-1073741824", 24},
        {"progress", "2147483647", -1},
        {"zelprogress", "-2147483648", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " at " + c.value);
        auto top = Build(QStringLiteral("<%1 name=\"p\" pos=\"0,0\" size=\"100,10\" bkgndSkin=\"image_progress_bg_png\" "
                                        "posSkin=\"image_progress_bar_png\" min=\"-2147483648\" max=\"2147483647\" "
                                        "value=\"%2\"/>")
                             .arg(QLatin1String(c.tag), QLatin1String(c.value)));
        const QImage img = uitest::Grab(top->FindChildByName("p"));
        // The bar shows as its own border, dark up to its right edge; the rail's border
        // takes the first and last columns.
        int last = -1;
        // Keeps the last dark column it meets. Row 5 is halfway down the 10-pixel control, away
        // from the top and bottom borders. A full bar ends at column 99, outside the scan, and so
        // yields -1 just as an empty one does.
        for (int x = 3; x < 97; ++x)
            if (img.pixelColor(x, 5) == QColor(40, 40, 40)) last = x;
        EXPECT_EQ(last, c.edge);
    }
}

// Keys step within the range without wrapping past an end.
TEST(ControlsTest, SliderKeysOverTheWholeIntRangeStopAtTheEnds) {
    auto top = Build(
        "<zelslider name=\"s\" pos=\"0,0\" size=\"250,14\" min=\"-2147483648\" max=\"2147483647\" value=\"0\"/>");
    auto* s = top->FindChildByName2<ZelSlider>("s");
    ASSERT_NE(s, nullptr);
    QTest::keyClick(s, Qt::Key_PageUp);
    // One page from 0 is 4294967295 / 5 = 858993459. The width of the range has to be worked out
    // in a type wider than int to get there.
    EXPECT_EQ(s->GetValue(), 858993459);  // a fifth of the range
    const QRect thumb = s->PartRect(ZelSlider::PartThumb);
    // The value now lies 3006477107 steps above the minimum, which is 0.7 of the range. The
    // thumb's left edge can travel only the track less the thumb's own width, hence 250 - width
    // and not 250.
    EXPECT_EQ(thumb.left(), (250 - thumb.width()) * 7 / 10) << "seven tenths along";
    // From either end even a single step would leave the range of int, and a wrapped sum would
    // land at the opposite end. Both the small and the page step therefore have to stop at the
    // limit.
    s->SetValue(INT_MAX);
    QTest::keyClick(s, Qt::Key_Up);
    EXPECT_EQ(s->GetValue(), INT_MAX);
    QTest::keyClick(s, Qt::Key_PageUp);
    EXPECT_EQ(s->GetValue(), INT_MAX);
    s->SetValue(INT_MIN);
    QTest::keyClick(s, Qt::Key_Down);
    EXPECT_EQ(s->GetValue(), INT_MIN);
    QTest::keyClick(s, Qt::Key_PageDown);
    EXPECT_EQ(s->GetValue(), INT_MIN);
}

TEST(ControlsTest, CheckButtonWithoutAutoCheckKeepsItsStateAndFollowsWithTexts) {
    auto top = Build(
        "<zelcheckbtn name=\"c\" pos=\"0,0\" size=\"80,30\" multitext=\"1\" multitip=\"1\" multicolor=\"1\" "
        "text1=\"Stop\" text2=\"Hotkey\" tip1=\"off\" tip2=\"on\" colortext1=\"#ff0000\" colortext2=\"#00ff00\"/>"
        "<zelcheckbtn name=\"a\" pos=\"0,40\" size=\"80,30\" autoCheck=\"1\"/>");
    auto* c = top->FindChildByName2<ZelCheckButton>("c");
    int clicks = 0;
    // The comma operator counts the command and returns true in one expression.
    c->Subscribe(KitEventType::Command, [&](KitEvent&) { return ++clicks, true; });
    // With `true` the text comes back as the markup has it; without the argument, as further down,
    // it comes back translated. The unchecked state uses text1, tip1 and colortext1.
    EXPECT_EQ(c->GetWindowText(true), "Stop");
    EXPECT_EQ(c->ToolTipText(), "off");
    EXPECT_EQ(c->TextColor(), QColor("#ff0000"));
    QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::keyClick(c, Qt::Key_Space);
    // The mouse and the Space key send one Command each, yet the state stays put: without
    // autoCheck a click only reports, and changing the state is left to whoever handles the
    // command.
    EXPECT_EQ(clicks, 2);
    EXPECT_FALSE(c->IsChecked());
    // One call has to switch text, tip and colour together to their second set.
    c->SetCheck(true);  // the owner sets it
    EXPECT_EQ(c->GetWindowText(true), "Hotkey");
    EXPECT_EQ(c->ToolTipText(), "on");
    EXPECT_EQ(c->TextColor(), QColor("#00ff00"));
    // A language change translates the state's text again.
    InstallLanguage(1);
    // The language has to be installed first, as Retranslate looks the text up in the translation
    // then in force. It must start from the stored "Hotkey" and not from the text on show, or the
    // second change could no longer find its entry.
    c->Retranslate();
    EXPECT_EQ(c->GetWindowText(), STranslatorMgr::Instance().Tr("Hotkey"));
    // Language 0 is needed for the fixed Chinese text below, and it is also what later tests start
    // from.
    InstallLanguage(0);
    c->Retranslate();
    EXPECT_EQ(c->GetWindowText(), STranslatorMgr::Instance().Tr("Hotkey"));
    EXPECT_EQ(c->GetWindowText(), "热键");

    auto* a = top->FindChildByName2<ZelCheckButton>("a");
    // With autoCheck the control flips itself: the click turns it on, and Space turns it off
    // again.
    QTest::mouseClick(a, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(a->IsChecked());
    QTest::keyClick(a, Qt::Key_Space);
    EXPECT_FALSE(a->IsChecked());
    QTest::keyClick(a, Qt::Key_Return);  // consumed, nothing happens
    EXPECT_FALSE(a->IsChecked());
}

TEST(ControlsTest, RadioButtonsCheckOnClickAndFocusAndUncheckTheirSiblings) {
    auto top = Build("<zelradiobtn name=\"r1\" pos=\"0,0\" size=\"60,30\" autoCheck=\"1\" checked=\"1\"/>"
                     "<zelradiobtn name=\"r2\" pos=\"70,0\" size=\"60,30\" autoCheck=\"1\"/>"
                     "<zelradiobtn name=\"r3\" pos=\"140,0\" size=\"60,30\"/>");
    auto* r1 = top->FindChildByName2<ZelRadioButton>("r1");
    auto* r2 = top->FindChildByName2<ZelRadioButton>("r2");
    auto* r3 = top->FindChildByName2<ZelRadioButton>("r3");
    EXPECT_TRUE(r1->IsChecked());
    // Checking one button has to clear the sibling under the same parent. r1 started out checked
    // from the markup, so its change is visible here.
    QTest::mouseClick(r2, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(r2->IsChecked());
    EXPECT_FALSE(r1->IsChecked());
    QTest::mouseClick(r2, Qt::LeftButton, {}, QPoint(5, 5));  // stays checked
    EXPECT_TRUE(r2->IsChecked());
    QTest::mouseClick(r3, Qt::LeftButton, {}, QPoint(5, 5));  // autoCheck 0: the owner decides
    EXPECT_FALSE(r3->IsChecked());
    QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
    // Delivered straight to r1, so the result doesn't depend on whether the window is active.
    // Gaining the focus counts as choosing the button, and r2 loses its check just as with a
    // click.
    QApplication::sendEvent(r1, &in);
    EXPECT_TRUE(r1->IsChecked());
    EXPECT_FALSE(r2->IsChecked());
}

TEST(ControlsTest, ComboBoxBuildsItsListFromMarkup) {
    auto top = Build(
        "<zelcombobox name=\"cb\" pos=\"0,0\" size=\"120,24\" curSel=\"1\">"
        "<liststyle itemHeight=\"20\" colorSelText=\"#ffffff\"/>"
        "<items><item text=\"Stop\" data=\"7\"/><item text=\"Hotkey\" icon=\"i\"/><item text=\"English\"/></items>"
        "</zelcombobox>");
    auto* cb = top->FindChildByName2<ZelComboBox>("cb");
    ASSERT_NE(cb, nullptr);
    EXPECT_TRUE(cb->IsClass("zelcombobox"));
    ASSERT_EQ(cb->Count(), 3);
    EXPECT_EQ(cb->GetCurSel(), 1);
    EXPECT_EQ(cb->ItemAt(0).data, "7");
    // The text is returned translated, while `data` above is kept as the string from the markup.
    EXPECT_EQ(cb->GetItemText(1), "热键");
    EXPECT_EQ(cb->List()->GetID(), ZelComboBox::kListId);
    EXPECT_EQ(cb->List()->ItemHeight(), 20);
    EXPECT_TRUE(cb->ChildElements().empty() || cb->FindChildByName("liststyle") == nullptr);

    int chosen = -1;
    // `chosen` starts at -1, which is no valid index, so a command that never arrives can't pass
    // for a choice.
    cb->Subscribe(KitEventType::Command, [&](KitEvent& e) { return chosen = e.value, true; });
    QTest::mouseClick(cb, Qt::LeftButton, {}, QPoint(10, 10));
    ASSERT_TRUE(cb->IsDroppedDown());
    // Rows are 20 pixels high, so y = 2 * 20 + 10 = 50 is the middle of the third row, index 2.
    // The click has to choose the item, close the list and send the command with that index.
    QTest::mouseClick(cb->List(), Qt::LeftButton, {}, QPoint(10, 2 * 20 + 10));
    EXPECT_FALSE(cb->IsDroppedDown());
    EXPECT_EQ(cb->GetCurSel(), 2);
    EXPECT_EQ(chosen, 2);
    // With the list closed the arrow key steps the selection directly, from 2 to 1.
    QTest::keyClick(cb, Qt::Key_Up);
    EXPECT_EQ(cb->GetCurSel(), 1);
    // Three items allow the indexes 0 to 2; one past the last is refused.
    EXPECT_FALSE(cb->SetCurSel(3));
}

TEST(ControlsTest, MeterGroupPollsItsSourceAndZeroesWithoutOne) {
    // Declared before `top`, so it outlives the group that polls it through a plain pointer.
    struct Source : IVuLevelSource {
        bool active = true;
        int asks = 0;
        bool IsActive() const override { return active; }
        void GetLevels(std::span<int> levels) override {
            // Counts the requests for levels only; questions to IsActive leave no trace in `asks`.
            ++asks;
            for (size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<int>(10 * (i + 1));
        }
    } source;
    auto top = Build("<zelvugroup name=\"g\" pos=\"0,0\" size=\"100,50\">"
                     "<zelvumeter pos=\"0,0\" size=\"10,50\"/><zelprogress pos=\"20,0\" size=\"10,50\"/>"
                     "<zelvumeter pos=\"40,0\" size=\"10,50\"/></zelvugroup>");
    auto* g = top->FindChildByName2<ZelVuGroup>("g");
    ASSERT_NE(g, nullptr);
    // Only the zelvumeter children are collected. The zelprogress between them is passed over, so
    // Meters()[1] is the third child.
    ASSERT_EQ(g->Meters().size(), 2u);
    g->SetLevelSource(&source);
    // Time is counted in ticks of 10 ms, driven by hand here because the group isn't started yet.
    // Nine ticks make 90 ms, one short of a poll.
    for (int i = 0; i < 9; ++i) g->Tick();
    EXPECT_EQ(source.asks, 0);
    g->Tick();  // 100 ms
    EXPECT_EQ(source.asks, 1);
    EXPECT_EQ(g->Meters()[0]->GetValue(), 10);
    EXPECT_EQ(g->Meters()[1]->GetValue(), 20);
    source.active = false;
    // The next poll finds the source inactive: it sets the meters to zero without asking for
    // levels, so `asks` is still 1 further down.
    for (int i = 0; i < 10; ++i) g->Tick();
    EXPECT_EQ(g->Meters()[1]->GetValue(), 0);
    source.active = true;
    // 2 s are 200 ticks. The source is active again already, but the group notices only at the
    // 200th tick, so 199 leave the count unchanged.
    for (int i = 0; i < 199; ++i) g->Tick();  // an inactive source is asked again after 2 s
    EXPECT_EQ(source.asks, 1);
    g->Tick();
    EXPECT_EQ(source.asks, 2);
    g->Start();
    EXPECT_TRUE(g->IsRunning());
    g->Stop();
    EXPECT_FALSE(g->IsRunning());
    // The second poll had put this meter back to 10, so the zero comes from starting and stopping
    // the group and not from the source.
    EXPECT_EQ(g->Meters()[0]->GetValue(), 0);
}

TEST(ControlsTest, MainWindowGetsTheRealVolumeSlider) {
    for (const char* layout : {"LAYOUT:XML_MAINWND_CHINSES", "LAYOUT:XML_MAINWND_ENGLISH"}) {
        SHostWnd host(layout);
        ASSERT_TRUE(host.Create()) << layout;
        auto* s = host.FindChildByName2<ZelSlider>("slider_mood_volume");
        ASSERT_NE(s, nullptr) << layout;
        EXPECT_TRUE(s->IsClass("zelslider"));
        // The layout's own size has to win over the 130 x 10 default of the tag.
        EXPECT_EQ(s->size(), QSize(250, 14));
        EXPECT_TRUE(s->ShowsValueTip());
        // Both start at -1 so that a GetRange that writes nothing can't pass for a minimum of 0.
        int mn = -1, mx = -1;
        s->GetRange(&mn, &mx);
        EXPECT_EQ(mn, 0);
        EXPECT_EQ(mx, 100);
    }
}
