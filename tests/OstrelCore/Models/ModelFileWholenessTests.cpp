#include "OstrelCore/Models/ModelFileWholeness.hpp"
#include "OstrelCore/Models/ZipDirectoryCheck.hpp"
#include "Support/MediaFixtures.hpp"
#include "Support/ModelFileFixtures.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <cstring>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// Zip archives as Python's zipfile writes them (no zip64 records, unlike
// PyTorch's): two entries, one stored and one deflated, with an archive
// comment; and an archive with no entry at all.
std::string pythonZip(const test::TempDir& dir, bool empty)
{
    const fs::path out = dir / (empty ? "empty.zip" : "two.zip");
    const std::string script = empty ? "import sys, zipfile\nzipfile.ZipFile(sys.argv[1], 'w').close()\n"
                                     : "import sys, zipfile\n"
                                       "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                       "    z.writestr('a/stored.txt', 'stored ' * 40)\n"
                                       "    z.writestr('b.txt', 'deflated ' * 400, zipfile.ZIP_DEFLATED)\n"
                                       "    z.comment = b'a note at the end'\n";
    EXPECT_EQ(test::runProgram({"/usr/bin/python3", "-c", script, out.string()}), 0);
    return test::readFile(out);
}

// Every cut of a whole file: each of the first `head` lengths, then about 300
// spread over the rest, and the length one byte short.
std::vector<size_t> cuts(size_t size, size_t head)
{
    std::vector<size_t> lengths;
    for (size_t n = 0; n < std::min(head, size); ++n)
        lengths.push_back(n);
    for (size_t n = head; n < size; n += std::max<size_t>(1, size / 300))
        lengths.push_back(n);
    lengths.push_back(size - 1);
    return lengths;
}

TEST(ModelFileWholeness, AWholeFileOfEachKindIsWholeAndNoCutOfItIs)
{
    test::TempDir dir;
    const std::pair<std::string, std::string> kinds[] = {
        {"a whisper.cpp model", test::smallWhisperModel()},
        {"a TorchScript module", test::smallTorchScriptModule()},
        {"a zip without zip64 records", pythonZip(dir, false)},
        {"an empty zip", pythonZip(dir, true)},
        {"a JSON object", R"({"vocab": {"a": 0, "b": [1, 2, {"c": "}"}]}, "n": 12})"},
        {"a JSON array after blank lines", "\n\n  [1, \"two\", {\"three\": null}]"},
    };
    const fs::path file = dir / "file";
    for (const auto& [what, bytes] : kinds) {
        test::writeFile(file, bytes);
        EXPECT_EQ(ModelFileWholeness::problem(file), std::nullopt) << what;
        // A cut file is the whole one with its end gone: shrink one copy step by step.
        const auto lengths = cuts(bytes.size(), 256);
        for (auto it = lengths.rbegin(); it != lengths.rend(); ++it) {
            fs::resize_file(file, *it);
            EXPECT_NE(ModelFileWholeness::problem(file), std::nullopt) << what << " cut to " << *it << " bytes";
        }
    }
}

// Without a structure that ends where the file does, nothing counts as whole.
TEST(ModelFileWholeness, AFileWithoutSuchAStructureIsNeverWhole)
{
    test::TempDir dir;
    const std::string torchScript = test::smallTorchScriptModule();
    const auto changed = [&](std::string bytes, size_t at) {
        ++bytes.at(at);
        return bytes;
    };
    const size_t zip64End = torchScript.rfind(std::string("PK\x06\x06", 4));
    const size_t firstEntry = torchScript.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(zip64End, std::string::npos);
    ASSERT_NE(firstEntry, std::string::npos);
    const std::pair<std::string, std::string> files[] = {
        {"an empty file", ""},
        {"text", "слово\nмир\n"},
        {"a bare JSON number", "12"},
        {"JSON with more after it", "{} {}"},
        {"a TorchScript module with bytes after its end", torchScript + "more"},
        {"a directory that starts a byte late", changed(torchScript, zip64End + 48)},
        {"an entry without its signature", changed(torchScript, firstEntry + 3)},
        {"an entry whose local header is elsewhere", changed(torchScript, firstEntry + 42)},
        {"a whisper.cpp magic and nothing else", "lmgg"},
        {"a zip signature and nothing else", "PK\x03\x04"},
    };
    const fs::path file = dir / "file";
    for (const auto& [what, bytes] : files) {
        test::writeFile(file, bytes);
        EXPECT_NE(ModelFileWholeness::problem(file), std::nullopt) << what;
    }
    EXPECT_NE(ModelFileWholeness::problem(dir / "missing"), std::nullopt);
}

TEST(ZipDirectoryCheck, CountsTheEntriesOfAWholeArchive)
{
    test::TempDir dir;
    test::writeFile(dir / "two.zip", pythonZip(dir, false));
    EXPECT_EQ(ZipDirectoryCheck::validate(dir / "two.zip"), 2u);
    test::writeFile(dir / "model.pt", test::smallTorchScriptModule());
    EXPECT_GT(ZipDirectoryCheck::validate(dir / "model.pt"), 2u);
}

} // namespace
