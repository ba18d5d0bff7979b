// l10n KEY, app-name BUNDLE_ID.
#include "Command.hpp"

#include "OstrelCore/Localization/OstrelLocalization.hpp"
#include "OstrelCore/Sessions/AppNameMap.hpp"

#include <iostream>

using namespace ostrel;

namespace ostrelctl {
namespace {

// `--count` is an optional integer passed through as given; without it, `number` is empty.
int l10nCommand(Args& args)
{
    const auto locale = args.value("--locale");
    const auto number = args.integer("--count");
    const auto argument = args.value("--arg");
    const auto key = args.shift();
    if (!key || !locale)
        throw UsageError{"a KEY and --locale are required"};
    // The view points into `argument`, which lives until `format` returns.
    std::optional<std::string_view> text;
    if (argument)
        text = *argument;
    std::cout << OstrelLocalization::format(*key, *locale, number, text) << "\n";
    return 0;
}

int appNameCommand(Args& args)
{
    const auto id = args.shift();
    if (!id)
        throw UsageError{"a BUNDLE_ID is required"};
    const auto name = AppNameMap::displayName(*id);
    // An unknown id prints nothing and exits 1, so a caller can tell "no mapping" apart from a
    // name.
    if (!name)
        return 1;
    std::cout << *name << "\n";
    return 0;
}

const Registration l10n("l10n", "l10n KEY --locale L [--count N] [--arg TEXT]", l10nCommand);
const Registration appName("app-name", "app-name BUNDLE_ID", appNameCommand);

} // namespace
} // namespace ostrelctl
