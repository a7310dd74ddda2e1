// The volume slider: geometry, press/drag, wheel, keys and the shared value tip.

#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <memory>

#include "UiTestEnv.h"
#include "kit/Skin.h"
#include "ui/SSimpleToolTip.h"
#include "ui/ZelSlider.h"

namespace {

// A top-level window holding sliders built from markup, recording their position events.
struct Board {
    // Owns the window and, as Qt children, the sliders in it, so the pointers from Slider() die
    // with the Board.
    std::unique_ptr<SWindow> top = std::make_unique<SWindow>();
    // Holds values only, in the order raised and from all subscribed sliders together. Tests clear
    // it before the step they measure.
    std::vector<int> events;

    // Sliders are found at any depth and subscribed once, here; one added to `top` later would not
    // be recorded. The handler captures `this`, so a Board must stay at its address once built.
    explicit Board(const QString& markup) {
        top->resize(400, 200);
        top->move(100, 100);
        top->CreateChildren(markup);
        top->UpdateLayout();
        top->show();
        for (QWidget* child : top->findChildren<QWidget*>()) {
            auto* s = dynamic_cast<ZelSlider*>(child);
            if (!s) continue;
            s->Subscribe(KitEventType::SliderPos, [this](KitEvent& e) {
                events.push_back(e.value);
                return true;
            });
        }
    }
    ZelSlider* Slider(const char* name) const { return top->FindChildByName2<ZelSlider>(name); }
};

// The range 0 to 100 makes the value and the percentage in the tip the same number. The middle
// start leaves room to move both ways.
const QString kVolume =
    "<zelslider name=\"s\" pos=\"20,20\" size=\"250,14\" class=\"cls_slider2\" min=\"0\" max=\"100\" "
    "value=\"50\" showPercent=\"1\"/>";

// Not the same as QRect::center(), which rounds down from the inclusive right edge: for left 0 and
// width 14 this gives 7, center() gives 6.
QPoint Centre(const QRect& r) { return {r.left() + r.width() / 2, r.top() + r.height() / 2}; }

// Deltas are in Qt's angle units, 120 to a notch of an ordinary wheel. The vertical delta comes
// first here but second in the QPoint. sendEvent delivers synchronously, so the result can be
// checked right after the call.
void Wheel(QWidget* w, int dy, int dx = 0, Qt::ScrollPhase phase = Qt::NoScrollPhase) {
    const QPointF pos(10, 5);
    QWheelEvent e(pos, w->mapToGlobal(pos), QPoint(), QPoint(dx, dy), Qt::NoButton, Qt::NoModifier, phase, false);
    QApplication::sendEvent(w, &e);
}

}  // namespace

TEST(SliderTest, PartsFollowTheValueAlongTheAxis) {
    Board b("<zelslider name=\"h\" pos=\"0,0\" size=\"250,14\" class=\"cls_slider2\" value=\"0\"/>"
            "<zelslider name=\"v\" pos=\"300,0\" size=\"14,150\" class=\"cls_slider2\" vertical=\"1\" value=\"0\"/>");
    ZelSlider* h = b.Slider("h");
    ASSERT_NE(h, nullptr);
    const QSize ts = SSkinPool::Instance().Get("image_slider_thumb_png")->StateSize();
    const QSize rs = SSkinPool::Instance().Get("image_slider_bg_png")->StateSize();
    ASSERT_GT(ts.width(), 0);
    // The rail is inset by half a thumb at both ends, which lets the thumb's centre reach the
    // minimum and maximum while the thumb stays inside the slider. A thumb 14 wide would give a
    // rail from 7 with width 236.
    const int half = ts.width() / 2;
    EXPECT_EQ(h->PartRect(ZelSlider::PartRail).left(), half);
    EXPECT_EQ(h->PartRect(ZelSlider::PartRail).width(), 250 - 2 * half);
    EXPECT_EQ(h->PartRect(ZelSlider::PartRail).height(), rs.height());
    // The thumb part is as high as the taller of the two images and centred in the slider's 14
    // pixels.
    EXPECT_EQ(h->PartRect(ZelSlider::PartThumb), QRect(0, (14 - std::max(ts.height(), rs.height())) / 2, ts.width(),
                                                       std::max(ts.height(), rs.height())));
    h->SetValue(100);
    // At the maximum the thumb's right edge meets the slider's, while the filled part ends under
    // the thumb's centre, half a thumb earlier.
    EXPECT_EQ(h->PartRect(ZelSlider::PartThumb).left(), 250 - ts.width());
    EXPECT_EQ(h->PartRect(ZelSlider::PartPos).left() + h->PartRect(ZelSlider::PartPos).width(), 250 - half);
    h->SetValue(500);  // clamped, no event
    EXPECT_EQ(h->GetValue(), 100);
    // SetValue is silent even when it changes the value. The other tests rely on this to set a
    // starting value without adding to `events`.
    EXPECT_TRUE(b.events.empty());
    EXPECT_EQ(h->HitTest(Centre(h->PartRect(ZelSlider::PartThumb))), ZelSlider::PartThumb);
    // The value is still 100 here, so the filled part covers the start of the rail; at 0 this
    // point would not be in it.
    EXPECT_EQ(h->HitTest(QPoint(half + 1, 7)), ZelSlider::PartPos);
    EXPECT_EQ(h->HitTest(QPoint(300, 7)), ZelSlider::PartNone);

    // Vertical: the value grows upward from the bottom.
    ZelSlider* v = b.Slider("v");
    ASSERT_NE(v, nullptr);
    const int vt = ts.height();
    // QRect::bottom() is inclusive, so the last row of a slider 150 high is 149.
    EXPECT_EQ(v->PartRect(ZelSlider::PartThumb).bottom(), 149);
    v->SetValue(100);
    EXPECT_EQ(v->PartRect(ZelSlider::PartThumb).top(), 0);
    EXPECT_EQ(v->PartRect(ZelSlider::PartThumb).height(), vt);
    // This is the centre of the thumb's lowest position. The click takes the value from 100 to 0,
    // and the single event shows that the release adds none.
    QTest::mouseClick(v, Qt::LeftButton, {}, QPoint(7, 149 - vt / 2));
    EXPECT_EQ(b.events, std::vector<int>{0});
}

TEST(SliderTest, RailEndsGiveMinAndMaxAndThePressStartsADrag) {
    Board b(kVolume);
    ZelSlider* s = b.Slider("s");
    // The rail does not depend on the value, so this rectangle serves for the whole test. The
    // thumb's must be read again after a change.
    const QRect rail = s->PartRect(ZelSlider::PartRail);
    const int y = Centre(rail).y();

    QTest::mousePress(s, Qt::LeftButton, {}, QPoint(rail.left(), y));
    EXPECT_EQ(s->GetValue(), 0);
    EXPECT_TRUE(s->IsDragging());
    EXPECT_EQ(b.events, std::vector<int>{0});
    // The press has already brought the thumb to 0, so half a rail's travel gives about 50. The
    // tolerance of 1 covers the rounding from pixels to values.
    QTest::mouseMove(s, QPoint(rail.left() + rail.width() / 2, y));  // drags from the new value
    EXPECT_NEAR(s->GetValue(), 50, 1);
    QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(rail.left() + rail.width() / 2, y));
    EXPECT_FALSE(s->IsDragging());

    b.events.clear();
    // QRect::right() is the last pixel inside, so the point standing for the maximum is one
    // further: for a rail at 7 with width 236, right() is 242 and the end is 243.
    QTest::mousePress(s, Qt::LeftButton, {}, QPoint(rail.right() + 1, y));
    EXPECT_EQ(s->GetValue(), 100);
    EXPECT_EQ(b.events, std::vector<int>{100});
    QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(rail.right() + 1, y));

    // A press on the thumb starts a drag without an event or a jump.
    b.events.clear();
    s->SetValue(40);
    QTest::mousePress(s, Qt::LeftButton, {}, Centre(s->PartRect(ZelSlider::PartThumb)));
    EXPECT_TRUE(s->IsDragging());
    EXPECT_EQ(s->GetValue(), 40);
    EXPECT_TRUE(b.events.empty());
    QTest::mouseRelease(s, Qt::LeftButton, {}, Centre(s->PartRect(ZelSlider::PartThumb)));
}

TEST(SliderTest, DraggingPastAnEndRaisesNoFurtherEvent) {
    Board b(kVolume);
    ZelSlider* s = b.Slider("s");
    const QPoint start = Centre(s->PartRect(ZelSlider::PartThumb));
    QTest::mousePress(s, Qt::LeftButton, {}, start);
    // The thumb starts at the middle, so 400 pixels is well beyond the end of a slider 250 wide.
    QTest::mouseMove(s, start + QPoint(400, 0));
    EXPECT_EQ(s->GetValue(), 100);
    ASSERT_EQ(b.events, std::vector<int>{100});
    QTest::mouseMove(s, start + QPoint(500, 0));
    // This goes back 50 pixels but is still past the end. The value must therefore follow the
    // pointer's full distance; stepping back from the clamped 100 would lower it and raise an
    // event.
    QTest::mouseMove(s, start + QPoint(450, 3));
    EXPECT_EQ(b.events.size(), 1u);
    QTest::mouseMove(s, start - QPoint(600, 0));
    EXPECT_EQ(s->GetValue(), 0);
    QTest::mouseMove(s, start - QPoint(700, 0));
    EXPECT_EQ(b.events, (std::vector<int>{100, 0}));
    QTest::mouseRelease(s, Qt::LeftButton, {}, start - QPoint(700, 0));
    EXPECT_FALSE(s->IsDragging());
}

// Unlike a drag, a wheel notch or a bound key raises its event even if clamping leaves the value
// as it was, as in the rows that start at 0 or 100.
TEST(SliderTest, WheelAndKeysRaiseTheEventEvenAtTheLimits) {
    Board b(kVolume);
    ZelSlider* s = b.Slider("s");
    struct Case {
        int start;
        // The two wheel codes cannot clash with a key, since Qt's key codes start at 0x20.
        int key;  // 0: wheel up, 1: wheel down
        int want;
    } cases[] = {
        {50, 0, 52},  {100, 0, 100}, {50, 1, 48}, {1, 1, 0},
        {50, Qt::Key_PageUp, 70}, {90, Qt::Key_PageUp, 100}, {50, Qt::Key_PageDown, 30},
        {50, Qt::Key_Home, 0}, {50, Qt::Key_End, 100}, {0, Qt::Key_Home, 0}, {100, Qt::Key_End, 100},
        {50, Qt::Key_Left, 49}, {50, Qt::Key_Down, 49}, {50, Qt::Key_Up, 51}, {50, Qt::Key_Right, 51},
        {100, Qt::Key_Right, 100}, {0, Qt::Key_Left, 0},
    };
    // The steps are 2 for a notch, 1 for an arrow and 20 for a page, clamped to the range: 90 plus
    // a page gives 100, and 1 less a notch gives 0.
    for (const Case& c : cases) {
        s->SetValue(c.start);
        b.events.clear();
        if (c.key == 0 || c.key == 1) Wheel(s, c.key == 0 ? 120 : -120);
        else QTest::keyClick(s, static_cast<Qt::Key>(c.key));
        EXPECT_EQ(s->GetValue(), c.want) << c.start << " key " << c.key;
        EXPECT_EQ(b.events, std::vector<int>{c.want}) << c.start << " key " << c.key;
    }
    b.events.clear();
    QTest::keyClick(s, Qt::Key_A);
    EXPECT_TRUE(b.events.empty());
}

TEST(SliderTest, WheelCountsNotchesFromAnyDeviceAndIgnoresEmptyEvents) {
    Board b(kVolume + "<zelslider name=\"v\" pos=\"300,20\" size=\"14,150\" class=\"cls_slider2\" vertical=\"1\" value=\"50\"/>");
    ZelSlider* s = b.Slider("s");
    ZelSlider* v = b.Slider("v");
    // A touchpad gesture ends with events that carry no delta: nothing moves.
    for (Qt::ScrollPhase phase : {Qt::ScrollBegin, Qt::ScrollEnd, Qt::NoScrollPhase, Qt::ScrollMomentum})
        Wheel(s, 0, 0, phase);
    EXPECT_EQ(s->GetValue(), 50);
    EXPECT_TRUE(b.events.empty());
    // A high-resolution wheel: eight eighths of a notch make one notch, one step of 2.
    for (int i = 0; i < 7; ++i) Wheel(s, 15);
    // Seven turns of 15 add up to 105, short of 120; the eighth completes the notch.
    EXPECT_EQ(s->GetValue(), 50);
    EXPECT_TRUE(b.events.empty());
    Wheel(s, 15);
    EXPECT_EQ(s->GetValue(), 52);
    EXPECT_EQ(b.events, std::vector<int>{52});
    // Turning back starts counting afresh.
    for (int i = 0; i < 3; ++i) Wheel(s, 40);
    // Three turns of 40 made one more notch, 52 to 54. Its event is dropped so that only the way
    // down is counted below, where two halves of -60 make one step back to 52.
    b.events.clear();
    Wheel(s, -60);
    Wheel(s, -60);
    EXPECT_EQ(s->GetValue(), 52);
    EXPECT_EQ(b.events, std::vector<int>{52});
    s->SetValue(54);
    // Sideways: to the right raises a horizontal slider; a vertical one ignores it.
    b.events.clear();
    // A negative horizontal delta is the turn to the right, so the sign is the reverse of the
    // vertical one: -120 takes 54 to 56.
    Wheel(s, 0, -120);
    EXPECT_EQ(s->GetValue(), 56);
    Wheel(s, 0, 120);
    EXPECT_EQ(s->GetValue(), 54);
    Wheel(v, 0, -120);
    EXPECT_EQ(v->GetValue(), 50);
    Wheel(v, 120);
    EXPECT_EQ(v->GetValue(), 52);
    // The first two values come from `s`, the last from `v`. The sideways turn that `v` ignored
    // left no entry.
    EXPECT_EQ(b.events, (std::vector<int>{56, 54, 52}));
}

TEST(SliderTest, ValueTipShowsUnderTheThumbAndGoes) {
    Board b(kVolume + "<zelslider name=\"quiet\" pos=\"20,60\" size=\"250,14\" class=\"cls_slider2\" value=\"10\"/>");
    ZelSlider* s = b.Slider("s");
    // Building sliders does not create the tip; it first appears when a thumb is hovered. This
    // also needs earlier tests to have given up their references.
    ASSERT_EQ(SSimpleToolTip::Instance(), nullptr);
    const QRect thumb = s->PartRect(ZelSlider::PartThumb);
    // Starts off the thumb so that the next move enters it.
    QTest::mouseMove(s, QPoint(thumb.left() - 20, Centre(thumb).y()));
    QTest::mouseMove(s, Centre(thumb));
    ASSERT_NE(SSimpleToolTip::Instance(), nullptr);
    SSimpleToolTip* tip = SSimpleToolTip::Instance();
    EXPECT_EQ(tip->windowTitle(), "simple tooltip");
    EXPECT_TRUE(tip->isVisible());
    EXPECT_EQ(tip->Text(), "50%");
    const int w = 18;  // 6 pixels per character
    const int right = thumb.left() + thumb.width(), bottom = thumb.top() + thumb.height();
    // The tip is 10 pixels wider than its text and centred under the thumb, 10 pixels below it.
    // For a thumb 14 wide the offset is (14 - 18 - 10) / 2 = -7, so the tip starts 7 pixels left
    // of the thumb.
    EXPECT_EQ(tip->pos(), s->mapToGlobal(QPoint(thumb.left() + (right - w - thumb.left() - 10) / 2, bottom + 10)));
    uitest::Grab(b.top.get(), "slider.png");
    uitest::Grab(tip, "slider-tip.png");

    // Off the thumb the tip goes.
    QTest::mouseMove(s, QPoint(thumb.left() - 20, Centre(thumb).y()));
    // Hidden and emptied but not destroyed, so `tip` stays valid for the checks that follow.
    EXPECT_FALSE(tip->isVisible());
    EXPECT_TRUE(tip->Text().isEmpty());
    QTest::mouseMove(s, Centre(thumb));
    EXPECT_TRUE(tip->isVisible());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(s, &leave);
    EXPECT_FALSE(tip->isVisible());
    EXPECT_EQ(s->HoverPart(), ZelSlider::PartNone);

    // Dragging shows the new value.
    QTest::mousePress(s, Qt::LeftButton, {}, Centre(thumb));
    QTest::mouseMove(s, Centre(thumb) + QPoint(40, 0));
    EXPECT_TRUE(tip->isVisible());
    // Compared with the slider's own value, because what 40 pixels amount to depends on the thumb
    // image's width.
    EXPECT_EQ(tip->Text(), QString::number(s->GetValue()) + "%");
    // Released off the thumb (on it, the release counts as entering the thumb again).
    QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_FALSE(tip->isVisible());

    // Without showPercent a slider never shows one.
    ZelSlider* quiet = b.Slider("quiet");
    const QRect qt = quiet->PartRect(ZelSlider::PartThumb);
    QTest::mouseMove(quiet, Centre(qt) + QPoint(0, 0));
    QTest::mousePress(quiet, Qt::LeftButton, {}, Centre(qt));
    QTest::mouseMove(quiet, Centre(qt) + QPoint(50, 0));
    EXPECT_FALSE(tip->isVisible());
    // Only `s` holds a reference: `quiet` took none, though it was hovered and dragged.
    EXPECT_EQ(SSimpleToolTip::RefCount(), 1);
    QTest::mouseRelease(quiet, Qt::LeftButton, {}, Centre(qt) + QPoint(50, 0));
}

// Keys and the wheel move the thumb: the tip follows with the new value, stays while the
// pointer rests on the thumb, and otherwise goes after a moment.
TEST(SliderTest, StepsShowTheNewValueInTheTip) {
    Board b(kVolume);
    ZelSlider* s = b.Slider("s");
    // Focus is needed for the last step, where clearFocus() has to cause a real loss of focus.
    s->setFocus();
    QTest::mouseMove(s, Centre(s->PartRect(ZelSlider::PartThumb)));
    SSimpleToolTip* tip = SSimpleToolTip::Instance();
    ASSERT_NE(tip, nullptr);
    ASSERT_EQ(tip->Text(), "50%");
    const QPoint before = tip->pos();
    QTest::keyClick(s, Qt::Key_PageUp);
    EXPECT_TRUE(tip->isVisible());
    EXPECT_EQ(tip->Text(), "70%");
    EXPECT_GT(tip->pos().x(), before.x()) << "under the moved thumb";
    Wheel(s, -120);
    EXPECT_EQ(tip->Text(), "68%");
    // Waits past the hide delay, so a tip still visible is not just waiting for its timer.
    QTest::qWait(ZelSlider::kStepTipMs + 300);
    EXPECT_TRUE(tip->isVisible()) << "the pointer is still on the thumb";

    // From the keyboard alone: shown, then gone.
    QTest::mouseMove(s, QPoint(1, 1));
    EXPECT_FALSE(tip->isVisible());
    QTest::keyClick(s, Qt::Key_Home);
    EXPECT_TRUE(tip->isVisible());
    EXPECT_EQ(tip->Text(), "0%");
    // Polls instead of sleeping once: it stops as soon as the tip goes and allows ten times the
    // delay on a slow machine.
    for (int waited = 0; tip->isVisible() && waited < ZelSlider::kStepTipMs * 10; waited += 20) QTest::qWait(20);
    EXPECT_FALSE(tip->isVisible());
    QTest::keyClick(s, Qt::Key_End);
    EXPECT_EQ(tip->Text(), "100%");
    // No wait between the key and this check, so the tip must go at once and not through the
    // delay.
    s->clearFocus();
    EXPECT_FALSE(tip->isVisible()) << "leaving the slider takes the tip";
}

TEST(SliderTest, TwoSlidersShareOneTipDestroyedWithTheLast) {
    // On the heap so that the window and its sliders can be destroyed in the middle of the test.
    auto b = std::make_unique<Board>(
        kVolume + "<zelslider name=\"t\" pos=\"20,60\" size=\"250,14\" class=\"cls_slider2\" value=\"20\" showPercent=\"1\"/>");
    ZelSlider* s = b->Slider("s");
    ZelSlider* t = b->Slider("t");
    QTest::mouseMove(s, Centre(s->PartRect(ZelSlider::PartThumb)));
    SSimpleToolTip* tip = SSimpleToolTip::Instance();
    ASSERT_NE(tip, nullptr);
    QTest::mouseMove(s, QPoint(1, 1));
    QTest::mouseMove(t, Centre(t->PartRect(ZelSlider::PartThumb)));
    EXPECT_EQ(SSimpleToolTip::Instance(), tip);
    EXPECT_EQ(tip->Text(), "20%");
    EXPECT_EQ(SSimpleToolTip::RefCount(), 2);
    EXPECT_EQ(QApplication::topLevelWidgets().count(tip), 1);
    // Deleting a child widget removes it from its parent, so the reset below does not delete it
    // again. The tip survives because `t` still holds a reference.
    delete s;
    EXPECT_EQ(SSimpleToolTip::Instance(), tip);
    EXPECT_EQ(SSimpleToolTip::RefCount(), 1);
    b.reset();
    // `tip` dangles from here on; only the static functions may be used.
    EXPECT_EQ(SSimpleToolTip::Instance(), nullptr);
    EXPECT_EQ(SSimpleToolTip::RefCount(), 0);
}

TEST(SliderTest, TipStaysInsideTheWorkArea) {
    // Takes a reference without any slider. It must be matched by the Release() below, or later
    // tests that expect no tip would fail.
    SSimpleToolTip* tip = SSimpleToolTip::Acquire();
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    // Two pixels from the corner there is no room for the tip, so it has to be shifted both left
    // and up.
    tip->ShowTip("100", work.right() - 2, work.bottom() - 2);
    EXPECT_LE(tip->geometry().right(), work.right());
    EXPECT_LE(tip->geometry().bottom(), work.bottom());
    EXPECT_GT(tip->width(), 10);
    tip->ShowTip(QString(), 0, 0);  // empty: unchanged
    EXPECT_EQ(tip->Text(), "100");
    SSimpleToolTip::Release();
    EXPECT_EQ(SSimpleToolTip::Instance(), nullptr);
}

TEST(SliderTest, VerticalTipSitsLeftOfTheThumb) {
    Board b("<zelslider name=\"v\" pos=\"200,20\" size=\"14,150\" class=\"cls_slider2\" vertical=\"1\" value=\"7\" "
            "showPercent=\"1\"/>");
    ZelSlider* v = b.Slider("v");
    const QRect t = v->PartRect(ZelSlider::PartThumb);
    // At value 7 the thumb is near the bottom, so this point by the top is off it and the next
    // move enters it.
    QTest::mouseMove(v, QPoint(7, 2));
    QTest::mouseMove(v, Centre(t));
    SSimpleToolTip* tip = SSimpleToolTip::Instance();
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->Text(), "7%");
    // "7%" is 12 pixels wide at 6 per character, and 15 more are left beside it: the tip starts 27
    // pixels left of the thumb and 11 above its middle.
    EXPECT_EQ(tip->pos(), v->mapToGlobal(QPoint(t.left() - 12 - 15, t.top() + t.height() / 2 - 11)));
}
