#pragma once
// Creates elements by markup tag; each tag names its base tag so class tests and per-tag
// defaults follow the base chain.

#include <QString>
#include <functional>
#include <map>
#include <memory>

class SWindow;

class SObjectFactory {
public:
    using Creator = std::function<SWindow*()>;
    static SObjectFactory& Instance();

    void Register(const QString& tag, const QString& baseTag, Creator creator);
    template <class T> void Register(const QString& tag, const QString& baseTag) {
        Register(tag, baseTag, [] { return new T; });
    }
    // A new parentless element with its tag set, or none for an unknown tag.
    SWindow* Create(const QString& tag) const;
    bool Has(const QString& tag) const { return entries_.count(tag) != 0; }
    QString BaseOf(const QString& tag) const;
    // True when `tag` is `cls` or derives from it.
    bool IsKindOf(const QString& tag, const QString& cls) const;
    // Registration order, for checks.
    const std::vector<QString>& Order() const { return order_; }
    void Clear();

private:
    struct Entry {
        QString base;
        Creator creator;
    };
    std::map<QString, Entry> entries_;
    std::vector<QString> order_;
};

// The toolkit's own tags ("window", "text", "button", ...).
void RegisterBuiltinControls();
