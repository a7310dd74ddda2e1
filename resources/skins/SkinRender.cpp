// Build-time renderer: SVG sources to PNG files.
//   korvane_skin_render skins <out-dir> <file.svg>...     writes <name>.png (1x) and <name>@2x.png
//   korvane_skin_render icon <out-dir> <file.svg> <size>... writes <name>_<size>.png
// The 1x size is the SVG's own width and height, which must be whole pixels so that
// edges drawn on the pixel grid stay crisp at both ratios.

#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <cstdio>

namespace {

int g_svgWarnings = 0;

// QtSvg reports unsupported features as warnings and draws without them; a source that
// relies on one would render differently from what its author sees, so fail instead.
void CountWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type != QtDebugMsg && type != QtInfoMsg && context.category != nullptr &&
        qstrcmp(context.category, "qt.svg") == 0)
        ++g_svgWarnings;
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

bool Render(QSvgRenderer& renderer, QSize size, const QString& outPath)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    }
    if (g_svgWarnings > 0) {
        std::fprintf(stderr, "%s: uses SVG features the renderer does not support\n", qPrintable(outPath));
        return false;
    }
    if (!image.convertToFormat(QImage::Format_ARGB32).save(outPath, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(outPath));
        return false;
    }
    return true;
}

bool LoadSvg(const QString& path, QSvgRenderer& renderer, QSize& size)
{
    if (!renderer.load(path) || !renderer.isValid()) {
        std::fprintf(stderr, "%s: not a valid SVG\n", qPrintable(path));
        return false;
    }
    const QSize declared = renderer.defaultSize();
    const QRectF box = renderer.viewBoxF();
    if (declared.isEmpty() || std::abs(box.width() - declared.width()) > 1e-6 ||
        std::abs(box.height() - declared.height()) > 1e-6) {
        std::fprintf(stderr, "%s: width and height must be whole pixels matching the viewBox\n",
                     qPrintable(path));
        return false;
    }
    if (g_svgWarnings > 0) {
        std::fprintf(stderr, "%s: uses SVG features the renderer does not support\n", qPrintable(path));
        return false;
    }
    size = declared;
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    // Text in an SVG needs fonts, which need a GUI application; no display is used.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    qInstallMessageHandler(CountWarnings);
    const QStringList args = app.arguments();
    if (args.size() < 4 || (args[1] != "skins" && args[1] != "icon")) {
        std::fprintf(stderr, "usage: %s skins <out-dir> <svg>... | icon <out-dir> <svg> <size>...\n",
                     argv[0]);
        return 2;
    }
    const QString outDir = args[2];

    if (args[1] == "skins") {
        for (qsizetype i = 3; i < args.size(); ++i) {
            QSvgRenderer renderer;
            QSize size;
            if (!LoadSvg(args[i], renderer, size))
                return 1;
            const QString base = outDir + '/' + QFileInfo(args[i]).completeBaseName();
            if (!Render(renderer, size, base + ".png") || !Render(renderer, size * 2, base + "@2x.png"))
                return 1;
        }
        return 0;
    }

    QSvgRenderer renderer;
    QSize size;
    if (!LoadSvg(args[3], renderer, size))
        return 1;
    const QString base = outDir + '/' + QFileInfo(args[3]).completeBaseName();
    for (qsizetype i = 4; i < args.size(); ++i) {
        bool ok = false;
        const int px = args[i].toInt(&ok);
        if (!ok || px <= 0 || px > 1024) {
            std::fprintf(stderr, "bad icon size %s\n", qPrintable(args[i]));
            return 2;
        }
        if (!Render(renderer, QSize(px, px), base + '_' + QString::number(px) + ".png"))
            return 1;
    }
    return 0;
}
