/*
 * Converts a TranscriptTimeline to transcript.json text and back with nlohmann::json. Encoding
 * builds plain objects and arrays and dumps them with two-space indentation, refusing non-finite
 * times. Decoding sanitises the bytes, parses without exceptions, then walks the tree through
 * small helpers that each take a `where` path such as "turns[3].speaker". Any helper that finds a
 * missing member or a wrong type throws DecodingError through missing or mismatch, naming that
 * path.
 */
#include "OstrelCore/Transcript/TranscriptJSON.hpp"

#include "OstrelCore/Text/UTF8.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

namespace ostrel::TranscriptJSON {
namespace {

using nlohmann::json;

// nlohmann's default object is a std::map, so members come out sorted by name.
double finite(double seconds, const std::string& where)
{
    // JSON text has no literal for NaN or infinity. `where` only labels the error, e.g.
    // "turns[2]".
    if (!std::isfinite(seconds))
        throw EncodingError("transcript.json: non-finite time at " + where);
    return seconds;
}

// Builds the payload first and uses it only for the named cases. A speaker named "Guest" becomes
// {"speaker":{"_0":"Guest"}}, an unnamed microphone becomes {"microphone":{}}, and me always
// becomes {"me":{}}, even if a name is set.
json encodeSpeaker(const SpeakerLabel& speaker)
{
    json payload = json::object();
    if (speaker.name())
        payload["_0"] = *speaker.name();
    switch (speaker.kind()) {
    case SpeakerLabel::Kind::me: return json{{"me", json::object()}};
    case SpeakerLabel::Kind::speaker: return json{{"speaker", payload}};
    case SpeakerLabel::Kind::microphone: return json{{"microphone", payload}};
    }
    // Reached only for a kind value outside the three enumerators.
    return json::object();
}

// --- decoding ---

[[noreturn]] void missing(const std::string& member, const std::string& where)
{
    throw DecodingError("missing member \"" + member + "\" at " + where);
}

[[noreturn]] void mismatch(const std::string& what, const std::string& where)
{
    throw DecodingError("type mismatch at " + where + ": " + what);
}

// Members are looked up by name, so their order in the input never matters.
const json& member(const json& object, const char* name, const std::string& where)
{
    const auto it = object.find(name);
    if (it == object.end())
        missing(name, where);
    return *it;
}

const json& objectAt(const json& value, const std::string& where)
{
    if (!value.is_object())
        mismatch("expected an object", where);
    return value;
}

std::string stringMember(const json& object, const char* name, const std::string& where)
{
    const json& value = member(object, name, where);
    if (!value.is_string())
        mismatch(std::string("expected a string for \"") + name + "\"", where);
    return value.get<std::string>();
}

double numberMember(const json& object, const char* name, const std::string& where)
{
    const json& value = member(object, name, where);
    // is_number also accepts integers, so "start": 3 decodes as 3.0.
    if (!value.is_number())
        mismatch(std::string("expected a number for \"") + name + "\"", where);
    const double seconds = value.get<double>();
    // Rejects values that come out non-finite as doubles, keeping decode in line with what encode
    // accepts.
    if (!std::isfinite(seconds))
        mismatch(std::string("number out of range for \"") + name + "\"", where);
    return seconds;
}

SpeakerLabel decodeSpeaker(const json& value, const std::string& where)
{
    objectAt(value, where);
    const char* cases[] = {"me", "speaker", "microphone"};
    const char* found = nullptr;
    int known = 0;
    // Counts the known case keys. Any other keys in the speaker object are ignored.
    for (const char* name : cases)
        if (value.contains(name)) {
            found = name;
            ++known;
        }
    // {"me":{},"speaker":{}} gives 2 and {} gives 0, and both throw. Because of this check,
    // `found` is never null below.
    if (known != 1)
        mismatch("Invalid number of keys found, expected one.", where);
    const std::string caseWhere = where + "." + found;
    // The payload must be an object even for "me", whose contents are then ignored.
    const json& payload = objectAt(value.at(found), caseWhere);
    const std::string kind = found;
    if (kind == "me")
        return SpeakerLabel::me();
    // A speaker must carry a string name.
    if (kind == "speaker")
        return SpeakerLabel::speaker(stringMember(payload, "_0", caseWhere));
    // A microphone's name is optional: a missing or null "_0" gives an unnamed microphone.
    const auto name = payload.find("_0");
    if (name == payload.end() || name->is_null())
        return SpeakerLabel::microphone();
    if (!name->is_string())
        mismatch("expected a string for \"_0\"", caseWhere);
    return SpeakerLabel::microphone(name->get<std::string>());
}

TranscriptTurn decodeTurn(const json& value, const std::string& where)
{
    objectAt(value, where);
    TranscriptTurn turn;
    // Members are read in name order to match the sorted output of encode. Any order in the input
    // decodes the same.
    turn.end = numberMember(value, "end", where);
    turn.speaker = decodeSpeaker(member(value, "speaker", where), where + ".speaker");
    turn.start = numberMember(value, "start", where);
    turn.text = stringMember(value, "text", where);
    return turn;
}

FilteredSegment decodeFiltered(const json& value, const std::string& where)
{
    objectAt(value, where);
    FilteredSegment segment;
    segment.channel = stringMember(value, "channel", where);
    segment.end = numberMember(value, "end", where);
    segment.reason = stringMember(value, "reason", where);
    segment.start = numberMember(value, "start", where);
    segment.text = stringMember(value, "text", where);
    return segment;
}

const json& arrayMember(const json& object, const char* name, const std::string& where)
{
    const json& value = member(object, name, where);
    if (!value.is_array())
        mismatch(std::string("expected an array for \"") + name + "\"", where);
    return value;
}

} // namespace

std::string encode(const TranscriptTimeline& timeline)
{
    json root = json::object();
    root["language"] = timeline.language;
    json turns = json::array();
    for (std::size_t k = 0; k < timeline.turns.size(); ++k) {
        const auto& turn = timeline.turns[k];
        // Array index used only in error messages.
        const std::string where = "turns[" + std::to_string(k) + "]";
        turns.push_back(json{
            {"end", finite(turn.end, where)},
            {"speaker", encodeSpeaker(turn.speaker)},
            {"start", finite(turn.start, where)},
            {"text", turn.text},
        });
    }
    root["turns"] = std::move(turns);
    // An absent list writes no "filtered_segments" member at all. An empty list writes [].
    if (timeline.filteredSegments) {
        json filtered = json::array();
        for (std::size_t k = 0; k < timeline.filteredSegments->size(); ++k) {
            const auto& segment = (*timeline.filteredSegments)[k];
            const std::string where = "filtered_segments[" + std::to_string(k) + "]";
            filtered.push_back(json{
                {"channel", segment.channel},
                {"end", finite(segment.end, where)},
                {"reason", segment.reason},
                {"start", finite(segment.start, where)},
                {"text", segment.text},
            });
        }
        root["filtered_segments"] = std::move(filtered);
    }
    // Texts are valid UTF-8 inside the core; the replace handler only guards
    // against a caller that skipped the boundary check.
    return root.dump(2, ' ', false, json::error_handler_t::replace);
}

TranscriptTimeline decode(std::string_view bytes)
{
    // With exceptions off, a parse failure yields a discarded value instead of throwing.
    const json root = json::parse(UTF8::sanitized(bytes), nullptr, false);
    if (root.is_discarded())
        throw DecodingError("the data is not valid JSON");
    const std::string where = "timeline";
    objectAt(root, where);
    TranscriptTimeline timeline;
    const auto filtered = root.find("filtered_segments");
    // A null "filtered_segments" is treated like a missing one and leaves the optional empty. An
    // empty array gives an empty vector.
    if (filtered != root.end() && !filtered->is_null()) {
        if (!filtered->is_array())
            mismatch("expected an array for \"filtered_segments\"", where);
        std::vector<FilteredSegment> segments;
        for (std::size_t k = 0; k < filtered->size(); ++k)
            segments.push_back(decodeFiltered((*filtered)[k], "filtered_segments[" + std::to_string(k) + "]"));
        timeline.filteredSegments = std::move(segments);
    }
    timeline.language = stringMember(root, "language", where);
    // "turns" is required, but it may be an empty array.
    const json& turns = arrayMember(root, "turns", where);
    for (std::size_t k = 0; k < turns.size(); ++k)
        timeline.turns.push_back(decodeTurn(turns[k], "turns[" + std::to_string(k) + "]"));
    return timeline;
}

} // namespace ostrel::TranscriptJSON
