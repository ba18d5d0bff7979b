// folder-name, index recent, index find-hash.
#include "Command.hpp"

#include "OstrelCore/Library/LibraryIndex.hpp"
#include "OstrelCore/Sessions/AppNameMap.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "OstrelCore/Sessions/SessionPathBuilder.hpp"

#include <iostream>

using namespace ostrel;

namespace ostrelctl {
namespace {

// Turns a missing required integer option into a usage error, so callers always get a plain
// number; any case where `args.integer` yields nothing ends up here.
std::int64_t integerOption(Args& args, const std::string& name)
{
    const auto value = args.integer(name);
    if (!value)
        throw UsageError{name + " is required"};
    return *value;
}

int folderNameCommand(Args& args)
{
    // The epoch is checked first, so a missing `--epoch` is reported before a missing `--tz` or
    // `--kind`; only `--suffix` is optional.
    const auto epoch = integerOption(args, "--epoch");
    const auto zone = args.value("--tz");
    const auto kind = args.value("--kind");
    const auto suffix = args.value("--suffix");
    if (!zone || !kind)
        throw UsageError{"--tz and --kind are required"};
    // This only warns: an unrecognised zone is still handed to the builder as typed, and a folder
    // name is printed.
    warnIfUnknownTimeZone(*zone);
    // The builder takes an optional view, so one is made only when `--suffix` was given; it points
    // into `suffix`, which outlives the call.
    std::optional<std::string_view> suffixView;
    if (suffix)
        suffixView = *suffix;
    std::cout << SessionPathBuilder::folderName(SessionDate(std::chrono::seconds(epoch)), *kind, suffixView, *zone)
              << "\n";
    return 0;
}

// The title a session row shows: the call application's name, else the kind's title.
std::string titleOf(const SessionRef& ref, const std::string& locale)
{
    // Any `SessionMetaError` while reading the folder's metadata falls through to the kind's
    // title. A damaged or unreadable session then still gets a row instead of stopping the
    // listing.
    try {
        if (const auto id = SessionMetaFile::read(ref.folder).source.appId)
            if (auto name = AppNameMap::displayName(*id))
                return *name;
    } catch (const SessionMetaError&) {
    }
    return SessionKinds::displayTitle(ref.kind, locale);
}

// Both subcommands need `--root`, and the index is rebuilt from disk on every run before it
// answers.
int indexCommand(Args& args)
{
    const auto sub = args.shift();
    const auto root = args.value("--root");
    if (!root)
        throw UsageError{"--root is required"};
    LibraryIndex index(*root);
    index.rebuild();
    if (sub == "recent") {
        const auto limit = integerOption(args, "--limit");
        // This check comes before the cast to `size_t`, where -1 would turn into a huge limit
        // instead of an error.
        if (limit < 0)
            throw UsageError{"--limit must not be negative"};
        const std::string locale = args.value("--locale").value_or("en");
        // Each row is the folder's last path component, a tab, then the title in `--locale`
        // (default "en").
        for (const auto& ref : index.recent(static_cast<std::size_t>(limit)))
            std::cout << ref.folder.filename().string() << "\t" << titleOf(ref, locale) << "\n";
        return 0;
    }
    if (sub == "find-hash") {
        const auto hash = args.shift();
        if (!hash)
            throw UsageError{"a SHA256 is required"};
        const auto found = index.lookup(*hash);
        for (const auto& ref : found)
            std::cout << ref.folder.string() << "\n";
        // Exits 1 when no session holds the hash, so scripts can test the result without parsing
        // output.
        return found.empty() ? 1 : 0;
    }
    throw UsageError{"unknown index subcommand"};
}

const Registration folderName("folder-name", "folder-name --epoch S --tz ZONE --kind KIND [--suffix TEXT]",
                              folderNameCommand);
const Registration index("index",
                         "index recent --root DIR --limit N [--locale L]   (default locale en)\nindex find-hash --root DIR SHA256",
                         indexCommand);

} // namespace
} // namespace ostrelctl
