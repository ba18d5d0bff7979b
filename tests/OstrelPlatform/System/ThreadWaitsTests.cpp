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

} // namespace
} // namespace ostrel
