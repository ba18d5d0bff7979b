/*
 * Turns a SessionMeta into meta.json text and back with nlohmann::json. Decoding walks the
 * document through Reader, which carries a dotted key path so each failure names where it happened
 * and throws SessionMetaError; small decode functions handle the nested transcript parts. Encoding
 * builds the same shape by hand and leaves out empty optionals. Both directions share
 * formatSessionDate and parseSessionDate for whole-second UTC timestamps.
 */
#include "OstrelCore/Sessions/SessionMeta.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>

using json = nlohmann::json;
using namespace std::chrono;

namespace ostrel {

namespace {

// ---- dates ----

bool digits(std::string_view text, size_t from, size_t count, int& value)
{
    // Reads `count` decimal digits starting at `from` into value and answers false at the first
    // non-digit; the caller must already know the text is long enough, as parseSessionDate does
    // with its 20-character test. For "2026" it yields 2026.
    value = 0;
    for (size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// ---- decoding ----

// Reads one JSON object with a path for error messages ("transcript.filtered").
class Reader {
public:
    // Holds a reference to the object, so the json must outlive the Reader; a non-object throws at
    // once, naming the path, or the whole document when the path is empty.
    Reader(const json& object, std::string path) : object_(object), path_(std::move(path))
    {
        if (!object_.is_object())
            fail(path_.empty() ? "the document is not an object" : "\"" + path_ + "\" is not an object");
    }

    // A JSON null counts as an absent key, which is how a null optional decodes to nothing and a
    // null required key fails.
    const json* optional(const char* key) const
    {
        const auto it = object_.find(key);
        return it == object_.end() || it->is_null() ? nullptr : &*it;
    }

    const json& required(const char* key) const
    {
        // The error carries the dotted name: key "count" under path "transcript.filtered" is
        // reported as "transcript.filtered.count".
        const json* value = optional(key);
        if (!value)
            fail("missing key \"" + name(key) + "\"");
        return *value;
    }

    std::string string(const char* key) const { return asString(required(key), key); }
    std::int64_t integer(const char* key) const { return asInteger(required(key), key); }
    bool boolean(const char* key) const
    {
        const json& value = required(key);
        if (!value.is_boolean())
            wrongType(key, "a Boolean");
        return value.get<bool>();
    }
    SessionDate date(const char* key) const { return asDate(required(key), key); }

    std::optional<std::string> optionalString(const char* key) const
    {
        const json* value = optional(key);
        return value ? std::optional(asString(*value, key)) : std::nullopt;
    }
    std::optional<std::int64_t> optionalInteger(const char* key) const
    {
        const json* value = optional(key);
        return value ? std::optional(asInteger(*value, key)) : std::nullopt;
    }
    std::optional<bool> optionalBoolean(const char* key) const
    {
        const json* value = optional(key);
        // The type is checked before get<bool>, so a wrong type gives this module's message
        // instead of a library exception.
        if (value && !value->is_boolean())
            wrongType(key, "a Boolean");
        return value ? std::optional(value->get<bool>()) : std::nullopt;
    }
    std::optional<SessionDate> optionalDate(const char* key) const
    {
        const json* value = optional(key);
        return value ? std::optional(asDate(*value, key)) : std::nullopt;
    }

    // Children extend the path with their key, so errors deep in the document carry the full route
    // from its root.
    Reader child(const char* key) const { return Reader(required(key), name(key)); }
    std::optional<Reader> optionalChild(const char* key) const
    {
        const json* value = optional(key);
        return value ? std::optional<Reader>(Reader(*value, name(key))) : std::nullopt;
    }

    std::string name(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }

    std::string asString(const json& value, const std::string& key) const
    {
        if (!value.is_string())
            wrongType(key, "a string");
        return value.get<std::string>();
    }

    std::int64_t asInteger(const json& value, const std::string& key) const
    {
        // nlohmann stores non-negative numbers as unsigned; those are accepted up to INT64_MAX,
        // while 9223372036854775808 or a float such as 3.0 falls through to the type error.
        if (value.is_number_integer() && !value.is_number_unsigned())
            return value.get<std::int64_t>();
        if (value.is_number_unsigned() && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
            return static_cast<std::int64_t>(value.get<std::uint64_t>());
        // wrongType never returns, which is why the function needs no final return.
        wrongType(key, "a 64-bit integer");
    }

    SessionDate asDate(const json& value, const std::string& key) const
    {
        if (!value.is_string())
            wrongType(key, "a date string");
        const auto date = parseSessionDate(value.get_ref<const std::string&>());
        // A string of the wrong shape, such as one with fractional seconds or an offset, gets its
        // own message rather than the type error.
        if (!date)
            fail("\"" + name(key) + "\" is not a date of the form YYYY-MM-DDTHH:MM:SSZ");
        return *date;
    }

    [[noreturn]] void wrongType(const std::string& key, const char* expected) const
    {
        fail("\"" + name(key) + "\" is not " + expected);
    }

    // Static so decode functions can fail without a Reader; every message is prefixed with
    // "meta.json: ".
    [[noreturn]] static void fail(const std::string& message) { throw SessionMetaError("meta.json: " + message); }

    // Lets callers iterate an object's keys directly, as decodeRedaction does for spans.
    const json& object() const { return object_; }

private:
    const json& object_;
    std::string path_;
};

SessionMeta::Transcript::FilteredCounters decodeFiltered(const Reader& r)
{
    SessionMeta::Transcript::FilteredCounters f;
    f.count = r.integer("count");
    f.silentAudio = r.integer("silent_audio");
    f.attractorPhrase = r.integer("attractor_phrase");
    f.periodicRepeat = r.integer("periodic_repeat");
    // Of the counters only doubled_clause may be absent; the other four are required and fail the
    // document when missing.
    f.doubledClause = r.optionalInteger("doubled_clause");
    return f;
}

SessionMeta::Transcript::Redaction decodeRedaction(const Reader& r)
{
    SessionMeta::Transcript::Redaction red;
    red.applied = r.boolean("applied");
    const json& engines = r.required("engines");
    // Each element is then type-checked as a string, and an error names it "engines[]" under the
    // redaction path.
    if (!engines.is_array())
        r.wrongType("engines", "an array");
    for (const auto& engine : engines)
        red.engines.push_back(r.asString(engine, "engines[]"));
    const Reader spans = r.child("spans");
    // spans accepts any keys; each value must fit an int64, and an error names the category under
    // the spans path.
    for (const auto& [category, count] : spans.object().items())
        red.spans.emplace(category, spans.asInteger(count, category));
    return red;
}

SessionMeta::Transcript decodeTranscript(const Reader& r)
{
    SessionMeta::Transcript t;
    // The status is read as text first, so an unknown value can be quoted in the error.
    const std::string status = r.string("status");
    const auto parsed = SessionMeta::Transcript::statusFromRawValue(status);
    if (!parsed)
        Reader::fail("unknown transcript status \"" + status + "\"");
    t.status = *parsed;
    t.completedAt = r.optionalDate("completed_at");
    t.sttEngine = r.optionalString("stt_engine");
    t.sttModel = r.optionalString("stt_model");
    t.diarizationEngine = r.optionalString("diarization_engine");
    t.speakersCount = r.optionalInteger("speakers_count");
    t.error = r.optionalString("error");
    // filtered and redaction are optional sub-objects; when present they are decoded in full, with
    // the same strictness.
    if (const auto filtered = r.optionalChild("filtered"))
        t.filtered = decodeFiltered(*filtered);
    if (const auto redaction = r.optionalChild("redaction"))
        t.redaction = decodeRedaction(*redaction);
    return t;
}

// ---- encoding ----

template <typename T>
void putOptional(json& object, const char* key, const std::optional<T>& value)
{
    // An absent optional leaves the key out entirely, which decode reads back as absent, so the
    // round trip keeps it empty.
    if (value)
        object[key] = *value;
}

void putOptionalDate(json& object, const char* key, const std::optional<SessionDate>& value)
{
    if (value)
        object[key] = formatSessionDate(*value);
}

} // namespace

std::string formatSessionDate(SessionDate date)
{
    // floor, not truncation: a time point before 1970 with a fraction still lands in the earlier
    // second.
    const auto seconds = floor<std::chrono::seconds>(date);
    // Splitting at the day boundary gives the calendar date and a time of day under 24 hours;
    // 14:05:00.7 on some day yields 14, 05 and 00.
    const auto day = floor<days>(seconds);
    const year_month_day ymd(day);
    const hh_mm_ss time(seconds - day);
    // A nanosecond time point spans the years 1677-2262: always four digits.
    const int y = static_cast<int>(ymd.year());
    // Twenty characters plus the terminator fit in 32.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", y, static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
    return std::string(buffer);
}

std::optional<SessionDate> parseSessionDate(std::string_view text)
{
    // Exactly "YYYY-MM-DDTHH:MM:SSZ": 20 characters, no fraction, no offset.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z')
        return std::nullopt;
    int y, mo, d, h, mi, s;
    // Positions 0-3, 5-6, 8-9, 11-12, 14-15 and 17-18 must all be digits; the separators were
    // checked above.
    if (!digits(text, 0, 4, y) || !digits(text, 5, 2, mo) || !digits(text, 8, 2, d) || !digits(text, 11, 2, h) ||
        !digits(text, 14, 2, mi) || !digits(text, 17, 2, s))
        return std::nullopt;
    const year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    // ok() refuses impossible dates such as 2026-02-30 or month 13; the time fields are bounded by
    // hand, so a leap second like 23:59:60 is refused.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    // Built in whole seconds, which cannot overflow for four-digit years, so the range check below
    // runs before the conversion to SessionDate's duration.
    const sys_seconds point = sys_days(ymd) + hours(h) + minutes(mi) + seconds(s);
    // Years outside what a SessionDate holds (about 1677-2262) are refused, not wrapped.
    if (point < floor<seconds>(SessionDate::min()) || point > floor<seconds>(SessionDate::max()))
        return std::nullopt;
    return time_point_cast<SessionDate::duration>(point);
}

std::string_view SessionMeta::Transcript::rawValue(Status status)
{
    switch (status) {
    case Status::pending: return "pending";
    case Status::ready: return "ready";
    case Status::failed: return "failed";
    }
    // Only a value outside the three enumerators reaches this fallback.
    return "pending";
}

std::optional<SessionMeta::Transcript::Status> SessionMeta::Transcript::statusFromRawValue(std::string_view raw)
{
    // Compares against rawValue, so parsing and writing use the same texts.
    for (auto status : {Status::pending, Status::ready, Status::failed})
        if (raw == rawValue(status))
            return status;
    return std::nullopt;
}

std::string SessionMeta::encode(const SessionMeta& meta)
{
    // Built with operator[] so absent optional keys can be skipped; audio below has no optionals
    // and is written as one initializer list.
    json source = json::object();
    putOptional(source, "app_bundle_id", meta.source.appId);
    putOptional(source, "app_name", meta.source.appName);
    putOptional(source, "original_filename", meta.source.originalFilename);
    source["external_source"] = meta.source.externalSource;
    putOptional(source, "external_path", meta.source.externalPath);
    source["sha256"] = meta.source.sha256;
    source["size_bytes"] = meta.source.sizeBytes;

    const json audio = {
        {"format", meta.audio.format},           {"channels", meta.audio.channels},
        {"channel_layout", meta.audio.channelLayout}, {"sample_rate", meta.audio.sampleRate},
        {"bitrate_kbps", meta.audio.bitrateKbps},
    };

    const auto& t = meta.transcript;
    json transcript = json::object();
    transcript["status"] = Transcript::rawValue(t.status);
    putOptionalDate(transcript, "completed_at", t.completedAt);
    putOptional(transcript, "stt_engine", t.sttEngine);
    putOptional(transcript, "stt_model", t.sttModel);
    putOptional(transcript, "diarization_engine", t.diarizationEngine);
    putOptional(transcript, "speakers_count", t.speakersCount);
    putOptional(transcript, "error", t.error);
    // doubled_clause is added only when set, mirroring decodeFiltered.
    if (t.filtered) {
        json filtered = {
            {"count", t.filtered->count},
            {"silent_audio", t.filtered->silentAudio},
            {"attractor_phrase", t.filtered->attractorPhrase},
            {"periodic_repeat", t.filtered->periodicRepeat},
        };
        putOptional(filtered, "doubled_clause", t.filtered->doubledClause);
        transcript["filtered"] = std::move(filtered);
    }
    if (t.redaction) {
        json spans = json::object();
        // spans is a std::map, so categories arrive in sorted order; the json object keeps keys
        // sorted anyway.
        for (const auto& [category, count] : t.redaction->spans)
            spans[category] = count;
        transcript["redaction"] = {
            {"applied", t.redaction->applied},
            {"engines", t.redaction->engines},
            {"spans", std::move(spans)},
        };
    }

    json document = json::object();
    // Written as stored; decode reads it back without checking its value.
    document["schema_version"] = meta.schemaVersion;
    document["id"] = meta.id;
    document["kind"] = SessionKinds::rawValue(meta.kind);
    // createdAt is always written; endedAt only when present, matching the required and optional
    // dates in decode.
    document["created_at"] = formatSessionDate(meta.createdAt);
    putOptionalDate(document, "ended_at", meta.endedAt);
    document["duration_seconds"] = meta.durationSeconds;
    document["language"] = meta.language;
    document["source"] = std::move(source);
    document["audio"] = audio;
    document["transcript"] = std::move(transcript);
    document["viewed"] = meta.viewed;
    // Only when set: every other document stays as the format has always been.
    if (meta.incomplete)
        document["incomplete"] = true;

    // nlohmann's objects are ordered maps, so keys come out in byte order.
    // Texts that are not valid UTF-8 (file names on Linux may be any bytes)
    // are written with U+FFFD in place of the bad bytes rather than failing.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

SessionMeta SessionMeta::decode(std::string_view bytes)
{
    json document;
    // A parse failure becomes SessionMetaError, so callers catch one exception type for every bad
    // document.
    try {
        document = json::parse(bytes);
    } catch (const json::exception& e) {
        Reader::fail(std::string("not JSON: ") + e.what());
    }
    // Empty path: top-level keys are named bare, e.g. "id".
    const Reader r(document, "");
    SessionMeta meta;
    meta.schemaVersion = r.integer("schema_version");
    meta.id = r.string("id");
    const std::string kind = r.string("kind");
    // Kind is read as text first so an unknown value can be quoted in the error.
    const auto parsedKind = SessionKinds::fromRawValue(kind);
    if (!parsedKind)
        Reader::fail("unknown session kind \"" + kind + "\"");
    meta.kind = *parsedKind;
    meta.createdAt = r.date("created_at");
    meta.endedAt = r.optionalDate("ended_at");
    meta.durationSeconds = r.integer("duration_seconds");
    meta.language = r.string("language");

    const Reader source = r.child("source");
    meta.source.appId = source.optionalString("app_bundle_id");
    meta.source.appName = source.optionalString("app_name");
    meta.source.originalFilename = source.optionalString("original_filename");
    meta.source.externalSource = source.boolean("external_source");
    meta.source.externalPath = source.optionalString("external_path");
    meta.source.sha256 = source.string("sha256");
    meta.source.sizeBytes = source.integer("size_bytes");

    const Reader audio = r.child("audio");
    meta.audio.format = audio.string("format");
    meta.audio.channels = audio.integer("channels");
    meta.audio.channelLayout = audio.string("channel_layout");
    meta.audio.sampleRate = audio.integer("sample_rate");
    meta.audio.bitrateKbps = audio.integer("bitrate_kbps");

    meta.transcript = decodeTranscript(r.child("transcript"));
    // viewed is required; a document without it fails.
    meta.viewed = r.boolean("viewed");
    // Documents that lack the key decode as complete.
    meta.incomplete = r.optionalBoolean("incomplete").value_or(false);
    return meta;
}

} // namespace ostrel
