// Toolkit speed: loading and painting the Chinese main window, and building pad items from
// markup. Targets: under 30 ms median, and under 200 ms for 1000 items.

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <memory>

#include "kit/HostWnd.h"
#include "kit/ObjectFactory.h"
#include "kit/SImageButton.h"
#include "kit/SScrollView.h"
#include "kit/SSliderBar.h"
#include "kit/Skin.h"
#include "kit/Toolkit.h"

namespace {

// The window is built anew in each iteration, so the measured time covers creating it from its
// layout, painting it and destroying it; only the image is allocated once, outside the loop.
void LoadAndPaintChineseMainWindow(benchmark::State& state) {
    QImage target(427, 446, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        SHostWnd host(QStringLiteral("LAYOUT:XML_MAINWND_CHINSES"));
        if (!host.Create()) state.SkipWithError("layout missing");
        // Clears the last iteration's pixels, so each paint starts from the same blank image.
        target.fill(Qt::transparent);
        QPainter p(&target);
        host.render(&p);
        benchmark::DoNotOptimize(target.constBits());
    }
}
// Only the aggregates of the five repetitions are printed, among them the median that the target
// refers to.
BENCHMARK(LoadAndPaintChineseMainWindow)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Argument 1: the buttons are hit by their drawn pixels (as the effect buttons are), and
// the work that leaves for the loop (their hit regions, then their items') is done inside
// the timing; argument 0 runs the same loop work without them.
void Create1000PadItems(benchmark::State& state) {
    // The window is created once, outside the timing; the iterations refill only its scroll view.
    SHostWnd host(QStringLiteral("LAYOUT:XML_MAINWND_CHINSES"));
    if (!host.Create()) state.SkipWithError("layout missing");
    auto* view = host.FindChildByName2<SScrollView>(QStringLiteral("mood_custom"));
    const QString hit = state.range(0) ? QStringLiteral(" hitByPixels=\"1\"") : QString();
    const QString plain = QStringLiteral(
        "<window pos=\"%1%2,%3%4\" layout=\"vbox\" gravity=\"center\"><ruvobutton id=\"%5\" "
        "class=\"cls_moodbtn_chinese\" dotted=\"1\"") + hit + QStringLiteral(">%6</ruvobutton></window>");
    const QString withKey = QStringLiteral(
        "<window pos=\"%1%2,%3%4\" layout=\"vbox\" gravity=\"center\"><ruvobutton id=\"%5\" "
        "class=\"cls_moodbtn_hk_chinese\" dotted=\"1\"") + hit + QStringLiteral(">%6</ruvobutton><text extend_top=\"-6\" "
        "align=\"center\" size=\"-2,-1\">Ctrl+F5</text></window>");
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            // Five items to a row: item 0 gets pos " 0,[0" and starts a row, item 1 gets "[-27,{0"
            // and so does item 4, then item 5 starts the next. The ids run from 6000 to 6999.
            const bool rowStart = i % 5 == 0;
            // Every fourth item carries a key label, 250 of the 1000.
            const QString& tpl = i % 4 == 0 ? withKey : plain;
            view->CreateChildren(tpl.arg(rowStart ? QStringLiteral(" ") : QStringLiteral("["))
                                     .arg(rowStart ? 0 : -27)
                                     .arg(rowStart ? QStringLiteral("[") : QStringLiteral("{"))
                                     .arg(0)
                                     .arg(6000 + i)
                                     .arg(QStringLiteral("欢呼掌声")));
        }
        view->UpdateLayout();
        // No event loop runs here, so the posted work has to be delivered by hand to count before
        // the timer pauses.
        for (int pass = 0; pass < 4; ++pass) QCoreApplication::sendPostedEvents();
        state.PauseTiming();
        view->DestroyAllChildren();
        // A plain sendPostedEvents() leaves deferred deletions waiting outside an event loop;
        // asking for them by type keeps deleted objects from piling up across iterations.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(Create1000PadItems)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    // Must come before the QApplication, which picks its platform plugin when constructed;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt sees only the program name, so the benchmark flags in argc and argv stay untouched for
    // benchmark::Initialize.
    int qargc = 1;
    QApplication app(qargc, argv);
    KitSetup setup;
    setup.registerFactories = [] {
        SObjectFactory::Instance().Register<SSliderBar>(QStringLiteral("zelslider"), QStringLiteral("sliderbar"));
        // The pad item templates use the ruvobutton tag.
        SObjectFactory::Instance().Register<SImageButton>(QStringLiteral("ruvobutton"), QStringLiteral("imgbtn"));
        RegisterScrollbarSkinFactories();
    };
    if (!InitToolkit(setup)) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The application object still exists here; it goes only when main returns.
    ShutdownToolkit();
    return 0;
}
