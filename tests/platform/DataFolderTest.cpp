/*
 * Checks where the data folder is placed and that resolving it also creates it. Each test points
 * the environment at a temporary folder through ScopedEnv, which undoes the change when the test
 * ends.
 */
#include "platform/DataFolder.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/TempDir.h"

namespace {

// A null value unsets the variable for the scope. Only the name's pointer is kept, so it must
// outlive the object; string literals do.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(DataFolder, UsesXdgDataHome) {
    testsupport::TempDir dir;
    ScopedEnv xdg("XDG_DATA_HOME", dir.Path().c_str());
    EXPECT_EQ(platform::ResolveDataFolder(), dir.Path() / "KorvaneRuvo");
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "KorvaneRuvo"));
    EXPECT_EQ(platform::ResolveDataFolder(), dir.Path() / "KorvaneRuvo") << "an existing folder is fine";
}

TEST(DataFolder, FallsBackToHomeAndCreatesTheMissingBase) {
    testsupport::TempDir dir;
    ScopedEnv xdg("XDG_DATA_HOME", "relative/ignored");
    ScopedEnv home("HOME", dir.Path().c_str());
    const auto folder = platform::ResolveDataFolder();
    EXPECT_EQ(folder, dir.Path() / ".local/share/KorvaneRuvo");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    struct stat st{};
    ASSERT_EQ(::stat((dir.Path() / ".local/share").c_str(), &st), 0);
    // A folder made with mode 0777 under the common umask 022 would show 0755 and fail here.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
