/*
 * Matches a file extension against a fixed table of container kinds, then checks that kind's
 * signature bytes at fixed offsets in the file's head. The first table entry that lists the
 * extension decides the answer, and an extension no entry lists gives false.
 */
#include "OstrelPlatform/Media/MediaSignature.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace ostrel::MediaSignature {
namespace {

using Head = std::span<const std::uint8_t>;

// True only when every byte of BYTES appears at OFFSET. A head too short for them fails instead of
// reading past its end: a 6-byte head cannot match "ftyp" at offset 4, which needs 8 bytes.
bool at(Head head, std::size_t offset, std::string_view bytes)
{
    if (head.size() < offset + bytes.size())
        return false;
    return std::equal(bytes.begin(), bytes.end(), head.begin() + std::ptrdiff_t(offset),
                      [](char a, std::uint8_t b) { return std::uint8_t(a) == b; });
}

// An MPEG audio frame header: 11 sync bits.
bool mpegSync(Head head) { return head.size() >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0; }
// An ADTS header: 12 sync bits and layer 0.
bool adtsSync(Head head) { return head.size() >= 2 && head[0] == 0xFF && (head[1] & 0xF6) == 0xF0; }
bool id3(Head head) { return at(head, 0, "ID3"); }

// Extension lists are searched in table order, so an extension listed under two kinds would only
// ever reach the first.
struct Kind {
    std::initializer_list<std::string_view> extensions;
    bool (*matches)(Head);
};

// The mp3, aac and flac entries also accept a leading ID3 tag, so a tagged file agrees with its
// name before any audio frame is seen. The wav entry needs both a header at 0 and "WAVE" at 8.
const Kind kinds[] = {
    {{"mp3", "mp2", "mpga"}, [](Head h) { return id3(h) || mpegSync(h); }},
    {{"aac"}, [](Head h) { return id3(h) || adtsSync(h) || at(h, 0, "ADIF"); }},
    {{"wav", "wave"}, [](Head h) { return (at(h, 0, "RIFF") || at(h, 0, "RF64") || at(h, 0, "BW64")) && at(h, 8, "WAVE"); }},
    {{"w64"}, [](Head h) { return at(h, 0, "riff"); }},
    {{"flac"}, [](Head h) { return at(h, 0, "fLaC") || id3(h); }},
    {{"ogg", "oga", "opus", "spx"}, [](Head h) { return at(h, 0, "OggS"); }},
    {{"m4a", "m4b", "mp4", "m4v", "mov", "3gp", "3g2"}, [](Head h) { return at(h, 4, "ftyp"); }},
    {{"mka", "mkv", "webm"}, [](Head h) { return at(h, 0, "\x1A\x45\xDF\xA3"); }},
    {{"aif", "aiff", "aifc"}, [](Head h) { return at(h, 0, "FORM") && (at(h, 8, "AIFF") || at(h, 8, "AIFC")); }},
    {{"caf"}, [](Head h) { return at(h, 0, "caff"); }},
    {{"amr"}, [](Head h) { return at(h, 0, "#!AMR"); }},
    {{"wma", "wmv", "asf"}, [](Head h) { return at(h, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11"); }},
    {{"au", "snd"}, [](Head h) { return at(h, 0, ".snd"); }},
    {{"ape"}, [](Head h) { return at(h, 0, "MAC "); }},
    {{"wv"}, [](Head h) { return at(h, 0, "wvpk"); }},
    {{"avi"}, [](Head h) { return at(h, 0, "RIFF") && at(h, 8, "AVI "); }},
    {{"flv"}, [](Head h) { return at(h, 0, "FLV"); }},
    {{"ac3"}, [](Head h) { return at(h, 0, "\x0B\x77"); }},
};

} // namespace

bool nameAndBytesAgree(std::string_view extension, Head head)
{
    if (extension.starts_with('.'))
        extension.remove_prefix(1);
    std::string lower(extension);
    // After the optional dot is dropped, ".MP3", "Mp3" and "mp3" all reach the table as "mp3".
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const Kind& kind : kinds)
        if (std::find(kind.extensions.begin(), kind.extensions.end(), lower) != kind.extensions.end())
            return kind.matches(head);
    return false;
}

} // namespace ostrel::MediaSignature
