/*
 * Runs the ostrelctl command-line tool, when it is present, over onboarding subcommands and
 * compares its exact standard output and exit status. The footer listing, the initial values drawn
 * from fresh defaults, and the end-of-EULA check are each pinned to fixed outputs.
 */
#include "Support/OstrelctlRun.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace ostrel {
namespace {

TEST(OnboardingCommands, Footer)
{
    SKIP_WITHOUT_OSTRELCTL();
    // Without --consent the listing begins at eula even though model was asked for;
    // --reached-bottom enables eula's accept button.
    const auto r = test::runOstrelctl("onboarding footer --initial model --reached-bottom");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "eula back=no counter=2/7 primary=onboarding.eula.accept enabled=yes\n"
              "permissions back=yes counter=3/7 primary=onboarding.footer.continue enabled=no\n"
              "model back=yes counter=4/7 primary=onboarding.footer.continue enabled=yes\n"
              "autoLaunch back=yes counter=5/7 primary=onboarding.footer.continue enabled=yes\n"
              "library back=yes counter=6/7 primary=onboarding.footer.continue enabled=yes\n"
              "done back=yes counter=7/7 primary=onboarding.footer.finish enabled=yes\n");
    // With --consent the listing begins at library as asked, and the first listed step has no back
    // button.
    const auto consent = test::runOstrelctl("onboarding footer --initial library --consent");
    EXPECT_EQ(consent.out,
              "library back=no counter=6/7 primary=onboarding.footer.continue enabled=yes\n"
              "done back=yes counter=7/7 primary=onboarding.footer.finish enabled=yes\n");
    // An unknown step name exits with status 2.
    EXPECT_EQ(test::runOstrelctl("onboarding footer --initial nowhere").status, 2);
}

TEST(OnboardingCommands, InitialFromTheRealDefaults)
{
    SKIP_WITHOUT_OSTRELCTL();
    test::TempEnvironment env;
    // In a fresh environment the requested library step falls back to eula, and a Russian
    // preferred language selects gigaam only.
    const auto r = test::runOstrelctl("onboarding initial --step library --preferred-language ru-RU");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"initialStep\":\"eula\",\"selectGigaam\":true,\"selectWhisper\":false,\"libraryChoice\":null}\n");
    const auto w = test::runOstrelctl("onboarding initial --step welcome --engine whisper --preferred-language ru");
    EXPECT_EQ(w.out, "{\"initialStep\":\"welcome\",\"selectGigaam\":false,\"selectWhisper\":true,\"libraryChoice\":null}\n");
}

TEST(OnboardingCommands, EulaAtEnd)
{
    SKIP_WITHOUT_OSTRELCTL();
    // The boundary between yes and no sits exactly between 975 and 976 for these first two
    // arguments.
    EXPECT_EQ(test::runOstrelctl("onboarding eula-at-end 1000 300 976").out, "yes\n");
    EXPECT_EQ(test::runOstrelctl("onboarding eula-at-end 1000 300 975").out, "no\n");
    EXPECT_EQ(test::runOstrelctl("onboarding eula-at-end 200 300 300").out, "no\n");
    // Too few arguments exit with status 2.
    EXPECT_EQ(test::runOstrelctl("onboarding eula-at-end 1 2").status, 2);
}

} // namespace
} // namespace ostrel
