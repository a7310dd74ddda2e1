#pragma once
// Translators: "language" documents of contexts of source/translation messages.

#include <QDomElement>
#include <QString>
#include <map>
#include <memory>
#include <vector>

class STranslator {
public:
    bool Load(const QDomElement& language);
    const QString& Name() const { return name_; }
    const QString& Guid() const { return guid_; }
    // Looks in the named context first, then in the unnamed one.
    bool Translate(const QString& source, const QString& context, QString& out) const;
    size_t MessageCount(const QString& context) const;

private:
    QString name_, guid_;
    std::map<QString, std::map<QString, QString>> contexts_;
};

class STranslatorMgr {
public:
    static STranslatorMgr& Instance();
    // Replaces an installed translator of the same name.
    void Install(std::shared_ptr<STranslator> translator);
    void UninstallAll();
    void SetLanguage(const QString& name);
    const QString& Language() const { return language_; }
    // Text through the translator of the current language; unchanged when none matches.
    QString Tr(const QString& source, const QString& context = {}) const;
    const STranslator* Current() const;

private:
    std::vector<std::shared_ptr<STranslator>> translators_;
    QString language_;
};

// Loads the document "<name>" of type "translator", installs it and makes it current.
bool LoadAndInstallTranslator(const QString& name);
