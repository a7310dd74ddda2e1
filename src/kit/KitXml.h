#pragma once
// Resource look-up ("TYPE:NAME", type without regard to case) and attribute value parsing.

#include <QColor>
#include <QDomDocument>
#include <QFont>
#include <QMargins>
#include <QPixmap>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

using AttrList = std::vector<std::pair<QString, QString>>;

namespace kitres {

// Splits "LAYOUT:XML_MAINWND_CHINSES" into type and name; a string without ":" is a name of
// `defaultType`.
std::pair<QString, QString> SplitResName(const QString& full, const QString& defaultType);

// The Qt resource path of an XML resource: ":/ui/<type>/<name>.xml", all lower case.
QString XmlPath(const QString& type, const QString& name);

// Loads and parses one XML resource; a diagnostic line and false when it is missing or
// malformed.
bool LoadXml(const QString& type, const QString& name, QDomDocument& doc);
bool LoadXmlText(const QString& text, QDomDocument& doc, const char* what);

// "IMG:name" (or a bare name) from the skin images; a null pixmap, with one diagnostic line
// per name, when the image is missing. Cached.
QPixmap LoadImage(const QString& ref);
void ClearImageCache();
// The image decoder named at set-up; unknown names yield no decoder (no image loads).
bool SetImageDecoder(const QString& name);

// The attributes of an element in document order.
AttrList Attributes(const QDomElement& e);

}  // namespace kitres

namespace kitattr {
std::optional<int> ParseInt(const QString& s);          // decimal or 0x hex
std::optional<QColor> ParseColor(const QString& s);     // #rgb #rrggbb #rrggbbaa rgb() rgba() @color/x
std::optional<std::vector<int>> ParseInts(const QString& s, int minCount, int maxCount);
std::optional<QMargins> ParseMargins(const QString& s); // 1, 2 or 4 numbers
bool ApplyFont(QFont& font, const QString& fontText);       // "size:20,bold=1,italic:1,face:x"
QString ResolveString(const QString& s);                // "@string/title" -> value
}  // namespace kitattr
