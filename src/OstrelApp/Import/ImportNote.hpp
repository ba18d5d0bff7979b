// The note an import keeps in its session folder, ".import", from the moment
// it makes the folder until its file needs nothing more: the imported file
// as a file URI and a newline, under an flock the import holds. A run that
// ends midway (killed, crashed) leaves it, and the next start sweeps the
// library: a folder whose note no live import holds and that has no
// meta.json never became a session and goes, and its file is imported again;
// with meta.json, the import made its session and only the settling of its
// file was left. The DropHandler writes and removes notes; the program
// sweeps before it imports anything.
#pragma once

#include "OstrelCore/Storage/UniqueFd.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

namespace ostrel {

class ImportNote {
public:
    using Path = std::filesystem::path;

    static constexpr std::string_view fileName = ".import";

    // No note: remove() does nothing.
    ImportNote() = default;
    // Writes the note of `file` into `folder`, which the import has just
    // made, and holds its lock until remove() or the end of this object.
    // Throws std::system_error.
    static ImportNote write(const Path& folder, const Path& file);
    // The import needs it no more: the note goes (logged when it cannot), and its lock.
    void remove();

    struct Swept {
        // The folders removed.
        std::vector<Path> removed;
        // The files whose imports never became sessions, as their notes
        // name them: the user asked for them, so they are imported again.
        std::vector<Path> unfinished;
    };

    // Under `root`, in the folders named as imports name theirs, what
    // imports of earlier runs left, each folder once its note's lock is had
    // (a live import elsewhere keeps its own): a folder with meta.json is a
    // session, and `settle` hears of its file (the note stays for the next
    // start when it answers false); one without it goes with what its import
    // wrote there (its copy, meta.json's temporaries, the note), and the
    // note's file is told as unfinished. A folder with neither a note nor
    // meta.json goes only when it holds nothing but meta.json's temporaries
    // (an import ended between making it and writing its note): audio there
    // may be a session whose meta.json has yet to come (a sync, a restore).
    // Blocks on the library: call on a worker. A stop ends it at the next
    // folder.
    static Swept sweep(const Path& root, const std::function<bool(const Path& file)>& settle,
                       std::stop_token stop = {});

    // The file a note's bytes name; none for anything else (outside input).
    static std::optional<Path> parse(std::string_view bytes);

private:
    ImportNote(Path note, UniqueFd lock) : note_(std::move(note)), lock_(std::move(lock)) {}

    Path note_;
    UniqueFd lock_;
};

} // namespace ostrel
