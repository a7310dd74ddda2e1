// The Chinese main window as a first start builds it (fresh settings in a folder of its own),
// shown offscreen in this process: where the program under test draws its controls.
#pragma once

#include <stdlib.h>

#include <QCoreApplication>
#include <memory>

#include "app/MoodApp.h"
#include "board/CMainDlg.h"
#include "kit/Toolkit.h"
#include "support/TempDir.h"

namespace testsupport {

class FreshMainDialog {
public:
    // `shown` false: built but not yet shown (a test that shows it itself, on a real desktop).
    explicit FreshMainDialog(bool shown = true) {
        ::setenv("XDG_DATA_HOME", data_.Path().c_str(), 1);
        app_ = std::make_unique<MoodApp>();
        app_->settings.Load(app_->dataFolder);
        dlg_ = std::make_unique<CMainDlg>(*app_, MainLayoutName(0));
        if (!dlg_->Create()) {
            dlg_.reset();
            return;
        }
        dlg_->SendInitDialog();
        if (!shown) return;
        dlg_->show();
        QCoreApplication::processEvents();
    }
    ~FreshMainDialog() {
        if (dlg_) dlg_->DestroyWindow();
    }
    FreshMainDialog(const FreshMainDialog&) = delete;
    FreshMainDialog& operator=(const FreshMainDialog&) = delete;

    // Null when the window could not be built.
    CMainDlg* Dialog() const { return dlg_.get(); }
    MoodApp& App() const { return *app_; }

private:
    TempDir data_;
    std::unique_ptr<MoodApp> app_;
    std::unique_ptr<CMainDlg> dlg_;
};

}  // namespace testsupport
