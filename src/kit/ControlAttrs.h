#pragma once
// Attribute values read into a control's member, shared by the controls' OnAttribute.

#include "KitXml.h"
#include "SWindow.h"
#include "Skin.h"

inline AttrResult IntAttr(const QString& value, int& slot) {
    auto v = kitattr::ParseInt(value);
    if (!v) return AttrResult::Bad;
    slot = *v;
    return AttrResult::Ok;
}
inline AttrResult SkinAttr(const QString& value, const ISkin*& slot) {
    const ISkin* s = SSkinPool::Instance().Get(value);
    if (!s && !value.isEmpty()) return AttrResult::Bad;
    slot = s;
    return AttrResult::Ok;
}
