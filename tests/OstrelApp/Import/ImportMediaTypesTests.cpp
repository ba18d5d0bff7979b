/*
 * Checks the import's table of accepted media extensions against each place that uses it: the
 * check on one path, the filter over a list, the glob patterns offered to a file picker, and the
 * desktop entry's MimeType line. The desktop entry must both match the table's own MimeType string
 * and pass the external desktop-file-validate tool.
 */
#include "OstrelApp/ImportMediaTypes.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include <sys/wait.h>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// Acceptance hangs only on the final extension, compared in any case: ".mp3" as a whole name and a
// trailing dot count as no extension, and "archive.mp3.zip" is judged by ".zip".
TEST(ImportMediaTypes, AcceptsByExtensionInAnyCaseOnly)
{
    struct Case {
        const char* path;
        bool accepted;
    };
    for (const Case& c : std::vector<Case>{{"/a/call.mp3", true},
                                           {"/a/CALL.MP3", true},
                                           {"/a/clip.Mov", true},
                                           {"/a/track.flac", true},
                                           {"/a/notes.txt", false},
                                           {"/a/README", false},
                                           {"/a/.mp3", false}, // a hidden file, not an extension
                                           {"/a/trailing.", false},
                                           {"/a/archive.mp3.zip", false}}) {
        EXPECT_EQ(ImportMediaTypes::accepts(c.path), c.accepted) << c.path;
    }
}

TEST(ImportMediaTypes, KeepsOrderAndDuplicates)
{
    const std::vector<fs::path> in{"/b.wav", "/x.txt", "/a.mp3", "/b.wav", "/noext"};
    // The filter neither sorts nor removes duplicates: the repeated "/b.wav" stays twice at its
    // places, while "/x.txt" and "/noext" drop out.
    EXPECT_EQ(ImportMediaTypes::acceptedFiles(in), (std::vector<fs::path>{"/b.wav", "/a.mp3", "/b.wav"}));
}

TEST(ImportMediaTypes, PickerPatternsCoverTheTableInBothCases)
{
    // The set makes each lookup independent of the order of the patterns; each table extension
    // must appear both as given and in upper case, e.g. "*.mp3" and "*.MP3".
    const auto patterns = ImportMediaTypes::filePatterns();
    const std::set<std::string> set(patterns.begin(), patterns.end());
    for (const auto& e : ImportMediaTypes::table()) {
        std::string upper(e.extension);
        for (char& ch : upper)
            ch = char(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_TRUE(set.contains("*." + std::string(e.extension))) << e.extension;
        EXPECT_TRUE(set.contains("*." + upper)) << e.extension;
    }
    for (const auto& p : patterns)
        EXPECT_TRUE(ImportMediaTypes::accepts("x" + p.substr(1))) << p;
}

// The desktop entry offers exactly the table's types, so "Open With" never
// lists Ostrel for a file the import would refuse.
TEST(ImportMediaTypes, DesktopEntryListsTheTablesMimeTypes)
{
    std::ifstream entry(fs::path(OSTREL_SOURCE_DIR) / "data/applications/com.vendrix.Ostrel.desktop");
    ASSERT_TRUE(entry) << "desktop entry not found";
    std::string line, mime;
    // The last MimeType= line wins; substr(9) drops the 9-character prefix "MimeType=". With no
    // such line, mime stays empty and the comparison fails.
    while (std::getline(entry, line))
        if (line.rfind("MimeType=", 0) == 0)
            mime = line.substr(9);
    EXPECT_EQ(mime, ImportMediaTypes::desktopMimeTypes());
}

// Desktops ignore an entry the validator refuses, and with it "Open With".
TEST(ImportMediaTypes, DesktopEntryPassesTheValidator)
{
    const std::string command = "desktop-file-validate '" + std::string(OSTREL_SOURCE_DIR)
                                + "/data/applications/com.vendrix.Ostrel.desktop' 1>&2";
    // std::system returns a wait status, not the exit code, so it is decoded; "1>&2" sends the
    // validator's complaints to stderr so they show in the test log.
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
