/*
 * Tests the catalog that maps each speech engine and the auxiliary entity model to a repository
 * name, a folder name, a list of marker files and a byte figure, along with the disk checks built
 * on that table. modelDir joins a root and the folder name; isPresent and missingMarkers look for
 * each marker under that folder; onDiskBytes sums the space allocated to the visible files there.
 * Temporary folders and the home directory come from the test support helpers.
 */
#include "OstrelCore/Models/ModelCatalog.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

TEST(ModelCatalog, RowsOfThePacks)
{
    // ModelSpec fields in order: repository, folder name, marker paths relative to the folder, and
    // a byte count.
    EXPECT_EQ(ModelCatalog::spec(EngineKind::gigaam),
              (ModelSpec{"vendrix/speech-ru-pack",
                         "speech-ru-pack",
                         {"tokens.json", "GigaAMv3Encoder.mlpackage/Manifest.json",
                          "GigaAMv3DecoderStep.mlpackage/Manifest.json", "GigaAMv3JointStep.mlpackage/Manifest.json"},
                         430'000'000}));
    EXPECT_EQ(ModelCatalog::spec(EngineKind::whisper),
              (ModelSpec{"vendrix/speech-multi-pack",
                         "speech-multi-pack",
                         {"tokenizer.json", "tokenizer_config.json", "ggml-model.bin"},
                         1'300'000'000}));
    EXPECT_EQ(ModelCatalog::spec(AuxModel::ruNER),
              (ModelSpec{"vendrix/entity-ru-pack",
                         "entity-ru-pack",
                         {"vocab.txt", "config.json", "NERCollection3.mlpackage/Manifest.json"},
                         360'000'000}));
}

TEST(ModelCatalog, RootAndPackFolders)
{
    test::TempEnvironment env;
    // modelsRoot is resolved under the home directory that TempEnvironment provides, not under a
    // fixed path.
    EXPECT_EQ(ModelCatalog::modelsRoot(), env.home() / ".local/share/ostrel/models");
    const fs::path r = "/r";
    // modelDir only joins paths; "/r" does not exist and the call still gives the folder.
    EXPECT_EQ(ModelCatalog::modelDir(AuxModel::ruNER, r), "/r/entity-ru-pack");
    EXPECT_EQ(ModelCatalog::modelDir(EngineKind::gigaam, r), "/r/speech-ru-pack");
    EXPECT_EQ(ModelCatalog::modelDir(EngineKind::whisper, r), "/r/speech-multi-pack");
}

TEST(AuxModel, OnlyTheExactTextNamesThePack)
{
    EXPECT_EQ(AuxModels::fromRawValue("ruNER"), AuxModel::ruNER);
    // Only the exact text matches: changed case, an empty string and a leading space all give an
    // empty optional.
    for (const char* text : {"runer", "RUNER", "", " ruNER"})
        EXPECT_FALSE(AuxModels::fromRawValue(text)) << text;
    EXPECT_EQ(AuxModels::rawValue(AuxModel::ruNER), "ruNER");
}

// Each listed file is written under the pack folder with the content "x", and each listed folder
// is created empty.
struct PresenceCase {
    const char* name;
    EngineKind engine;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    bool present;
};

TEST(ModelCatalog, PresenceNeedsEveryMarker)
{
    // The folder standing in for tokens.json still counts as present, so a marker only has to
    // exist, not be a regular file.
    const PresenceCase table[] = {
        {"whisper: only its markers", EngineKind::whisper, {"tokenizer.json", "tokenizer_config.json", "ggml-model.bin"}, {}, true},
        {"whisper: tokenizers without the model file", EngineKind::whisper, {"tokenizer.json", "tokenizer_config.json"}, {}, false},
        {"gigaam: all markers", EngineKind::gigaam,
         {"tokens.json", "GigaAMv3Encoder.mlpackage/Manifest.json", "GigaAMv3DecoderStep.mlpackage/Manifest.json",
          "GigaAMv3JointStep.mlpackage/Manifest.json"}, {}, true},
        {"gigaam: one manifest missing", EngineKind::gigaam,
         {"tokens.json", "GigaAMv3Encoder.mlpackage/Manifest.json", "GigaAMv3DecoderStep.mlpackage/Manifest.json"}, {}, false},
        {"gigaam: a folder in place of tokens.json", EngineKind::gigaam,
         {"GigaAMv3Encoder.mlpackage/Manifest.json", "GigaAMv3DecoderStep.mlpackage/Manifest.json",
          "GigaAMv3JointStep.mlpackage/Manifest.json"}, {"tokens.json"}, true},
        {"no pack folder", EngineKind::gigaam, {}, {}, false},
    };
    for (const auto& c : table) {
        test::TempDir root;
        const fs::path pack = ModelCatalog::modelDir(c.engine, root.path());
        for (const auto& f : c.files)
            test::writeFile(pack / f, "x");
        for (const auto& d : c.folders)
            fs::create_directories(pack / d);
        EXPECT_EQ(ModelCatalog::isPresent(c.engine, root.path()), c.present) << c.name;
    }
    // A fresh root holding two of the three entity markers: missingMarkers names only the absent
    // one, and adding it makes the pack present.
    test::TempDir root;
    const fs::path ner = ModelCatalog::modelDir(AuxModel::ruNER, root.path());
    test::writeFile(ner / "vocab.txt", "x");
    test::writeFile(ner / "config.json", "x");
    EXPECT_FALSE(ModelCatalog::isPresent(AuxModel::ruNER, root.path()));
    EXPECT_EQ(ModelCatalog::missingMarkers(AuxModel::ruNER, root.path()),
              std::vector<std::string>{"NERCollection3.mlpackage/Manifest.json"});
    test::writeFile(ner / "NERCollection3.mlpackage/Manifest.json", "x");
    EXPECT_TRUE(ModelCatalog::isPresent(AuxModel::ruNER, root.path()));
    EXPECT_TRUE(ModelCatalog::missingMarkers(AuxModel::ruNER, root.path()).empty());
    test::TempDir empty;
    // With no pack folder at all, every whisper marker is reported missing, in the catalog's
    // order.
    EXPECT_EQ(ModelCatalog::missingMarkers(EngineKind::whisper, empty.path()),
              (std::vector<std::string>{"tokenizer.json", "tokenizer_config.json", "ggml-model.bin"}));
}

int64_t allocated(const fs::path& file)
{
    struct stat st {};
    EXPECT_EQ(stat(file.c_str(), &st), 0);
    // st_blocks counts 512-byte units, so this is the space actually allocated, which can exceed
    // the file's length.
    return int64_t(st.st_blocks) * 512;
}

TEST(ModelCatalog, OnDiskBytesCountsAllocatedSpaceOfVisibleFiles)
{
    test::TempDir root;
    const fs::path pack = ModelCatalog::modelDir(EngineKind::whisper, root.path());
    // Before any visible file exists the result is an empty optional: with no folder, with only an
    // empty subfolder, and with only a hidden file and a file inside a hidden folder.
    EXPECT_FALSE(ModelCatalog::onDiskBytes(EngineKind::whisper, root.path())) << "missing folder";
    fs::create_directories(pack / "empty");
    EXPECT_FALSE(ModelCatalog::onDiskBytes(EngineKind::whisper, root.path())) << "no files";
    test::writeFile(pack / ".hidden", std::string(100000, 'h'));
    test::writeFile(pack / ".cache/compiled.bin", std::string(100000, 'c'));
    EXPECT_FALSE(ModelCatalog::onDiskBytes(EngineKind::whisper, root.path())) << "only hidden entries";

    test::writeFile(pack / "tokenizer.json", "{}");
    test::writeFile(pack / "sub/ggml-model.bin", std::string(70000, 'm'));
    fs::create_symlink(pack / "sub/ggml-model.bin", pack / "link.bin");
    // The symlink to the model file adds nothing, so those 70000 bytes count once, and the hidden
    // entries written earlier are still left out.
    const int64_t expected = allocated(pack / "tokenizer.json") + allocated(pack / "sub/ggml-model.bin");
    EXPECT_EQ(ModelCatalog::onDiskBytes(EngineKind::whisper, root.path()), expected);
    // Allocation covers at least the content: 70000 bytes of model plus the 2 bytes of "{}".
    EXPECT_GE(expected, 70000 + 2);
}

} // namespace
