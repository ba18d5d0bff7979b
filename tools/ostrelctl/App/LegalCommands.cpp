// legal paths|eula|notices|check: the agreement and notices files the
// application reads, and exactly the texts it shows.
#include "Command.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Legal/EULAResource.hpp"
#include "OstrelApp/Legal/LegalResources.hpp"
#include "OstrelApp/Legal/LicenseNotices.hpp"

#include <filesystem>
#include <iostream>

using namespace ostrel;
namespace fs = std::filesystem;

namespace ostrelctl {

namespace {

// LegalOptions pairs the agreements folder with the strings for the chosen language. The folder is
// optional: with no --legal-dir it is whatever LegalResources::folder() yields, and the resource
// lookups receive it as it stands.
struct LegalOptions {
    std::optional<fs::path> folder;
    AppStrings strings;
};

std::optional<fs::path> folderOption(Args& args)
{
    // --legal-dir wins over the bundled folder. Its value is turned into a path as given and is
    // not checked for existence here.
    if (const auto dir = args.value("--legal-dir"))
        return fs::path(*dir);
    return LegalResources::folder();
}

LegalOptions read(Args& args)
{
    const auto lang = args.value("--lang");
    // Only en and ru pass. Any other value, for example "de", stops with a usage error before any
    // file is looked up.
    if (lang && *lang != "en" && *lang != "ru")
        throw UsageError{"--lang takes en or ru"};
    LegalOptions options{folderOption(args), {}};
    // Without --lang the language is chosen from the environment's languages, so the same command
    // can print different texts under different environments.
    options.strings = AppStrings::loadBundled(
        lang ? *lang : AppStrings::chooseLanguage(AppStrings::environmentLanguages()));
    // Any word left over is refused, and only the first one is named in the message.
    if (!args.positional().empty())
        throw UsageError{"unexpected argument " + args.positional().front()};
    return options;
}

// "-" marks a file that was not found, so every line of legal paths keeps three space-separated
// fields.
std::string pathText(const std::optional<fs::path>& path) { return path ? path->string() : "-"; }

const Registration paths{"legal paths", "legal paths [--lang en|ru] [--legal-dir DIR]", [](Args& args) {
    const auto o = read(args);
    const std::string eulaName = o.strings.text("about.eulaResource");
    const std::string translationName = o.strings.text("about.licensesTranslation");
    // The agreement's name comes from the about.eulaResource string of the chosen language, so en
    // and ru can name and resolve different files.
    std::cout << "eula " << eulaName << ' ' << pathText(EULAResource::url(o.folder, o.strings)) << '\n';
    std::cout << "notices " << LicenseNotices::noticesName << ' ' << pathText(LicenseNotices::noticesFile(o.folder))
              << '\n';
    // An empty translation name also prints "-", which keeps the field count the same when a
    // language has no translation.
    std::cout << "translation " << (translationName.empty() ? "-" : translationName) << ' '
              << pathText(LicenseNotices::translationFile(o.folder, o.strings)) << '\n';
    return 0;
}};

const Registration eula{"legal eula", "legal eula [--lang en|ru] [--legal-dir DIR]", [](Args& args) {
    const auto o = read(args);
    // The text is written exactly as returned, with no newline added, and the flush makes it
    // complete before the process exits.
    std::cout << EULAResource::text(o.folder, o.strings) << std::flush;
    return 0;
}};

const Registration notices{"legal notices", "legal notices [--lang en|ru] [--legal-dir DIR]", [](Args& args) {
    const auto o = read(args);
    std::cout << LicenseNotices::compose(o.folder, o.strings) << std::flush;
    return 0;
}};

// check ignores --lang and the environment. It loads both bundled languages in turn, so each one's
// agreement is tested on every run.
const Registration check{"legal check", "legal check [--legal-dir DIR]: both agreements valid UTF-8, notices present",
                         [](Args& args) {
    const auto folder = folderOption(args);
    int failures = 0;
    for (const char* lang : {"en", "ru"}) {
        const auto strings = AppStrings::loadBundled(lang);
        const auto file = EULAResource::url(folder, strings);
        // A file that exists but fails readUTF8 is reported and counted exactly like a missing
        // one.
        if (!file || !LegalResources::readUTF8(*file)) {
            std::cout << "eula " << lang << ": missing or not valid UTF-8 ("
                      << strings.text("about.eulaResource") << ".txt)\n";
            ++failures;
        }
    }
    if (!LicenseNotices::noticesFile(folder)) {
        std::cout << "notices: " << LicenseNotices::noticesName << ".txt missing\n";
        ++failures;
    }
    // Any failure gives exit status 1. For example, a missing ru agreement plus missing notices
    // prints two lines and exits 1.
    return failures == 0 ? 0 : 1;
}};

} // namespace
} // namespace ostrelctl
