#pragma once
// The download window: a small modal tool window ("LAYOUT:XML_SENDDATA") with the progress
// bar "mood_effect" that prepares an effect's image, transfers it into a key of the card
// and closes itself when the transfer has ended. The user cannot close it meanwhile.

#include "download/CDownloadSession.h"
#include "kit/HostWnd.h"

class SProgress;

class SendWindow : public SHostDialog, private IDownloadView {
public:
    static constexpr char kLayout[] = "LAYOUT:XML_SENDDATA";
    static constexpr char kProgressName[] = "mood_effect";

    SendWindow(DownloadSource source, DownloadSettings settings, DownloadObserver observer = {});
    ~SendWindow() override;

    // Runs the window modally (owner disabled meanwhile) until the download has ended.
    DownloadOutcome Run(QWidget* owner);

    void OnInit() override;
    bool OnEvent(KitEvent& evt) override;
    void OnClose() override;

private:
    void ShowNotice(std::u16string_view text, std::u16string_view caption) override;
    void ShowProgressRange(uint32_t bytes) override;
    void ShowProgress(uint32_t bytes) override;
    void End(const DownloadOutcome& outcome) override;
    void PostToUiThread(std::function<void()> work) override;
    QWidget* BoxOwner();

    SProgress* progress_ = nullptr;
    // Destroyed first: its threads call back into this window until they have ended.
    std::unique_ptr<CDownloadSession> session_;
};
