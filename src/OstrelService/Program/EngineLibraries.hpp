// The libraries the engines' module maps beside it, each checked whole before
// anything maps it: a library cut short is mapped by the dynamic loader all
// the same and kills the process with SIGBUS at its first touch. Used by
// EngineRuntimeLoader before it maps the module.
#pragma once

#include "OstrelPlatform/System/ModuleFile.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace ostrel::EngineLibraries {

// The libraries `module` (mapped from `origin`, the folder $ORIGIN names)
// needs from LD_LIBRARY_PATH's folders and those of its run path, and theirs
// from those and their own run paths, as the dynamic loader finds them (a
// name it finds nowhere there is the system's, from its cache); then every
// back-end module ggml loads from libggml's folder
// (libggml-*.so, each of which it maps to ask its score). Each is checked
// with ModuleFile. Answers one line per file ("<device> <inode> <size>
// <modified ns> <file>"), which tells whether any of them changed since.
// Throws OstrelError::installationDamaged naming the file refused.
std::string check(const ModuleFile::Library& module, const std::filesystem::path& origin);

// The line check() gives the open file `fd` named `file`.
std::string identity(int fd, const std::filesystem::path& file);

} // namespace ostrel::EngineLibraries
