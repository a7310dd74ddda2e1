/*
 * Tests the udev watch in two steps: how the fields of an event turn into arrival and removal
 * callbacks, using hand-made events, and whether the watch starts and stops beside a Qt
 * application object.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <string>
#include <vector>

#include "HidDevice/CDevicePresence.h"
#include "HidDevice/CHidDeviceBuilder.h"
#include "HidDevice/Presence/CHidPresenceWatch.h"
#include "HidDevice/Protocol/CParameterController.h"

namespace {

TEST(PresenceWatchTest, UdevEventsReachThePresenceLogic) {
    std::vector<std::string> seen;
    CHidPresenceWatch watch(
        [&](const std::string& path, uint16_t vid, uint16_t pid) {
            seen.push_back("add " + path + " " + std::to_string(vid) + ":" + std::to_string(pid));
        },
        [&](const std::string& path) { seen.push_back("remove " + path); });
    watch.Dispatch("add", "/dev/hidraw2", "0003:00001A2C:00006004");
    watch.Dispatch("add", "/dev/hidraw3", nullptr);     // no HID parent
    watch.Dispatch("add", "/dev/hidraw4", "garbage");   // unreadable ids
    watch.Dispatch("change", "/dev/hidraw2", "0003:00001A2C:00006004");
    watch.Dispatch("remove", "/dev/hidraw2", nullptr);  // gone: only the node is known
    watch.Dispatch("remove", nullptr, nullptr);
    // The IDs are recorded in decimal: 0x1A2C is 6700 and 0x6004 is 24580. The other four events
    // must call nothing.
    EXPECT_EQ(seen, (std::vector<std::string>{"add /dev/hidraw2 6700:24580", "remove /dev/hidraw2"}));
}

TEST(PresenceWatchTest, StartsOnTheEventLoopThreadAndStops) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    // Qt refers to argc and argv for as long as the application object lives, so they are declared
    // before it.
    QCoreApplication app(argc, argv);
    CParameterController protocol;
    CHidDeviceBuilder builder;
    ASSERT_TRUE(builder.Init(&protocol));
    CDevicePresence presence(builder, {});
    auto watch = CHidPresenceWatch::For(presence);
    // A machine without udev's netlink socket (some containers) cannot watch; that is reported.
    if (watch->Start()) {
        EXPECT_TRUE(watch->IsWatching());
        EXPECT_TRUE(watch->Start());  // restarting replaces the old monitor
    }
    // Stop also runs when Start has failed, so it must accept a watch that is not running.
    watch->Stop();
    EXPECT_FALSE(watch->IsWatching());
}

}  // namespace
