#pragma once
// Pop-up menus from "SMENU" XML.

#include <QPoint>
#include <QString>
#include <memory>

class QMenu;
class QWidget;
class SHostWnd;
class MenuStyle;

class SMenu {
public:
    SMenu();
    ~SMenu();
    SMenu(const SMenu&) = delete;
    SMenu& operator=(const SMenu&) = delete;

    // "smenu:menu_main"; false (with a diagnostic) when it is missing or malformed.
    bool LoadMenu(const QString& resName);
    bool LoadMenuXml(const QString& xml);
    // Inserts a command item before top-level position `pos` (appends when past the end).
    bool InsertItem(int pos, int id, const QString& rawText);
    // Inserts the items of another menu resource before top-level position `pos` (appends
    // when past the end), between separators where it has items on that side; they take this
    // menu's look and translation context. False when that menu does not load.
    bool InsertMenu(int pos, const QString& resName);
    // Appends an item shown as `text` (no translation: a device's own name) to the sub-menu
    // of the item `parentId`, tickable when `checkable`; false when there is no such sub-menu.
    bool AppendSubItem(int parentId, int id, const QString& text, bool checkable);
    // Greys out (or enables) every item with that id; false when there is none.
    bool EnableItem(int id, bool enable);
    // Ticks (or unticks) every item with that id; an item with `check="1"` in its markup
    // shows an empty box until then. False when there is none.
    bool CheckItem(int id, bool checked);
    bool IsItemChecked(int id) const;
    // Shows `text` as it is (no translation) on every item with that id, and `tip` (else the
    // text) as its tooltip, for a text too wide for the menu; false when there is none.
    bool SetItemText(int id, const QString& text, const QString& tip = {});
    int ItemCount() const;
    int ItemId(int pos) const;  // -1 for separators and sub-menus without id
    QString ItemText(int pos) const;
    QMenu* Native() const;

    // Shows the menu at a screen point and waits for the choice. The chosen id is delivered to
    // the owner's OnCommand before this returns; returns the id, or 0 when nothing was chosen.
    int TrackPopupMenu(const QPoint& screenPos, SHostWnd* owner, int scale = 100);

    // Item geometry, device-independent.
    int ItemHeight() const;
    int MinWidth() const;
    int MaxWidth() const;
    // Lets items grow wider than the menu's own "maxWidth" (before it is shown).
    void SetMaxWidth(int width);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};
