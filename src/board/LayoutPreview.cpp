/*
 * Turns command-line arguments into one window on screen or one PNG file. RunLayoutPreview reads
 * the arguments, makes sure a QApplication exists and sets up the toolkit, and only then has
 * MakeHost build the window and put sample content into the controls it knows by name. With a
 * screenshot path it returns after writing the image; otherwise it stays in the event loop until
 * the window goes. The result is 2 when no layout is named and 1 when set-up, loading or writing
 * fails.
 */
#include "LayoutPreview.h"

#include <QApplication>
#include <QImage>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "effects/MoodCatalogue.h"
#include "kit/HostWnd.h"
#include "kit/MessageBox.h"
#include "kit/SHotKeyCtrl.h"
#include "kit/SProgress.h"
#include "kit/SRichEdit.h"
#include "kit/SScrollView.h"
#include "kit/Toolkit.h"

namespace {

// A few pad items from the catalogue, built the way the effect pad builds them.
void FillSamplePad(SHostWnd& host, int language) {
    // A layout without this scroll view is still previewed, just with no sample items.
    auto* view = dynamic_cast<SScrollView*>(host.FindChildByName(QStringLiteral("mood_hotkey")));
    if (!view) return;
    const QString cls = language ? QStringLiteral("cls_moodbtn_english") : QStringLiteral("cls_moodbtn_chinese");
    const QString hkCls = language ? QStringLiteral("cls_moodbtn_hk_english") : QStringLiteral("cls_moodbtn_hk_chinese");
    // The gap goes into the position of every item except the first of a row. With language 0
    // there are five columns, so item 5 starts a row (5 % 5 is 0) and item 6 gets "[-27,{0".
    const int columns = language ? 2 : 5, gap = language ? 20 : -27;
    const auto rows = MoodCatalogue();
    // The index is not checked against the catalogue's size, so the catalogue must hold at least
    // 24 rows.
    for (int i = 0; i < 24; ++i) {
        const bool rowStart = i % columns == 0;
        const QString pos = rowStart ? QStringLiteral(" 0,[0") : QStringLiteral("[%1,{0").arg(gap);
        const auto& r = rows[static_cast<size_t>(i)];
        // The name is pasted into XML markup below, where a bare "&" or "<" would make the markup
        // unreadable.
        const QString name = QString::fromUtf16(r.displayName).toHtmlEscaped();
        QString markup;
        if (i == 1)
            markup = QStringLiteral("<window pos=\"%1\" layout=\"vbox\" gravity=\"center\"><ruvobutton id=\"%2\" "
                                    "class=\"%3\" dotted=\"1\">%4</ruvobutton><text extend_top=\"-6\" "
                                    "align=\"center\" size=\"-2,-1\">Ctrl+F5</text></window>")
                         .arg(pos).arg(r.moodId).arg(hkCls, name);
        else
            markup = QStringLiteral("<window pos=\"%1\" layout=\"vbox\" gravity=\"center\"><ruvobutton id=\"%2\" "
                                    "class=\"%3\" dotted=\"1\">%4</ruvobutton></window>")
                         .arg(pos).arg(r.moodId).arg(cls, name);
        // Without the program's effect button the preview uses the toolkit's image button.
        if (!view->CreateChildren(markup))
            view->CreateChildren(QString(markup).replace(QStringLiteral("ruvobutton"), QStringLiteral("imgbtn")));
    }
    view->CreateChildren(QStringLiteral("<window pos=\"0,[0\" size=\"-2,20\"></window>"));
    view->UpdateLayout();
}

// Chooses the host class from the end of the layout name: "LAYOUT:XML_INPUTDLG" ends in "DLG" and
// becomes a SHostDialog, while a name with neither ending becomes a plain SHostWnd. Only the
// comparison is in upper case; the host receives the name as it was typed. Returns null when the
// window cannot be built.
std::unique_ptr<SHostWnd> MakeHost(const QString& layout, int language) {
    const QString upper = layout.toUpper();
    // A message box gets its text through Prepare and leaves here, so none of the sample content
    // below applies to it.
    if (upper.endsWith(QLatin1String("XML_MSGBOX"))) {
        auto box = std::make_unique<SMessageBoxImpl>();
        if (!box->Prepare(QStringLiteral("由于声卡容量限制，加载到声卡里的音频文件只保留了前15秒钟的内容！"),
                          QStringLiteral("提示"), kMbOk))
            return nullptr;
        return box;
    }
    std::unique_ptr<SHostWnd> host;
    if (upper.endsWith(QLatin1String("DLG"))) host = std::make_unique<SHostDialog>(layout);
    else host = std::make_unique<SHostWnd>(layout);
    if (!host->Create(nullptr)) return nullptr;
    // From here on each control is filled only if the layout has it, so one sequence serves every
    // layout.
    if (upper.contains(QLatin1String("XML_MAINWND"))) FillSamplePad(*host, language);
    if (auto* t = host->FindChildByName(QStringLiteral("txt_title")); t && upper.endsWith(QLatin1String("XML_INPUTDLG")))
        t->SetWindowText(QStringLiteral("修改名称"));
    if (auto* e = host->FindChildByName2<SRichEdit>(QStringLiteral("txt_input"))) e->SetText(QStringLiteral("欢呼掌声"));
    if (auto* h = host->FindChildByName2<SHotKeyCtrl>(QStringLiteral("txt_hotkey_input"))) h->SetHotKey(0x74, 2);
    if (auto* t = host->FindChildByName(QStringLiteral("txt_tip"))) t->SetWindowText(QStringLiteral("输入文本不能为空！"));
    if (auto* p = host->FindChildByName2<SProgress>(QStringLiteral("mood_effect"))) p->SetValue(40);
    if (auto* p = host->FindChildByName2<SProgress>(QStringLiteral("progress_mood_play"))) p->SetValue(60);
    return host;
}

}  // namespace

// The first argument without a leading "--" names the layout and later ones are ignored. Unknown
// options are skipped too, as is --lang or --screenshot in last place with no value after it.
int RunLayoutPreview(const QStringList& args, const std::function<void()>& registerFactories) {
    QString layout, shot;
    int language = 0;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--preview")) continue;
        if (a == QLatin1String("--lang") && i + 1 < args.size()) {
            language = args[++i] == QLatin1String("en") ? 1 : 0;
        } else if (a == QLatin1String("--screenshot") && i + 1 < args.size()) {
            shot = args[++i];
        } else if (!a.startsWith(QLatin1String("--")) && layout.isEmpty()) {
            // A bare "XML_MAINWND" becomes "LAYOUT:XML_MAINWND"; a name that already has a colon
            // keeps its own type.
            layout = a.contains(QLatin1Char(':')) ? a : QStringLiteral("LAYOUT:") + a;
        }
    }
    if (layout.isEmpty()) {
        std::fprintf(stderr, "usage: --preview LAYOUT:NAME [--lang en] [--screenshot FILE.png]\n");
        return 2;
    }
    // Declared before the host so that it is destroyed after it: widgets must not outlive the
    // QApplication.
    std::unique_ptr<QApplication> ownApp;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // With no display and no platform chosen, Qt would abort while creating the application;
        // the offscreen platform still allows screenshots. A platform set by the user is left
        // alone.
        if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
            qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps referring to argc and argv for as long as it lives, so they are
        // static rather than locals of this block.
        static int argc = 1;
        static char arg0[] = "korvane-ruvo";
        static char* argv[] = {arg0, nullptr};
        ownApp = std::make_unique<QApplication>(argc, argv);
    }
    KitSetup setup;
    setup.language = language;
    setup.registerFactories = registerFactories;
    if (!InitToolkit(setup)) {
        std::fprintf(stderr, "toolkit set-up failed\n");
        return 1;
    }
    std::unique_ptr<SHostWnd> host = MakeHost(layout, language);
    if (!host) {
        std::fprintf(stderr, "layout %s cannot be read\n", qUtf8Printable(layout));
        return 1;
    }
    host->show();
    // Laid out once with the size the window has now, and again after the pending show and resize
    // events, which may have changed it.
    host->Root()->UpdateLayout();
    QCoreApplication::processEvents();
    host->Root()->UpdateLayout();
    if (!shot.isEmpty()) {
        QCoreApplication::processEvents();
        const QImage image = host->grab().toImage();
        if (!image.save(shot, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qUtf8Printable(shot));
            return 1;
        }
        return 0;
    }
    QObject::connect(qApp, &QApplication::lastWindowClosed, qApp, &QApplication::quit);
    // Capturing the host by reference works because exec below runs inside this function, while
    // the host is still in scope.
    host->SetEventHandler([&](KitEvent& evt) {
        if (evt.type == KitEventType::Command && evt.name == QLatin1String("btn_close")) {
            host->DestroyWindow();
            // Quitting directly means that leaving the loop does not depend on DestroyWindow
            // causing lastWindowClosed.
            qApp->quit();
            return true;
        }
        return false;
    });
    return QApplication::exec();
}
