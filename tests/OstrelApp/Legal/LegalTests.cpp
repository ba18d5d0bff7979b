/*
 * Tests how the about texts are found in a legal folder: the agreement file named by a string key,
 * read afresh on each call and replaced by a fallback string when it is missing, unreadable, not
 * valid UTF-8, or named outside the folder, and the notices composed from an optional translation,
 * a header and the original. Further tests check the bundled folder, the command-line tool's legal
 * commands and their exit codes, and that the notices name the Debian source package of every
 * shared library the built binaries need, found through readelf and dpkg-query.
 */
#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Legal/EULAResource.hpp"
#include "OstrelApp/Legal/LegalResources.hpp"
#include "OstrelApp/Legal/LicenseNotices.hpp"
#include "Support/OstrelctlRun.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <array>
#include <cstdio>
#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& file, const std::string& bytes)
{
    // Truncating lets a test rewrite a file in place, and binary mode writes bytes such as a lone
    // UTF-8 lead byte unchanged.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Tables with the keys the legal texts use; translation given or absent.
AppStrings strings(std::optional<std::string> translation, std::string eula = "EULA")
{
    // The eula key gives the file's stem, so the default "EULA" means EULA.txt. With no
    // translation, the key is left out of the table altogether, which the notices tests treat
    // differently from an empty text.
    std::string json = "{\"about.eulaResource\": \"" + eula + "\", \"about.eula.fallback\": \"FALLBACK\","
                       "\"about.licenses.fallback\": \"NO NOTICES\", \"about.licenses.originalHeader\": \"ORIGINAL\"";
    if (translation)
        json += ", \"about.licensesTranslation\": \"" + *translation + "\"";
    json += "}";
    return AppStrings(StringTable::parse(json), StringTable::parse(json), "en");
}

struct LegalFolder : ::testing::Test {
    test::TempDir dir;
    fs::path legal() const { return dir.path(); }
};

TEST_F(LegalFolder, AgreementReadOrFallback)
{
    const auto s = strings("");
    // With no EULA.txt in the folder there is no path, and the text falls back.
    EXPECT_FALSE(EULAResource::url(legal(), s));
    EXPECT_EQ(EULAResource::text(legal(), s), "FALLBACK"); // missing
    EXPECT_EQ(EULAResource::text(std::nullopt, s), "FALLBACK"); // no bundle

    write(dir / "EULA.txt", "Agreement \xC3\xA9 text\n");
    // The path is the folder joined with the key's text plus ".txt".
    EXPECT_EQ(EULAResource::url(legal(), s), legal() / "EULA.txt");
    EXPECT_EQ(EULAResource::text(legal(), s), "Agreement \xC3\xA9 text\n");

    write(dir / "EULA.txt", "Changed text");
    EXPECT_EQ(EULAResource::text(legal(), s), "Changed text"); // read afresh

    write(dir / "EULA.txt", "Ends in a lone lead byte \xC3");
    // The path only needs the file to exist, while the text also has to be valid UTF-8, so here a
    // path is given and the text still falls back.
    EXPECT_TRUE(EULAResource::url(legal(), s));
    EXPECT_EQ(EULAResource::text(legal(), s), "FALLBACK"); // invalid UTF-8

}

TEST_F(LegalFolder, UnreadableAgreementGivesTheFallback)
{
    const auto s = strings("");
    write(dir / "EULA.txt", "ok");
    ::chmod((dir / "EULA.txt").c_str(), 0);
    // With mode 0 the file should be unreadable; if it can still be opened, as when run with
    // rights that read any file, the test cannot show the fallback and skips.
    if (std::ifstream(dir / "EULA.txt").good())
        GTEST_SKIP() << "running with rights that read any file";
    EXPECT_EQ(EULAResource::text(legal(), s), "FALLBACK"); // unreadable
}

TEST_F(LegalFolder, AgreementNameNeverLeavesTheFolder)
{
    write(dir / "EULA.txt", "inside");
    fs::create_directories(dir / "sub");
    write(dir / "sub" / "x.txt", "below");
    // An empty name, a name going up a level, a name with a subfolder, or ".." all fall back, even
    // where a matching file exists, as sub/x.txt does.
    for (const char* name : {"", "../EULA", "sub/x", ".."})
        EXPECT_EQ(EULAResource::text(legal(), strings("", name)), "FALLBACK") << name;
    // A directory that carries the .txt name is not taken as the agreement.
    fs::create_directories(dir / "EULA2.txt");
    EXPECT_EQ(EULAResource::text(legal(), strings("", "EULA2")), "FALLBACK"); // a folder
}

TEST_F(LegalFolder, NoticesComposition)
{
    // Without ThirdPartyNotices.txt, the fallback is given whatever the translation.
    EXPECT_EQ(LicenseNotices::compose(legal(), strings("T")), "NO NOTICES");
    write(dir / "T.txt", "translated"); // a translation alone is not looked at
    EXPECT_EQ(LicenseNotices::compose(legal(), strings("T")), "NO NOTICES");

    write(dir / "ThirdPartyNotices.txt", "notices");
    EXPECT_EQ(LicenseNotices::compose(legal(), strings("")), "notices");            // empty key text
    EXPECT_EQ(LicenseNotices::compose(legal(), strings(std::nullopt)), "notices");  // no entry: the key names no file
    EXPECT_EQ(LicenseNotices::compose(legal(), strings("Missing")), "notices");     // names a missing file
    // The composition runs: translation, a blank line, the header, a blank line, then the
    // original.
    EXPECT_EQ(LicenseNotices::compose(legal(), strings("T")), "translated\n\nORIGINAL\n\nnotices");

    write(dir / "T.txt", "bad \xC3");
    // An invalid translation is dropped, and the original alone is given.
    EXPECT_EQ(LicenseNotices::compose(legal(), strings("T")), "notices"); // unreadable translation
    write(dir / "about.licensesTranslation.txt", "by key");
    // With no entry, the key's own name serves as the stem, so about.licensesTranslation.txt is
    // found once it exists.
    EXPECT_EQ(LicenseNotices::compose(legal(), strings(std::nullopt)), "by key\n\nORIGINAL\n\nnotices");
    write(dir / "ThirdPartyNotices.txt", "\xC3");
    // An original that is not valid UTF-8 gives the fallback, even though the translation is
    // valid.
    EXPECT_EQ(LicenseNotices::compose(legal(), strings("T")), "NO NOTICES");
}

// The bundled files: both agreements name the version the consent record keeps.
TEST(LegalBundle, AgreementsNameTheCurrentVersion)
{
    for (const char* lang : {"en", "ru"}) {
        const auto s = AppStrings::loadBundled(lang);
        const auto text = EULAResource::text(LegalResources::folder(), s);
        // Differing from the fallback string shows that the bundled agreement was found and read
        // for each language.
        EXPECT_NE(text, s.text("about.eula.fallback")) << lang;
        EXPECT_NE(text.find("2026-06-09"), std::string::npos) << lang;
    }
}

TEST(LegalCommands, CheckPathsAndTexts)
{
    // Skips when the command-line tool is not built.
    SKIP_WITHOUT_OSTRELCTL();
    auto check = test::runOstrelctl("legal check");
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    const auto paths = test::runOstrelctl("legal paths --lang ru");
    ASSERT_EQ(paths.status, 0) << paths.err;
    // Each paths line reads kind, stem, then path; for English the missing translation prints "-"
    // for both stem and path.
    EXPECT_NE(paths.out.find("eula EULA-ru /"), std::string::npos) << paths.out;
    EXPECT_NE(paths.out.find("translation ThirdPartyNotices-ru /"), std::string::npos) << paths.out;
    const auto en = test::runOstrelctl("legal paths --lang en");
    EXPECT_NE(en.out.find("translation - -\n"), std::string::npos) << en.out;

    test::TempDir empty;
    const auto broken = test::runOstrelctl("legal check --legal-dir " + empty.path().string());
    // An empty folder fails the check with status 1.
    EXPECT_EQ(broken.status, 1);
    write(empty / "EULA.txt", "a");
    write(empty / "EULA-ru.txt", "\xC3");
    write(empty / "ThirdPartyNotices.txt", "n");
    // The check demands valid UTF-8 in every language's agreement: an invalid EULA-ru.txt fails
    // it, and a valid one passes.
    EXPECT_EQ(test::runOstrelctl("legal check --legal-dir " + empty.path().string()).status, 1);
    write(empty / "EULA-ru.txt", "b");
    EXPECT_EQ(test::runOstrelctl("legal check --legal-dir " + empty.path().string()).status, 0);
    const auto eula = test::runOstrelctl("legal eula --lang en --legal-dir " + empty.path().string());
    // The eula command prints the file exactly as stored, with no newline added.
    EXPECT_EQ(eula.out, "a");
    const auto notices = test::runOstrelctl("legal notices --lang en --legal-dir " + empty.path().string());
    EXPECT_EQ(notices.out, "n");
}

std::string run(const std::string& command)
{
    std::string out;
    // pclose as the deleter closes the pipe on every return; if popen fails, the result is an
    // empty string.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return out;
    std::array<char, 4096> buffer{};
    // The loop ends when fread returns 0, at end of input or on error.
    while (const size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get()))
        out.append(buffer.data(), n);
    return out;
}

// Of each library file name, the Debian source package that installs it, in
// two queries of the package database for them all (one each took a minute
// on a busy machine); none for a file no installed package holds.
std::map<std::string, std::string> sourcePackages(const std::set<std::string>& libraries)
{
    std::string search = "dpkg-query -S";
    for (const auto& lib : libraries)
        search += " '*/" + lib + "'";
    // "package[:arch][, package...]: /path/lib" lines; the first for a name wins.
    std::map<std::string, std::string> binaryPackage;
    std::istringstream found(run(search + " 2>/dev/null"));
    for (std::string line; std::getline(found, line);) {
        // E.g. "libx1:amd64: /usr/lib/libx.so.1" gives the name libx.so.1 and the package libx1,
        // cut at the first ':' or ','; lines without ": /" are skipped.
        const auto colon = line.find(": /");
        if (colon == std::string::npos)
            continue;
        const std::string name = fs::path(line.substr(colon + 2)).filename().string();
        const std::string package = line.substr(0, std::min(line.find_first_of(":,"), colon));
        // Only names that were asked for are kept, and emplace keeps the first line for a name.
        if (libraries.count(name))
            binaryPackage.emplace(name, package);
    }
    std::set<std::string> packages;
    for (const auto& [lib, package] : binaryPackage)
        packages.insert(package);
    std::map<std::string, std::string> sourceOf; // binary package -> source package
    if (!packages.empty()) {
        // ${source:Package} gives the source package of each binary package, which is the binary's
        // own name when it has no separate source.
        std::string query = "dpkg-query -W -f='${Package} ${source:Package}\\n'";
        for (const auto& package : packages)
            query += " '" + package + "'";
        std::istringstream listed(run(query + " 2>/dev/null"));
        // The output is read as whitespace-separated pairs of binary package and source package.
        for (std::string package, source; listed >> package >> source;)
            sourceOf[package] = source;
    }
    std::map<std::string, std::string> result;
    // A library whose package got no source line gets no entry, and the test then treats it as
    // built locally.
    for (const auto& [lib, package] : binaryPackage)
        if (sourceOf.count(package))
            result[lib] = sourceOf[package];
    return result;
}

// Every library the two programs and the service's engine module ask the
// loader for (glibc and the compiler's runtime aside) comes from a Debian
// source package the notices name.
TEST(LegalBundle, NoticesNameTheSourcePackageOfEveryNeededLibrary)
{
    const fs::path buildDir = OSTREL_BUILD_DIR;
    // The sanitizer builds make neither program; the plain build always has both (DEPENDS).
    if (!fs::exists(buildDir / "src/OstrelApp/Ostrel") || !fs::exists(buildDir / "tools/ostrelctl/OstrelService"))
        GTEST_SKIP() << "the programs are not built here";
    ASSERT_TRUE(LegalResources::folder());
    const auto notices = *LegalResources::folder() / "ThirdPartyNotices.txt";
    std::ifstream in(notices);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The C library and the compiler runtime sources are exempt from being named.
    const std::set<std::string> exempt = {"glibc", "gcc-12", "gcc-13", "gcc-14"};
    std::map<std::string, std::string> neededBy; // library -> the first binary that asks for it
    for (const char* binary :
         {"src/OstrelApp/Ostrel", "tools/ostrelctl/OstrelService", "tools/ostrelctl/libOstrelEngineRuntime.so"}) {
        const fs::path file = buildDir / binary;
        ASSERT_TRUE(fs::exists(file)) << file;
        // readelf -d prints the dynamic section; sed keeps the bracketed name on NEEDED lines,
        // e.g. "(NEEDED) Shared library: [libm.so.6]" gives "libm.so.6".
        std::istringstream needed(run("readelf -d '" + file.string() + "' | sed -n 's/.*(NEEDED).*\\[\\(.*\\)\\]/\\1/p'"));
        for (std::string lib; std::getline(needed, lib);)
            neededBy.emplace(lib, binary);
    }
    std::set<std::string> libraries;
    for (const auto& [lib, binary] : neededBy)
        libraries.insert(lib);
    const auto sources = sourcePackages(libraries);
    for (const auto& [lib, binary] : neededBy) {
        const auto source = sources.find(lib);
        // A library no installed package holds must sit in the build's bin folder.
        if (source == sources.end()) {
            // A component built here from source (whisper.cpp and ggml) is
            // named by its own name rather than a Debian package.
            ASSERT_TRUE(fs::exists(buildDir / "bin" / lib)) << lib << " belongs to no installed package";
            // The stem drops "lib" and cuts at the first '.' or '-', e.g. "libfoo-base.so" gives
            // "foo".
            const std::string stem = lib.substr(3, lib.find_first_of(".-") - 3);
            EXPECT_NE(text.find(stem), std::string::npos) << lib << " built here, of " << binary;
            continue;
        }
        if (exempt.count(source->second))
            continue;
        // The whole line, newline included, is matched, so a name that is a prefix of a longer
        // package name does not pass.
        EXPECT_NE(text.find("Debian source package: " + source->second + "\n"), std::string::npos)
            << lib << " (" << source->second << ") of " << binary;
    }
    // This guards against the readelf parsing finding nothing, since an empty map would pass the
    // loop above vacuously.
    EXPECT_GT(neededBy.size(), 5u);
}

} // namespace
} // namespace ostrel
