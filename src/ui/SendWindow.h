#pragma once
// The download window: a small modal tool window ("LAYOUT:XML_SENDDATA") with the progress
// bar "mood_effect" and its percentage that prepares an effect's image, transfers it into a
// key of the card and closes itself when the transfer has ended, with a short tip when it
// worked. The window's close requests do nothing; its "Cancel" button stops the download.

#include "download/CDownloadSession.h"
#include "kit/HostWnd.h"

class SProgress;

class SendWindow : public SHostDialog, private IDownloadView {
public:
    static constexpr char kLayout[] = "LAYOUT:XML_SENDDATA";
    static constexpr char kProgressName[] = "mood_effect";
    static constexpr char kPercentName[] = "txt_percent";
    static constexpr char kCancelName[] = "btn_cancel";
    // How long the tips at the end stay.
    static constexpr int kDoneTipMs = 2500;
    static constexpr int kEndTipMs = 6000;

    // Whether the window may wait for a click: a load asked for on the command line runs
    // on its own, so its notices and failures are tips that wait for nothing (the command
    // prints them too).
    enum class Clicks { MayWait, NeverWait };

    SendWindow(DownloadSource source, DownloadSettings settings, DownloadObserver observer = {},
               Clicks clicks = Clicks::MayWait);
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
    void ShowPercent();
    // A tip over the window's place on the screen.
    void Tip(const QString& text, int ms);

    const uint8_t key_;
    const Clicks clicks_;
    SProgress* progress_ = nullptr;
    SWindow* percent_ = nullptr;
    uint32_t total_ = 0, sent_ = 0;
    // Destroyed first: its threads call back into this window until they have ended.
    std::unique_ptr<CDownloadSession> session_;
};
