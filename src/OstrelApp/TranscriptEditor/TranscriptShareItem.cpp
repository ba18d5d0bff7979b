#include "OstrelApp/TranscriptEditor/TranscriptShareItem.hpp"

#include "OstrelApp/TranscriptEditor/TranscriptEditorModel.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Storage/FileIO.hpp"
#include "OstrelCore/Storage/Paths.hpp"
#include "OstrelCore/Storage/RandomUUID.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace ostrel {

namespace fs = std::filesystem;

TranscriptShareItem TranscriptShareItem::from(const TranscriptEditorModel& model)
{
    return {model.exportText(), model.suggestedFileName(), model.title()};
}

fs::path TranscriptShareItem::writeFile(const fs::path& root) const
{
    // The name comes from the transcript's title: it must stay inside the folder.
    if (filename.empty() || filename == "." || filename == ".." || filename.find('/') != std::string::npos
        || filename.find('\0') != std::string::npos)
        throw std::invalid_argument("share file: not a plain file name");
    const fs::path folder = root / (std::string(folderPrefix) + randomUUID());
    // A fresh folder of our own: mkdir fails when anything is already there.
    if (::mkdir(folder.c_str(), 0700) != 0)
        throw std::system_error(errno, std::generic_category(), "share file: cannot create " + folder.string());
    const fs::path file = folder / filename;
    try {
        FileIO::writeAtomically(file, text, 0600);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        throw;
    }
    return file;
}

std::size_t removeShareFiles(const fs::path& root)
{
    // Listed first, removed after: a folder is not changed under its iterator.
    std::vector<fs::path> found;
    std::error_code error;
    fs::directory_iterator it(root, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error))
        if (it->path().filename().string().starts_with(TranscriptShareItem::folderPrefix))
            found.push_back(it->path());
    std::size_t removed = 0;
    for (const auto& entry : found) {
        // remove_all looks at the entry itself: a link is unlinked, never followed.
        std::error_code failed;
        fs::remove_all(entry, failed);
        if (failed)
            ostrelLog("share: cannot remove " + entry.string() + ": " + failed.message());
        else
            ++removed;
    }
    return removed;
}

std::size_t removeShareFiles()
{
    try {
        return removeShareFiles(Paths::runtimeDir());
    } catch (const std::exception& e) {
        ostrelLog(std::string("share: no runtime folder: ") + e.what());
        return 0;
    }
}

} // namespace ostrel
