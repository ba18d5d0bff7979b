/*
 * Reads the tool's JSON arrays of segments and diarization spans into core types, and writes one
 * segment back as JSON. Input bytes are UTF-8 sanitised and parsed without exceptions, and the
 * result must be an array of objects. Each field is looked up by name and checked for its type,
 * and any mismatch throws std::runtime_error naming the array or field. Output uses ordered JSON
 * so the keys keep their written order.
 */
#include "TranscriptInput.hpp"

#include "OstrelCore/Text/UTF8.hpp"

#include <cmath>
#include <stdexcept>

namespace ostrelctl {
namespace {

using nlohmann::json;

json parseArray(const std::string& bytes, const char* what)
{
    // With exceptions off, bad JSON gives a discarded value, which is turned here into a
    // runtime_error naming what was being read.
    json root = json::parse(ostrel::UTF8::sanitized(bytes), nullptr, false);
    if (root.is_discarded() || !root.is_array())
        throw std::runtime_error(std::string(what) + ": expected a JSON array");
    return root;
}

double seconds(const json& item, const char* name)
{
    const auto it = item.find(name);
    // JSON integers count as numbers and are read as double. A missing key or a quoted number such
    // as "1.5" throws.
    if (it == item.end() || !it->is_number())
        throw std::runtime_error(std::string("expected a number for \"") + name + "\"");
    return it->get<double>();
}

std::string text(const json& item, const char* name)
{
    const auto it = item.find(name);
    if (it == item.end() || !it->is_string())
        throw std::runtime_error(std::string("expected a string for \"") + name + "\"");
    return it->get<std::string>();
}

} // namespace

std::vector<ostrel::Segment> segmentsFromJSON(const std::string& bytes)
{
    std::vector<ostrel::Segment> out;
    for (const auto& item : parseArray(bytes, "segments")) {
        if (!item.is_object())
            throw std::runtime_error("segments: expected objects");
        out.push_back({seconds(item, "start"), seconds(item, "end"), text(item, "text")});
    }
    return out;
}

std::vector<ostrel::DiarizedSpan> spansFromJSON(const std::string& bytes)
{
    std::vector<ostrel::DiarizedSpan> out;
    for (const auto& item : parseArray(bytes, "diarization")) {
        if (!item.is_object())
            throw std::runtime_error("diarization: expected objects");
        out.push_back({seconds(item, "start"), seconds(item, "end"), text(item, "speakerId")});
    }
    return out;
}

nlohmann::ordered_json segmentToJSON(const ostrel::Segment& segment)
{
    using ordered = nlohmann::ordered_json;
    // JSON has no NaN or infinity; such a time shows as null here only.
    const auto number = [](double v) { return std::isfinite(v) ? ordered(v) : ordered(nullptr); };
    // ordered_json keeps start, end and text in the order they are inserted.
    return ordered{{"start", number(segment.start)}, {"end", number(segment.end)}, {"text", segment.text}};
}

} // namespace ostrelctl
