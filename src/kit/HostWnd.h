#pragma once
// Top-level windows built from a layout: SHostWnd (frameless, translucent, caption-moved) and
// the modal SHostDialog.

#include <QEventLoop>
#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>

#include "KitEvent.h"
#include "SWindow.h"

class QTimer;

class SHostWnd : public QWidget {
public:
    explicit SHostWnd(const QString& layoutName);
    ~SHostWnd() override;

    // Loads the layout and builds the window (hidden). False, with a diagnostic, only when the
    // layout's root cannot be read.
    bool Create(QWidget* owner = nullptr);
    bool IsCreated() const { return root_ != nullptr; }
    const QString& LayoutName() const { return layoutName_; }
    SWindow* Root() const { return root_; }
    SWindow* FindChildByName(const QString& name) const;
    SWindow* FindChildByID(int id) const;
    template <class T> T* FindChildByName2(const QString& name) const {
        return dynamic_cast<T*>(FindChildByName(name));
    }
    template <class T> T* FindChildByID2(int id) const { return dynamic_cast<T*>(FindChildByID(id)); }
    QString TrContext() const { return trCtx_; }
    QMargins LayoutMargin() const { return margin_; }
    bool IsTranslucent() const { return translucent_; }
    // Whether the desktop composites this translucent window. Without a compositor the
    // window draws no shadow in its margin and is shaped to what it draws opaquely, since its
    // transparent pixels would show black.
    bool IsComposited() const { return composited_; }
    // An id no other window gets in this process, for posting to this window from threads
    // that may outlive it (SMessageLoop::PostMessageToHost).
    uint64_t HostId() const;

    // Hooks.
    virtual void OnInit() {}
    // Toolkit events that no control subscriber handled.
    virtual bool OnEvent(KitEvent& evt);
    virtual void OnCommand(int id, int code);
    virtual bool OnTimer(int id);
    // WM_CLOSE (Alt+F4, the system close, a posted close); the default destroys the window.
    virtual void OnClose();
    // Posted messages that no filter consumed.
    virtual bool OnMessage(KitMessage& msg);

    // Where unhandled events go when the host does not handle them itself.
    void SetEventHandler(std::function<bool(KitEvent&)> handler) { handler_ = std::move(handler); }

    // Window timers by id; setting an id again restarts it. A destroyed window starts none.
    void SetTimer(int id, int ms);
    void KillTimer(int id);
    bool HasTimer(int id) const;

    // The set-language message: every text is translated again.
    void SendSetLanguage();
    // Sends a message through the filters and then to OnMessage.
    bool SendKitMessage(uint32_t message, uint64_t wParam = 0, int64_t lParam = 0);
    void PostClose();  // WM_CLOSE from any thread

    // Hides with a short collapse toward the centre, then destroys.
    void AnimateHide(int ms);
    // Hides the window, stops its timers, drops its elements and then calls the destroy
    // handler (the run loop of a main window ends there).
    void DestroyWindow();
    void SetDestroyHandler(std::function<void()> handler) { onDestroyed_ = std::move(handler); }
    // The init message (WM_INITDIALOG): OnInit, once.
    void SendInitDialog();
    bool IsDestroyed() const { return destroyed_; }

    // Fits the window to the root's content ("width"/"height" -1).
    void FitToContent();

protected:
    void closeEvent(QCloseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool ApplyRootAttribute(const QString& name, const QString& value);
    void ApplyCompositing(bool composited);
    // The window's shape: all of it while composited, else where it draws opaquely.
    void UpdateShape();

    QString layoutName_;
    SWindow* root_ = nullptr;
    QString trCtx_;
    QString titleRaw_;
    QMargins margin_;
    bool translucent_ = false;
    bool fitWidth_ = false, fitHeight_ = false;
    bool destroyed_ = false;
    bool inClose_ = false;
    bool initDone_ = false;
    bool composited_ = true;
    int compositorToken_ = 0;
    bool inShapeUpdate_ = false;
    std::function<void()> onDestroyed_;
    std::function<bool(KitEvent&)> handler_;
    std::map<int, QTimer*> timers_;
};

class SHostDialog : public SHostWnd {
public:
    explicit SHostDialog(const QString& layoutName);
    // Runs modally; the owner (or the active window when none is given) is disabled meanwhile.
    // Returns the end code; -1 when the window cannot be created.
    int DoModal(QWidget* owner = nullptr);
    void EndDialog(int code);
    bool IsModalRunning() const { return running_; }

    // Id 1 ends with 1, id 2 and "btn_close" with 2.
    bool OnEvent(KitEvent& evt) override;
    void OnClose() override;
    // What Enter presses when the focus is not on a button: the first shown, enabled button
    // with id 1 (OK), or none.
    virtual SWindow* DefaultButton() const;

protected:
    // Enter presses the default button, Esc asks the dialog to close.
    void keyPressEvent(QKeyEvent* e) override;

private:
    QEventLoop* loop_ = nullptr;
    int code_ = 0;
    bool ended_ = false;
    bool running_ = false;
};
