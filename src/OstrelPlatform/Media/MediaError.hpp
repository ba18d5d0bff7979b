// The failure of a media operation (open, decode, convert, encode, write):
// the file name and FFmpeg's own reason in one line.
#pragma once

#include <stdexcept>
#include <string>

namespace ostrel {

class MediaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace ostrel
