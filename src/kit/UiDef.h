#pragma once
// The UI definition: default font, style classes, per-tag default attributes, named strings,
// colours and the named-id table.

#include <QColor>
#include <QFont>
#include <QString>
#include <map>
#include <utility>
#include <vector>

#include "KitXml.h"

class SUiDef {
public:
    static SUiDef& Instance();

    // Loads "uidef:<name>" and the values it names. False only when the definition itself
    // cannot be read; missing values leave their pools empty.
    bool Init(const QString& uidefRef);
    void Clear();

    const QFont& DefaultFont() const { return font_; }
    const AttrList* StyleClass(const QString& name) const;
    const AttrList* ObjectDefaults(const QString& tag) const;
    std::optional<QString> String(const QString& name) const;
    std::optional<QColor> Color(const QString& name) const;

private:
    QFont font_;
    std::map<QString, AttrList> classes_;
    std::map<QString, AttrList> objDefaults_;
    std::map<QString, QString> strings_;
    std::map<QString, QColor> colors_;
};

// Names that get fixed numeric ids.
class SNamedId {
public:
    static SNamedId& Instance();
    void Register(const std::vector<std::pair<QString, int>>& table);
    int IdOf(const QString& name) const;  // 0 when the name is not in the table
    size_t Size() const { return ids_.size(); }

private:
    std::map<QString, int> ids_;
};

// The program's named-id table.
const std::vector<std::pair<QString, int>>& ProgramNamedIds();
