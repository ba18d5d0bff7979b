// The JSON form of a transcript timeline, stored as transcript.json in each
// session folder: the system's machine-readable output. The service encodes
// it; the reader exists for tools and tests and accepts any member order.
#pragma once

#include "OstrelCore/Transcript/TranscriptTimeline.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrel::TranscriptJSON {

struct EncodingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct DecodingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Pretty-printed, every object's members sorted by name, no trailing newline.
// Throws EncodingError when a time is not finite: JSON has no such number and
// writing null would give a file that cannot be read back.
std::string encode(const TranscriptTimeline& timeline);

// Throws DecodingError when a required member is missing or has the wrong
// type, or a speaker object does not hold exactly one known case. Unknown
// members are ignored; invalid UTF-8 is replaced before parsing.
TranscriptTimeline decode(std::string_view bytes);

} // namespace ostrel::TranscriptJSON
