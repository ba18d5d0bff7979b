// about: the About tab's version line and credit line as JSON, from the
// build and the app tables, or from the values given.
#include "Command.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Settings/AboutModel.hpp"

#include <iostream>

#include <nlohmann/json.hpp>

using namespace ostrel;

namespace ostrelctl {

namespace {

// Rejects positional words and the pair --version/--no-version, starts from BuildInfo::current()
// with the given version and build laid over it, and asks versionLine and builtOnLine for the two
// lines; format and author fall back to the bundled texts only when their option is absent.
int aboutCommand(Args& args)
{
    const auto version = args.value("--version");
    const bool noVersion = args.flag("--no-version");
    const auto build = args.value("--build");
    const auto format = args.value("--built-on");
    const auto author = args.value("--author");
    if (!args.positional().empty())
        throw UsageError{"unexpected " + args.positional().front()};
    if (version && noVersion)
        throw UsageError{"--version and --no-version exclude each other"};
    // Strings come from the environment's language choice; they feed versionLine and supply the
    // default built-on format and author.
    const AppStrings strings = AppStrings::loadBundled(AppStrings::chooseLanguage(AppStrings::environmentLanguages()));

    BuildInfo info = BuildInfo::current();
    if (version)
        info.version = *version;
    // Clearing the version lets versionLine produce its no-version form; the earlier check means
    // this and the line above never both run.
    if (noVersion)
        info.version.reset();
    if (build)
        info.build = *build;
    const VersionLine line = versionLine(info, strings);
    const LinkedText credit = builtOnLine(format ? *format : strings.text("about.builtOn"),
                                          author ? *author : strings.text("about.modelAuthor"));

    // Starting from an explicit array makes "links" print as [] when the credit has no links; a
    // default-constructed json would stay null.
    nlohmann::ordered_json links = nlohmann::ordered_json::array();
    for (const auto& link : credit.links)
        links.push_back({{"start", link.start}, {"length", link.length}, {"url", link.url}});
    const nlohmann::ordered_json out = {
        {"versionLine", {{"key", line.key}, {"args", line.args}}},
        {"builtOn", {{"text", credit.text}, {"links", links}}},
    };
    // Indent of two spaces, non-ASCII kept as UTF-8, and invalid UTF-8 replaced by U+FFFD instead
    // of making dump throw.
    std::cout << out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    return 0;
}

const Registration about{"about",
                         "about [--version V | --no-version] [--build B] [--built-on FORMAT] [--author TEXT]\n"
                         "                  the About tab's version line (key, args) and credit line (text, links)",
                         aboutCommand};

} // namespace

} // namespace ostrelctl
