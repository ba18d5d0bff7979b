// What the editor's share menu hands out: the transcript text under its
// suggested file name, written as a private file in the runtime folder
// ("OstrelShare-<UUID>/<name>", folder 0700, file 0600), one new folder per
// share. removeShareFiles() clears them at start and at quit.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace ostrel {

class TranscriptEditorModel;

struct TranscriptShareItem {
    static constexpr std::string_view folderPrefix = "OstrelShare-";

    std::string text;     // the transcript in its file form, an open edit included
    std::string filename; // the suggested file name
    std::string title;

    // Taken when the menu opens, not on every redraw.
    static TranscriptShareItem from(const TranscriptEditorModel& model);

    // Writes the file in a new folder under `root`; returns its path. Throws
    // (std::system_error, std::invalid_argument for a name that is not one
    // plain path component) and then leaves no folder behind.
    std::filesystem::path writeFile(const std::filesystem::path& root) const;
};

// Removes every "OstrelShare-" entry of `root` (a link as a link, never what
// it points to); answers how many went. Never throws.
std::size_t removeShareFiles(const std::filesystem::path& root);
// The same in Paths::runtimeDir(); 0 when that folder is unusable.
std::size_t removeShareFiles();

} // namespace ostrel
