// ostrelctl models download against the test's hub, into the temporary XDG data folder.
#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelPlatform/Net/HubServer.hpp"
#include "Support/OstrelctlRun.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace ostrel;
using Json = nlohmann::json;

namespace {

// Counts whole-line occurrences: a match must be followed by a newline and must start the text or
// follow one. For "a\nxa\na\n" and "a" the match at 3 follows 'x' and is skipped, giving 2.
int countLines(const std::string& text, const std::string& line)
{
    int n = 0;
    for (size_t at = 0; (at = text.find(line + "\n", at)) != std::string::npos; at += line.size())
        if (at == 0 || text[at - 1] == '\n')
            ++n;
    return n;
}

class ModelDownloadCommand : public ::testing::Test {
protected:
    // Skips when ostrelctl is not available. Only ruNER's markers are served, one byte each and
    // listed with size 1, so the other packs' requests get no files.
    void SetUp() override
    {
        SKIP_WITHOUT_OSTRELCTL();
        env.set("OSTREL_HUB_BASE_URL", hub.base());
        const ModelSpec ner = ModelCatalog::spec(AuxModel::ruNER);
        Json listing = Json::array();
        for (const auto& marker : ner.markers) {
            listing.push_back(Json{{"type", "file"}, {"path", marker}, {"size", 1}});
            hub.file(ner.repo, marker, {"m"});
        }
        hub.listing(ner.repo, listing);
    }

    test::TempEnvironment env;
    test::HubServer hub;
};

TEST_F(ModelDownloadCommand, EveryRequestEndsOnItsOwnLine)
{
    // Two ruNER requests and one gigaam request: gigaam's failure makes the exit status 1, while
    // both ruNER requests end installed.
    const auto run = test::runOstrelctl("models download ruNER ruNER gigaam --progress");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(countLines(run.out, "ruNER installed"), 2) << run.out;
    EXPECT_EQ(countLines(run.out, "gigaam failed: the server answered HTTP 404 for vendrix/speech-ru-pack"), 1) << run.out;
    EXPECT_GE(countLines(run.out, "ruNER 1"), 2) << "each subscriber sees the final report: " << run.out;
    EXPECT_TRUE(ModelCatalog::isPresent(AuxModel::ruNER, ModelCatalog::modelsRoot()));
    // One transfer for both requests.
    int listings = 0;
    // Counts listing requests for the ruNER repository; one listing means both requests rode one
    // transfer.
    for (const auto& r : hub.requests())
        listings += r.find("entity-ru-pack/tree/main") != std::string::npos;
    EXPECT_EQ(listings, 1);

    // A second run finds the pack already present and prints only the installed line.
    const auto again = test::runOstrelctl("models download ruNER");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "ruNER installed\n");
}

// The only file stalls before any byte, so nothing ends the transfer but --cancel-after, 0.2 s in;
// the run prints the cancellation, exits 1 and leaves no pack.
TEST_F(ModelDownloadCommand, CancelAfterEndsAStalledTransfer)
{
    const ModelSpec whisper = ModelCatalog::spec(EngineKind::whisper);
    hub.listing(whisper.repo, Json::array({Json{{"type", "file"}, {"path", "big.bin"}, {"size", 4096}}}));
    hub.file(whisper.repo, "big.bin", test::HubServer::stalling(std::string(4096, 'b'), 0));
    const auto run = test::runOstrelctl("models download whisper --cancel-after 0.2");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "whisper cancelled\n");
    EXPECT_FALSE(ModelCatalog::isPresent(EngineKind::whisper, ModelCatalog::modelsRoot()));
}

} // namespace
