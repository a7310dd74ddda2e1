/*
 * Turns language documents into maps from source text to translation, one map per context, and
 * resolves texts through them. LoadAndInstallTranslator parses a document, puts the result into
 * the manager singleton and selects it by the name the document itself gives. Tr then finds the
 * selected translator anew on each call and returns the source text when there is no translator or
 * no match.
 */
#include "Translator.h"

#include <QDomDocument>

#include "KitXml.h"
#include "platform/DiagLog.h"

namespace {
}

bool STranslator::Load(const QDomElement& language) {
    if (language.isNull() || language.tagName() != QLatin1String("language")) return false;
    name_ = language.attribute(QStringLiteral("name"));
    guid_ = language.attribute(QStringLiteral("guid"));
    contexts_.clear();
    for (QDomElement ctx = language.firstChildElement(QStringLiteral("context")); !ctx.isNull();
         ctx = ctx.nextSiblingElement(QStringLiteral("context"))) {
        // A context without a name attribute lands under the empty key, the one Translate falls
        // back to. Two contexts of the same name share one map.
        auto& messages = contexts_[ctx.attribute(QStringLiteral("name"))];
        for (QDomElement m = ctx.firstChildElement(QStringLiteral("message")); !m.isNull();
             m = m.nextSiblingElement(QStringLiteral("message"))) {
            const QDomElement src = m.firstChildElement(QStringLiteral("source"));
            const QDomElement tr = m.firstChildElement(QStringLiteral("translation"));
            if (src.isNull() || tr.isNull()) {
                DIAG_WARN("%s: message without source or translation; skipped", qUtf8Printable(name_));
                continue;
            }
            // The first message of a source wins.
            messages.emplace(src.text(), tr.text());
        }
    }
    // Translators are selected by name, so one without a name counts as a failed load even though
    // its contexts are already filled.
    return !name_.isEmpty();
}

bool STranslator::Translate(const QString& source, const QString& context, QString& out) const {
    if (!context.isEmpty()) {
        auto c = contexts_.find(context);
        if (c != contexts_.end()) {
            auto m = c->second.find(source);
            if (m != c->second.end()) {
                out = m->second;
                return true;
            }
        }
    }
    // A null QString equals an empty one, so this finds the unnamed context. `out` is written only
    // on a hit.
    auto c = contexts_.find(QString());
    if (c == contexts_.end()) return false;
    auto m = c->second.find(source);
    if (m == c->second.end()) return false;
    out = m->second;
    return true;
}

size_t STranslator::MessageCount(const QString& context) const {
    auto c = contexts_.find(context);
    return c == contexts_.end() ? 0 : c->second.size();
}

STranslatorMgr& STranslatorMgr::Instance() {
    static STranslatorMgr mgr;
    return mgr;
}

void STranslatorMgr::Install(std::shared_ptr<STranslator> translator) {
    if (!translator) return;
    // Dropping the namesake first keeps names unique in the list, so Current can stop at the first
    // match.
    std::erase_if(translators_, [&](const auto& t) { return t->Name() == translator->Name(); });
    translators_.push_back(std::move(translator));
}

void STranslatorMgr::UninstallAll() {
    translators_.clear();
    language_.clear();
}

void STranslatorMgr::SetLanguage(const QString& name) { language_ = name; }

// The pointer is borrowed from the list: replacing that translator or calling UninstallAll can end
// its life.
const STranslator* STranslatorMgr::Current() const {
    for (const auto& t : translators_)
        if (t->Name() == language_) return t.get();
    return nullptr;
}

QString STranslatorMgr::Tr(const QString& source, const QString& context) const {
    if (source.isEmpty()) return source;
    const STranslator* t = Current();
    QString out;
    if (t && t->Translate(source, context, out)) return out;
    return source;
}

bool LoadAndInstallTranslator(const QString& name) {
    QDomDocument doc;
    if (!kitres::LoadXml(QStringLiteral("translator"), name, doc)) return false;
    auto t = std::make_shared<STranslator>();
    if (!t->Load(doc.documentElement())) {
        DIAG_WARN("translator %s has no language element", qUtf8Printable(name));
        return false;
    }
    // Copied before the move empties `t`. The name comes from the document and may differ from the
    // resource name asked for.
    const QString lang = t->Name();
    STranslatorMgr::Instance().Install(std::move(t));
    STranslatorMgr::Instance().SetLanguage(lang);
    return true;
}
