/*
 * Keeps one fixed table of 24 extension and MIME pairs, and derives every import filter from it.
 * accepts lower-cases a path's extension and looks it up linearly, and acceptedFiles filters a
 * list through accepts. filePatterns turns each entry into file dialog patterns, and
 * desktopMimeTypes joins the distinct MIME types.
 */
#include "OstrelApp/ImportMediaTypes.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace ostrel::ImportMediaTypes {

namespace {

// Containers the service's FFmpeg reader opens.
constexpr std::array<Entry, 24> kTable{{
    {"3gp", "video/3gpp"},        {"aac", "audio/aac"},          {"aif", "audio/x-aiff"},
    {"aiff", "audio/x-aiff"},     {"amr", "audio/AMR"},          {"avi", "video/x-msvideo"},
    {"caf", "audio/x-caf"},       {"flac", "audio/flac"},        {"m4a", "audio/mp4"},
    {"m4v", "video/x-m4v"},       {"mka", "audio/x-matroska"},   {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"},   {"mp3", "audio/mpeg"},         {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},       {"mpg", "video/mpeg"},         {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},         {"opus", "audio/x-opus+ogg"},  {"wav", "audio/x-wav"},
    {"webm", "video/webm"},       {"wma", "audio/x-ms-wma"},     {"wmv", "video/x-ms-wmv"},
}};

std::string lower(std::string_view text)
{
    std::string out(text);
    // The cast to unsigned char keeps std::tolower defined for bytes above 127, such as UTF-8
    // bytes in a name.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

} // namespace

std::span<const Entry> table() { return kTable; }

bool accepts(const std::filesystem::path& file)
{
    const std::string extension = file.extension().string();
    // extension() keeps the dot, so a size below 2 means there is no extension or only a bare
    // trailing dot ("clip." gives ".").
    if (extension.size() < 2)
        return false;
    // Example: "Take.MP3" gives ".MP3" and then "mp3", which matches the "mp3" entry.
    const std::string wanted = lower(std::string_view(extension).substr(1));
    return std::any_of(kTable.begin(), kTable.end(), [&](const Entry& e) { return e.extension == wanted; });
}

std::vector<std::filesystem::path> acceptedFiles(const std::vector<std::filesystem::path>& files)
{
    std::vector<std::filesystem::path> out;
    std::copy_if(files.begin(), files.end(), std::back_inserter(out), accepts);
    return out;
}

std::vector<std::string> filePatterns()
{
    std::vector<std::string> out;
    for (const Entry& e : kTable) {
        std::string upper(e.extension);
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return char(std::toupper(c)); });
        // Each lower-case pattern is followed by its upper-case form, for example "*.mp3" and then
        // "*.MP3". Mixed case such as "*.Mp3" is never produced. The inequality test only skips
        // entries that have no letters.
        out.push_back("*." + std::string(e.extension));
        if (upper != e.extension)
            out.push_back("*." + upper);
    }
    return out;
}

std::string desktopMimeTypes()
{
    std::string out;
    std::vector<std::string_view> seen;
    for (const Entry& e : kTable) {
        // Repeats are found by a linear scan of the types already taken, which keeps first-seen
        // order. aif and aiff, mpeg and mpg, and oga and ogg share a type each, so the 24 entries
        // give 21 types.
        if (std::find(seen.begin(), seen.end(), e.mimeType) != seen.end())
            continue;
        seen.push_back(e.mimeType);
        out += std::string(e.mimeType) + ";";
    }
    return out;
}

} // namespace ostrel::ImportMediaTypes
