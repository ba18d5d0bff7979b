// The rule for an installed pack: only a new GigaAM pack is prewarmed, once,
// by its engine name; a failed prewarm leaves a log line.
#include "OstrelApp/ModelDownloads/InstalledPackPrewarm.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

using namespace ostrel;

namespace {

// A pack and the engine names the rule is expected to ask to prewarm.
struct Case {
    ModelPack pack;
    std::vector<std::string> prewarmed;
};

TEST(InstalledPackPrewarm, OnlyANewGigaamPackIsPrewarmed)
{
    const std::vector<Case> cases = {
        {EngineKind::gigaam, {"gigaam"}},
        {EngineKind::whisper, {}},
        {AuxModel::ruNER, {}},
    };
    // Only gigaam asks, and asks by its engine name; whisper and the auxiliary model ask nothing.
    for (const auto& [pack, expected] : cases) {
        SCOPED_TRACE(std::string(ModelPacks::rawValue(pack)));
        std::vector<std::string> asked;
        // The prewarm callback takes an engine name and a reply; this one ignores the reply.
        const InstalledPackPrewarm rule([&](const std::string& engine, auto) { asked.push_back(engine); });
        rule(pack);
        EXPECT_EQ(asked, expected);
    }
}

TEST(InstalledPackPrewarm, AFailedPrewarmIsLogged)
{
    std::vector<std::string> lines;
    const int token = OstrelLog::shared().addObserver([&](std::string_view line) { lines.emplace_back(line); });
    // Replies with an exception, playing a prewarm that failed in the service.
    const InstalledPackPrewarm rule([](const std::string&, std::function<void(std::exception_ptr)> reply) {
        reply(std::make_exception_ptr(std::runtime_error("service gone")));
    });
    rule(EngineKind::gigaam);
    // Removed before the search, so no later log line reaches `lines` after it goes out of scope.
    OstrelLog::shared().removeObserver(token);
    // The line must carry both the rule's own phrase and the failure's text.
    const auto failed = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("prewarm after installation failed") != std::string::npos &&
               line.find("service gone") != std::string::npos;
    });
    EXPECT_NE(failed, lines.end());
}

} // namespace
