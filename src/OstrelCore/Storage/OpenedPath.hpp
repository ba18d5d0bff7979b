// A name as the kernel opens it. The kernel takes a name one part after the
// other: a link leads on to its target before the next part is looked up, so
// ".." after a link leaves the folder the link points to, not the link's own
// folder, and the text of a name alone never says which parts may go. Every
// path taken from outside (a command line, a hand-over, a request) is made
// absolute here, never by lexical normalisation.
#pragma once

#include <filesystem>

namespace ostrel {

enum class LastName {
    followed, // a link at the end is followed too: the folder or file it leads to
    kept,     // the last name stays as given (a link the user named is kept so)
};

// `name` made absolute against the current folder, with the part of it that
// exists resolved as the kernel resolves it (every link followed, "." and
// ".." taken where the kernel takes them) and the rest, which names nothing
// yet, kept as written (the kernel fails a ".." there, and so does whatever
// then uses the path). Throws std::system_error when a relative name has no
// current folder to be read against (it was removed).
std::filesystem::path openedPath(const std::filesystem::path& name, LastName last = LastName::followed);

} // namespace ostrel
