// The download window on the offscreen platform, with the real toolkit and layouts, against
// the simulated card behind the real device manager: what the card receives, what the user
// is told and when, and that the user cannot close the window.

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "HidDevice/DeviceManager/CDeviceManager.h"
#include "HidDevice/KnownDevices.h"
#include "HidDevice/Protocol/CParameterController.h"
#include "HidDevice/Simulated/CSimulatedCard.h"
#include "../download/Mp3Fixtures.h"
#include "audio/EffectLoudness.h"
#include "board/LoadIntoDevice.h"
#include "effects/EffectWaves.h"
#include "effects/MoodCatalogue.h"
#include "kit/MessageBox.h"
#include "kit/SProgress.h"
#include "kit/Toolkit.h"
#include "support/OffscreenApp.h"
#include "support/TempDir.h"
#include "ui/ProgramFactories.h"
#include "ui/CTipWnd.h"
#include "ui/SendWindow.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const bool g_app = testsupport::AddOffscreenApp(
    "download_window_tests",
    [] {
        KitSetup setup;
        setup.registerFactories = RegisterProgramFactories;
        ASSERT_TRUE(InitToolkit(setup));
    },
    [] { ShutdownToolkit(); });

struct Box {
    QString text, caption;
    QWidget* owner;
    Clock::time_point at;
    bool sendWindowShown;
};

// The text of the tip bubble shown now, if any.
QString TipText() {
    CTipWnd* tip = CTipWnd::Current();
    SWindow* text = tip ? tip->FindChildByName(QStringLiteral("txt_tip")) : nullptr;
    return text ? text->GetWindowText(true) : QString();
}

SWindow* Child(SendWindow& w, const char* name) { return w.FindChildByName(QString::fromLatin1(name)); }

SendWindow* ShownSendWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* s = dynamic_cast<SendWindow*>(w); s && s->isVisible()) return s;
    return nullptr;
}

// Answers every message box with OK and remembers it; watches the download window.
class Watcher {
public:
    Watcher() {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
        timer_.start(2);
    }
    std::vector<Box> boxes;
    int sendWindowsSeen = 0;
    int progressMax = 0;
    std::function<void(SendWindow&)> whileShown;

private:
    void Look() {
        if (SendWindow* s = ShownSendWindow()) {
            if (s != lastWindow_) ++sendWindowsSeen;
            lastWindow_ = s;
            if (auto* bar = s->FindChildByName2<SProgress>(QStringLiteral("mood_effect"))) {
                int lo = 0, hi = 0;
                bar->GetRange(&lo, &hi);
                progressMax = std::max(progressMax, hi);
            }
            if (whileShown) whileShown(*s);
        }
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = dynamic_cast<SMessageBoxImpl*>(w);
            if (!box || !box->isVisible() || !box->IsModalRunning()) continue;
            boxes.push_back({box->FindChildByName(QStringLiteral("msgtext"))->GetWindowText(true),
                             box->FindChildByName(QStringLiteral("msgtitle"))->GetWindowText(true), box->parentWidget(),
                             Clock::now(), ShownSendWindow() != nullptr});
            box->EndDialog(kIdOk);
        }
    }
    QTimer timer_;
    SendWindow* lastWindow_ = nullptr;
};

class SendWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(manager.Connect(&card, &protocol));
        target.device = &manager;
        target.protocol = &protocol;
        target.deviceModel = ModelStandard;
        target.effectVolume = 50;
        target.findEffectWave = [](std::u16string_view id) { return FindEffectWave(id); };
        target.readMasterVolume = [] { return MasterVolumeResult{true, 100, MasterVolumeStep::None}; };
    }
    void TearDown() override { manager.Disconnect(); }

    DownloadOutcome Load(const MoodRecord& record, int32_t key) {
        return LoadIntoDevice(target, record, key, &mainWindow, [this](const DownloadEvent& e) {
            events.push_back({e, Clock::now()});
        });
    }
    static MoodRecord Custom(const std::filesystem::path& mp3) {
        MoodRecord r;
        r.kind = kMoodCustom;
        r.SetSource(std::u16string(mp3.u16string()));
        return r;
    }
    static MoodRecord Builtin(std::u16string_view resourceId) {
        MoodRecord r;
        r.SetSource(resourceId);
        return r;
    }
    size_t FirstEvent(DownloadEvent::Kind kind) const {
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].first.kind == kind) return i;
        return events.size();
    }

    CParameterController protocol;
    CDeviceManager manager;
    CSimulatedCard card;
    DownloadTarget target;
    QWidget mainWindow;
    Watcher watcher;
    std::vector<std::pair<DownloadEvent, Clock::time_point>> events;
};

// The one built-in effect over the cap goes as its first 1,400,000 bytes, with a header that
// counts the samples the key holds; the user is told first, over the window, as for a long
// MP3. The window shows the byte count and closes itself.
TEST_F(SendWindowTest, TheLongestBuiltinEffectIsCutWithTheNoticeThroughTheWindow) {
    card.RecordRequests(true);
    const auto resource = FindEffectWave(u"zcr_kq");
    ASSERT_TRUE(resource && resource->size() > kMaxTransferBytes);
    const auto outcome = Load(Builtin(u"zcr_kq"), 1);
    EXPECT_TRUE(outcome.done);
    EXPECT_TRUE(outcome.truncated);
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_EQ(watcher.boxes[0].text, QStringLiteral("由于声卡容量限制，加载到声卡里的音频文件只保留了前15秒钟的内容！"));
    EXPECT_EQ(watcher.boxes[0].caption, QStringLiteral("提示"));
    EXPECT_TRUE(watcher.boxes[0].sendWindowShown) << "owned by the download window";
    EXPECT_LT(FirstEvent(DownloadEvent::Notice), FirstEvent(DownloadEvent::Started));
    EXPECT_EQ(watcher.sendWindowsSeen, 1);
    EXPECT_EQ(watcher.progressMax, static_cast<int>(kMaxTransferBytes));
    EXPECT_EQ(ShownSendWindow(), nullptr) << "the window has closed itself";

    const auto begin = card.Requests().at(0);
    EXPECT_EQ(begin[5] | begin[6] << 8, 43750);
    EXPECT_EQ(begin[7] | begin[8] << 8, static_cast<int>(kMaxTransferBytes & 0xFFFF));
    const auto image = BuildBuiltinImage(*resource, 50);
    const auto download = card.DownloadForKey(1);
    ASSERT_TRUE(download && download->complete);
    ASSERT_EQ(download->data.size(), kMaxTransferBytes);
    EXPECT_EQ(ReadLe32(download->data.data() + 40), kMaxTransferBytes - 44) << "not the resource's 1,464,000";
    EXPECT_EQ(ReadLe32(download->data.data() + 4), kMaxTransferBytes - 8);
    EXPECT_TRUE(std::equal(download->data.begin() + 44, download->data.end(), image->begin() + 44));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().first.kind, DownloadEvent::Ended);
}

// Close requests, OK, Cancel and the close button change nothing while the transfer runs.
TEST_F(SendWindowTest, TheUserCannotCloseTheWindow) {
    card.SetReplyDelay(20ms);
    int tries = 0;
    watcher.whileShown = [&](SendWindow& w) {
        if (tries++ != 5) return;
        w.close();      // the window manager's close, Alt+F4
        w.PostClose();  // a posted WM_CLOSE
        for (int id : {kIdOk, kIdCancel}) {
            KitEvent click;
            click.id = id;
            w.OnEvent(click);
        }
        KitEvent closeButton;
        closeButton.name = QStringLiteral("btn_close");
        w.OnEvent(closeButton);
        QTimer::singleShot(200, [this] { card.SetReplyDelay(0ms); });
    };
    const auto outcome = Load(Builtin(u"rl_deg"), 2);
    EXPECT_GT(tries, 5);
    EXPECT_TRUE(outcome.done) << "the transfer ran to its end";
    const auto download = card.DownloadForKey(2);
    ASSERT_TRUE(download && download->complete);
}

// The percentage follows the bar. Cancel in the middle of the transfer stops it after the
// chunk in flight; the card had begun to take the effect (the protocol cannot take that
// back), so the key holds part of it and the tip says so; nothing waits for a click.
TEST_F(SendWindowTest, CancelMidTransferSaysTheKeyIsIncomplete) {
    card.SetReplyDelay(1ms);
    QString percentShown, percentExpected;
    bool clicked = false;
    watcher.whileShown = [&](SendWindow& w) {
        auto* bar = w.FindChildByName2<SProgress>(QStringLiteral("mood_effect"));
        if (clicked || !bar || bar->GetValue() < 20000) return;
        int lo = 0, hi = 0;
        bar->GetRange(&lo, &hi);
        percentExpected = QString::number(qint64{bar->GetValue()} * 100 / hi) + QLatin1Char('%');
        percentShown = Child(w, "txt_percent")->GetWindowText(true);
        QTest::mouseClick(Child(w, "btn_cancel"), Qt::LeftButton);
        clicked = true;
    };
    const auto outcome = Load(Builtin(u"rl_deg"), 2);
    ASSERT_TRUE(clicked);
    EXPECT_EQ(percentShown, percentExpected);
    EXPECT_FALSE(outcome.done);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_TRUE(outcome.keyChanged);
    EXPECT_TRUE(watcher.boxes.empty()) << watcher.boxes[0].text.toStdString();
    EXPECT_EQ(TipText(), QStringLiteral("已取消，按键里的特效不完整，请重新载入"));
    EXPECT_EQ(ShownSendWindow(), nullptr);
    const auto download = card.DownloadForKey(2);
    ASSERT_TRUE(download);
    EXPECT_FALSE(download->complete);
    EXPECT_GT(download->nextSequence, 0);
    EXPECT_LT(download->nextSequence, download->chunks);
}

// A finished load ends with a short tip; the window has shown 100 %.
TEST_F(SendWindowTest, ADoneLoadEndsWithATip) {
    QString lastPercent;
    watcher.whileShown = [&](SendWindow& w) { lastPercent = Child(w, "txt_percent")->GetWindowText(true); };
    card.SetReplyDelay(1ms);
    EXPECT_TRUE(Load(Builtin(u"rl_deg"), 3).done);
    EXPECT_EQ(TipText(), QStringLiteral("已载入按键C"));
    EXPECT_TRUE(watcher.boxes.empty());
    EXPECT_TRUE(lastPercent.endsWith(QLatin1Char('%'))) << lastPercent.toStdString();
}

// A window for a load asked for on the command line waits for no click: the 15-second
// notice and a failure are tips, and the transfer goes on after the notice at once.
TEST_F(SendWindowTest, ACommandLineLoadsWindowWaitsForNoClick) {
    card.UnplugAfterWrites(2000);
    const auto source = SourceForEffect(target, Builtin(u"zcr_kq"), *std::make_unique<DownloadOutcome>());
    ASSERT_TRUE(source);
    std::vector<QString> tips;
    watcher.whileShown = [&](SendWindow&) {
        if (tips.empty() || tips.back() != TipText()) tips.push_back(TipText());
    };
    SendWindow window(*source, SettingsFor(target, 1), {}, SendWindow::Clicks::NeverWait);
    const auto outcome = window.Run(&mainWindow);
    EXPECT_TRUE(outcome.truncated);
    EXPECT_FALSE(outcome.done);
    EXPECT_TRUE(watcher.boxes.empty()) << "a box waits for a click";
    EXPECT_NE(std::find(tips.begin(), tips.end(),
                        QStringLiteral("由于声卡容量限制，加载到声卡里的音频文件只保留了前15秒钟的内容！")),
              tips.end());
    EXPECT_EQ(TipText(), QStringLiteral("下载特效失败"));
}

TEST_F(SendWindowTest, FailuresBeforeTheWindowAreToldWithoutOne) {
    const auto missing = Load(Builtin(u"no_such_effect"), 1);
    manager.Disconnect();
    const auto disconnected = Load(Builtin(u"rl_deg"), 1);
    EXPECT_FALSE(missing.done || disconnected.done);
    ASSERT_EQ(watcher.boxes.size(), 2u);
    EXPECT_EQ(watcher.boxes[0].text, QStringLiteral("未找到声音资源"));
    EXPECT_EQ(watcher.boxes[0].caption, QStringLiteral("错误"));
    EXPECT_EQ(watcher.boxes[1].text, QStringLiteral("未连接设备"));
    EXPECT_EQ(watcher.boxes[1].caption, QStringLiteral("提示"));
    for (const Box& b : watcher.boxes) EXPECT_EQ(b.owner, &mainWindow);
    EXPECT_EQ(watcher.sendWindowsSeen, 0) << "no download window";
}

// Pulled out mid-transfer: "下载特效失败" over the window at once.
TEST_F(SendWindowTest, UnplugMidTransferEndsWithSaveFailed) {
    card.UnplugAfterWrites(300);
    const auto outcome = Load(Builtin(u"rl_deg"), 1);
    EXPECT_FALSE(outcome.done);
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_EQ(watcher.boxes[0].text, QStringLiteral("下载特效失败"));
    EXPECT_EQ(watcher.boxes[0].caption, QStringLiteral("提示"));
    EXPECT_TRUE(watcher.boxes[0].sendWindowShown) << "owned by the download window";
    const auto lastProgress = FirstEvent(DownloadEvent::Ended) - 1;
    ASSERT_LT(lastProgress, events.size());
    EXPECT_LT(watcher.boxes[0].at - events[lastProgress].second, 600ms);
}

class CustomEffectTest : public SendWindowTest {
protected:
    static void SetUpTestSuite() {
        fixtures = new testsupport::TempDir;
        if (!dltest::HaveLame()) return;
        ten = dltest::MakeMp3(fixtures->Path(), "ten.mp3", 10);
        twenty = dltest::MakeMp3(fixtures->Path(), "twenty.mp3", 20);
    }
    static void TearDownTestSuite() {
        delete fixtures;
        fixtures = nullptr;
    }
    void SetUp() override {
        if (ten.empty() || twenty.empty()) GTEST_SKIP() << "lame not installed";
        SendWindowTest::SetUp();
    }
    static inline testsupport::TempDir* fixtures = nullptr;
    static inline std::filesystem::path ten, twenty;
    testsupport::TempDir tmp;
    dltest::ScopedTmpDir tmpdir{tmp.Path()};
};

// Over 15 s: the notice comes before the progress starts; 10 s: no notice. (The card is
// pulled after a few chunks: the rest of the transfer shows nothing new.)
TEST_F(CustomEffectTest, TheFifteenSecondNoticeComesBeforeTheTransfer) {
    card.RecordRequests(true);
    card.UnplugAfterWrites(4);
    const auto outcome = Load(Custom(twenty), 3);
    EXPECT_TRUE(outcome.truncated);
    ASSERT_EQ(watcher.boxes.size(), 2u);
    EXPECT_EQ(watcher.boxes[0].text, QStringLiteral("由于声卡容量限制，加载到声卡里的音频文件只保留了前15秒钟的内容！"));
    EXPECT_EQ(watcher.boxes[0].caption, QStringLiteral("提示"));
    EXPECT_EQ(watcher.boxes[1].text, QStringLiteral("下载特效失败"));
    EXPECT_LT(FirstEvent(DownloadEvent::Notice), FirstEvent(DownloadEvent::Started));
    EXPECT_LT(FirstEvent(DownloadEvent::Started), events.size());
    EXPECT_EQ(card.Requests().at(0)[4], 3);
    EXPECT_TRUE(dltest::TempFilesIn(tmp.Path()).empty());

    manager.Disconnect();
    CSimulatedCard second;
    second.UnplugAfterWrites(4);
    ASSERT_TRUE(manager.Connect(&second, &protocol));
    events.clear();
    const auto shorter = Load(Custom(ten), 1);
    EXPECT_FALSE(shorter.truncated);
    ASSERT_EQ(watcher.boxes.size(), 3u);
    EXPECT_EQ(watcher.boxes[2].text, QStringLiteral("下载特效失败")) << "no notice for 10 s";
    EXPECT_TRUE(dltest::TempFilesIn(tmp.Path()).empty());
    manager.Disconnect();
}

// The standard model's silence follows a custom effect's samples, counted in no size field.
TEST_F(CustomEffectTest, ACustomImageEndsWithTheStandardModelsSilence) {
    const auto second = dltest::MakeMp3(tmp.Path(), "one.mp3", 1.0, 22050, 1);
    ASSERT_FALSE(second.empty());
    EXPECT_TRUE(Load(Custom(second), 1).done);
    EXPECT_TRUE(watcher.boxes.empty());
    const auto download = card.DownloadForKey(1);
    ASSERT_TRUE(download && download->complete);
    const auto image = download->ImageBytes();
    const uint32_t data = ReadLe32(image.data() + 40);
    EXPECT_NEAR(data / 96000.0, 1.0, 0.1);
    EXPECT_EQ(ReadLe32(image.data() + 4), data + 36);
    ASSERT_EQ(image.size(), 44u + data + kStandardPaddingBytes);
    EXPECT_TRUE(std::all_of(image.end() - kStandardPaddingBytes, image.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(dltest::TempFilesIn(tmp.Path()).empty());
}

// A key gets a custom effect at the loudness it plays with: the image scaled by the
// effect's loudness match, and as it is with matching off.
TEST_F(CustomEffectTest, AKeyGetsTheEffectAtItsMatchedLoudness) {
    LoudnessMatcher matcher;
    matcher.Follow({ten.string()});
    matcher.Start(tmp.Path() / "data");
    ASSERT_TRUE(matcher.WaitUntilIdle(std::chrono::seconds(60)));
    target.customEffectGain = [&](const std::filesystem::path& file) { return matcher.GainFor(file.string()); };
    const auto level = [&](int32_t key) {
        const auto download = card.DownloadForKey(key);
        EXPECT_TRUE(download && download->complete);
        if (!download) return 0.0;
        const auto image = download->ImageBytes();
        double sum = 0;
        size_t n = 0;
        for (size_t i = 44; i + 1 < image.size(); i += 2, ++n) {
            const auto v = static_cast<int16_t>(image[i] | image[i + 1] << 8);
            sum += static_cast<double>(v) * v;
        }
        return n ? 10 * std::log10(sum / static_cast<double>(n)) : 0.0;
    };
    EXPECT_TRUE(Load(Custom(ten), 1).done);
    matcher.SetEnabled(false);
    EXPECT_TRUE(Load(Custom(ten), 2).done);
    matcher.SetEnabled(true);
    const double gainDb = 20 * std::log10(matcher.GainFor(ten.string()));
    EXPECT_GT(std::abs(gainDb), 1.0) << "the fixture is not at the built-in effects' level";
    EXPECT_NEAR(level(1) - level(2), gainDb, 0.2);
}

// Cancelled before the card was asked (while decoding, or while the 15-second notice is up):
// the key keeps what it had, the card saw nothing, and no file is left.
TEST_F(CustomEffectTest, CancelBeforeTheTransferLeavesTheKeyAsItWas) {
    card.RecordRequests(true);
    watcher.whileShown = [](SendWindow& w) {
        KitEvent click;
        click.name = QString::fromLatin1(SendWindow::kCancelName);
        w.OnEvent(click);
    };
    const auto outcome = Load(Custom(twenty), 1);
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_FALSE(outcome.keyChanged);
    EXPECT_EQ(TipText(), QStringLiteral("已取消，按键里原有的特效没有改变"));
    EXPECT_TRUE(card.Requests().empty());
    testsupport::PumpEvents(50);
    EXPECT_TRUE(dltest::TempFilesIn(tmp.Path()).empty());
}

TEST_F(CustomEffectTest, AFileWithoutAudioIsADecodingFailure) {
    testsupport::WriteBytes(tmp / "text.mp3", std::vector<unsigned char>(3000, 'x'));
    const auto outcome = Load(Custom(tmp / "text.mp3"), 1);
    EXPECT_FALSE(outcome.done);
    ASSERT_EQ(watcher.boxes.size(), 1u);
    EXPECT_EQ(watcher.boxes[0].text, QStringLiteral("特效解码失败"));
    EXPECT_EQ(watcher.boxes[0].caption, QStringLiteral("提示"));
    EXPECT_FALSE(card.DownloadForKey(1)) << "no transfer";
    EXPECT_TRUE(dltest::TempFilesIn(tmp.Path()).empty());
}

// A window that goes away while decoding (the program ends) leaves no temporary file, and
// the decoder's late completion finds nobody.
TEST_F(CustomEffectTest, AWindowGoneWhileDecodingLeavesNoFile) {
    const auto source = SourceForEffect(target, Custom(twenty), *std::make_unique<DownloadOutcome>());
    ASSERT_TRUE(source);
    for (int wait : {0, 5, 40}) {
        {
            SendWindow window(*source, SettingsFor(target, 1));
            ASSERT_TRUE(window.Create(&mainWindow));
            window.SendInitDialog();  // starts decoding
            testsupport::PumpEvents(wait);
        }
        testsupport::PumpEvents(20);
        EXPECT_TRUE(dltest::TempFilesIn(tmp.Path()).empty()) << wait;
    }
    EXPECT_FALSE(card.DownloadForKey(1));
}

TEST_F(SendWindowTest, RenderedWhileTransferring) {
    card.SetReplyDelay(1ms);
    QImage shot;
    watcher.whileShown = [&](SendWindow& w) {
        auto* bar = w.FindChildByName2<SProgress>(QStringLiteral("mood_effect"));
        if (shot.isNull() && bar && bar->GetValue() > 20000) {
            shot = w.grab().toImage();
            card.SetReplyDelay(0ms);
        }
    };
    EXPECT_TRUE(Load(Builtin(u"rl_deg"), 1).done);
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), QSize(352, 152));
    const QString dir = QStringLiteral(KORVANE_SHOT_DIR);
    std::filesystem::create_directories(dir.toStdString());
    shot.save(dir + QStringLiteral("/senddata-transferring.png"));
}

}  // namespace
