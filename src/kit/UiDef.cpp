/*
 * Reads the UI definition into lookup tables that last until the next Init or Clear. Init empties
 * everything, loads the root document, then follows the references in it to the string, colour and
 * skin documents; style classes and per-tag defaults come from the root document itself. Skins go
 * to SSkinPool, the rest stays in the SUiDef singleton. The lookups report an unknown name with a
 * null pointer or an empty optional, so callers have to check. The named ids are a separate
 * singleton, filled by Register and not touched by Init.
 */
#include "UiDef.h"

#include "Skin.h"
#include "platform/DiagLog.h"

namespace {

bool LoadValues(const QString& ref, QDomDocument& doc) {
    const auto [type, name] = kitres::SplitResName(ref, QStringLiteral("values"));
    return kitres::LoadXml(type, name, doc);
}
}  // namespace

SUiDef& SUiDef::Instance() {
    static SUiDef def;
    return def;
}

// Also empties the skin pool, which Init fills. Pointers handed out earlier by StyleClass and
// ObjectDefaults are dead after this.
void SUiDef::Clear() {
    classes_.clear();
    objDefaults_.clear();
    strings_.clear();
    colors_.clear();
    font_ = QFont();
    SSkinPool::Instance().Clear();
}

bool SUiDef::Init(const QString& uidefRef) {
    // Comes before the load, so a failed Init leaves an empty definition and not the previous one.
    Clear();
    const auto [type, name] = kitres::SplitResName(uidefRef, QStringLiteral("uidef"));
    QDomDocument doc;
    if (!kitres::LoadXml(type, name, doc)) return false;
    const QDomElement root = doc.documentElement();

    const QDomElement fontEl = root.firstChildElement(QStringLiteral("font"));
    // Without a font element, fontEl is null and attribute() answers with the defaults given here.
    QFont font(fontEl.attribute(QStringLiteral("face"), QStringLiteral("宋体")));
    // toInt gives 0 for text that is not a number, and setPixelSize needs a value above zero. So
    // "14" stays 14, while "abc", "0" and "-3" become 12.
    font.setPixelSize(fontEl.attribute(QStringLiteral("size"), QStringLiteral("12")).toInt() > 0
                          ? fontEl.attribute(QStringLiteral("size"), QStringLiteral("12")).toInt()
                          : 12);
    font_ = font;

    // Strings and colours come before the skins and classes that refer to them.
    QDomDocument vdoc;
    // vdoc is reused for the strings, colours and skins; each block reads it only after its own
    // load succeeded. The element's tag is the key, and a repeated tag overwrites the earlier
    // value.
    const QDomElement strEl = root.firstChildElement(QStringLiteral("string"));
    if (!strEl.isNull() && LoadValues(strEl.attribute(QStringLiteral("src")), vdoc))
        for (QDomElement e = vdoc.documentElement().firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
            strings_[e.tagName()] = e.attribute(QStringLiteral("value"));
    const QDomElement colEl = root.firstChildElement(QStringLiteral("color"));
    if (!colEl.isNull() && LoadValues(colEl.attribute(QStringLiteral("src")), vdoc))
        for (QDomElement e = vdoc.documentElement().firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
            // A bad colour gets no entry, so Color answers nullopt for it as for an unknown name.
            if (auto c = kitattr::ParseColor(e.attribute(QStringLiteral("value"))))
                colors_[e.tagName()] = *c;
            else
                DIAG_WARN("colour %s: bad value", qUtf8Printable(e.tagName()));
        }
    const QDomElement skinEl = root.firstChildElement(QStringLiteral("skin"));
    if (!skinEl.isNull() && LoadValues(skinEl.attribute(QStringLiteral("src")), vdoc))
        SSkinPool::Instance().Load(vdoc.documentElement());

    // A missing style element is null and has no children, so the loop is simply skipped. The same
    // holds for objattr below.
    const QDomElement style = root.firstChildElement(QStringLiteral("style"));
    for (QDomElement e = style.firstChildElement(QStringLiteral("class")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("class"))) {
        AttrList attrs = kitres::Attributes(e);
        // The name is the key of the class, not one of the attributes it stands for.
        std::erase_if(attrs, [](const auto& a) { return a.first == QLatin1String("name"); });
        // A repeated class name replaces the whole earlier list; the two are not merged.
        classes_[e.attribute(QStringLiteral("name"))] = std::move(attrs);
    }
    const QDomElement objattr = root.firstChildElement(QStringLiteral("objattr"));
    for (QDomElement e = objattr.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        objDefaults_[e.tagName()] = kitres::Attributes(e);
    return true;
}

// Map entries do not move when others are added, so the pointer holds until Clear or the next
// Init.
const AttrList* SUiDef::StyleClass(const QString& name) const {
    auto it = classes_.find(name);
    return it == classes_.end() ? nullptr : &it->second;
}

const AttrList* SUiDef::ObjectDefaults(const QString& tag) const {
    auto it = objDefaults_.find(tag);
    return it == objDefaults_.end() ? nullptr : &it->second;
}

// The optional tells a string defined as empty from a name that is not defined.
std::optional<QString> SUiDef::String(const QString& name) const {
    auto it = strings_.find(name);
    if (it == strings_.end()) return std::nullopt;
    return it->second;
}

std::optional<QColor> SUiDef::Color(const QString& name) const {
    auto it = colors_.find(name);
    if (it == colors_.end()) return std::nullopt;
    return it->second;
}

SNamedId& SNamedId::Instance() {
    static SNamedId ids;
    return ids;
}

// Replaces the former table as a whole. If a name occurs twice, the later id wins.
void SNamedId::Register(const std::vector<std::pair<QString, int>>& table) {
    ids_.clear();
    for (const auto& [name, id] : table) ids_[name] = id;
}

// 0 stands for "not in the table", so no entry may use 0 as its id.
int SNamedId::IdOf(const QString& name) const {
    auto it = ids_.find(name);
    return it == ids_.end() ? 0 : it->second;
}

// Rows are sorted by name, not by id. The ids 65535 to 65559 are used without a gap, with btnOK,
// slider_mood_volume, btn_mood_stop and chk_enable_hotkey outside that run, so a new row has to
// take an id beyond it or check for a clash.
const std::vector<std::pair<QString, int>>& ProgramNamedIds() {
    static const std::vector<std::pair<QString, int>> table{
        {QStringLiteral("_name_start"), 65535},      {QStringLiteral("btnCancel"), 65548},
        {QStringLiteral("btnOK"), 1},                {QStringLiteral("btnSwitch"), 65553},
        {QStringLiteral("btn_close"), 65537},        {QStringLiteral("btn_mood_stop"), 7101},
        {QStringLiteral("button1st"), 65554},        {QStringLiteral("button2nd"), 65555},
        {QStringLiteral("button3rd"), 65556},        {QStringLiteral("chk_enable_hotkey"), 7102},
        {QStringLiteral("main_wnd"), 65536},         {QStringLiteral("mood_animal"), 65544},
        {QStringLiteral("mood_custom"), 65545},      {QStringLiteral("mood_effect"), 65559},
        {QStringLiteral("mood_favorite"), 65541},    {QStringLiteral("mood_hotkey"), 65540},
        {QStringLiteral("mood_human"), 65543},       {QStringLiteral("mood_zonghe"), 65542},
        {QStringLiteral("moodwnd"), 65538},          {QStringLiteral("moodwndtab"), 65539},
        {QStringLiteral("msgicon"), 65551},          {QStringLiteral("msgtext"), 65552},
        {QStringLiteral("msgtitle"), 65550},         {QStringLiteral("progress_mood_play"), 65546},
        {QStringLiteral("slider_mood_volume"), 3325}, {QStringLiteral("txt_hotkey_input"), 65558},
        {QStringLiteral("txt_input"), 65549},        {QStringLiteral("txt_tip"), 65557},
        {QStringLiteral("txt_title"), 65547},
    };
    return table;
}
