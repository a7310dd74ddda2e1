// The loudness cache's file and the matching switch: entries come back as saved (paths with
// tabs, silence), damaged lines and files are passed over, and the switch is on unless the
// file says off.

#include "settings/LoudnessCache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "support/TempDir.h"

namespace {

TEST(LoudnessCacheTest, EntriesComeBackAndDamageIsPassedOver) {
    testsupport::TempDir dir;
    LoudnessCache cache;
    cache.Put("/home/u/a b\tc.mp3", {1234, 1700000000123456789, -23.25, -3.5});
    cache.Put("/home/u/silent.wav", {44, -5, -HUGE_VAL, -HUGE_VAL});
    ASSERT_TRUE(cache.Save(dir.Path()));
    const LoudnessCache back = LoudnessCache::Load(dir.Path());
    EXPECT_EQ(back.Entries(), cache.Entries());

    // A damaged line costs that entry only; a file of another kind costs all.
    {
        std::ofstream out(dir / LoudnessCache::kFileName, std::ios::app);
        out << "12\tx\t-1\t-1\t/bad/time\n" << "12\t5\t-1\n" << "12\t5\tnan\t-1\t/bad/lufs\n" << "\n";
    }
    EXPECT_EQ(LoudnessCache::Load(dir.Path()).Entries(), cache.Entries());
    std::ofstream(dir / LoudnessCache::kFileName, std::ios::trunc) << "12\t5\t-1\t-1\t/no/header\n";
    EXPECT_TRUE(LoudnessCache::Load(dir.Path()).Entries().empty());
    EXPECT_TRUE(LoudnessCache::Load(dir / "missing").Entries().empty());
}

TEST(LoudnessCacheTest, MatchingIsOnUnlessChosenOff) {
    testsupport::TempDir dir;
    EXPECT_TRUE(loudnesschoice::Load(dir.Path()));
    ASSERT_TRUE(loudnesschoice::Save(dir.Path(), false));
    EXPECT_FALSE(loudnesschoice::Load(dir.Path()));
    std::ofstream(dir / loudnesschoice::kFileName, std::ios::trunc) << "match=maybe\n";
    EXPECT_TRUE(loudnesschoice::Load(dir.Path()));
}

}  // namespace
