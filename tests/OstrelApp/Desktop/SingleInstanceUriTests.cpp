// Which URIs of an Open request name files here, and the paths they give.
#include "OstrelApp/Desktop/SingleInstance.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(SingleInstanceUris, OnlyFilesOnThisMachineAsTheirAbsoluteDecodedPaths)
{
    struct Row {
        const char* uri;
        const char* path; // nullptr: dropped
    };
    const std::vector<Row> rows = {
        {"file:///tmp/call.wav", "/tmp/call.wav"},
        {"file:///tmp/My%20Call%20%231.MP3", "/tmp/My Call #1.MP3"},
        {"file:///tmp/%D0%B7%D0%B2%D0%BE%D0%BD%D0%BE%D0%BA.m4a", "/tmp/звонок.m4a"},
        {"file:///tmp/raw%FFname.wav", "/tmp/raw\xFFname.wav"}, // a name that is not UTF-8
        // Never shortened by its text: the kernel takes ".." where a link leads.
        {"file:///tmp/L/../x.wav", "/tmp/L/../x.wav"},
        {"file:///tmp/L/%2E%2E/./x.wav", "/tmp/L/.././x.wav"},
        {"file://localhost/tmp/a.ogg", "/tmp/a.ogg"},
        {"file://LOCALHOST/tmp/b.ogg", "/tmp/b.ogg"},
        {"file://otherhost/tmp/c.ogg", nullptr},
        {"https://example.org/d.mp3", nullptr},
        {"mailto:x@y", nullptr},
        {"file:relative.wav", nullptr},
        {"not a uri at all", nullptr},
        {"", nullptr},
    };
    for (const auto& row : rows) {
        const auto files = SingleInstance::localFiles({QString::fromUtf8(row.uri)});
        if (!row.path) {
            EXPECT_TRUE(files.empty()) << row.uri;
            continue;
        }
        ASSERT_EQ(files.size(), 1u) << row.uri;
        EXPECT_EQ(files[0].string(), row.path) << row.uri;
    }
    // In their order, each kept.
    const auto files = SingleInstance::localFiles({"file:///b.wav", "mailto:x@y", "file:///a.wav", "file:///b.wav"});
    EXPECT_EQ(files, (std::vector<std::filesystem::path>{"/b.wav", "/a.wav", "/b.wav"}));
}

// Command-line arguments become URIs that read back as the same absolute files.
TEST(SingleInstanceUris, ArgumentsRoundTripToAbsolutePaths)
{
    // Bytes as given: cp1251 ("Звонок"), a lone 0xFF, UTF-8; a URI given with raw bytes in it,
    // and one encoded as a file manager gives it (its "%" read once).
    const std::vector<std::string> arguments = {"/tmp/with space #1.wav", "file:///tmp/x.mp3",
                                                "/tmp/\xC7\xE2\xEE\xED\xEE\xEA.wav", "/tmp/a\xFF%41.wav",
                                                "/tmp/звонок.m4a", "/tmp/./50%.ogg",
                                                "file:///tmp/\xC7 \xE2.wav", "file:///tmp/a%20b%25.wav"};
    const auto files = SingleInstance::localFiles(SingleInstance::fileUris(arguments));
    EXPECT_EQ(files, (std::vector<std::filesystem::path>{"/tmp/with space #1.wav", "/tmp/x.mp3",
                                                         "/tmp/\xC7\xE2\xEE\xED\xEE\xEA.wav", "/tmp/a\xFF%41.wav",
                                                         "/tmp/звонок.m4a", "/tmp/50%.ogg", "/tmp/\xC7 \xE2.wav",
                                                         "/tmp/a b%.wav"}));
    const auto relative = SingleInstance::localFiles(SingleInstance::fileUris({"call.wav"}));
    ASSERT_EQ(relative.size(), 1u);
    EXPECT_TRUE(relative[0].is_absolute());
    EXPECT_EQ(relative[0].filename(), "call.wav");
}

// A name given on the command line names the file the kernel opens by it:
// ".." after a link leaves the folder the link points to, not the link's
// own folder, so the path is never shortened by its text alone. The file's
// own name stays as given (it may be a link whose name the user chose).
TEST(SingleInstanceUris, ArgumentsNameTheFileTheKernelOpens)
{
    namespace fs = std::filesystem;
    test::TempDir dir;
    const fs::path here = fs::canonical(dir.path());
    fs::create_directories(here / "elsewhere" / "deep");
    fs::create_directory_symlink(here / "elsewhere" / "deep", here / "L");
    test::writeFile(here / "x.wav", "the x beside the link");
    test::writeFile(here / "elsewhere" / "x.wav", "the x the kernel opens");
    fs::create_symlink(here / "elsewhere" / "x.wav", here / "alias.wav");
    struct Row {
        std::string argument;
        fs::path file;
    };
    const std::vector<Row> rows = {
        {(here / "L" / ".." / "x.wav").string(), here / "elsewhere" / "x.wav"},
        {(here / "L" / "." / ".." / "deep" / ".." / "x.wav").string(), here / "elsewhere" / "x.wav"},
        {(here / "." / "x.wav").string(), here / "x.wav"},
        {(here / "alias.wav").string(), here / "alias.wav"},
        // No such folder: the name as given, which the kernel fails as the import will.
        {(here / "gone" / ".." / "x.wav").string(), here / "gone" / ".." / "x.wav"},
    };
    for (const Row& row : rows) {
        const auto files = SingleInstance::localFiles(SingleInstance::fileUris({row.argument}));
        ASSERT_EQ(files.size(), 1u) << row.argument;
        EXPECT_EQ(files[0], row.file) << row.argument;
        std::error_code error;
        if (fs::exists(row.argument, error)) {
            EXPECT_TRUE(fs::equivalent(files[0], row.argument)) << row.argument;
        }
    }
}

} // namespace
} // namespace ostrel
