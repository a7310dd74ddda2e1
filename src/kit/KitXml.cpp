/*
 * Loads XML and images from the Qt resources and turns attribute texts into integers, margins,
 * colours, fonts and strings. The parsers report bad input through an empty optional or false and
 * leave logging to the caller, while the loaders log failures themselves. Image loading shares one
 * process-wide state that holds the cache, the names already reported and whether images load at
 * all. The number parsers build on each other, so ParseMargins inherits the strictness of ParseInt
 * through ParseInts.
 */
#include "KitXml.h"

#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <map>
#include <set>

#include "UiDef.h"
#include "platform/DiagLog.h"

namespace {

// The cache is keyed by the reference exactly as written and also holds null pixmaps for failed
// loads. There is no lock: use it from the GUI thread, where QPixmap belongs.
struct ImageState {
    std::map<QString, QPixmap> cache;
    std::set<QString> reported;
    bool decoder = true;
};
ImageState& Images() {
    static ImageState s;
    return s;
}
}  // namespace

namespace kitres {

std::pair<QString, QString> SplitResName(const QString& full, const QString& defaultType) {
    // Only the first colon splits: "smenu:xml_editmenu" gives type smenu, "a:b:c" gives a and
    // "b:c", and a name without a colon takes the default type.
    const qsizetype colon = full.indexOf(QLatin1Char(':'));
    if (colon < 0) return {defaultType, full};
    return {full.left(colon), full.mid(colon + 1)};
}

QString XmlPath(const QString& type, const QString& name) {
    // Resource paths are case-sensitive, so both parts are lowered: LAYOUT and XML_Main give
    // :/ui/layout/xml_main.xml. Files must be stored under lower-case names.
    return QStringLiteral(":/ui/%1/%2.xml").arg(type.toLower(), name.toLower());
}

bool LoadXmlText(const QString& text, QDomDocument& doc, const char* what) {
    QString err;
    int line = 0, col = 0;
    if (!doc.setContent(text, &err, &line, &col)) {
        DIAG_WARN("%s: malformed XML at %d:%d: %s", what, line, col, qUtf8Printable(err));
        return false;
    }
    return true;
}

bool LoadXml(const QString& type, const QString& name, QDomDocument& doc) {
    QFile f(XmlPath(type, name));
    if (!f.open(QIODevice::ReadOnly)) {
        DIAG_WARN("resource %s:%s not found", qUtf8Printable(type), qUtf8Printable(name));
        return false;
    }
    // Passed on as bytes, so the XML parser can honour the encoding the file declares.
    const QByteArray bytes = f.readAll();
    QString err;
    int line = 0, col = 0;
    if (!doc.setContent(bytes, &err, &line, &col)) {
        DIAG_WARN("resource %s:%s: malformed XML at %d:%d: %s", qUtf8Printable(type),
                  qUtf8Printable(name), line, col, qUtf8Printable(err));
        return false;
    }
    return true;
}

bool SetImageDecoder(const QString& name) {
    static const QStringList known{QStringLiteral("imgdecoder-gdip"), QStringLiteral("imgdecoder-wic"),
                                   QStringLiteral("imgdecoder-stb"), QStringLiteral("imgdecoder-png")};
    // The known names all lead to the same loading code; the choice only switches images on or
    // off.
    Images().decoder = known.contains(name);
    if (!Images().decoder) DIAG_WARN("unknown image decoder %s: no images", qUtf8Printable(name));
    // Without this, pixmaps and failures cached under the previous setting would still be
    // returned.
    ClearImageCache();
    return Images().decoder;
}

QPixmap LoadImage(const QString& ref) {
    ImageState& s = Images();
    auto it = s.cache.find(ref);
    if (it != s.cache.end()) return it->second;
    QPixmap pm;
    if (s.decoder) {
        // The type is split off and not used, so "IMG:a" and "a" load the same file but take two
        // cache entries.
        const auto [type, name] = SplitResName(ref, QStringLiteral("IMG"));
        const QString base = QStringLiteral(":/skins/") + name;
        const qreal dpr = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
        // The @2x file is tried on any ratio above 1 and marked as 2.0, so a 64-pixel image
        // measures 32 logical pixels even at 1.5.
        if (dpr > 1.0 && pm.load(base + QStringLiteral("@2x.png"))) pm.setDevicePixelRatio(2.0);
        if (pm.isNull()) pm.load(base + QStringLiteral(".png"));
        // Last attempt, for references whose case differs from a lower-case file name.
        if (pm.isNull()) pm.load(QStringLiteral(":/skins/") + name.toLower() + QStringLiteral(".png"));
    }
    // insert tells whether the reference is new, so each one is logged once until the cache is
    // cleared.
    if (pm.isNull() && s.reported.insert(ref).second)
        DIAG_WARN("image %s not found; its skin draws nothing", qUtf8Printable(ref));
    // Failures are stored too, so a missing image is not searched for again at every paint.
    s.cache.emplace(ref, pm);
    return pm;
}

void ClearImageCache() {
    Images().cache.clear();
    Images().reported.clear();
}

AttrList Attributes(const QDomElement& e) {
    AttrList out;
    const QDomNamedNodeMap map = e.attributes();
    out.reserve(static_cast<size_t>(map.count()));
    for (int i = 0; i < map.count(); ++i) {
        const QDomAttr a = map.item(i).toAttr();
        out.emplace_back(a.name(), a.value());
    }
    return out;
}

}  // namespace kitres

namespace kitattr {

std::optional<int> ParseInt(const QString& s) {
    // "0x1F" gives 31 and " -1 " gives -1. Empty text, trailing characters as in "12px" and values
    // outside the int range give no result.
    const QString t = s.trimmed();
    bool ok = false;
    int v = 0;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = t.mid(2).toInt(&ok, 16);
    else
        v = t.toInt(&ok, 10);
    if (!ok) return std::nullopt;
    return v;
}

std::optional<std::vector<int>> ParseInts(const QString& s, int minCount, int maxCount) {
    // Empty parts are kept, so "1,,2" fails as a whole rather than shifting the later numbers.
    const QStringList parts = s.split(QLatin1Char(','));
    if (parts.size() < minCount || parts.size() > maxCount) return std::nullopt;
    std::vector<int> out;
    for (const QString& p : parts) {
        auto v = ParseInt(p);
        if (!v) return std::nullopt;
        out.push_back(*v);
    }
    return out;
}

std::optional<QMargins> ParseMargins(const QString& s) {
    auto v = ParseInts(s, 1, 4);
    if (!v) return std::nullopt;
    const auto& a = *v;
    if (a.size() == 1) return QMargins(a[0], a[0], a[0], a[0]);
    // "8,4" means 8 at the left and right, 4 at the top and bottom. Three numbers get through
    // ParseInts but are rejected at the end.
    if (a.size() == 2) return QMargins(a[0], a[1], a[0], a[1]);
    if (a.size() == 4) return QMargins(a[0], a[1], a[2], a[3]);
    return std::nullopt;
}

std::optional<QColor> ParseColor(const QString& raw) {
    const QString s = raw.trimmed();
    if (s.startsWith(QLatin1String("@color/"))) return SUiDef::Instance().Color(s.mid(7));
    if (s.startsWith(QLatin1Char('#'))) {
        const QString hex = s.mid(1);
        bool ok = false;
        // Unsigned, because eight digits such as FF000080 do not fit in an int.
        const uint v = hex.toUInt(&ok, 16);
        if (!ok) return std::nullopt;
        if (hex.size() == 6) return QColor((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
        // Alpha comes last here, unlike the #AARRGGBB order that QColor reads from a name.
        if (hex.size() == 8) return QColor((v >> 24) & 0xFF, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
        // Multiplying by 17 doubles the digit: #F80 becomes 255, 136, 0.
        if (hex.size() == 3)
            return QColor(((v >> 8) & 0xF) * 17, ((v >> 4) & 0xF) * 17, (v & 0xF) * 17);
        return std::nullopt;
    }
    static const QRegularExpression rgb(
        QStringLiteral("^rgba?\\(\\s*(\\d+)\\s*,\\s*(\\d+)\\s*,\\s*(\\d+)\\s*(?:,\\s*(\\d+)\\s*)?\\)$"));
    const auto m = rgb.match(s);
    if (m.hasMatch()) {
        // Alpha is a whole number up to 255, not a fraction, and is opaque when left out. Larger
        // values are capped, so 300 becomes 255.
        const int a = m.captured(4).isEmpty() ? 255 : m.captured(4).toInt();
        return QColor(std::min(255, m.captured(1).toInt()), std::min(255, m.captured(2).toInt()),
                      std::min(255, m.captured(3).toInt()), std::min(255, a));
    }
    return std::nullopt;
}

bool ApplyFont(QFont& font, const QString& fontText) {
    // A bad part is skipped and the others still apply, so false means partly applied, not
    // unchanged.
    bool ok = true;
    for (const QString& part : fontText.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        qsizetype sep = part.indexOf(QLatin1Char(':'));
        if (sep < 0) sep = part.indexOf(QLatin1Char('='));
        if (sep < 0) {
            ok = false;
            continue;
        }
        const QString key = part.left(sep).trimmed().toLower();
        const QString val = part.mid(sep + 1).trimmed();
        if (key == QLatin1String("face")) {
            font.setFamily(val);
            continue;
        }
        const auto n = ParseInt(val);
        if (!n) {
            ok = false;
            continue;
        }
        if (key == QLatin1String("size")) {
            if (*n > 0) font.setPixelSize(*n); else ok = false;
        } else if (key == QLatin1String("adding")) {
            // Relative to the size at this point, so order matters: "size:14,adding:2" gives 16,
            // but "adding:2,size:14" gives 14. The result never falls below 1.
            font.setPixelSize(std::max(1, font.pixelSize() + *n));
        } else if (key == QLatin1String("bold")) {
            font.setBold(*n != 0);
        } else if (key == QLatin1String("italic")) {
            font.setItalic(*n != 0);
        } else if (key == QLatin1String("underline")) {
            font.setUnderline(*n != 0);
        } else if (key == QLatin1String("strike")) {
            font.setStrikeOut(*n != 0);
        } else {
            ok = false;
        }
    }
    return ok;
}

QString ResolveString(const QString& s) {
    if (s.startsWith(QLatin1String("@string/"))) {
        // An unknown string name falls through, and the "@string/" text itself is returned.
        if (auto v = SUiDef::Instance().String(s.mid(8))) return *v;
    }
    return s;
}

}  // namespace kitattr
