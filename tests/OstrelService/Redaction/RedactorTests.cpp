#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelCore/Redaction/BIODecoder.hpp"
#include "OstrelPlatform/ML/ComputePrecision.hpp"
#include "OstrelPlatform/ML/MLRuntime.hpp"
#include "OstrelService/Redaction/Redactor.hpp"
#include "OstrelService/Redaction/RuNERModel.hpp"

#include "Support/PrecisionFallback.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

using namespace ostrel;
namespace fs = std::filesystem;
using Token = WordPieceTokenizer::Token;

namespace {

// Entity packs made once for the whole suite by the generator script.
class Packs : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root_ = new test::TempDir();
        const std::pair<const char*, const char*> packs[] = {
            {"position", "--kind position"},   {"layout", "--kind layout"},
            {"failing", "--kind failing"},     {"badshape", "--kind badshape"},
            {"nologits", "--kind nologits"},   {"mismatch", "--kind layout --config-vocab-size 999"},
            {"random", "--kind random --vocab-size 30000"}, {"textpath", "--kind textpath"},
        };
        // One run makes them all: loading torch took most of a pack's time.
        std::string command = "/usr/bin/python3 '" + std::string(OSTREL_SOURCE_DIR) + "/scripts/ml/make_ner_models.py'";
        const char* separator = " '";
        for (const auto& [name, args] : packs) {
            command += separator + ModelCatalog::modelDir(AuxModel::ruNER, root_->path() / name).string() + "' " + args;
            separator = " + '";
        }
        command += " 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    static void TearDownTestSuite()
    {
        delete root_;
        root_ = nullptr;
    }
    // A models root holding the named pack.
    static fs::path modelsRoot(const std::string& name) { return root_->path() / name; }
    static fs::path packDir(const std::string& name) { return ModelCatalog::modelDir(AuxModel::ruNER, modelsRoot(name)); }

    static test::TempDir* root_;
};
test::TempDir* Packs::root_ = nullptr;

// "tok4 tok5 …": one vocabulary token per word.
std::string words(int count, int firstID = 4)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += (i ? " tok" : "tok") + std::to_string(firstID + i % 900);
    return text;
}

TranscriptTimeline timelineOf(std::string language, std::vector<std::string> texts)
{
    TranscriptTimeline t;
    t.language = std::move(language);
    double at = 0;
    for (auto& text : texts) {
        t.turns.push_back({at, at + 1, SpeakerLabel::me(), std::move(text)});
        at += 1;
    }
    return t;
}

TEST(RuNERModelWindows, EveryTokenLabelledOnceByTheFirstWindowHoldingIt)
{
    for (const int count : {1, 254, 255, 476, 477, 1000}) {
        SCOPED_TRACE(count);
        std::vector<Token> tokens;
        for (int i = 0; i < count; ++i)
            tokens.push_back({i, i, i + 1});
        std::vector<std::pair<int64_t, int64_t>> windows; // (first token id, size)
        const auto labels = RuNERModel::labelTokens(tokens, [&](std::span<const Token> w) {
            windows.emplace_back(w.front().id, static_cast<int64_t>(w.size()));
            // Each label names the window that gave it.
            return std::vector<int64_t>(w.size(), static_cast<int64_t>(windows.size() - 1));
        });
        ASSERT_EQ(labels.size(), static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const int64_t expectedWindow = i < 254 ? 0 : 1 + (i - 254) / 222;
            ASSERT_EQ(labels[static_cast<std::size_t>(i)], expectedWindow) << "token " << i;
        }
        const std::size_t expectedWindows = count <= 254 ? 1 : 1 + static_cast<std::size_t>((count - 254 + 221) / 222);
        EXPECT_EQ(windows.size(), expectedWindows);
        for (std::size_t k = 0; k < windows.size(); ++k) {
            EXPECT_EQ(windows[k].first, static_cast<int64_t>(222 * k));
            EXPECT_LE(windows[k].second, 254);
        }
    }
}

TEST_F(Packs, WindowsOverTheRealModel)
{
    RuNERModel model(packDir("position"));
    // 255 tokens: the last one is labelled by the second window at its position 33.
    const std::string text = words(255);
    const auto tokens = model.tokenizer().tokenize(text);
    ASSERT_EQ(tokens.size(), 255u);
    std::vector<int64_t> labels;
    std::vector<std::pair<int64_t, int64_t>> ranges;
    for (int64_t i = 0; i < 255; ++i) {
        labels.push_back(i < 254 ? (i + 1) % 7 : (i - 222 + 1) % 7);
        ranges.emplace_back(tokens[static_cast<std::size_t>(i)].start, tokens[static_cast<std::size_t>(i)].end);
    }
    EXPECT_EQ(model.spans(text), BIODecoder::decode(ranges, labels));
    EXPECT_TRUE(model.spans("").empty());
    EXPECT_TRUE(model.spans(" \t ").empty());
}

TEST_F(Packs, InputLayoutIsClsTokensSepThenPadding)
{
    RuNERModel model(packDir("layout"));
    for (const int count : {1, 3, 254, 255, 600}) {
        const auto spans = model.spans(words(count));
        // The layout model answers B-PER for every token only when the layout is right.
        ASSERT_EQ(spans.size(), static_cast<std::size_t>(count)) << count;
        EXPECT_EQ(spans.front().category, RedactionCategory::name);
        EXPECT_EQ(spans.front().source, RedactionSource::ner);
    }
}

TEST_F(Packs, LoadAndOutputFailures)
{
    try {
        RuNERModel model(packDir("mismatch"));
        FAIL() << "no error";
    } catch (const OstrelError& e) {
        EXPECT_EQ(e, OstrelError::transcriptionModelLoad("NER vocab has 1000 entries, expected 999 - corrupt download"));
    }
    RuNERModel badShape(packDir("badshape"));
    try {
        badShape.spans("tok4 tok5");
        FAIL() << "no error";
    } catch (const OstrelError& e) {
        EXPECT_EQ(e.kind(), OstrelError::Case::transcriptionModelLoad);
        EXPECT_EQ(e.payload(), "NER model returned logits of shape [1, 256]");
    }
    RuNERModel noLogits(packDir("nologits"));
    EXPECT_EQ(
        [&] {
            try {
                noLogits.spans("tok4");
            } catch (const OstrelError& e) {
                return e;
            }
            return OstrelError::appNotInstalled();
        }(),
        OstrelError::transcriptionModelLoad("NER model returned no logits"));
    EXPECT_ANY_THROW(RuNERModel(modelsRoot("nothing")));
}

// Half an hour of talk (500 turns of 6 to 30 words, some 9,000 tokens)
// labelled by a random-weight model (2 layers of width 256). Reduced
// precisions keep the float32 label on fewer than the 99.5 % of the tokens a
// default would need (over two hours, about 99.46 % bfloat16, 98.7 % int8),
// so the model computes in float32 whatever the CPU unless the setting forces
// another, and a forced one stays close.
TEST_F(Packs, EntityModelStaysFloat32UnlessForcedAndForcedPrecisionsStayClose)
{
    std::mt19937 random(5);
    std::uniform_int_distribution<int> id(4, 29999), length(6, 30);
    std::vector<std::string> turns(500);
    for (auto& turn : turns)
        for (int i = length(random); i > 0; --i)
            turn += "tok" + std::to_string(id(random)) + (i > 1 ? " " : "");

    // One thread: the turns are short, and other tests run beside this one.
    // A team would wait at each of the model's many small steps for members
    // the kernel has not scheduled (minutes beside busy cores, not seconds).
    ml::MLRuntime::configureThreads(1);
    test::TempEnvironment env;
    // The labels in a precision; none where the runtime cannot run it here,
    // which it must say when it loads the model in float32 instead.
    const auto labelsIn = [&](std::optional<std::string> precision) -> std::optional<std::vector<int64_t>> {
        env.set(ml::Precision::environmentSetting, precision);
        test::LogCapture log;
        RuNERModel model(packDir("random"));
        if (precision && model.precisionName() != *precision) {
            EXPECT_EQ(model.precisionName(), "float32");
            const auto reason = test::fallbackReason(log, RuNERModel::packageName, *precision);
            EXPECT_TRUE(reason) << "float32 without a reason logged";
            std::printf("%s not compared: it does not run on this CPU (%s)\n", precision->c_str(),
                reason.value_or("").c_str());
            return std::nullopt;
        }
        EXPECT_EQ(model.precisionName(), precision.value_or("float32"));
        std::vector<int64_t> all;
        for (const auto& turn : turns) {
            const auto labels = model.labels(model.tokenizer().tokenize(turn));
            all.insert(all.end(), labels.begin(), labels.end());
        }
        return all;
    };
    const auto reference = labelsIn(std::nullopt).value();
    ASSERT_GT(reference.size(), 7000u);
    ASSERT_GT(std::count_if(reference.begin(), reference.end(), [&](int64_t l) { return l != reference[0]; }), 0);
    for (const char* precision : {"bfloat16", "int8"}) {
        const auto labels = labelsIn(precision);
        if (!labels)
            continue;
        ASSERT_EQ(labels->size(), reference.size());
        std::size_t same = 0;
        for (std::size_t i = 0; i < labels->size(); ++i)
            same += (*labels)[i] == reference[i];
        EXPECT_GE(double(same), 0.98 * double(labels->size())) << precision;
        std::printf("%s: %zu of %zu labels as in float32\n", precision, same, labels->size());
    }
}

// A forced precision is tried at load on a window as text fills one: a model
// that runs on padding alone but not on text is loaded in float32, with the
// reason logged, instead of failing on the first turn.
TEST_F(Packs, AForcedPrecisionThatCannotLabelTextFallsBackToFloat32AtLoad)
{
    test::TempEnvironment env;
    const std::string text = words(300);
    for (const char* precision : {"bfloat16", "int8"}) {
        SCOPED_TRACE(precision);
        env.set(ml::Precision::environmentSetting, precision);
        test::LogCapture log;
        RuNERModel model(packDir("textpath"));
        EXPECT_EQ(model.precisionName(), "float32");
        EXPECT_TRUE(test::fallbackReason(log, RuNERModel::packageName, precision));
        // The model labels window position p with p mod 7, as "position" does.
        const auto tokens = model.tokenizer().tokenize(text);
        std::vector<int64_t> expected;
        for (int64_t i = 0; i < int64_t(tokens.size()); ++i)
            expected.push_back(i < 254 ? (i + 1) % 7 : (i - 222 + 1) % 7);
        EXPECT_EQ(model.labels(tokens), expected);
    }
}

TEST_F(Packs, RussianWithTheModelRecordsNerRu)
{
    test::LogCapture log;
    Redactor redactor(modelsRoot("layout"));
    const auto out = redactor.redact(timelineOf("ru-RU", {"tok4 tok5, звоните +7 916 123-45-67"}));
    EXPECT_EQ(out.info.engines, (std::vector<std::string>{"regex", "ner-ru"}));
    EXPECT_TRUE(out.info.applied);
    // Every token is B-PER; "tok5" and its comma touch, so they join.
    EXPECT_EQ(out.timeline.turns[0].text, "[имя] [имя] [имя] [телефон]");
    EXPECT_FALSE(log.contains("fallback"));
}

TEST_F(Packs, LanguageRoutingAndFallbacks)
{
    struct Case {
        const char* what;
        std::string pack;
        std::string language;
        std::vector<std::string> engines;
        std::vector<std::string> logged;
    };
    const std::string fallback = "redactor: ru NER model not available, NLTagger fallback (reduced recall)";
    const Case cases[] = {
        {"RU takes the Russian path", "layout", "RU", {"regex", "ner-ru"}, {}},
        {"missing pack", "nothing", "ru", {"regex", "nltagger-ru"}, {fallback}},
        {"vocabulary size mismatch",
         "mismatch",
         "ru",
         {"regex", "nltagger-ru"},
         {"redactor: NER model failed to load ([transcription.model_load] model load failed: NER vocab has 1000 "
          "entries, expected 999 - corrupt download) - falling back to NLTagger",
          fallback}},
        {"uk takes the English tagger", "layout", "uk", {"regex", "nltagger-en"}, {}},
        {"en", "layout", "en", {"regex", "nltagger-en"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::LogCapture log;
        const auto out = Redactor(modelsRoot(c.pack)).redact(timelineOf(c.language, {"Звонил Иван Петров."}));
        EXPECT_EQ(out.info.engines, c.engines);
        for (const auto& line : c.logged)
            EXPECT_TRUE(log.contains(line)) << line;
        if (c.engines.back() != "ner-ru") {
            EXPECT_EQ(out.timeline.turns[0].text, c.language == "ru" ? "Звонил [имя]." : "Звонил [name].");
        }
    }
}

// The job loads the names model before its work on the audio begins, for a
// request that may give a Russian transcript: the model is then used as it
// was loaded (here its pack is gone by the time the transcript is made) and
// released with the call, so the next call loads its own.
TEST_F(Packs, TheNamesModelIsLoadedBeforeTheTranscriptIsMade)
{
    struct Row {
        const char* requested;
        const char* transcript;
        bool loadsEarly;
        std::vector<std::string> engines;
    };
    const Row rows[] = {
        {"ru", "ru", true, {"regex", "ner-ru"}},
        {"auto", "ru", true, {"regex", "ner-ru"}},
        {"auto", "en", true, {"regex", "nltagger-en"}},
        {"en", "en", false, {"regex", "nltagger-en"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.requested) + " -> " + row.transcript);
        test::TempDir root;
        const fs::path pack = ModelCatalog::modelDir(AuxModel::ruNER, root.path());
        fs::create_directories(pack.parent_path());
        fs::copy(packDir("layout"), pack, fs::copy_options::recursive);
        Redactor redactor(root.path());
        {
            test::LogCapture log;
            redactor.load(row.requested);
            EXPECT_EQ(log.contains("redactor: NER model computes in"), row.loadsEarly);
        }
        fs::remove_all(pack);
        const auto out = redactor.redact(timelineOf(row.transcript, {"tok4 tok5"}));
        EXPECT_EQ(out.info.engines, row.engines);
        // Released with the call: the next finds no pack to load.
        const auto next = redactor.redact(timelineOf("ru", {"tok4 tok5"}));
        EXPECT_EQ(next.info.engines, (std::vector<std::string>{"regex", "nltagger-ru"}));
    }
}

TEST_F(Packs, OneFailingTurnStaysStructuredOnly)
{
    test::LogCapture log;
    const auto out = Redactor(modelsRoot("failing"))
                         .redact(timelineOf("ru", {"tok4 tok5", "tok13 +7 916 123-45-67", "tok6"}));
    EXPECT_EQ(out.info.engines, (std::vector<std::string>{"regex", "ner-ru"}));
    EXPECT_EQ(out.timeline.turns[0].text, "[имя] [имя]");
    EXPECT_EQ(out.timeline.turns[1].text, "tok13 [телефон]");
    EXPECT_EQ(out.timeline.turns[2].text, "[имя]");
    EXPECT_TRUE(log.contains("redactor: NER inference failed on a turn ("));
    EXPECT_TRUE(log.contains(") - structured-only for it"));
    EXPECT_EQ(out.info.spans, (std::map<std::string, int64_t>{{"name", 3}, {"phone", 1}}));
}

} // namespace
