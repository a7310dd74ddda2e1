// Finding by typing on the Chinese main window (offscreen) with 1000 custom effects, each of
// them a match: a key press -> the results pad rebuilt and painted. Target: under 16 ms.
//  - FirstKey: the key that opens the search (every custom effect and the built-ins with a
//    "c" in a name match);
//  - NarrowingKey: the next key, on the open search with all 1000 and more results built;
//  - AllBatches: the first key until the last batch of results has been built.

#include <QApplication>
#include <QKeyEvent>
#include <benchmark/benchmark.h>

#include "board/CMainDlg.h"
#include "effects/MoodCatalogue.h"
#include "kit/Toolkit.h"
#include "support/FreshMainDialog.h"
#include "ui/ProgramFactories.h"

namespace {

constexpr int kCustomEffects = 1000;

testsupport::FreshMainDialog* g_board = nullptr;

CMainDlg& Board() {
    if (!g_board) {
        g_board = new testsupport::FreshMainDialog;
        MoodApp& app = g_board->App();
        for (int i = 0; i < kCustomEffects; ++i) {
            MoodRecord r;
            r.kind = kMoodCustom;
            r.SetName(QStringLiteral("Custom %1 欢呼").arg(i, 4, 10, QLatin1Char('0')).toStdU16String());
            r.SetSource(QStringLiteral("/music/custom%1.mp3").arg(i).toStdU16String());
            app.settings.AddCustomEffect(r);
        }
        CMainDlg* dlg = g_board->Dialog();
        dlg->Controller().FillTab(kCustomTab);
        dlg->activateWindow();
        QCoreApplication::processEvents();
    }
    return *g_board->Dialog();
}

void Key(QWidget* to, int key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(to, &press);
    QApplication::sendEvent(to, &release);
}

// The key and what follows it on the same turn of the loop: the pad laid out and painted.
// The results it replaced go in later turns, a batch at a time (untimed, in Settle).
void PressAndShow(CMainDlg& dlg, int key, const QString& text) {
    Key(QApplication::focusWidget(), key, text);
    dlg.repaint();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void Settle() {
    for (int i = 0; i < 100 && QCoreApplication::instance(); ++i) QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void Close(CMainDlg& dlg) {
    dlg.Controller().CloseSearch();
    dlg.FindChildByID(3600)->setFocus();
    Settle();
}

void FirstKey(benchmark::State& state) {
    CMainDlg& dlg = Board();
    Close(dlg);
    size_t found = 0;
    for (auto _ : state) {
        PressAndShow(dlg, Qt::Key_C, QStringLiteral("c"));
        state.PauseTiming();
        found = dlg.Controller().SearchResults().size();
        Close(dlg);
        state.ResumeTiming();
    }
    state.counters["matches"] = static_cast<double>(found);
    if (found < kCustomEffects) state.SkipWithError("the custom effects were not all found");
}
BENCHMARK(FirstKey)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void NarrowingKey(benchmark::State& state) {
    CMainDlg& dlg = Board();
    Close(dlg);
    size_t found = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Key(QApplication::focusWidget(), Qt::Key_C, QStringLiteral("c"));
        Settle();
        state.ResumeTiming();
        PressAndShow(dlg, Qt::Key_U, QStringLiteral("u"));
        state.PauseTiming();
        found = dlg.Controller().SearchResults().size();
        Close(dlg);
        state.ResumeTiming();
    }
    state.counters["matches"] = static_cast<double>(found);
    if (found < kCustomEffects) state.SkipWithError("the custom effects were not all found");
}
BENCHMARK(NarrowingKey)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void AllBatches(benchmark::State& state) {
    CMainDlg& dlg = Board();
    Close(dlg);
    for (auto _ : state) {
        PressAndShow(dlg, Qt::Key_C, QStringLiteral("c"));
        CUIEventHandler& c = dlg.Controller();
        while (c.SearchItemsBuilt() < static_cast<int>(c.SearchResults().size())) QCoreApplication::processEvents();
        state.PauseTiming();
        Close(dlg);
        state.ResumeTiming();
    }
}
BENCHMARK(AllBatches)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qargc = 1;
    QApplication app(qargc, argv);
    KitSetup setup;
    setup.registerFactories = RegisterProgramFactories;
    if (!InitToolkit(setup)) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete g_board;
    ShutdownToolkit();
    return 0;
}
