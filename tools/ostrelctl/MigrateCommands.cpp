// migrate OLD NEW.
#include "Command.hpp"

#include "OstrelCore/Library/LibraryMigrator.hpp"

#include <nlohmann/json.hpp>

#include <iostream>

using namespace ostrel;

namespace ostrelctl {
namespace {

int migrateCommand(Args& args)
{
    const auto from = args.shift();
    const auto to = args.shift();
    if (!from || !to)
        throw UsageError{"OLD and NEW are required"};
    // The report's `moved` and `failed` lists are printed as one JSON line.
    const auto report = LibraryMigrator::migrate(*from, *to);
    // `dump(-1, ' ', false, replace)` gives compact output without ASCII escaping. Invalid UTF-8
    // in a path is replaced with U+FFFD instead of throwing.
    std::cout << nlohmann::ordered_json{{"moved", report.moved}, {"failed", report.failed}}.dump(-1, ' ', false,
                                                                                         nlohmann::ordered_json::error_handler_t::replace)
              << "\n";
    // Exits 0 even when `failed` is non-empty; callers must read the JSON to see failures.
    return 0;
}

const Registration migrate("migrate", "migrate OLD NEW", migrateCommand);

} // namespace
} // namespace ostrelctl
