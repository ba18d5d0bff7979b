/*
 * Checks SessionMeta's JSON encoding and decoding against fixture files. The full fixture must
 * decode to fullRecord and re-encode byte for byte, and the minimal fixture shows how absent and
 * null optionals and unknown keys are treated. A table of single edits to the full fixture pins
 * which deviations decode and which throw SessionMetaError, covering types, enum values, dates,
 * nested objects and extra keys. Further tests cover the optional incomplete key, whole-second
 * date formatting and its range, and how non-ASCII text and invalid UTF-8 bytes are written.
 */
#include "OstrelCore/Sessions/SessionMeta.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

using namespace ostrel;
using namespace std::chrono;
using json = nlohmann::json;

namespace {

// Reads a fixture from the source tree through the OSTREL_SOURCE_DIR macro, so the tests do not
// depend on the working directory.
std::string fixture(const std::string& name)
{
    return test::readFile(std::filesystem::path(OSTREL_SOURCE_DIR) / "tests/OstrelCore/Sessions/fixtures" / name);
}

// Builds a UTC instant from calendar fields as sys_days plus offsets, so the result always falls
// on a whole second.
SessionDate at(int y, unsigned mo, unsigned d, int h, int mi, int s)
{
    return sys_days(year_month_day{year(y), month(mo), day(d)}) + hours(h) + minutes(mi) + seconds(s);
}

// Mirrors every field of meta-full.json, so a change to that fixture or to the encoder must be
// matched here. Several texts hold non-ASCII characters, so the byte-for-byte comparison also
// covers how raw UTF-8 is written.
SessionMeta fullRecord()
{
    SessionMeta m;
    m.id = "7A0C1E55-3B9F-4B8E-9C1D-2F6E5A4B3C2D";
    m.kind = SessionKind::recorded;
    m.createdAt = at(2026, 6, 9, 14, 5, 59);
    m.endedAt = at(2026, 6, 9, 14, 36, 33);
    m.durationSeconds = 1834;
    m.language = "ru";
    m.source = {"us.zoom.xos", "Zoom", "Интервью №3.mp3", true, "/home/анна/Записи/Интервью №3.mp3",
                "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08", 29345678};
    m.audio = {"m4a", 2, "L=mic R=system", 48000, 128};
    m.transcript.status = SessionMeta::Transcript::Status::ready;
    m.transcript.completedAt = at(2026, 6, 9, 14, 40, 2);
    m.transcript.sttEngine = "gigaam";
    m.transcript.sttModel = "vendrix/gigaam-v3-ctc";
    m.transcript.diarizationEngine = "neural";
    m.transcript.speakersCount = 3;
    m.transcript.error = "transcription.oom";
    m.transcript.filtered = SessionMeta::Transcript::FilteredCounters{5, 1, 2, 1, 1};
    m.transcript.redaction = SessionMeta::Transcript::Redaction{true, {"structured", "nltagger-ru"},
                                                                {{"person", 4}, {"phone", 2}, {"email", 1}}};
    m.viewed = true;
    return m;
}

TEST(SessionMeta, FullDocumentRoundTripsByteForByte)
{
    const std::string bytes = fixture("meta-full.json");
    const SessionMeta decoded = SessionMeta::decode(bytes);
    EXPECT_EQ(decoded, fullRecord());
    // Re-encoding the decoded value must reproduce the fixture exactly, which fixes key order,
    // spacing and number formatting. The last check asserts that encoding gives the same bytes on
    // every call.
    EXPECT_EQ(SessionMeta::encode(decoded), bytes);
    EXPECT_EQ(SessionMeta::encode(fullRecord()), SessionMeta::encode(fullRecord()));
}

TEST(SessionMeta, NullAndAbsentOptionalsAreEqualAndUnknownKeysIgnored)
{
    // The minimal fixture lacks or nulls the optional keys and carries an unknown key. Decoding
    // treats absent and null alike, and encoding omits both, so transcript shrinks to its status
    // alone.
    const SessionMeta m = SessionMeta::decode(fixture("meta-minimal.json"));
    EXPECT_EQ(m.kind, SessionKind::dropped);
    EXPECT_FALSE(m.endedAt);
    EXPECT_FALSE(m.source.appName);
    EXPECT_EQ(m.transcript, SessionMeta::Transcript{});
    const json written = json::parse(SessionMeta::encode(m));
    EXPECT_FALSE(written.contains("ended_at"));
    EXPECT_FALSE(written.contains("future_key"));
    EXPECT_FALSE(written["source"].contains("app_name"));
    EXPECT_EQ(written["transcript"], json({{"status", "pending"}}));
    // Decoding the re-encoded form gives back the same value, so whether a key was null or absent
    // is not preserved.
    EXPECT_EQ(SessionMeta::decode(written.dump()), m);
}

// Each row changes one thing in the full document and says whether it still decodes.
TEST(SessionMeta, DecodeRules)
{
    using Edit = std::function<void(json&)>;
    // set writes a value at a JSON pointer through the non-const operator[], which creates missing
    // path elements. erase removes one key from the object at parent, where the empty pointer
    // names the root.
    const auto set = [](const char* pointer, json value) -> Edit {
        return [=](json& d) { d[json::json_pointer(pointer)] = value; };
    };
    const auto erase = [](const char* parent, const char* key) -> Edit {
        return [=](json& d) { d[json::json_pointer(parent)].erase(key); };
    };
    struct Row {
        const char* what;
        Edit edit;
        bool decodes;
    };
    // Required keys must exist and be non-null, and enum values must match their raw spelling
    // exactly. Dates must be whole-second UTC ending in Z and name a real calendar day. Integers
    // must be JSON integers in range, so the largest unsigned 64-bit value is refused for
    // size_bytes. Optionals may be null or absent, and filtered keeps some keys optional and
    // others required. Unknown keys are ignored at every level.
    const Row rows[] = {
        {"viewed missing", erase("", "viewed"), false},
        {"schema_version missing", erase("", "schema_version"), false},
        {"viewed null", set("/viewed", nullptr), false},
        {"id null", set("/id", nullptr), false},
        {"kind imported", set("/kind", "imported"), false},
        {"kind Recorded", set("/kind", "Recorded"), false},
        {"kind dropped-blank", set("/kind", "dropped "), false},
        {"status done", set("/transcript/status", "done"), false},
        {"status missing", erase("/transcript", "status"), false},
        {"ended_at null", set("/ended_at", nullptr), true},
        {"ended_at absent", erase("", "ended_at"), true},
        {"date with fraction", set("/created_at", "2026-06-09T14:05:59.250Z"), false},
        {"date with offset", set("/created_at", "2026-06-09T17:05:59+03:00"), false},
        {"date as number", set("/created_at", 1781013959), false},
        {"date without Z", set("/created_at", "2026-06-09T14:05:59"), false},
        {"impossible date", set("/created_at", "2026-02-30T14:05:59Z"), false},
        {"hour 24", set("/created_at", "2026-06-09T24:00:00Z"), false},
        {"leap day", set("/created_at", "2028-02-29T00:00:00Z"), true},
        {"completed_at fraction", set("/transcript/completed_at", "2026-06-09T14:40:02.1Z"), false},
        {"integer as text", set("/duration_seconds", "1834"), false},
        {"integer as float", set("/duration_seconds", 1.5), false},
        {"integer too large", set("/source/size_bytes", json(18446744073709551615ull)), false},
        {"Boolean as integer", set("/viewed", 1), false},
        {"optional of wrong type", set("/transcript/speakers_count", "3"), false},
        {"optional text null", set("/source/app_bundle_id", nullptr), true},
        {"filtered without doubled_clause", erase("/transcript/filtered", "doubled_clause"), true},
        {"filtered without periodic_repeat", erase("/transcript/filtered", "periodic_repeat"), false},
        {"filtered null", set("/transcript/filtered", nullptr), true},
        {"filtered not an object", set("/transcript/filtered", json::array()), false},
        {"redaction empty", set("/transcript/redaction", {{"applied", false}, {"engines", json::array()}, {"spans", json::object()}}), true},
        {"redaction without spans", erase("/transcript/redaction", "spans"), false},
        {"span count as text", set("/transcript/redaction/spans/person", "4"), false},
        {"engine not text", set("/transcript/redaction/engines/0", 3), false},
        {"source missing", erase("", "source"), false},
        {"external_source missing", erase("/source", "external_source"), false},
        {"channels missing", erase("/audio", "channels"), false},
        {"extra key at top", set("/later", "x"), true},
        {"extra key in source", set("/source/later", {1, 2}), true},
        {"extra key in redaction", set("/transcript/redaction/later", nullptr), true},
        {"transcript null", set("/transcript", nullptr), false},
        {"incomplete true", set("/incomplete", true), true},
        {"incomplete null", set("/incomplete", nullptr), true},
        {"incomplete as text", set("/incomplete", "yes"), false},
    };
    const json base = json::parse(fixture("meta-full.json"));
    for (const auto& row : rows) {
        // Each row starts from a fresh copy of the parsed fixture, so edits never accumulate
        // across rows.
        json document = base;
        row.edit(document);
        if (row.decodes)
            EXPECT_NO_THROW(SessionMeta::decode(document.dump())) << row.what;
        else
            EXPECT_THROW(SessionMeta::decode(document.dump()), SessionMetaError) << row.what;
    }
    // Input that is not a JSON object, including empty and truncated text, must raise
    // SessionMetaError and not some other exception type.
    for (const char* bytes : {"", "[]", "null", "{", "\"text\""})
        EXPECT_THROW(SessionMeta::decode(bytes), SessionMetaError) << bytes;
}

// A recording that lost audio says so in its own key, written only then: every
// other document keeps the bytes it always had, and a reader that does not
// know the key still reads the document (unknown keys are ignored).
TEST(SessionMeta, AnIncompleteRecordingIsMarkedAndNothingElseChanges)
{
    SessionMeta whole = fullRecord();
    EXPECT_FALSE(whole.incomplete);
    // With incomplete false the encoding must equal the fixture, which has no incomplete key, so
    // the key is written only when it is true.
    EXPECT_EQ(SessionMeta::encode(whole), fixture("meta-full.json"));

    SessionMeta cut = whole;
    cut.incomplete = true;
    const std::string bytes = SessionMeta::encode(cut);
    json document = json::parse(bytes);
    EXPECT_EQ(document["incomplete"], true);
    EXPECT_EQ(SessionMeta::decode(bytes), cut);
    // Removing the one added key must give back exactly the fixture's document, which shows
    // incomplete changed nothing else.
    document.erase("incomplete");
    EXPECT_EQ(document, json::parse(fixture("meta-full.json")));
}

TEST(SessionMeta, DatesAreWrittenToTheWholeSecond)
{
    SessionMeta m = fullRecord();
    // The 700 ms fraction is cut off on encoding and decoding gives the whole second, so after
    // createdAt is copied back the two records must be equal.
    m.createdAt = at(2026, 6, 9, 10, 15, 30) + milliseconds(700);
    const std::string bytes = SessionMeta::encode(m);
    EXPECT_NE(bytes.find("\"created_at\": \"2026-06-09T10:15:30Z\""), std::string::npos);
    SessionMeta back = SessionMeta::decode(bytes);
    EXPECT_EQ(back.createdAt, at(2026, 6, 9, 10, 15, 30));
    back.createdAt = m.createdAt;
    EXPECT_EQ(back, m);

    EXPECT_EQ(formatSessionDate(SessionDate{}), "1970-01-01T00:00:00Z");
    // One millisecond before the epoch formats as the previous whole second, so formatting rounds
    // toward the past and not toward zero.
    EXPECT_EQ(formatSessionDate(SessionDate{} - milliseconds(1)), "1969-12-31T23:59:59Z");
    // Both extreme years are rejected with an empty optional rather than an exception.
    EXPECT_FALSE(parseSessionDate("9999-12-31T23:59:59Z")) << "beyond what a SessionDate holds";
    EXPECT_FALSE(parseSessionDate("0001-01-01T00:00:00Z"));
}

TEST(SessionMeta, TextsAreWrittenAsTheyStand)
{
    SessionMeta m = fullRecord();
    // An invalid byte in a file name must not make encoding throw; the encoder writes a
    // replacement sequence instead. Because fullRecord sets every optional, the final check
    // confirms that no null appears anywhere.
    m.source.originalFilename = std::string("bad\xff name.mp3");
    m.source.externalPath = "/a/b/Интервью";
    const std::string bytes = SessionMeta::encode(m);
    EXPECT_NE(bytes.find("Интервью"), std::string::npos) << "non-ASCII written raw";
    EXPECT_NE(bytes.find("\"/a/b/Интервью\""), std::string::npos) << "no escaped slashes";
    EXPECT_NE(bytes.find("bad\xef\xbf\xbd name.mp3"), std::string::npos) << "invalid UTF-8 replaced";
    EXPECT_EQ(bytes.find("null"), std::string::npos);
}

} // namespace
