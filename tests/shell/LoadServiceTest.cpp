// The queue of "--load" requests in this process, against a card that answers at once: the
// report lines of each load, refusals, and a load cut short when the program ends. Threaded:
// decoding and transfer threads hand their results to the event loop.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <algorithm>

#include "HidDevice/CHidDeviceBuilder.h"
#include "HidDevice/KnownDevices.h"
#include "HidDevice/Simulated/CSimulatedCard.h"
#include "app/MoodApp.h"
#include "download/DeviceImage.h"
#include "effects/EffectWaves.h"
#include "effects/MoodCatalogue.h"
#include "settings/KeyLoads.h"
#include "shell/LoadCommand.h"
#include "support/OffscreenApp.h"
#include "support/TempDir.h"
#include "support/TestWaves.h"

namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;

const bool g_app = testsupport::AddOffscreenApp("shell_load_service_tests", {}, {});

class InstantCard final : public IDeviceSource {
public:
    InstantCard(int32_t model, CSimulatedCard*& card) : model_(model), card_(card) {}
    int32_t EnumDevices(CHidBase::PathArray* paths, uint16_t vendorId, uint16_t productId) override {
        const KnownDevice* row = FindKnownDevice(vendorId, productId);
        if (!row || row->model != model_) return 0;
        if (paths) (*paths)[0] = "instant";
        return 1;
    }
    std::unique_ptr<ICommunicateDevice> CreateDevice(const std::string&) override {
        CSimulatedCard::Options options;
        options.keys = model_ == ModelStandard ? 3 : 2;
        auto card = std::make_unique<CSimulatedCard>(options);
        card_ = card.get();
        return card;
    }

private:
    int32_t model_;
    CSimulatedCard*& card_;
};

class LoadServiceTest : public ::testing::Test {
protected:
    void Open(int32_t model) {
        app.dataFolder = data.Path();
        app.settings.Load(data.Path());
        app.player.SetModule(&::FindEffectWave);
        app.deviceBuilder = std::make_unique<CHidDeviceBuilder>(std::make_unique<InstantCard>(model, card));
        ASSERT_TRUE(app.deviceBuilder->Init(&app.parameterController));
        app.device = app.deviceBuilder->Manager();
        for (const auto& row : KnownDevices)
            if (row.model == model && app.deviceBuilder->Enumerate(row.vendorId, row.productId) > 0) {
                ASSERT_TRUE(app.deviceBuilder->OpenFirst());
                app.deviceModel = model;
            }
    }
    // Runs the queue until it is idle; the lines each load reported.
    std::vector<std::vector<std::string>> RunAll(LoadService& service, std::vector<std::pair<std::string, int>> loads,
                                                 qint64 limitMs = 20000) {
        std::vector<std::vector<std::string>> lines(loads.size());
        for (size_t i = 0; i < loads.size(); ++i)
            service.Enqueue(loads[i].first, loads[i].second, [&lines, i](const QByteArray& line, bool) {
                lines[i].push_back(line.toStdString());
            });
        QElapsedTimer t;
        t.start();
        while (!service.Idle() && t.elapsed() < limitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return lines;
    }
    void TearDown() override { app.ShutdownApplication(); }

    TempDir data;
    MoodApp app;
    CSimulatedCard* card = nullptr;
};

TEST_F(LoadServiceTest, LoadsWaitTheirTurnAndReportInLines) {
    Open(ModelStandard);
    LoadService service(app);
    const auto lines = RunAll(service, {{"rl_deg", 1}, {"4203", 3}});
    const auto whip = FindEffectWave(u"rl_deg");  // 4203 as well
    ASSERT_TRUE(whip);
    ASSERT_FALSE(lines[0].empty());
    EXPECT_EQ(lines[0].front(), "started " + std::to_string(whip->size()));
    EXPECT_EQ(lines[0].back(), "ok");
    EXPECT_EQ(lines[1].front(), "queued");
    EXPECT_EQ(lines[1].back(), "ok");
    EXPECT_LE(lines[0].size(), 2u + 101) << "a progress line per percent at most";
    // Volume 76 (a fresh settings file), master volume 100 or what the machine has.
    for (uint8_t key : {1, 3}) {
        const auto download = card->DownloadForKey(key);
        ASSERT_TRUE(download && download->complete);
        EXPECT_EQ(download->ImageBytes().size(), whip->size());
        // Each key remembers it, named by the MoodId whichever way the load named it.
        const auto load = KeyLoads::Read(data.Path(), key);
        ASSERT_TRUE(load) << int(key);
        EXPECT_EQ(load->effect, u"4203");
        EXPECT_EQ(load->name, MoodCatalogue()[static_cast<size_t>(BuiltInRowOfMoodId(4203))].displayName);
        EXPECT_TRUE(load->complete);
        EXPECT_EQ(load->time.size(), 19u);
    }
    EXPECT_FALSE(KeyLoads::Read(data.Path(), 2));
}

TEST_F(LoadServiceTest, RefusesWhatCannotBeLoaded) {
    Open(ModelPro);
    LoadService service(app);
    TempDir dir;
    testsupport::WriteBytes(dir / "text.mp3", std::vector<unsigned char>(2000, 't'));
    const auto lines = RunAll(service, {{"rl_deg", 3}, {"nope", 1}, {"6000", 1}, {(dir / "text.mp3").string(), 2}});
    EXPECT_EQ(lines[0].back(), "refused nokey pro C");
    EXPECT_EQ(lines[1].back(), "unknown");
    EXPECT_EQ(lines[2].back(), "unknown");
    EXPECT_EQ(lines[3].back(), "failed 特效解码失败");
    app.device->Disconnect();
    EXPECT_EQ(RunAll(service, {{"rl_deg", 1}})[0].back(), "failed 未连接设备");
}

// Whatever goes over a key's capacity is cut with the 15-second notice, as a long MP3 is,
// and the key's header counts exactly the samples it holds: the longest built-in effect
// (3609, 15.25 s), and a 14.8 s WAVE file named .mp3, which is read as the WAVE it is.
TEST_F(LoadServiceTest, ASourceOverTheCapIsCutWithTheNoticeAndATruthfulHeader) {
    Open(ModelStandard);
    TempDir dir;
    const auto tone = testsupport::ToneSignal(44100 * 148 / 10, 440, 44100, 0.3f);
    std::vector<float> stereo;
    for (float v : tone) stereo.insert(stereo.end(), {v, v});
    testsupport::WriteBytes(dir / "wave.mp3", testsupport::MakeWave(stereo, 44100, 2, 16));
    LoadService service(app);
    const auto lines = RunAll(service, {{"3609", 1}, {(dir / "wave.mp3").string(), 2}}, 120000);
    const std::string notice = "notice 由于声卡容量限制，加载到声卡里的音频文件只保留了前15秒钟的内容！";
    for (uint8_t key : {1, 2}) {
        SCOPED_TRACE(key);
        const auto& reported = lines[key - 1u];
        ASSERT_FALSE(reported.empty());
        EXPECT_EQ(reported.back(), "ok");
        const auto told = std::find(reported.begin(), reported.end(), notice);
        EXPECT_NE(told, reported.end());
        EXPECT_LT(told, std::find(reported.begin(), reported.end(), "started 1400000")) << "told before it starts";
        const auto download = card->DownloadForKey(key);
        ASSERT_TRUE(download && download->complete);
        const auto held = download->ImageBytes();
        ASSERT_EQ(held.size(), kKeyCapacityBytes);
        EXPECT_EQ(ReadLe32(held.data() + 40), kKeyCapacityBytes - 44);
        EXPECT_EQ(ReadLe32(held.data() + 4), kKeyCapacityBytes - 8);
    }
}

// A load whose asker has gone before its turn is not run; the queue has a bound, and what
// does not fit is refused at once.
TEST_F(LoadServiceTest, LoadsOfAskersWhoLeftAreDroppedAndTheQueueIsBounded) {
    Open(ModelStandard);
    card->SetReplyDelay(1ms);
    LoadService service(app);
    std::vector<std::vector<std::string>> lines(3);
    bool secondWaits = true;
    for (int i = 0; i < 3; ++i)
        service.Enqueue(
            "rl_deg", i + 1, [&lines, i](const QByteArray& line, bool) { lines[static_cast<size_t>(i)].push_back(line.toStdString()); },
            [&secondWaits, i] { return i != 1 || secondWaits; });
    secondWaits = false;  // its client closed the connection
    std::vector<std::string> refused;
    for (size_t i = 0; i < LoadService::kMaxQueued; ++i)
        service.Enqueue("rl_deg", 1, [&refused](const QByteArray& line, bool last) {
            if (last && line.startsWith("refused")) refused.push_back(line.toStdString());
        }, [] { return false; });
    ASSERT_EQ(refused.size(), 3u) << "16 wait at most";
    EXPECT_EQ(refused[0], "refused busy 16");
    QElapsedTimer t;
    t.start();
    while (!service.Idle() && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(lines[0].back(), "ok");
    EXPECT_EQ(lines[1], (std::vector<std::string>{"queued"}));
    EXPECT_EQ(lines[2].back(), "ok");
    ASSERT_TRUE(card->DownloadForKey(3));
    EXPECT_FALSE(card->DownloadForKey(2)) << "never started";
}

// The program ending mid-load: the load ends as failed at once, not after its tries.
TEST_F(LoadServiceTest, EndingTheServiceEndsTheLoadAtOnce) {
    Open(ModelStandard);
    card->SetReplyDelay(3ms);
    std::vector<std::string> lines;
    auto service = std::make_unique<LoadService>(app);
    service->Enqueue("zcr_kq", 1, [&](const QByteArray& line, bool) { lines.push_back(line.toStdString()); });
    QElapsedTimer t;
    t.start();
    while (lines.size() < 2 && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    t.restart();
    service.reset();
    EXPECT_LT(t.elapsed(), 500);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "failed interrupted");
    // The card had begun to take it: the key holds part of it, and says so.
    const auto load = KeyLoads::Read(data.Path(), 1);
    ASSERT_TRUE(load);
    EXPECT_EQ(load->effect, u"3609");
    EXPECT_FALSE(load->complete);
}

}  // namespace
