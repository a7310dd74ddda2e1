#pragma once
// The small value tip the sliders share: one pop-up window for the process, counted by the
// sliders that use it and destroyed with the last of them.

#include <QFont>
#include <QString>
#include <QWidget>

class SSimpleToolTip : public QWidget {
public:
    // The shared tip, created on first use; each Acquire needs one Release.
    static SSimpleToolTip* Acquire();
    static void Release();
    // The live instance (none before the first Acquire and after the last Release).
    static SSimpleToolTip* Instance();
    static int RefCount();

    // Shows `text` with the window's top-left at (x, y) in screen coordinates, kept inside
    // the work area. An empty text leaves the window as it is.
    void ShowTip(const QString& text, int x, int y);
    void HideTip();
    const QString& Text() const { return text_; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    SSimpleToolTip();
    QString text_;
    QFont font_;
};
