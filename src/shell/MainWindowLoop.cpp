#include "MainWindowLoop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QGuiApplication>
#include <QScreen>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/MoodApp.h"
#include "board/CMainDlg.h"
#include "kit/MessageBox.h"
#include "kit/MessageLoop.h"
#include "kit/Toolkit.h"
#include "platform/DiagLog.h"
#include "ui/WindowStacking.h"

namespace {


QString ToQString(std::u16string_view s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

void CentreOnWorkArea(QWidget& window) {
    const QScreen* screen = window.screen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    window.move(area.x() + (area.width() - window.width()) / 2, area.y() + (area.height() - window.height()) / 2);
}

// Where the window was when it last closed: a file of its own in the data folder, so the
// settings file stays as it is.
std::filesystem::path PlaceFile(const MoodApp& app) { return app.dataFolder / "window-place"; }

// Back where it was, when that place is still whole on a screen (a screen may have gone);
// else centred.
void PlaceWindow(const MoodApp& app, QWidget& window) {
    std::ifstream in(PlaceFile(app));
    int x = 0, y = 0;
    if (in >> x >> y) {
        const QRect wanted(QPoint(x, y), window.size());
        for (const QScreen* screen : QGuiApplication::screens())
            if (screen->availableGeometry().contains(wanted)) {
                window.move(wanted.topLeft());
                return;
            }
    }
    CentreOnWorkArea(window);
}

void RememberPlace(const MoodApp& app, const QWidget& window) {
    if (app.dataFolder.empty()) return;
    const auto file = PlaceFile(app);
    auto partial = file;
    partial += ".korvane-partial";
    {
        std::ofstream out(partial, std::ios::trunc);
        out << window.x() << ' ' << window.y() << '\n';
        if (!out.flush()) {
            std::error_code ec;
            std::filesystem::remove(partial, ec);
            return;
        }
    }
    std::error_code ec;
    std::filesystem::rename(partial, file, ec);
    if (ec) DIAG_WARN("cannot keep the window's place in %s: %s", file.c_str(), ec.message().c_str());
}

// What the rest of the program reaches through the live main window.
void Connect(MoodApp& app, CMainDlg& dlg) {
    app.showMainWindow = [&dlg] { dlg.ShowAndActivate(); };
    app.playMood = [&dlg](int32_t id, PlayDone done) { return dlg.Controller().PlayMood(id, std::move(done)); };
    app.stopPlayback = [&dlg] { dlg.Controller().StopPlayback(); };
    app.postCommand = [&dlg](int id) { SMessageLoop::Instance().PostMessage(&dlg, kMsgCommand, static_cast<uint64_t>(id)); };
    app.downloadOwner = [&dlg]() -> QWidget* { return dlg.IsDestroyed() ? nullptr : &dlg; };
    // The board never waits for a file or the sound server: plays run on the player's own
    // thread and come back here. A failure shows in a bubble that blocks nothing; the next
    // one replaces it and an effect that starts takes it away.
    app.player.RunRequestsAside([](std::function<void()> work) {
        if (QCoreApplication* qapp = QCoreApplication::instance())
            QMetaObject::invokeMethod(qapp, std::move(work), Qt::QueuedConnection);
    });
    app.player.SetPlaybackReporter([&dlg](std::u16string_view text, std::u16string_view) {
        DIAG_WARN("%s", qUtf8Printable(ToQString(text)));
        if (!dlg.IsDestroyed()) dlg.Controller().ShowPlayFailure(ToQString(text));
    });
    if (app.devicePresence)
        app.devicePresence->SetApplyModel([&dlg](int32_t) { dlg.Controller().ApplyDeviceModel(); });
    // A virtual microphone the server refuses is told once; effects still play meanwhile.
    if (app.soundRouting)
        app.soundRouting->SetObserver(
            [](std::function<void()> work) {
                if (QCoreApplication* qapp = QCoreApplication::instance())
                    QMetaObject::invokeMethod(qapp, std::move(work), Qt::QueuedConnection);
            },
            [window = QPointer<CMainDlg>(&dlg)] {
                if (window && !window->IsDestroyed()) window->Controller().ShowRoutingFailure();
            });
}

void Disconnect(MoodApp& app) {
    app.showMainWindow = nullptr;
    app.playMood = nullptr;
    app.stopPlayback = nullptr;
    app.postCommand = nullptr;
    app.downloadOwner = nullptr;
    app.player.RunRequestsHere();
    app.player.SetPlaybackReporter({});
    if (app.devicePresence) app.devicePresence->SetApplyModel({});
    if (app.soundRouting) app.soundRouting->SetObserver({}, {});
}

}  // namespace

int RunMainWindow(MoodApp& app, bool hidden) {
    CMainDlg dlg(app, MainLayoutName(app.language));
    if (!dlg.Create(nullptr)) {
        DIAG_ERROR("the main window layout %s cannot be built", qUtf8Printable(dlg.LayoutName()));
        return -1;
    }
    dlg.SendInitDialog();
    PlaceWindow(app, dlg);
    Connect(app, dlg);

    if (hidden && !dlg.HasTrayIcon()) {
        DIAG_WARN("the desktop has no notification area: showing the window instead of hiding it in the tray");
        hidden = false;
    }
    if (hidden) {
        dlg.hide();
    } else {
        // A short pulse above other windows brings the new window in front; the raise
        // timer then makes it a normal window again.
        winstack::ShowNormal(&dlg, true);
        winstack::SetKeepAbove(&dlg, true);
        dlg.SetTimer(CUIEventHandler::kRaiseTimer, CUIEventHandler::kRaiseDelayMs);
    }

    QEventLoop loop;
    dlg.SetDestroyHandler([&loop] { loop.quit(); });
    const int result = loop.exec();
    RememberPlace(app, dlg);
    // Ended from outside (a quit signal): close as the close button would, without the
    // collapse.
    if (!dlg.IsDestroyed()) {
        dlg.Controller().OnClosing();
        dlg.DestroyWindow();
    }
    Disconnect(app);
    app.mainDialog = nullptr;
    return result;
}

void RunWindowLoop(MoodApp& app, bool hidden) {
    do {
        app.restartRequested = 0;
        RunMainWindow(app, hidden);
        hidden = false;
    } while (app.restartRequested != 0);
}
