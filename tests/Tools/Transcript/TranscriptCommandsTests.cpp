// The transcript commands of ostrelctl, run as a reviewer runs them.
#include "OstrelCore/Transcript/TranscriptJSON.hpp"

#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <sys/wait.h>

using namespace ostrel;

namespace {

// The trailing slash lets golden file names be appended directly.
const std::string golden = std::string(OSTREL_SOURCE_DIR) + "/tests/OstrelCore/Transcript/golden/";

struct Run {
    int status;
    std::string out;
};

// Runs ostrelctl with `arguments` (already shell-quoted) and stdin from `input`.
Run ostrelctl(const std::string& arguments, const std::string& input)
{
    // The executable path and the input file are quoted here, while the arguments go to the shell
    // as they are. stderr is discarded, so only stdout is compared.
    const std::string command = "'" + test::ostrelctlPath().string() + "' " + arguments + " < '" + input + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    // If popen fails, the result is -1 with empty output.
    if (!pipe)
        return {-1, {}};
    std::string out;
    char buffer[4096];
    // Reads until fread returns 0, so output of any length is collected whole.
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    const int status = pclose(pipe);
    // A process that did not exit normally, such as one killed by a signal, gives status -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(TranscriptCommands, TimelineJSONPrintsTheStoredForm)
{
    const auto ok = ostrelctl("timeline-json", golden + "transcript.json");
    EXPECT_EQ(ok.status, 0);
    // The stored form must come out byte for byte as the golden file.
    EXPECT_EQ(ok.out, test::readFile(golden + "transcript.json"));

    test::TempDir dir;
    // A speaker that holds both a "me" key and a "speaker" key is rejected with exit 1.
    test::writeFile(dir / "bad.json", R"({"language":"en","turns":[{"speaker":{"me":{},"speaker":{}}}]})");
    EXPECT_EQ(ostrelctl("timeline-json", (dir / "bad.json").string()).status, 1);
}

TEST(TranscriptCommands, RenderRoundTripAndRename)
{
    const auto rendered = ostrelctl("render --title 'Звонок: Telegram' --epoch 1781000000 --tz Europe/Moscow "
                                    "--engine gigaam --note 'Персональные данные скрыты.'",
                                    golden + "render-timeline.json");
    EXPECT_EQ(rendered.status, 0);
    EXPECT_EQ(rendered.out, test::readFile(golden + "transcript-ru-moscow.md.txt"));

    const auto same = ostrelctl("md-roundtrip", golden + "transcript-en-utc.md.txt");
    EXPECT_EQ(same.out, test::readFile(golden + "transcript-en-utc.md.txt"));

    const auto renamed = ostrelctl("md-rename 'Speaker A' Anna", golden + "transcript-en-utc.md.txt");
    EXPECT_EQ(renamed.status, 0);
    EXPECT_NE(renamed.out.find("] **Anna**: Да, отлично."), std::string::npos);
    // A name containing "**: " is refused with exit 1. Written into a "] **Name**:" line, it would
    // add a second speaker marker.
    EXPECT_EQ(ostrelctl("md-rename 'Speaker A' 'x**: y'", golden + "transcript-en-utc.md.txt").status, 1);
}

TEST(TranscriptCommands, MergeCommands)
{
    test::TempDir dir;
    // mic and system both say "we can ship it" over 0 to 2 s. With --echo-cleanup the mic copy is
    // dropped, which leaves three turns: system 0 to 2, mic "mine", and system "bye".
    test::writeFile(dir / "mic.json", R"([{"start":0,"end":2,"text":"we can ship it"},{"start":9,"end":10,"text":"mine"}])");
    test::writeFile(dir / "sys.json", R"([{"start":0,"end":2,"text":"We can ship it."},{"start":20,"end":21,"text":"bye"}])");
    test::writeFile(dir / "dia.json", R"([{"start":0,"end":5,"speakerId":"S1"},{"start":19,"end":22,"speakerId":"S0"}])");
    test::writeFile(dir / "empty", "");
    const std::string files = " --mic '" + (dir / "mic.json").string() + "' --system '" + (dir / "sys.json").string()
        + "' --diarization '" + (dir / "dia.json").string() + "' --language en";
    // These commands take their input from options, so stdin is an empty file.
    const auto merged = ostrelctl("merge-recorded" + files + " --echo-cleanup", (dir / "empty").string());
    ASSERT_EQ(merged.status, 0);
    const auto timeline = TranscriptJSON::decode(merged.out);
    ASSERT_EQ(timeline.turns.size(), 3u);
    // Letters follow first appearance, not the ids. S1 covers the first turn and becomes A, and S0
    // covers "bye" at 20 to 21 and becomes B.
    EXPECT_EQ(timeline.turns[0].speaker, SpeakerLabel::speaker("A"));
    EXPECT_EQ(timeline.turns[1].speaker, SpeakerLabel::me());
    EXPECT_EQ(timeline.turns[2].speaker, SpeakerLabel::speaker("B"));

    const auto dropped = ostrelctl("merge-dropped --segments '" + (dir / "sys.json").string() + "' --language ru",
                                   (dir / "empty").string());
    EXPECT_EQ(TranscriptJSON::decode(dropped.out).turns[0].speaker, SpeakerLabel::speaker("1"));
    const auto micOnly = ostrelctl("merge-mic-only --mic '" + (dir / "mic.json").string() + "' --language ru",
                                   (dir / "empty").string());
    EXPECT_EQ(TranscriptJSON::decode(micOnly.out).turns[0].speaker, SpeakerLabel::microphone());
}

TEST(TranscriptCommands, HallucinationFilter)
{
    test::TempDir dir;
    // 32000 samples at 16000 Hz make 2 seconds, and the first 16000 stay zero.
    std::vector<float> samples(32000, 0.0f);
    std::fill(samples.begin() + 16000, samples.end(), 0.5f); // silent first second, loud second
    std::string bytes(samples.size() * 4, '\0');
    // The floats are written in native layout, 4 bytes each, as the .f32 input.
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    test::writeFile(dir / "a.f32", bytes);
    test::writeFile(dir / "seg.json", R"([{"start":0.1,"end":0.5,"text":"hello"},{"start":1.2,"end":1.8,"text":"world"}])");
    const auto run = ostrelctl("hfilter --engine whisper --samples '" + (dir / "a.f32").string() + "' --rate 16000",
                               (dir / "seg.json").string());
    ASSERT_EQ(run.status, 0);
    const auto out = nlohmann::json::parse(run.out);
    // "hello" (0.1 to 0.5) lies in the silent second and is dropped as silent_audio. "world" (1.2
    // to 1.8) lies in the loud one and is kept.
    EXPECT_EQ(out["kept"], nlohmann::json::parse(R"([{"start":1.2,"end":1.8,"text":"world"}])"));
    EXPECT_EQ(out["dropped"],
              nlohmann::json::parse(R"([{"segment":{"start":0.1,"end":0.5,"text":"hello"},"reason":"silent_audio"}])"));
    // The parsed comparisons ignore key order, so this prefix pins "kept" as the first key of the
    // printed text.
    EXPECT_EQ(run.out.substr(0, 9), "{\"kept\":[");
}

} // namespace
