// The one table of audio and video files the application imports: the drop
// target's filter, the file picker's name filter and the desktop entry's
// MimeType list all come from it.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::ImportMediaTypes {

struct Entry {
    std::string_view extension; // lower case, no dot
    std::string_view mimeType;
};

std::span<const Entry> table();
// True when the path's extension, in any case, is in the table; a name
// without an extension never is.
bool accepts(const std::filesystem::path& file);
// The accepted files, in their order, duplicates kept.
std::vector<std::filesystem::path> acceptedFiles(const std::vector<std::filesystem::path>& files);
// "*.mp3 *.MP3 ..." patterns for a file dialog.
std::vector<std::string> filePatterns();
// The desktop entry's value: the distinct MIME types, each followed by ";".
std::string desktopMimeTypes();

} // namespace ostrel::ImportMediaTypes
