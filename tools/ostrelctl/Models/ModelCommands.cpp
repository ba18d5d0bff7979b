// models present|size, download REPO DEST, sha256 FILE.
#include "Command.hpp"

#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelPlatform/Hashing/Sha256.hpp"
#include "OstrelPlatform/Net/HuggingFaceModelDownloader.hpp"

#include <cstdio>
#include <iostream>

using namespace ostrel;

namespace ostrelctl {
namespace {

int modelsCommand(Args& args)
{
    const auto sub = args.shift();
    // Only `present` and `size` are accepted here; anything else stops before the name is read.
    if (sub != "present" && sub != "size")
        throw UsageError{"unknown models subcommand"};
    const auto name = args.shift();
    if (!name)
        throw UsageError{"name an engine (whisper, gigaam) or ruNER"};
    const auto root = ModelCatalog::modelsRoot();
    std::vector<std::string> missing;
    std::optional<int64_t> bytes;
    // The name is tried as an engine kind first, then as an auxiliary model. A name both accepted
    // would be treated as an engine.
    if (const auto engine = EngineKinds::fromRawValue(*name)) {
        missing = ModelCatalog::missingMarkers(*engine, root);
        bytes = ModelCatalog::onDiskBytes(*engine, root);
    } else if (const auto aux = AuxModels::fromRawValue(*name)) {
        missing = ModelCatalog::missingMarkers(*aux, root);
        bytes = ModelCatalog::onDiskBytes(*aux, root);
    } else {
        throw UsageError{"unknown pack '" + *name + "': whisper, gigaam or ruNER"};
    }
    // "present" and exit 0 only when no marker is missing. Otherwise each missing marker is listed
    // on one line and the exit code is 1.
    if (sub == "present") {
        if (missing.empty()) {
            std::cout << "present\n";
            return 0;
        }
        std::cout << "missing:";
        for (const auto& marker : missing)
            std::cout << " " << marker;
        std::cout << "\n";
        return 1;
    }
    // `size` prints "none" and exits 1 when `onDiskBytes` yields nothing.
    if (!bytes) {
        std::cout << "none\n";
        return 1;
    }
    std::cout << *bytes << "\n";
    return 0;
}

int downloadCommand(Args& args)
{
    const auto repo = args.shift();
    const auto dest = args.shift();
    if (!repo || !dest)
        throw UsageError{"REPO and DEST are required"};
    HuggingFaceModelDownloader downloader;
    // Starting at -1 makes the first callback print even at 0%, and marks that a progress line
    // exists.
    int lastPercent = -1;
    downloader.downloadModel(*repo, *dest, [&](double fraction) {
        // Truncation prints whole percents, for example 0.456 becomes 45. A line is written only
        // when that number changes, and `\r` overwrites it in place.
        const int percent = int(fraction * 100);
        if (percent != lastPercent) {
            lastPercent = percent;
            std::fprintf(stderr, "\r%3d%%", percent);
        }
    });
    // Ends the progress line with a newline, but only if one was started.
    if (lastPercent >= 0)
        std::fprintf(stderr, "\n");
    return 0;
}

int sha256Command(Args& args)
{
    const auto file = args.shift();
    if (!file)
        throw UsageError{"a FILE is required"};
    const auto hash = Sha256::ofFile(*file);
    // Exits 1 with a message when the file cannot be hashed.
    if (!hash) {
        std::cerr << "ostrelctl: cannot read " << *file << "\n";
        return 1;
    }
    std::cout << *hash << "\n";
    return 0;
}

const Registration models("models", "models present whisper|gigaam|ruNER\nmodels size whisper|gigaam|ruNER", modelsCommand);
const Registration download("download", "download REPO DEST   (OSTREL_HUB_BASE_URL overrides the hub)", downloadCommand);
const Registration sha256("sha256", "sha256 FILE", sha256Command);

} // namespace
} // namespace ostrelctl
