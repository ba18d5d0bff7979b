#include "OstrelPlatform/System/ThreadWaits.hpp"

#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {
namespace {

// The test programs run with the waits the service sets for itself: the
// speed and CPU cost tests see are the service's.
TEST(ThreadWaits, TestsRunWithTheServicesWaits)
{
    ASSERT_FALSE(ThreadWaits::settings().empty());
    for (const auto& [name, value] : ThreadWaits::settings()) {
        const char* set = std::getenv(name.c_str());
        EXPECT_EQ(set ? std::string(set) : std::string("(unset)"), value) << name;
    }
}

// The user's choice of how OpenMP waits is kept; without one the settings
// are set for the programs this one starts.
TEST(ThreadWaits, TheUsersChoiceStands)
{
    const auto saved = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    const auto policy = saved("OMP_WAIT_POLICY");
    const auto spin = saved("GOMP_SPINCOUNT");
    const auto restore = [&] {
        for (const auto& [name, value] : {std::pair{"OMP_WAIT_POLICY", policy}, {"GOMP_SPINCOUNT", spin}})
            value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    };
    struct Case {
        const char* policy;
        const char* spin;
        bool set;
    };
    const Case cases[] = {{nullptr, nullptr, true}, {"ACTIVE", nullptr, false}, {nullptr, "5", false}};
    for (const auto& c : cases) {
        c.policy ? ::setenv("OMP_WAIT_POLICY", c.policy, 1) : ::unsetenv("OMP_WAIT_POLICY");
        c.spin ? ::setenv("GOMP_SPINCOUNT", c.spin, 1) : ::unsetenv("GOMP_SPINCOUNT");
        EXPECT_EQ(ThreadWaits::setForChildren(), c.set) << (c.policy ? c.policy : "-") << (c.spin ? c.spin : "-");
        if (c.set)
            for (const auto& [name, value] : ThreadWaits::settings())
                EXPECT_STREQ(std::getenv(name.c_str()), value.c_str());
        else
            EXPECT_STREQ(std::getenv("GOMP_SPINCOUNT"), c.spin);
    }
    restore();
}

// The environment made for a program that a multi-threaded one starts gets
// the settings unless the user chose the wait there; the starter's own
// environment stays as it was.
TEST(ThreadWaits, AChildsEnvironmentGetsTheSettingsUnlessTheUserChose)
{
    std::vector<std::string> withSettings;
    for (const auto& [name, value] : ThreadWaits::settings())
        withSettings.push_back(name + "=" + value);
    const auto plus = [](std::vector<std::string> base, const std::vector<std::string>& more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };
    struct Case {
        std::vector<std::string> base;
        std::vector<std::string> made;
    };
    const Case cases[] = {
        {{}, withSettings},
        {{"HOME=/home/u", "LANG=ru_RU.UTF-8"}, plus({"HOME=/home/u", "LANG=ru_RU.UTF-8"}, withSettings)},
        {{"HOME=/home/u", "OMP_WAIT_POLICY=ACTIVE"}, {"HOME=/home/u", "OMP_WAIT_POLICY=ACTIVE"}},
        {{"GOMP_SPINCOUNT=5"}, {"GOMP_SPINCOUNT=5"}},
        {{"OMP_WAIT_POLICY="}, {"OMP_WAIT_POLICY="}},
        // Names that only begin like a choice are none.
        {{"GOMP_SPINCOUNTS=1", "XOMP_WAIT_POLICY=ACTIVE"},
         plus({"GOMP_SPINCOUNTS=1", "XOMP_WAIT_POLICY=ACTIVE"}, withSettings)},
    };
    const char* before = std::getenv("GOMP_SPINCOUNT");
    const std::string own = before ? before : "(unset)";
    for (const auto& c : cases) {
        std::vector<const char*> base;
        for (const auto& entry : c.base)
            base.push_back(entry.c_str());
        base.push_back(nullptr);
        EXPECT_EQ(ThreadWaits::environmentForChildren(base.data()), c.made) << ::testing::PrintToString(c.base);
    }
    const char* after = std::getenv("GOMP_SPINCOUNT");
    EXPECT_EQ(after ? std::string(after) : std::string("(unset)"), own);
}

} // namespace
} // namespace ostrel
