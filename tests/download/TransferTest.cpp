// The transfer thread against the simulated card behind the real device manager: the
// frames the card receives, the messages the window gets, failures, and what the simulated
// card keeps.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "HidDevice/DeviceManager/CDeviceManager.h"
#include "HidDevice/Protocol/CParameterController.h"
#include "HidDevice/Simulated/CSimulatedCard.h"
#include "download/CTransferJob.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One message as the window would receive it. The time is taken on arrival, so the tests can
// measure the gaps between messages.
struct Posted {
    uint32_t message;
    uint64_t wParam;
    int64_t lParam;
    Clock::time_point at;
};

// Collects a job's messages under one mutex while the test thread waits on the condition variable.
// The card is declared after the manager and so is destroyed before it, which is why TearDown has
// to disconnect first.
class TransferTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(manager.Connect(&card, &protocol)); }
    void TearDown() override { manager.Disconnect(); }

    // The callback holds a pointer to the fixture, so no job may outlive the test that started it.
    CTransferJob::Poster Poster() {
        return [this](uint32_t m, uint64_t w, int64_t l) {
            std::lock_guard lock(mutex);
            posted.push_back({m, w, l, Clock::now()});
            changed.notify_all();
        };
    }
    // Runs a job to its end; the messages it posted.
    std::vector<Posted> Run(std::span<const uint8_t> image, uint8_t key, std::function<void()> meanwhile = {},
                            std::chrono::seconds timeout = 20s) {
        // The job is declared before the lock, so on return the lock is released first and the
        // job's destructor joins its thread afterwards. In the other order, a thread waiting for
        // the mutex to post could never be joined.
        CTransferJob job(protocol, key, image, Poster());
        EXPECT_TRUE(job.Start());
        if (meanwhile) meanwhile();
        std::unique_lock lock(mutex);
        // Only the last message is looked at, so posted must be cleared before a second run; an
        // old FINISHED would end the wait at once. On a timeout the messages so far are returned,
        // and the caller's checks on the last one fail.
        changed.wait_for(lock, timeout, [this] { return !posted.empty() && posted.back().message == UM_SENDDATA_FINISHED; });
        return posted;
    }
    static std::vector<uint8_t> Image(size_t n) {
        std::vector<uint8_t> image(n);
        // The pattern repeats only after 256 bytes, or eight chunks, so neighbouring chunks differ
        // and a swapped or repeated one shows up in the comparison.
        for (size_t i = 0; i < n; ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
        return image;
    }

    CParameterController protocol;
    CDeviceManager manager;
    CSimulatedCard card;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Posted> posted;
};

TEST_F(TransferTest, OneDataFramePerChunkAndTheMessagesInOrder) {
    card.RecordRequests(true);
    const auto image = Image(1000);
    const auto messages = Run(image, 2);
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front().message, UM_SENDDATA_STARTED);
    EXPECT_EQ(messages.front().lParam, 1000);
    EXPECT_EQ(messages.back().message, UM_SENDDATA_FINISHED);
    EXPECT_EQ(messages.back().wParam, 0u);
    // 1000 / 32 is 31.25, so the last chunk is a partial one. STARTED and FINISHED make up the
    // other two messages.
    ASSERT_EQ(messages.size(), 2u + 32);  // 1000 bytes: 32 chunks
    for (size_t i = 1; i + 1 < messages.size(); ++i) {
        EXPECT_EQ(messages[i].message, UM_SENDDATA_PROGRESS);
        // Progress counts image bytes, not bytes on the wire: message 31 says 992, and message 32
        // says 1000, not 1024.
        EXPECT_EQ(messages[i].wParam, std::min<uint64_t>(32 * i, 1000));
    }
    const auto requests = card.Requests();
    // One begin frame and 32 data frames, so no chunk was sent twice.
    ASSERT_EQ(requests.size(), 33u);
    EXPECT_EQ(requests[0][0], 0x92);
    EXPECT_EQ(requests[0][4], 2);
    // Both counts travel low byte first: the number of chunks in bytes 5 and 6, the number of
    // image bytes in 7 and 8. Byte 4 is the key.
    EXPECT_EQ(requests[0][5] | requests[0][6] << 8, 32);
    EXPECT_EQ(requests[0][7] | requests[0][8] << 8, 1000);
    const auto download = card.DownloadForKey(2);
    ASSERT_TRUE(download && download->complete);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), download->data.begin()));
    // The last chunk holds 8 bytes of the image, and the rest of it must be zero fill.
    EXPECT_TRUE(std::all_of(download->data.begin() + 1000, download->data.end(), [](uint8_t b) { return b == 0; }));
}

// The cap: a longer image goes as its first 1,400,000 bytes, and the begin frame says so.
TEST_F(TransferTest, AnImageOverTheCapIsAnnouncedCapped) {
    card.RecordRequests(true);
    card.UnplugAfterWrites(2);  // begin and one chunk are enough to see
    const auto image = Image(kMaxTransferBytes + 100);
    const auto messages = Run(image, 1);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front().lParam, static_cast<int64_t>(kMaxTransferBytes));
    const auto begin = card.Requests().at(0);
    // 1,400,000 bytes are 43,750 chunks, 0xAAE6, sent as E6 AA. The byte count is 0x155CC0, of
    // which only the low 16 bits fit, sent as C0 5C.
    const uint8_t expected[] = {0x92, 0x00, 0x00, 0x00, 0x01, 0xE6, 0xAA, 0xC0, 0x5C};
    EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), begin.begin()));
    EXPECT_EQ(messages.back().wParam, 1u);
}

// Pulled out mid-transfer: the window hears of the failure at once. A card that stops
// answering is given a few seconds, then the transfer fails the same way.
TEST_F(TransferTest, UnplugEndsATransferAtOnceSilenceWithinSeconds) {
    const auto image = Image(32 * 200);
    // The image has 200 chunks, so 50 writes end well inside the transfer.
    card.UnplugAfterWrites(50);
    auto messages = Run(image, 1);
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.back().message, UM_SENDDATA_FINISHED);
    EXPECT_EQ(messages.back().wParam, 1u);
    // Measured from the last message before FINISHED, so the time the earlier chunks took does not
    // count.
    EXPECT_LT(messages.back().at - messages[messages.size() - 2].at, 600ms);

    manager.Disconnect();
    CSimulatedCard silent;
    ASSERT_TRUE(manager.Connect(&silent, &protocol));
    posted.clear();
    CTransferJob job(protocol, 1, image, Poster());
    ASSERT_TRUE(job.Start());
    {
        std::unique_lock lock(mutex);
        // Ten messages show that the transfer is under way, so the silence falls among the data
        // frames and not on the begin command.
        changed.wait_for(lock, 5s, [this] { return posted.size() >= 10; });
    }
    // Taken before the fault is set, so the measured time cannot come out shorter than the real
    // silence.
    const auto silenced = Clock::now();
    silent.SetFault(CSimulatedCard::Fault::Silent);
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 30s, [this] { return posted.back().message == UM_SENDDATA_FINISHED; });
    EXPECT_EQ(posted.back().wParam, 1u);
    EXPECT_GE(posted.back().at - silenced, 2500ms) << "a few seconds of silence first";
    EXPECT_LT(posted.back().at - silenced, 10s);
    lock.unlock();
    // The card is a local of this test and is gone before TearDown runs, so the manager has to let
    // go of it here.
    manager.Disconnect();
}

// Replies that come 150 to 400 ms late, and one request lost on its way: the load still
// finishes, and the key holds exactly the image, each chunk once and in order.
TEST_F(TransferTest, LateRepliesDoNotEndALoad) {
    manager.Disconnect();
    testsupport::TempDir data;
    CSimulatedCard::Options options;
    options.replyDelay = 150ms;
    options.replyDelayMax = 400ms;
    options.saveFolder = data / "simulated-card";
    CSimulatedCard slow(options);
    ASSERT_TRUE(manager.Connect(&slow, &protocol));
    // 647 bytes make 20 full chunks and one of 7 bytes, so the exact length is put to the test as
    // well.
    const auto image = Image(32 * 20 + 7);
    // Runs on the test's thread once the job has started. It waits for STARTED and five progress
    // messages, then has the card lose a single request. Its lock ends with the lambda, before Run
    // takes the same mutex.
    const auto messages = Run(image, 1, [&] {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 30s, [this] { return posted.size() >= 6; });
        slow.SetFault(CSimulatedCard::Fault::LoseRequest, 1);
    }, 120s);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().message, UM_SENDDATA_FINISHED);
    EXPECT_EQ(messages.back().wParam, 0u);
    const auto download = slow.DownloadForKey(1);
    ASSERT_TRUE(download && download->complete);
    // A lost request has to be sent again, and a late reply must not make the sender skip or
    // repeat a chunk. Either slip would show in this count or in the bytes below.
    EXPECT_EQ(download->sequenceErrors, 0);
    EXPECT_EQ(download->ImageBytes(), image);
    EXPECT_EQ(testsupport::ReadBytes(data / "simulated-card" / "key-A.wav"), image);
    manager.Disconnect();
}

TEST_F(TransferTest, ARefusedBeginSendsNoDataAndAStopEndsTheTransfer) {
    card.RecordRequests(true);
    card.SetFault(CSimulatedCard::Fault::Refuse);
    const auto image = Image(320);
    auto messages = Run(image, 1);
    ASSERT_EQ(messages.size(), 1u) << "no STARTED, no PROGRESS";
    EXPECT_EQ(messages[0].message, UM_SENDDATA_FINISHED);
    EXPECT_EQ(messages[0].wParam, 1u);
    // The refused command is repeated before the job gives up, and none of the three requests may
    // be a data frame.
    EXPECT_EQ(card.Requests().size(), 3u) << "three tries of the begin command";

    card.SetFault(CSimulatedCard::Fault::None);
    // With 5000 chunks and 2 ms for each reply the whole transfer would take about 10 s, so a stop
    // after 30 ms is sure to come before its end.
    card.SetReplyDelay(2ms);
    posted.clear();
    const auto big = Image(32 * 5000);
    {
        CTransferJob job(protocol, 1, big, Poster());
        ASSERT_TRUE(job.Start());
        std::this_thread::sleep_for(30ms);
        job.RequestStop();
    }  // joins
    // The job's thread has been joined by now, so posted can be read without the lock.
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.back().message, UM_SENDDATA_FINISHED);
    EXPECT_EQ(posted.back().wParam, 1u);
}

// Only the low 16 bits of the count travel; the card still keeps the exact image.
TEST(SimulatedCardKeeps, TheImageAsSentWithoutTheFill) {
    // The chunk count narrows the length to a span of 32 bytes, and the low 16 bits pick the one
    // value in it. For 70,000 the card knows 2188 chunks, at most 70,016 bytes, and a remainder of
    // 4464; 65,536 + 4464 fits. The sizes sit around the edges of a chunk and of 16 bits.
    for (const size_t n : {1u, 31u, 32u, 33u, 100u, 65535u, 65536u, 65537u, 70000u, 1400000u}) {
        CSimulatedCard::Download d;
        const size_t chunks = (n + 31) / 32;
        d.chunks = static_cast<uint16_t>(chunks);
        d.byteCountLow = static_cast<uint16_t>(n & 0xFFFF);
        d.data.assign(chunks * 32, 0);
        EXPECT_EQ(d.ImageBytes().size(), n) << n;
    }
}

TEST_F(TransferTest, TheSimulatedCardSavesEachFinishedDownload) {
    manager.Disconnect();
    testsupport::TempDir data;
    CSimulatedCard::Options options;
    options.saveFolder = data / "simulated-card";
    options.keys = 2;  // the pro model
    CSimulatedCard pro(options);
    ASSERT_TRUE(manager.Connect(&pro, &protocol));
    const auto image = Image(70000);
    ASSERT_EQ(Run(image, 2).back().wParam, 0u);
    EXPECT_EQ(testsupport::ReadBytes(data / "simulated-card" / "key-B.wav"), image);
    posted.clear();
    // A key the card does not have must end as a failed transfer and leave no file behind.
    EXPECT_EQ(Run(image, 3).back().wParam, 1u) << "the pro model has no key C";
    EXPECT_FALSE(std::filesystem::exists(data / "simulated-card" / "key-C.wav"));
    // A second download replaces the file whole.
    posted.clear();
    const auto shorter = Image(100);
    ASSERT_EQ(Run(shorter, 2).back().wParam, 0u);
    // The earlier file had 70,000 bytes, so writing over its start without shortening it would
    // leave an old tail and fail here.
    EXPECT_EQ(testsupport::ReadBytes(data / "simulated-card" / "key-B.wav"), shorter);
    // A single entry means that neither the refused key nor the replacement left an extra file in
    // the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data / "simulated-card"), {}), 1);
    manager.Disconnect();
}

}  // namespace
