/*
 * Checks how a volume level becomes a whole percent, first as plain arithmetic, then as read from
 * a running sound server. The read takes no arguments, so each test that uses it first starts a
 * PulseServer and sets up the sink through pactl.
 */
#include <gtest/gtest.h>

#include "audio/MasterVolume.h"
#include "support/PulseServer.h"

using testsupport::PulseServer;

namespace {

TEST(MasterVolumeLevel, ConvertsToThePercentTheDownloadScalesBy) {
    EXPECT_EQ(MasterVolumeLevelToPercent(0.0f), 0);
    EXPECT_EQ(MasterVolumeLevelToPercent(0.0099f), 0);
    EXPECT_EQ(MasterVolumeLevelToPercent(0.01f), 0);  // the float is a hair below 0.01
    EXPECT_EQ(MasterVolumeLevelToPercent(0.02f), 2);
    // Not a plain multiplication by 100: 0.5 gives 51, yet 0.76 gives 76.
    EXPECT_EQ(MasterVolumeLevelToPercent(0.5f), 51);
    EXPECT_EQ(MasterVolumeLevelToPercent(0.76f), 76);
    EXPECT_EQ(MasterVolumeLevelToPercent(1.0f), 100);
    EXPECT_EQ(MasterVolumeLevelToPercent(1.5f), 100);
}

TEST(MasterVolume, ReadsTheDefaultSinkAsSetByTheUser) {
    PulseServer server;
    ASSERT_TRUE(server.Running());
    // "25% 75%" sets the two channels apart and expects the same 51 as "50%": their average
    // counts, not the louder one.
    const struct {
        const char* set;
        int32_t percent;
    } cases[] = {{"0%", 0}, {"50%", 51}, {"76%", 76}, {"100%", 100}, {"150%", 100}, {"25% 75%", 51}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        ASSERT_EQ(server.Pactl(std::string("set-sink-volume ") + PulseServer::kSink + " " + c.set), 0);
        const MasterVolumeResult r = ReadMasterVolumePercent();
        ASSERT_TRUE(r.ok) << MasterVolumeStepName(r.failedStep);
        EXPECT_EQ(r.percent, c.percent);
    }
}

TEST(MasterVolume, NamesTheStepThatFailed) {
    PulseServer server;
    ASSERT_TRUE(server.Running());
    // The server still accepts connections without its sink, so the failure comes after
    // connecting.
    ASSERT_EQ(server.Pactl("unload-module module-null-sink"), 0);
    MasterVolumeResult r = ReadMasterVolumePercent();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failedStep, MasterVolumeStep::DefaultSink);

    // Stopped last, since the sink case needs a live server.
    server.Stop();
    r = ReadMasterVolumePercent();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failedStep, MasterVolumeStep::Connect);
    EXPECT_STREQ(MasterVolumeStepName(r.failedStep), "connect");
}

}  // namespace
