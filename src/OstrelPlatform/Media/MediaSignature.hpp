// Whether a file's name and its first bytes agree that it is audio or video
// of one kind (".mp3" and an ID3 tag or an MPEG frame sync, ".wav" and a RIFF
// WAVE header ...). A file the decoder cannot open is then damaged, not
// something other than media: the decoder's own probe needs whole frames,
// which a cut file may not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ostrel::MediaSignature {

// Bytes enough for every signature known here.
inline constexpr std::size_t headBytes = 16;

// `extension` with or without its ".", any case; `head` the file's first
// bytes (fewer when the file is shorter). False for an extension without a
// known signature.
bool nameAndBytesAgree(std::string_view extension, std::span<const std::uint8_t> head);

} // namespace ostrel::MediaSignature
