/*
 * Tests how the program picks, opens and replaces a plugged-in card, with a fake device source in
 * place of real hidraw nodes. A test edits the source's list of nodes and then reports an arrival
 * or removal by hand; the presence logic searches that list through the builder, which opens a
 * simulated card made by the same source. Hooks record the identity, the applied model and the
 * requested pauses, so that both the outcome and the calls behind it can be checked. Editing the
 * list sends no event by itself, so list and events agree only where a test keeps them in step.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>
#include <vector>

#include "HidDevice/CDevicePresence.h"
#include "HidDevice/CHidDeviceBuilder.h"
#include "HidDevice/Protocol/CParameterController.h"
#include "HidDevice/Simulated/CSimulatedCard.h"
#include "HidDevice/Simulated/SimulatedCardSource.h"

namespace {

using namespace std::chrono_literals;

// The tests rely on this table order: row 0 is the standard card and row 1 the pro card.
const KnownDevice& Standard() { return KnownDevices[0]; }
const KnownDevice& Pro() { return KnownDevices[1]; }

// Plugged-in cards, each answering as a simulated card.
class FakeSource : public IDeviceSource {
public:
    struct Node {
        std::string path;
        uint16_t vendorId, productId;
        bool opens = true;
        int32_t outputLength = 40;  // another HID function of the card has other reports
    };

    // Vendor and product ID must both match. The result counts all matches and may exceed the ten
    // paths that are stored; with a null paths it only counts. For 12 matching nodes, slots 0 to 9
    // are filled in list order and 12 is returned.
    int32_t EnumDevices(CHidBase::PathArray* paths, uint16_t vendorId, uint16_t productId) override {
        int32_t n = 0;
        for (const auto& node : plugged) {
            if (node.vendorId != vendorId || node.productId != productId) continue;
            if (paths && n < 10) (*paths)[static_cast<size_t>(n)] = node.path;
            ++n;
        }
        return n;
    }
    // The node's settings are read when the transport is made, so later edits of plugged do not
    // reach a card that already exists. A path that is not in the list still gets a card, with
    // default options.
    std::unique_ptr<ICommunicateDevice> CreateDevice(const std::string& path) override {
        CSimulatedCard::Options options;
        for (const auto& node : plugged) {
            if (node.path != path) continue;
            options.openFails = !node.opens;
            options.outputLength = node.outputLength;
        }
        auto card = std::make_unique<CSimulatedCard>(options);
        // Ownership goes to the caller; this bare pointer lets a test pull the card while it is in
        // use. It is valid only as long as the caller keeps the transport, and another call for
        // the same path overwrites it.
        cards[path] = card.get();
        return card;
    }
    // Only hides the node from later searches; a transport that is already open is not touched. To
    // pull the open card itself, a test calls Unplug on its entry in cards.
    void Unplug(const std::string& path) {
        std::erase_if(plugged, [&](const Node& n) { return n.path == path; });
    }

    std::vector<Node> plugged;
    std::map<std::string, CSimulatedCard*> cards;  // the last transport made for each path
};

class PresenceTest : public ::testing::Test {
protected:
    PresenceTest() {
        auto owned = std::make_unique<FakeSource>();
        // The pointer has to be taken before the move below hands the source to the builder.
        source = owned.get();
        builder = std::make_unique<CHidDeviceBuilder>(std::move(owned));
        EXPECT_TRUE(builder->Init(&protocol));
        DevicePresenceHooks hooks;
        hooks.setIdentity = [this](const KnownDevice& row) {
            vid = row.vendorId;
            pid = row.productId;
            model = row.model;
        };
        hooks.applyModel = [this](int32_t m) { applied.push_back(m); };
        // By default the continuation runs at once, so a removal has finished its search when
        // OnDeviceRemoved returns and no test really waits. With deferPauses set it is only
        // stored, and the test ends the pause by calling it.
        hooks.wait = [this](std::chrono::milliseconds ms, std::function<void()> then) {
            pauses.push_back(ms);
            if (deferPauses) pending.push_back(std::move(then));
            else then();
        };
        presence = std::make_unique<CDevicePresence>(*builder, hooks);
    }
    // This body runs before the members are destroyed, while the builder and the protocol still
    // exist. A test may have called Shutdown already, so a second call has to be harmless.
    ~PresenceTest() override { presence->Shutdown(); }

    bool Open() { return builder->Manager()->IsOpen(); }

    // The order of declaration matters: members are destroyed in reverse, so presence goes before
    // the builder it refers to, and the builder before the protocol it was initialised with.
    CParameterController protocol;
    FakeSource* source = nullptr;
    std::unique_ptr<CHidDeviceBuilder> builder;
    std::unique_ptr<CDevicePresence> presence;
    uint16_t vid = 0, pid = 0;
    // Starts as the pro model, so finding ModelStandard proves that the hook ran. Finding ModelPro
    // proves it only if a standard card was opened before; otherwise applied has to show it.
    int32_t model = ModelPro;
    std::vector<int32_t> applied;
    std::vector<std::chrono::milliseconds> pauses;
    bool deferPauses = false;  // when set, a pause ends only when the test says so
    // Entries stay in the list after they have run, so the second pause of a test is pending[1].
    std::vector<std::function<void()>> pending;
};

TEST(KnownDevicesTest, TableOrderAndModels) {
    EXPECT_EQ(Standard().model, ModelStandard);
    EXPECT_EQ(Pro().model, ModelPro);
    EXPECT_NE(Standard().vendorId, Pro().vendorId);
    EXPECT_EQ(FindKnownDevice(Pro().vendorId, Pro().productId), &Pro());
    // Both IDs must come from the same row: each of these is in the table, but not as a pair.
    EXPECT_EQ(FindKnownDevice(Pro().vendorId, Standard().productId), nullptr);
}

TEST(KnownDevicesTest, UdevRuleGrantsAccessToBothModels) {
    // A file that cannot be opened leaves the text empty, so the search below fails for each card
    // instead of passing unnoticed.
    std::ifstream in(KORVANE_UDEV_RULE);
    const std::string rules{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (const auto& row : KnownDevices) {
        char line[160];
        // The IDs are searched as four lowercase hex digits with leading zeros, so the rule file
        // has to spell them that way.
        std::snprintf(line, sizeof line, "ATTRS{idVendor}==\"%04x\", ATTRS{idProduct}==\"%04x\", TAG+=\"uaccess\"",
                      row.vendorId, row.productId);
        EXPECT_NE(rules.find(line), std::string::npos) << line;
    }
}

TEST_F(PresenceTest, StartupOpensTheStandardCardWhenBothArePresent) {
    // The pro card is listed first, so opening hidraw5 shows that the model decides and not the
    // place in the list.
    source->plugged = {{"/dev/hidraw3", Pro().vendorId, Pro().productId},
                       {"/dev/hidraw5", Standard().vendorId, Standard().productId}};
    EXPECT_TRUE(presence->DiscoverAtStartup());
    EXPECT_TRUE(Open());
    EXPECT_EQ(builder->CurrentPath(), "/dev/hidraw5");
    EXPECT_EQ(model, ModelStandard);
    EXPECT_EQ(vid, Standard().vendorId);
    EXPECT_TRUE(applied.empty());  // no window yet
    EXPECT_TRUE(protocol.IsConnected());
}

TEST_F(PresenceTest, RemovalOfTheOpenCardOpensTheOtherAndOthersAreIgnored) {
    source->plugged = {{"/dev/hidraw3", Pro().vendorId, Pro().productId},
                       {"/dev/hidraw5", Standard().vendorId, Standard().productId}};
    ASSERT_TRUE(presence->DiscoverAtStartup());

    presence->OnDeviceRemoved("/dev/hidraw9");  // some other HID device
    presence->OnDeviceRemoved("/dev/hidraw3");  // the card that is not open
    EXPECT_EQ(builder->CurrentPath(), "/dev/hidraw5");
    // The removal of the open card asks for a pause, so an empty list shows that both events above
    // were dropped.
    EXPECT_TRUE(pauses.empty());

    // The node has to leave the list before the event; otherwise the search after the pause could
    // find hidraw5 again.
    source->Unplug("/dev/hidraw5");
    presence->OnDeviceRemoved("/dev/hidraw5");
    EXPECT_TRUE(Open());
    EXPECT_EQ(builder->CurrentPath(), "/dev/hidraw3");
    EXPECT_EQ(model, ModelPro);
    // One entry only, because startup sets the identity without calling applyModel.
    EXPECT_EQ(applied, std::vector<int32_t>{ModelPro});
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{500ms});
}

TEST_F(PresenceTest, AfterTheOnlyCardGoesTheModelStays) {
    source->plugged = {{"/dev/hidraw5", Standard().vendorId, Standard().productId}};
    ASSERT_TRUE(presence->DiscoverAtStartup());
    source->Unplug("/dev/hidraw5");
    presence->OnDeviceRemoved("/dev/hidraw5");
    EXPECT_FALSE(Open());
    EXPECT_EQ(model, ModelStandard);
    EXPECT_EQ(vid, Standard().vendorId);
    // The window hears of it with the model it keeps, so it shows that no card is open.
    EXPECT_EQ(applied, std::vector<int32_t>{ModelStandard});
    EXPECT_FALSE(protocol.IsConnected());
}

// The pause after a removal is a wait, not a sleep: what arrives meanwhile is handled after
// it, in order, exactly as it would be behind a sleeping UI thread.
TEST_F(PresenceTest, EventsDuringTheRemovalPauseWaitForItsEnd) {
    deferPauses = true;
    source->plugged = {{"/dev/hidraw5", Standard().vendorId, Standard().productId}};
    ASSERT_TRUE(presence->DiscoverAtStartup());
    source->Unplug("/dev/hidraw5");
    presence->OnDeviceRemoved("/dev/hidraw5");
    EXPECT_FALSE(Open());
    EXPECT_TRUE(presence->IsPausing());

    source->plugged = {{"/dev/hidraw7", Pro().vendorId, Pro().productId}};
    presence->OnDeviceArrived("/dev/hidraw7", Pro().vendorId, Pro().productId);
    EXPECT_FALSE(Open()) << "an arrival waits for the pause";
    ASSERT_EQ(pending.size(), 1u);
    pending[0]();
    // The pause's own search finds the new card first; the arrival then sees it open.
    EXPECT_TRUE(Open());
    EXPECT_EQ(builder->CurrentPath(), "/dev/hidraw7");
    // One entry, not two: the search applied the model, and the arrival handled after it changed
    // nothing.
    EXPECT_EQ(applied, std::vector<int32_t>{ModelPro});
    EXPECT_FALSE(presence->IsPausing());

    // Shut down during a pause: its end does nothing.
    source->Unplug("/dev/hidraw7");
    presence->OnDeviceRemoved("/dev/hidraw7");
    ASSERT_EQ(pending.size(), 2u);
    presence->Shutdown();
    // The card is listed again before the pause ends, so a search would find it. That it stays
    // closed shows that the continuation did not search.
    source->plugged = {{"/dev/hidraw7", Pro().vendorId, Pro().productId}};
    pending[1]();
    EXPECT_FALSE(Open());
}

TEST_F(PresenceTest, ArrivalOpensAKnownCardOnlyWhileNoneIsOpen) {
    EXPECT_FALSE(presence->DiscoverAtStartup());
    presence->OnDeviceArrived("/dev/hidraw8", 0x046D, 0xC52B);  // a mouse receiver
    EXPECT_FALSE(Open());
    EXPECT_TRUE(applied.empty());

    source->plugged = {{"/dev/hidraw4", Pro().vendorId, Pro().productId}};
    presence->OnDeviceArrived("/dev/hidraw4", Pro().vendorId, Pro().productId);
    EXPECT_TRUE(Open());
    EXPECT_EQ(builder->CurrentPath(), "/dev/hidraw4");
    EXPECT_EQ(model, ModelPro);
    // model was ModelPro from the start, so this list is what shows that the arrival applied it.
    EXPECT_EQ(applied, std::vector<int32_t>{ModelPro});

    source->plugged.push_back({"/dev/hidraw6", Standard().vendorId, Standard().productId});
    presence->OnDeviceArrived("/dev/hidraw6", Standard().vendorId, Standard().productId);
    EXPECT_EQ(builder->CurrentPath(), "/dev/hidraw4");
    EXPECT_EQ(model, ModelPro);
    // Still one entry: the standard card wins when both are found in a search, but its arrival
    // does not displace an open pro card.
    EXPECT_EQ(applied.size(), 1u);
}

TEST_F(PresenceTest, ACardThatCannotBeOpenedLeavesRoomForTheNext) {
    // The last value sets opens to false, so the node is found but cannot be opened.
    source->plugged = {{"/dev/hidraw4", Pro().vendorId, Pro().productId, false}};
    presence->OnDeviceArrived("/dev/hidraw4", Pro().vendorId, Pro().productId);
    EXPECT_FALSE(Open());
    EXPECT_TRUE(builder->CurrentPath().empty());

    source->plugged.push_back({"/dev/hidraw6", Standard().vendorId, Standard().productId});
    presence->OnDeviceArrived("/dev/hidraw6", Standard().vendorId, Standard().productId);
    EXPECT_TRUE(Open());
    EXPECT_EQ(model, ModelStandard);
}

TEST_F(PresenceTest, BuilderKeepsTenPathsAndReportsTheFullCount) {
    for (int i = 0; i < 12; ++i)
        source->plugged.push_back({"/dev/hidraw" + std::to_string(i), Pro().vendorId, Pro().productId});
    EXPECT_EQ(builder->Enumerate(Pro().vendorId, Pro().productId), 12);
    EXPECT_EQ(builder->FoundCount(), 10);
    // Index 9 is the last slot; hidraw10 and hidraw11 are counted by Enumerate but not kept.
    EXPECT_EQ(builder->FoundPaths()[9], "/dev/hidraw9");
    ASSERT_TRUE(builder->OpenFirst());
    // Opening another path while one is open lets go of the first one cleanly.
    ASSERT_TRUE(builder->OpenPath("/dev/hidraw1"));
    EXPECT_EQ(builder->CurrentPath(), "/dev/hidraw1");
    EXPECT_TRUE(Open());
}

TEST_F(PresenceTest, ACardWithSeveralHidFunctionsOpensItsControlInterface) {
    // Three nodes share the same IDs: the first does not open, the second has output reports of 64
    // bytes instead of 40, and only the third fits. The search has to go on past the first two.
    source->plugged = {{"/dev/hidraw2", Standard().vendorId, Standard().productId, false},
                       {"/dev/hidraw3", Standard().vendorId, Standard().productId, true, 64},
                       {"/dev/hidraw4", Standard().vendorId, Standard().productId}};
    EXPECT_TRUE(presence->DiscoverAtStartup());
    EXPECT_TRUE(Open());
    EXPECT_EQ(builder->CurrentPath(), "/dev/hidraw4");
    EXPECT_TRUE(protocol.IsConnected());
}

// The receive loop sees the card go before the udev removal reaches the UI thread.
TEST_F(PresenceTest, ARemovalTheReceiveLoopSawFirstStillOpensTheOtherCard) {
    source->plugged = {{"/dev/hidraw3", Pro().vendorId, Pro().productId},
                       {"/dev/hidraw5", Standard().vendorId, Standard().productId}};
    ASSERT_TRUE(presence->DiscoverAtStartup());
    source->cards["/dev/hidraw5"]->Unplug();
    // The card's loss is noticed on another thread, so the test polls, for about a second at most
    // (200 times 5 ms).
    for (int i = 0; i < 200 && Open(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(Open());
    source->Unplug("/dev/hidraw5");
    // The manager is closed by now, so whether this event concerns the program's card cannot be
    // judged by asking if a card is open.
    presence->OnDeviceRemoved("/dev/hidraw5");
    EXPECT_TRUE(Open());
    EXPECT_EQ(builder->CurrentPath(), "/dev/hidraw3");
    EXPECT_EQ(applied, std::vector<int32_t>{ModelPro});
}

// No removal is reported in this test. The arrival must go by whether the card is really open, not
// by the fact that one was opened earlier.
TEST_F(PresenceTest, AnArrivalReplacesACardThatWentAwayUnnoticed) {
    source->plugged = {{"/dev/hidraw5", Standard().vendorId, Standard().productId}};
    ASSERT_TRUE(presence->DiscoverAtStartup());
    source->cards["/dev/hidraw5"]->Unplug();
    source->Unplug("/dev/hidraw5");
    for (int i = 0; i < 200 && Open(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(Open());
    source->plugged = {{"/dev/hidraw6", Standard().vendorId, Standard().productId}};
    presence->OnDeviceArrived("/dev/hidraw6", Standard().vendorId, Standard().productId);
    EXPECT_TRUE(Open());
    EXPECT_EQ(builder->CurrentPath(), "/dev/hidraw6");
}

TEST(SimulatedCardSourceTest, TheProgramCanRunAgainstASimulatedCard) {
    EXPECT_EQ(MakeSimulatedCardSource("deluxe"), nullptr);
    CParameterController protocol;
    CHidDeviceBuilder builder(MakeSimulatedCardSource("pro"));
    ASSERT_TRUE(builder.Init(&protocol));
    int32_t model = -1;
    // Only the identity hook is set. The empty ones do no harm here, as startup neither applies a
    // model nor pauses.
    CDevicePresence presence(builder, {[&](const KnownDevice& row) { model = row.model; }, {}, {}});
    ASSERT_TRUE(presence.DiscoverAtStartup());
    EXPECT_EQ(model, ModelPro);
    EXPECT_TRUE(builder.Manager()->IsOpen());
    // 200 bytes make seven chunks of 32, so k runs from 0 to 6: six full chunks hold 192 bytes and
    // the last one holds 8.
    std::vector<uint8_t> image(200, 7);
    EXPECT_TRUE(protocol.SendDownloadBegin(1, 200));
    for (uint16_t k = 0; k < 7; ++k) EXPECT_TRUE(protocol.SendDownloadData(k, image));
    presence.Shutdown();
    EXPECT_FALSE(builder.Manager()->IsOpen());
}

// The pro card has keys A and B only, so a download to key C must fail against it.
TEST(SimulatedCardSourceTest, EachModelTakesItsOwnKeys) {
    for (const char* model : {"standard", "pro"}) {
        CParameterController protocol;
        CHidDeviceBuilder builder(MakeSimulatedCardSource(model));
        ASSERT_TRUE(builder.Init(&protocol));
        CDevicePresence presence(builder, {});
        ASSERT_TRUE(presence.DiscoverAtStartup());
        EXPECT_TRUE(protocol.SendDownloadBegin(1, 64)) << model;
        EXPECT_TRUE(protocol.SendDownloadBegin(2, 64)) << model;
        // The string_view makes this a comparison of text; == on two char pointers would compare
        // addresses.
        EXPECT_EQ(protocol.SendDownloadBegin(3, 64), std::string_view(model) == "standard")
            << model;
        EXPECT_FALSE(protocol.SendDownloadBegin(4, 64)) << model;
        presence.Shutdown();
    }
}

}  // namespace
